#pragma once
// The program keys of a workstation on the simulated ECU (type 0, COM2 mapped to "SIM"),
// as the live, record and import window tests start it.
#include <string>

#include "shell/Config.h"

namespace tarvix::live::ui::testing {

inline void WriteSimulatorConfig(const std::string& file) {
    shell::ConfigFile cfg(file);
    cfg.WriteHexInt("CURGROUP", 0);
    cfg.WriteHexInt("CURSET", 0);
    cfg.WriteHexInt("ECUType", 0);
    cfg.WriteHexInt("ScreenTime", 144000000);
    cfg.WriteHexInt("COMPORT", 2);
    cfg.WriteHexInt("NOTEBOOK", 0);
    cfg.WriteHexInt("SHOWMINMAX", 1);
    cfg.WriteTextKey("COM2", "SIM");
}

}  // namespace tarvix::live::ui::testing
