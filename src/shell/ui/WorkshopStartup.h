#pragma once
// The window side of the workshop database: the station's session opened at start-up
// under the wait cursor, and the engine's 500 ms timer (identifier 400) that drives the
// station's engine tick. The rules themselves (the switches, the engine log, the tick and
// the fatal-error hook) are the core's: workshop/WorkshopSession.h and station/Station.h.
//
// States: open (after the constructor: the station's session open, the timer running) →
// closed (Close(): the timer stopped, the session closed). A failed open is the fatal
// error (thrown; nothing is left open). There is no way back from closed.
//
// Ownership: the station and the prompter are the caller's and outlive this object.
// Threads: the user-interface thread only.
#include <QTimer>
#include <memory>

#include "workshop/WorkshopSession.h"

namespace tarvix {
class Prompter;
}  // namespace tarvix
namespace tarvix::station {
class Station;
}  // namespace tarvix::station

namespace tarvix::dbclient::qt {
class TcpClient;
}

namespace tarvix::shell::ui {

// The text key that puts the workshop tables on a database server ("1").
inline constexpr const char* kDbServerKey = "DB_SERVER";

using workshop::WorkshopSwitches;

inline constexpr const char* kEngineTimerName = "400";
inline constexpr int kEngineTimerMs = workshop::kEngineTickMs;
using workshop::kEngineLogName;

class WorkshopStartup {
public:
    WorkshopStartup(station::Station& station, Prompter& prompter);
    ~WorkshopStartup();  // Close()
    WorkshopStartup(const WorkshopStartup&) = delete;
    WorkshopStartup& operator=(const WorkshopStartup&) = delete;

    void ReadSwitches();
    // The switches as last read (defaults once closed).
    const WorkshopSwitches& Switches() const;

    // Stops the timer and closes the station's session. Idempotent.
    void Close();
    bool IsOpen() const;

    // Null once closed.
    workshop::WorkshopDatabase* Database() const;
    // Network mode (text key DB_SERVER 1): the workshop tables are the server's.
    bool Network() const { return server_ != nullptr; }
    QTimer& EngineTimer() { return timer_; }

    // What the timer runs: the station's engine tick.
    void Tick();

private:
    station::Station& station_;
    std::unique_ptr<dbclient::qt::TcpClient> server_;  // network mode only; outlives the session
    bool open_ = false;
    WorkshopSwitches lastSwitches_;
    QTimer timer_;
};

}  // namespace tarvix::shell::ui
