#pragma once
// The backup copy of the base and its rotating history copies.
//
// The backup copy (LBASE.BAK, BASE.BAK in server mode) is written as BASE.TMP, flushed,
// and renamed over the old copy in one step, so there is always a complete copy. History
// copies (YYYYMMDD_hhmmss.bak in BACKUP_FOLDER) are copied from the backup copy on their
// own thread under a temporary name and renamed when complete: a cancelled or failed copy
// never counts in the rotation.
//
// Threads: everything but the history copier runs on the engine's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvix::db {

class BaseFile;

class Backup {
public:
    static constexpr std::uint32_t kChangeThreshold = 40;
    static constexpr std::uint32_t kPendingTicks = 600;  // 5 minutes of 500 ms ticks
    static constexpr std::uint32_t kQuietTicks = 120;    // 60 seconds
    static constexpr std::uint32_t kTickMs = 500;

    explicit Backup(BaseFile& base);
    ~Backup();

    // A history copy's name: "YYYYMMDD_hhmmss.bak" (any name with '_' ending in ".bak").
    static bool IsHistoryName(const std::string& name);

    void CountChange();
    void ResetCounters();
    // The 500 ms tick: may back up now and start a history copy.
    void Tick();
    // Writes the backup copy now. true on success; else the base's last error is set.
    bool BackUpNow();
    void Disable();
    bool Disabled() const { return disabled_; }
    // Waits for a running history copy (up to 15 s), then cancels it.
    void WaitForHistoryEnd();
    void CancelHistory();
    bool HistoryRunning() const { return running_; }
    bool HistoryPending() const { return historyPending_; }
    void ClearHistoryPending() { historyPending_ = false; }

    std::uint32_t ChangeCount() const { return changes_; }
    std::uint32_t PendingTickCount() const { return pendingTicks_; }
    std::uint32_t QuietTickCount() const { return quietTicks_; }
    int FailureCount() const { return failures_; }

    // Told at every fourth consecutive failure (notification kind 10 to every session).
    // Unset: the in-process warning is shown through the prompter.
    std::function<void()> onCannotWrite;
    // Tests: runs the history copy on the calling thread instead of a new one.
    bool historyInline = false;

    // The history copy procedure itself (normally on the history thread).
    bool CopyToHistory(const std::string& source);

private:
    // What the history thread needs, read on the engine's thread before it starts.
    struct HistoryJob {
        std::string source, folder;
        std::uint32_t keep = 5;
        bool configured = false;
    };
    HistoryJob MakeHistoryJob(const std::string& source) const;
    bool RunHistory(const HistoryJob& job);
    void StartHistory();
    std::uint32_t BackupMinutes() const;

    BaseFile& base_;
    std::uint32_t changes_ = 0, pendingTicks_ = 0, quietTicks_ = 0;
    bool disabled_ = false;
    int failures_ = 0;
    std::atomic<bool> historyPending_{false};
    bool historyStarted_ = false;
    std::uint32_t lastHistoryTick_ = 0;
    std::uint32_t lastLongLogTick_ = 0;
    std::string backupPath_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::mutex mu_;
    std::condition_variable cv_;
};

}  // namespace tarvix::db
