#pragma once
// The command menu of each ECU type: what the main command panel offers and which
// operation every button starts. SelectEcuType installs the table of the chosen type; the
// panel draws it and runs the operations.
//
// Captions are CP1251 in 32-byte zero-padded areas, as stored; '&' marks the mnemonic
// letter. An empty group caption means the group does not exist. A group with a command
// has no items; an item exists when its command is present.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::shell {

// Every command a panel button can start. Each takes the main window as owner.
enum class Operation : std::uint8_t {
    None = 0,
    LiveWindow,            // the live parameter window (also toolbar command 40157)
    FaultCodes,            // the fault codes window
    Clients,               // the clients list
    TestCranking,          // the six engine tests
    TestStart,
    TestAcceleration,
    TestIdleAcceleration,
    TestMechanicalLosses,
    TestWarmUp,
    EcuReset,
    EcuResetInit,          // reset with initialisation
    EcuSelfTest,           // the ECU's internal test
    Equipment,             // equipment list
    Passports,             // identification texts
    TableWindow1,          // table window with table number 1 (ADC channels or fuel table 1)
    TableWindow2,
    TableWindow3,
    TableWindow4,
    About,
    RecordList,            // records from files
    TesterImport,          // records from the handheld tester
    GroupsAndSets,         // sensor groups and sets, editing mode
    PortDialog,
    EcuTypeDialog,         // followed by the panel reset when the type changed
    Appearance,
    Exit,
    ShutDown,
};

inline constexpr std::size_t kCaptionSize = 32;
inline constexpr std::size_t kGroupCount = 8;
inline constexpr std::size_t kItemCount = 6;

struct CommandItem {
    char caption[kCaptionSize];
    Operation command;
};

struct CommandGroup {
    char caption[kCaptionSize];
    Operation command;  // None: the group shows its items
    std::array<CommandItem, kItemCount> items;

    bool Exists() const { return caption[0] != 0; }
    bool HasCommand() const { return command != Operation::None; }
};

struct CommandMenu {
    std::array<CommandGroup, kGroupCount> groups;
};

// The table of ECU type 0..11 (types 7 and 10 return the same object). Throws
// std::out_of_range for any other index. The tables are built once and never change;
// any thread may read them.
const CommandMenu& CommandMenuFor(int type);

// A caption area as UTF-8.
std::string CaptionUtf8(const char (&caption)[kCaptionSize]);

// Short name of an operation, for messages and logs (ASCII).
std::string_view OperationName(Operation op);

}  // namespace tarvix::shell
