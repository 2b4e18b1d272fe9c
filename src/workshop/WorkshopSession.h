#pragma once
// The workshop database of a running program: opening the base of the program directory
// with the workshop schema, the engine log the base writes to, the four workshop switches
// of "Конфигурации" record 1, the engine's tick that drives the backups, and stopping the
// backups after a fatal error. No window is needed: the workstation drives the tick from
// its 500 ms timer (identifier 400), a headless program from whatever loop it has.
//
// States: open (after the constructor) → closed (Close, or the destructor); a failed open
// is the fatal error and leaves nothing open. There is no way back from closed.
// Ownership: the prompter and the clock of the options must outlive the session.
// Threads: the thread that opened it, except StopBackups' mark (see FatalErrorRaised).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Clock.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::workshop {

// Record 1 of "Конфигурации", as the report printing reads it: 1 = the item is printed.
struct WorkshopSwitches {
    std::int32_t telephone = 0;  // "Телефон"
    std::int32_t car = 1;        // "Автомобиль"
    std::int32_t note = 0;       // "Примечание"
    std::int32_t visit = 0;      // "Посещение"
    bool operator==(const WorkshopSwitches&) const = default;
};

inline constexpr int kEngineTickMs = 500;
inline constexpr const char* kEngineLogName = "tarvix.log";

// One line of the engine log without its line end: "dd.mm.yyyy hh:mm:ss " and the text in
// CP1251.
std::string EngineLogLine(const LocalTime& now, std::string_view utf8);

class WorkshopSession {
public:
    struct Options {
        std::string dir;               // the program directory, with its trailing separator
        Prompter* prompter = nullptr;  // the questions of opening (create, roll back, extend)
        Clock* clock = nullptr;        // required
        // A text key of the configuration, read the moment the engine needs it.
        std::function<std::string(std::string_view key)> config;
        // Network mode: the road to the database server holding the workshop tables (the
        // caller's, outliving the session); null: the local base.
        db::RemoteTransport* remote = nullptr;
    };

    // Opens the base and matches the workshop schema; the fatal error on failure.
    explicit WorkshopSession(Options options);
    ~WorkshopSession();  // Close()
    WorkshopSession(const WorkshopSession&) = delete;
    WorkshopSession& operator=(const WorkshopSession&) = delete;

    // Reads record 1 of "Конфигурации" into the switches; when it does not exist, sets
    // 0, 1, 0, 0 and inserts the record with them.
    void ReadSwitches();
    const WorkshopSwitches& Switches() const { return switches_; }

    // Destroys cursors, client and base (flushed and closed). Idempotent.
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // Null once closed.
    WorkshopDatabase* Database() const { return db_.get(); }

    // The engine tick, every kEngineTickMs while open: the backups stopped first when a
    // fatal error was raised on another thread since the last tick, then the base's tick
    // (the only place a backup is taken while the program runs).
    void Tick();
    // What a fatal error does to the base: on the thread that opened the session its
    // backups stop at once; any other thread only leaves the mark the next tick honours.
    void FatalErrorRaised();
    void StopBackups();

private:
    void LogLine(std::string_view line);

    Clock& clock_;
    std::string logPath_;
    std::mutex logMu_;  // guards appending to logPath_ (the history copier logs too)
    std::thread::id owner_;
    std::atomic<bool> fatalSeen_{false};
    std::unique_ptr<WorkshopDatabase> db_;
    WorkshopSwitches switches_;
};

}  // namespace tarvix::workshop
