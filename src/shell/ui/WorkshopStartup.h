#pragma once
// The workstation's side of the workshop database: opening the base at start-up, the four
// workshop switches of "Конфигурации" record 1, the engine's 500 ms timer (identifier 400)
// that drives the backups, the fatal-error hook that stops backups, and the close at exit.
//
// States:
//   open    the base is mapped, the schema matched, the timer runs, the fatal-error hook
//           stops this base's backups
//   closed  Close() ran (or the constructor failed): the timer stopped, the cursors, the
//           client and the base are gone (the base flushed and closed); the hook stays
//           installed and finds nothing to stop
// There is no way back from closed; a new start-up makes a new object.
//
// Ownership: the station and the prompter are the caller's and outlive this object.
// Threads: the user-interface thread only, except the fatal-error hook, which any thread
// may run (see StopBackupsAfterFatal).
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvix {
class Prompter;
}  // namespace tarvix
namespace tarvix::station {
class Station;
}  // namespace tarvix::station

namespace tarvix::workshop {
struct WorkshopDatabase;
}

namespace tarvix::shell::ui {

// Record 1 of "Конфигурации", as the report printing reads it: 1 = the item is printed.
struct WorkshopSwitches {
    std::int32_t telephone = 0;  // "Телефон"
    std::int32_t car = 1;        // "Автомобиль"
    std::int32_t note = 0;       // "Примечание"
    std::int32_t visit = 0;      // "Посещение"
    bool operator==(const WorkshopSwitches&) const = default;
};

inline constexpr const char* kEngineTimerName = "400";
inline constexpr int kEngineTimerMs = 500;
inline constexpr const char* kEngineLogName = "tarvix.log";

class WorkshopStartup {
public:
    // Opens LBASE.BD of the program directory with the workshop schema (questions through
    // prompter, the wait cursor meanwhile), then starts the timer and installs the hook.
    // A failure is the fatal error (thrown; nothing is left open).
    WorkshopStartup(station::Station& station, Prompter& prompter);
    ~WorkshopStartup();  // Close()
    WorkshopStartup(const WorkshopStartup&) = delete;
    WorkshopStartup& operator=(const WorkshopStartup&) = delete;

    // Reads record 1 of "Конфигурации" into the switches; when it does not exist, sets
    // 0, 1, 0, 0 and inserts the record with them.
    void ReadSwitches();
    const WorkshopSwitches& Switches() const { return switches_; }

    // Stops the timer, destroys cursors, client and base (flushed and closed). Idempotent.
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Null once closed.
    workshop::WorkshopDatabase* Database() const { return db_.get(); }
    QTimer& EngineTimer() { return timer_; }

    // What the timer runs: the base's tick, after stopping backups when a fatal error was
    // raised on another thread since the last tick.
    void Tick();

private:
    void LogLine(std::string_view line);

    station::Station& station_;
    Prompter& prompter_;
    std::string logPath_;
    std::mutex logMu_;  // guards appending to logPath_ (the history copier logs too)
    std::unique_ptr<workshop::WorkshopDatabase> db_;
    WorkshopSwitches switches_;
    QTimer timer_;
};

// The fatal-error hook of the workstation: stops backups of the open base at once on the
// user-interface thread; from any other thread it leaves a mark that the next tick (the only
// place a backup is taken while the program runs) honours before anything else.
void StopBackupsAfterFatal();

}  // namespace tarvix::shell::ui
