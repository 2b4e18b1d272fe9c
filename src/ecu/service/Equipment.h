#pragma once
// The equipment list's core: the equipment flag rows of the current parameter table whose
// bits the ECU reports set, in bit order.
//
// Threads: the user-interface thread.
#include <string>
#include <vector>

#include "ecu/service/ServiceTypes.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr int kEquipmentTemplate = 3049;

struct EquipmentRow {
    int row;                // index in the current parameter table
    std::string code;       // the row's short name (UTF-8)
    std::string name;       // its full name
};

// Reads the flags on an open link (types without a list: none, 1). 0 when a read failed
// (the link's text shown). A set bit without a flag row raises FindParam's message.
int ReadEquipment(CEcuLink& link, std::vector<EquipmentRow>& rows);

// ShowEquipment up to the window: OpenPort, the wait for low speed, the reading; a failed
// reading closes the link (the list is not shown). 1 = show the list.
int ShowEquipment(CEcuLink& link, Prompter* prompter, const LowSpeedWait& waitLowSpeed,
                  std::vector<EquipmentRow>& rows);

}  // namespace tarvix::ecu::service
