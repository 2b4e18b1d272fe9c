#pragma once
// The one application context: it owns the process-wide state of the workstation (the
// settings, the current ECU type, the configuration file, the port mapping) and carries
// the hooks through which later subsystems plug in without this one knowing them.
//
// Ownership: the clock and the prompter are the caller's and must outlive the context.
// Threads: the user-interface thread; the hooks are set once, before start-up runs.
#include <functional>
#include <memory>
#include <string>

#include "ecu/tables/EcuSelection.h"
#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "platform/SerialPort.h"
#include "shell/CommandMenu.h"
#include "shell/Config.h"
#include "shell/PortMap.h"
#include "shell/Settings.h"

namespace tarvix::shell {

class AppContext;

// Every hook may be left empty; an empty hook does nothing (returns false).
struct AppHooks {
    // Clears the live parameter set to zeros (first step of LoadConfig).
    std::function<void()> clearParamSet;
    // Closes the serial link (ECU type out of range at start-up, every type change).
    std::function<void()> closeLink;
    // Runs the port dialog (start-up with no valid COMPORT). The command line leaves it
    // empty.
    std::function<void(AppContext&)> choosePort;
    // Makes the standard sensor sets of the database equal to the built-in ones.
    std::function<void()> syncStandardSets;
    // Called after the command menu of the type just selected is installed (the panel
    // redraws its buttons).
    std::function<void(int type)> installCommandMenu;
    // True while the live window shows a loaded record (then ScreenTime is not saved).
    std::function<bool()> showsLoadedRecord;
};

class AppContext {
public:
    // programDir with or without its trailing separator; the configuration file is
    // tarvix.cfg in it.
    AppContext(Clock& clock, Prompter* prompter, std::string programDir);
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Clock& GetClock() { return clock_; }
    Prompter* GetPrompter() { return prompter_; }
    void SetPrompter(Prompter* p) { prompter_ = p; }
    Settings& GetSettings() { return settings_; }
    ecu::EcuSelection& Ecu() { return ecu_; }
    const std::string& ProgramDir() const { return programDir_; }
    const std::string& ConfigPath() const { return config_.Path(); }
    ConfigFile& Config() { return config_; }
    // The command menu of the current type; null before the first SelectEcuType.
    const CommandMenu* Menu() const { return menu_; }
    void SetMenu(const CommandMenu* menu) { menu_ = menu; }

    // Opens "COMn" through the port mapping of the configuration file (see PortMap.h).
    SerialPortFactory& Ports() { return *ports_; }
    ComPortFactory& PortMapping() { return *ports_; }

    AppHooks hooks;

private:
    Clock& clock_;
    Prompter* prompter_;
    std::string programDir_;
    ConfigFile config_;
    Settings settings_;
    ecu::EcuSelection ecu_;
    const CommandMenu* menu_ = nullptr;
    std::unique_ptr<ComPortFactory> ports_;
};

inline constexpr const char* kConfigFileName = "tarvix.cfg";

}  // namespace tarvix::shell
