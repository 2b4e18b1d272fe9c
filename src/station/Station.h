#pragma once
// The station: the one owner of what the running program has once. The settings and the
// configuration file, the ECU type selection (type and poll period are held here and
// nowhere else: the link reads them from it), the command menu of the type, the port
// mapping with the simulated ECU's ports behind "SIM", and the one link to the ECU with
// its services. The objects the later windows bring (the parameter set, the sample ring
// and its acquisition, the current user, the open workshop database, the current client)
// have their place at the end of the class.
//
// Every binary gets its station from MakeStation; tests build fresh ones. A change of ECU
// type is one call (SelectEcuType / ChangeEcuType): the selection, the command menu, the
// link's port, then the listeners, in that order, whatever order the listeners were added
// in.
//
// Ownership: the clock and the prompter are the caller's and must outlive the station; so
// must a keep-alive timer given in the options. Listeners and the installed parts are the
// caller's too and must be removed (or outlive the station).
// Threads: the thread that made it (the user-interface thread); the link's own contract is
// in ecu/link/EcuLink.h. The station installs the process's fatal-error hook for its
// lifetime (one station per program; a test's next station takes it over).
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuSelection.h"
#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "platform/SerialPort.h"
#include "shell/CommandMenu.h"
#include "shell/Config.h"
#include "shell/Login.h"
#include "shell/PortMap.h"
#include "shell/Settings.h"
#include "station/StationParts.h"
#include "workshop/Clients.h"
#include "live/LiveModel.h"
#include "workshop/WorkshopSession.h"

namespace tarvix::station {

struct StationOptions {
    Clock* clock = nullptr;          // required
    Prompter* prompter = nullptr;    // null: nothing is ever shown
    // With or without its trailing separator; the configuration file is tarvix.cfg in it.
    std::string programDir;
    // Drives the link's keep-alive; null: a timer thread of the station's own.
    ecu::LinkTimer* keepAliveTimer = nullptr;
    // Opens device paths; null: the system's serial ports.
    std::unique_ptr<SerialPortFactory> devices;
};

class Station {
public:
    explicit Station(StationOptions options);
    ~Station();  // closes the link
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    Clock& GetClock() { return clock_; }
    Prompter* GetPrompter() { return prompter_; }
    shell::Settings& GetSettings() { return settings_; }
    const std::string& ProgramDir() const { return programDir_; }
    shell::ConfigFile& Config() { return config_; }
    const std::string& ConfigPath() const { return config_.Path(); }
    ecu::EcuSelection& Ecu() { return ecu_; }
    const ecu::EcuSelection& Ecu() const { return ecu_; }
    // The command menu of the current type; null before the first SelectEcuType.
    const shell::CommandMenu* Menu() const { return menu_; }

    // Opens "COMn" through the port mapping of the configuration file (see PortMap.h).
    SerialPortFactory& Ports() { return *ports_; }
    shell::ComPortFactory& PortMapping() { return *ports_; }
    // The simulated ECU behind "SIM" (for its controls and injected faults).
    ecu::sim::SimSerialPortFactory& Simulator() { return sim_; }
    // The one link of the program.
    ecu::CEcuLink& Link() { return *link_; }

    // --- the type and the port ---
    // Installs ECU type index (tables, poll period, well-known codes, command menu), points
    // the link at the configured port and tells the listeners. Outside 0..11: the fatal
    // error "Неизвестный тип %d", nothing changed and nobody told.
    void SelectEcuType(int index);
    // What confirming the ECU type dialog does: when index differs from the current type,
    // closes the link, selects the type and synchronises the standard sets. true = changed.
    bool ChangeEcuType(int index);
    // The port of the settings and of the link from now on (the port dialog's choice, the
    // command line's COMn); the listeners told. Writing the configuration is the caller's.
    void SetPort(int port);
    // What confirming the port dialog does: the port, the simulated ECU chosen for it or
    // not (ComPortFactory::ChooseSimulated), the configuration written, then SetPort.
    void ChoosePort(int port, bool simulated);

    // --- the configuration ---
    // Start-up: the settings' defaults, the seven keys in their order (each missing one is
    // written with its default), the ECU type (type 3 for a stored type outside 0..11), the
    // screen time clamp, and the port chooser when the port is missing or outside 1..4.
    void LoadConfig();
    // Writes the settings back; does nothing while the port number is 0.
    void SaveConfig();

    // --- who takes part ---
    void AddListener(StationListener* listener);
    void RemoveListener(StationListener* listener);
    // Null removes; the station then behaves as with no live window.
    void SetLiveParts(LiveParts* parts) { live_ = parts ? parts : &noLive_; }
    LiveParts& Live() { return *live_; }
    const LiveParts& Live() const { return *live_; }
    // Null: no port dialog (the command line).
    void SetPortChooser(PortChooser* chooser) { portChooser_ = chooser; }

    // --- the open workshop database ---
    // Opens the base of the program directory with the workshop schema (questions through
    // prompter); the fatal error on failure, nothing left open. Open again while open:
    // the one already open.
    // remote: network mode's road to the server (the caller's, outliving the session).
    workshop::WorkshopSession& OpenWorkshop(Prompter* prompter, db::RemoteTransport* remote = nullptr);
    // Null while none is open.
    workshop::WorkshopSession* Workshop() const { return workshop_.get(); }
    // Closes it (flushed and closed) and tells the listeners. Idempotent.
    void CloseWorkshop();
    // The engine's tick, every workshop::kEngineTickMs from the program's timer: the
    // backups stopped first when a fatal error was raised on another thread since the last
    // tick, then the base's tick.
    void EngineTick();

    // --- the live objects ---
    // Each subsystem that brings one of them adds its member here, owned by the station
    // and handed to the code that needs it: the parameter set, the sample ring and its
    // acquisition (src/live), the current user (login), the current client
    // (src/workshop).
    // The account logged in (shell/Login.h) and the client last activated in the clients
    // list (workshop/Clients.h): process-wide records their own code sets.
    shell::CurrentUser& CurrentUser() { return shell::TheCurrentUser(); }
    workshop::CurrentClient& CurrentClient() { return workshop::TheCurrentClient(); }
    // The parameter set, the ring, the snapshot and the acquisition (src/live).
    live::LiveModel& LiveData() { return *liveData_; }

private:
    // The fatal-error hook: backups of the open base stop at once on this station's
    // thread; any other thread leaves the mark the next EngineTick honours.
    void FatalErrorRaised();

    Clock& clock_;
    Prompter* prompter_;
    std::string programDir_;
    shell::ConfigFile config_;
    shell::Settings settings_;
    ecu::EcuSelection ecu_;
    const shell::CommandMenu* menu_ = nullptr;
    std::unique_ptr<shell::ComPortFactory> ports_;
    ecu::sim::SimSerialPortFactory sim_;
    std::unique_ptr<ecu::ThreadLinkTimer> ownTimer_;
    std::unique_ptr<ecu::CEcuLink> link_;
    std::unique_ptr<live::LiveModel> liveData_;  // after the link it polls
    std::vector<StationListener*> listeners_;
    LiveParts noLive_;
    LiveParts* live_ = &noLive_;
    PortChooser* portChooser_ = nullptr;
    std::thread::id thread_;
    std::atomic<bool> fatalSeen_{false};
    std::unique_ptr<workshop::WorkshopSession> workshop_;
};

// The one way a program gets its station: the link composed with the clock, the
// prompter, the port mapping (simulated ECU included), the keep-alive timer and the type
// selection.
std::unique_ptr<Station> MakeStation(StationOptions options);

inline constexpr const char* kConfigFileName = "tarvix.cfg";

}  // namespace tarvix::station
