/*
 * Ties together the parts the running program has once: settings, ECU type selection, port
 * mapping, link, live data and the workshop database. The constructor wires them so that the link
 * and the simulator ask for the type and port name through callbacks instead of keeping copies.
 * LoadConfig fills the settings and selects the type; later changes go through ChangeEcuType and
 * ChoosePort, which update the link and then tell the listeners. EngineTick drives the open
 * database and acts on fatal errors marked by other threads.
 */
#include "station/Station.h"

#include <algorithm>
#include <cstdint>

#include "ecu/tables/EcuTypes.h"
#include "platform/FatalError.h"
#include "platform/PosixSerialPort.h"

namespace tarvix::station {

namespace {
// "/opt/app" becomes "/opt/app/", while a path already ending in either kind of slash is
// unchanged. An empty path stays empty instead of turning into the root directory.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}
}  // namespace

// The clock is dereferenced at once, so it must not be null. config_ is built from programDir_ and
// relies on that member being declared before it.
Station::Station(StationOptions o)
    : clock_(*o.clock),
      prompter_(o.prompter),
      programDir_(WithSlash(std::move(o.programDir))),
      config_(programDir_ + kConfigFileName),
      ports_(std::make_unique<shell::ComPortFactory>(
          config_, o.devices ? std::move(o.devices) : std::make_unique<PosixSerialPortFactory>())),
      sim_(clock_, [this] { return ecu_.Type(); }),
      thread_(std::this_thread::get_id()) {
    ports_->SetSimulated(&sim_);
    // The link opened in handheld mode reaches the tester, not the ECU, behind "SIM".
    sim_.SetHandheldQuery([this] { return link_ && link_->Handheld(); });
    ecu::LinkTimer* timer = o.keepAliveTimer;
    if (!timer) {
        ownTimer_ = std::make_unique<ecu::ThreadLinkTimer>(&clock_);
        timer = ownTimer_.get();
    }
    ecu::LinkServices s;
    s.clock = &clock_;
    s.prompter = prompter_;
    s.ports = ports_.get();
    s.portName = [this](int n) {
        // A non-empty override replaces the name for every port number, whatever n is.
        return ports_->Override().empty() ? shell::PortKey(n) : ports_->Override();
    };
    s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
    s.keepAliveTimer = timer;
    s.selection = &ecu_;
    link_ = std::make_unique<ecu::CEcuLink>(std::move(s));
    liveData_ = std::make_unique<live::LiveModel>(*link_, clock_);
    // Installed before any worker thread of this station exists: a hook replaced while a
    // worker may raise would race.
    SetFatalErrorHook([this] { FatalErrorRaised(); });
}

Station::~Station() {
    // The acquisition polls the link, so it is stopped before the port is closed. Unlike
    // CloseWorkshop, this path does not notify listeners.
    liveData_->acquisition.Stop();
    link_->ClosePort();
    workshop_.reset();
    SetFatalErrorHook({});
}

void Station::FatalErrorRaised() {
    // Another thread must not touch workshop_, which this station's thread may be resetting; it
    // only sets the atomic mark.
    if (std::this_thread::get_id() == thread_) {
        if (workshop_) workshop_->StopBackups();
        return;
    }
    fatalSeen_ = true;
}

workshop::WorkshopSession& Station::OpenWorkshop(Prompter* prompter, db::RemoteTransport* remote) {
    // While a session is open, both arguments are ignored.
    if (workshop_) return *workshop_;
    workshop::WorkshopSession::Options o;
    o.remote = remote;
    o.dir = programDir_;
    o.prompter = prompter;
    o.clock = &clock_;
    // Text keys read the configuration file the moment the engine needs them; a key that
    // is missing is written with an empty value, as every text key of the program is.
    o.config = [this](std::string_view key) {
        std::string value;
        config_.ReadTextKey(key, value);
        return value;
    };
    workshop_ = std::make_unique<workshop::WorkshopSession>(std::move(o));
    // Clears a mark left from before this session, so that the first tick does not stop its
    // backups for an old error.
    fatalSeen_ = false;
    return *workshop_;
}

void Station::CloseWorkshop() {
    if (!workshop_) return;
    workshop_.reset();
    // Walks a copy, so a listener may add or remove itself while being told. The session is
    // already gone here and Workshop() returns null.
    for (StationListener* l : std::vector<StationListener*>(listeners_)) l->DatabaseClosed();
}

void Station::EngineTick() {
    if (!workshop_) return;
    // Reads and clears the mark in one atomic step, so one set at the same moment is kept for the
    // next tick instead of being lost.
    if (fatalSeen_.exchange(false)) workshop_->StopBackups();
    workshop_->Tick();
}

std::unique_ptr<Station> MakeStation(StationOptions options) {
    return std::make_unique<Station>(std::move(options));
}

void Station::AddListener(StationListener* listener) {
    // Null and repeated registrations are ignored, so a listener is told once per event.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Station::RemoveListener(StationListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Station::SelectEcuType(int index) {
    // Raises "Неизвестный тип %d" before anything changes.
    ecu_.Select(index, prompter_);
    menu_ = &shell::CommandMenuFor(index);
    link_->SetConfiguredPort(settings_.port);
    for (StationListener* l : std::vector<StationListener*>(listeners_)) l->EcuTypeSelected(index);
}

bool Station::ChangeEcuType(int index) {
    // Before any selection even an equal index goes through. The port is closed before the
    // selection changes, because the link reads its type from there.
    if (ecu_.Selected() && index == ecu_.Type()) return false;
    link_->ClosePort();
    SelectEcuType(index);
    live_->SyncStandardSets();
    return true;
}

void Station::SetPort(int port) {
    settings_.port = port;
    link_->SetConfiguredPort(port);
    for (StationListener* l : std::vector<StationListener*>(listeners_)) l->PortChosen(port);
}

void Station::ChoosePort(int port, bool simulated) {
    settings_.port = port;
    // For port 0 only SetPort takes effect: the simulator choice is skipped here and SaveConfig
    // returns without writing.
    if (port != 0) ports_->ChooseSimulated(port, simulated);
    SaveConfig();
    SetPort(port);
}

void Station::LoadConfig() {
    shell::Settings& s = settings_;
    live_->ClearParamSet();
    s = shell::Settings{};
    s.screenTime = shell::kScreenTimePerPollMs * ecu_.PollPeriodMs();

    std::int32_t ecuType = shell::kDefaultEcuType;
    config_.ReadHexInt("CURGROUP", s.curGroup);
    config_.ReadHexInt("CURSET", s.curSet);
    config_.ReadHexInt("ECUType", ecuType);
    config_.ReadHexInt("ScreenTime", s.screenTime);
    // The result is kept because a missing key runs the port chooser even when the default left in
    // s.port is valid.
    const bool portFound = config_.ReadHexInt("COMPORT", s.port) != 0;
    config_.ReadHexInt("NOTEBOOK", s.notebook);
    config_.ReadHexInt("SHOWMINMAX", s.showMinMax);

    // After a bad stored type the listeners hear the default twice, from here and from the common
    // call below.
    if (ecuType < 0 || ecuType >= ecu::kEcuTypeCount) {
        link_->ClosePort();
        SelectEcuType(shell::kDefaultEcuType);
        live_->SyncStandardSets();
        ecuType = shell::kDefaultEcuType;
    }
    SelectEcuType(ecuType);

    // Computed after the selection, since the poll period depends on the type. The upper limit is
    // applied last and wins if it is below the minimum.
    const std::int32_t longest = shell::kScreenTimePerPollMs * ecu_.PollPeriodMs();
    if (s.screenTime < shell::kMinScreenTime) s.screenTime = shell::kMinScreenTime;
    if (s.screenTime > longest) s.screenTime = longest;

    if ((s.port < 1 || s.port > 4 || !portFound) && portChooser_) portChooser_->ChoosePort();
    // s refers to the station's own settings, so this picks up whatever port the chooser left
    // there.
    link_->SetConfiguredPort(s.port);
}

void Station::SaveConfig() {
    const shell::Settings& s = settings_;
    if (s.port == 0) return;
    config_.WriteHexInt("COMPORT", s.port);
    config_.WriteHexInt("NOTEBOOK", s.notebook);
    config_.WriteHexInt("SHOWMINMAX", s.showMinMax);
    // Group and set are stored only as a pair: with group 5 and set 0, both old values stay in the
    // file.
    if (s.curGroup != 0 && s.curSet != 0) {
        config_.WriteHexInt("CURGROUP", s.curGroup);
        config_.WriteHexInt("CURSET", s.curSet);
    }
    // While a loaded record is shown, the stored screen time is left alone.
    if (!live_->ShowsLoadedRecord()) config_.WriteHexInt("ScreenTime", s.screenTime);
    config_.WriteHexInt("ECUType", ecu_.Selected() ? ecu_.Type() : shell::kDefaultEcuType);
}

}  // namespace tarvix::station
