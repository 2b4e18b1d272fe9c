/*
 * Turns counted changes into backup copies of the base, and a successful backup into a history
 * copy made on a second thread. CountChange feeds the counters that Tick weighs; BackUpNow writes
 * the copy and marks a history run as pending, and Tick later has StartHistory launch RunHistory
 * with a job prepared beforehand. The run flags both threads use are atomic, with mu_ and cv_
 * announcing the end of a run. The history thread uses the base's log, clock and files, so it must
 * be joined before the base goes away.
 */
#include "db/Backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "db/BaseFile.h"

namespace tarvix::db {

namespace {

// Parsing stops at the first non-digit: "15 min" gives 15, while "", "abc", "0" and "-3" give the
// fallback.
std::uint32_t NumberKey(const std::string& v, std::uint32_t fallback) {
    if (v.empty()) return fallback;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (end == v.c_str() || n <= 0) return fallback;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

Backup::Backup(BaseFile& base) : base_(base) {}

bool Backup::IsHistoryName(const std::string& n) {
    return n.size() > 4 && n.find('_') != std::string::npos && n.compare(n.size() - 4, 4, ".bak") == 0;
}

Backup::~Backup() { CancelHistory(); }

// Restarting the quiet count makes Tick wait for a pause after the latest change, while
// pendingTicks_ keeps measuring the time since the first unsaved one.
void Backup::CountChange() {
    ++changes_;
    quietTicks_ = 0;
}

void Backup::ResetCounters() { changes_ = pendingTicks_ = quietTicks_ = 0; }

std::uint32_t Backup::BackupMinutes() const { return NumberKey(base_.ConfigKey("BACKUP_MINUTES"), 60); }

void Backup::Tick() {
    std::uint32_t now = base_.GetClock().TickMs();
    if (running_) {
        // Unsigned subtraction stays right when the millisecond counter wraps: now 500 and a last
        // tick of 4294967196 give 600.
        if (now - lastLongLogTick_ >= BackupMinutes() * 60000u) {
            lastLongLogTick_ = now;
            base_.Log("Long HistBak");
        }
        return;
    }
    if (changes_ != 0) {
        ++pendingTicks_;
        ++quietTicks_;
        // Forty changes are saved at the third tick without a new one, about 1.5 s. Fewer are
        // saved after 601 ticks if the last three were quiet, or after 121 quiet ticks. A backup
        // refused for a pending update keeps its counters and is tried again at the next tick.
        if ((changes_ >= kChangeThreshold && quietTicks_ > 2) || (pendingTicks_ > kPendingTicks && quietTicks_ > 2) ||
            quietTicks_ > kQuietTicks)
            BackUpNow();
    }
    // The first history copy starts without waiting; later ones are at least BackupMinutes apart,
    // counted from the start of the previous attempt. A failed attempt leaves the flag set and is
    // repeated after that interval.
    if (historyPending_ && (!historyStarted_ || now - lastHistoryTick_ >= BackupMinutes() * 60000u)) {
        historyStarted_ = true;
        lastHistoryTick_ = now;
        lastLongLogTick_ = now;
        StartHistory();
    }
}

bool Backup::BackUpNow() {
    if (base_.Options().mode == BaseMode::Network) return true;
    // While an update is pending the mapped base may hold half of it, and a copy taken now would
    // replace a good one.
    if (base_.PendingUpdates() > 0) {
        base_.SetLastError("Can't backup - TA");
        return false;
    }
    if (disabled_) {
        base_.SetLastError("Can't backup - disabled");
        return false;
    }
    // Cleared before the write, so a copy that fails is not repeated at every tick but waits until
    // new changes are counted.
    ResetCounters();
    if (!base_.IsOpen() || !base_.Map()) return true;
    WaitCursor wait(base_.Options().prompter);
    std::string tmp = base_.Dir() + "BASE.TMP";
    std::string bak = base_.BackupPath();
    std::string reason;
    int sys = 0;
    // The copy is taken from a flushed base with its true checksums.
    if (!base_.MakeClean()) reason = "записать";
    const FileSystem& files = base_.Files();
    WriteStage failedAt = WriteStage::None;
    if (reason.empty() &&
        !files.WriteDurably(tmp, base_.Map(), static_cast<std::size_t>(base_.FileUnits()) * kUnitSize, &sys,
                            &failedAt))
        reason = failedAt == WriteStage::Open ? "создать" : failedAt == WriteStage::Close ? "закрыть" : "записать";
    // rename() replaces the old copy in one step: there is no moment without a copy.
    if (reason.empty() && !files.RenameOver(tmp, bak, &sys)) reason = "переименовать";
    if (reason.empty()) {
        backupPath_ = bak;
        historyPending_ = true;
        failures_ = 0;
        return true;
    }
    // Only a BASE.TMP this backup made is removed.
    if (failedAt != WriteStage::Open) files.Remove(tmp);
    base_.SetLastError("Не смог " + reason + " резервную копию базы.");
    base_.Log(base_.LastError() + " N" + std::to_string(sys));
    if (failures_ < 3) {
        ++failures_;
    } else {
        failures_ = 0;
        if (onCannotWrite) {
            onCannotWrite();
        } else if (base_.Options().prompter) {
            // In-process, the notification to the one session is this warning.
            base_.Warning("Сервер не может записывать\nрезервную копию базы.\nНадежность снижена!\n"
                          "Подробности в протоколе сервера.");
        }
    }
    return false;
}

void Backup::Disable() {
    disabled_ = true;
    base_.Log("Backup  disabled");
}

void Backup::StartHistory() {
    // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
    // program. Tick comes here only when no copy is running, so this join is short.
    if (thread_.joinable()) thread_.join();
    HistoryJob job = MakeHistoryJob(backupPath_);
    if (!job.configured && base_.Options().mode != BaseMode::Server) {
        // A workstation without a history folder: nothing to copy, no thread to start.
        base_.Log("No history BACKUP_FOLDER in cfg");
        historyPending_ = false;
        return;
    }
    cancel_ = false;
    // Set before the thread exists: set afterwards, it could overwrite the false of a copy that
    // had already ended, and Tick would wait for good.
    running_ = true;
    if (historyInline) {
        RunHistory(job);
        running_ = false;
        return;
    }
    try {
        thread_ = std::thread([this, job] {
            RunHistory(job);
            {
                // Clearing the flag under mu_ closes the gap in which WaitForHistoryEnd has tested
                // it but is not yet asleep and would miss the notification.
                std::lock_guard<std::mutex> lock(mu_);
                running_ = false;
            }
            cv_.notify_all();
        });
    } catch (const std::system_error&) {
        running_ = false;
        base_.Log("HBackup thread=0");
    }
}

Backup::HistoryJob Backup::MakeHistoryJob(const std::string& source) const {
    HistoryJob job;
    job.source = source;
    job.folder = base_.ConfigKey("BACKUP_FOLDER");
    job.configured = !job.folder.empty();
    if (!job.configured) job.folder = base_.Dir() + "BACKUP/";
    if (job.folder.back() != '/') job.folder += '/';
    job.keep = NumberKey(base_.ConfigKey("BACKUP_FILES"), 5);
    return job;
}

bool Backup::CopyToHistory(const std::string& source) { return RunHistory(MakeHistoryJob(source)); }

// On the history thread: only the job, the log, the clock and the files are touched.
bool Backup::RunHistory(const HistoryJob& job) {
    if (!job.configured && base_.Options().mode != BaseMode::Server) {
        base_.Log("No history BACKUP_FOLDER in cfg");
        return true;
    }
    const std::string& source = job.source;
    std::string folder = job.folder;
    const bool configured = job.configured;
    const std::uint32_t keep = job.keep;
    const std::string fallback = base_.Dir() + "BACKUP/";
    base_.Log("Writing backup copy from " + source + " to " + folder);
    const FileSystem& files = base_.Files();
    std::uint64_t size = 0;
    if (!files.Size(source, &size) || size == 0) {
        base_.Log("Bad input file " + source);
        return false;
    }
    // The rotation must see the copies already there: a folder that cannot be listed would
    // gain a copy at every run and never lose one, so it counts as unusable.
    int sys = 0;
    std::vector<std::string> names;
    files.MakeFolders(folder);
    std::int64_t space = files.FreeSpace(folder);
    std::string problem;
    if (space < 0) problem = "Problems (wrong path) on " + folder;
    else if (static_cast<std::uint64_t>(space) < size) problem = "Problems (no disk space) on " + folder;
    else if (!files.ListSorted(folder, &names, &sys))
        problem = "Problems (unreadable folder, N" + std::to_string(sys) + ") on " + folder;
    if (!problem.empty()) {
        base_.Log(problem);
        // Only a configured folder has somewhere else to go. The fallback is listed afresh, so the
        // rotation below counts the copies in the folder really used.
        if (!configured || folder == fallback) return false;
        folder = fallback;
        base_.Log("Trying another history bak path=" + folder);
        if (!files.MakeFolders(folder, &sys) || !files.ListSorted(folder, &names, &sys)) {
            base_.Log("Can't use " + folder + " N" + std::to_string(sys));
            return false;
        }
    }
    std::erase_if(names, [](const std::string& n) { return !IsHistoryName(n); });
    // Names begin with the date, so sorted order is age order. With 7 copies and keep at 5, drop
    // is 3: the four newest stay and the new copy makes five.
    if (names.size() >= keep) {
        std::size_t drop = names.size() - keep + 1;
        for (std::size_t i = 0; i < drop; ++i) files.Remove(folder + names[i]);
    }
    LocalTime t = base_.GetClock().Now();
    char name[40];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d.bak", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string target = folder + name;
    // Copied under a name outside the rotation pattern and renamed when complete.
    std::string partial = target + ".part";
    bool ok = files.CopyDurably(source, partial, &sys, &cancel_) && files.RenameOver(partial, target, &sys);
    if (ok) {
        base_.Log("History backup to " + target + " - OK");
        historyPending_ = false;
    } else {
        files.Remove(partial);
        base_.Log("Can't copy from " + source + " to " + target + " err N" + std::to_string(sys));
    }
    return ok;
}

void Backup::WaitForHistoryEnd() {
    if (!thread_.joinable()) return;
    if (running_) {
        base_.Log("Waiting for Hist BakProc to end");
        std::unique_lock<std::mutex> lock(mu_);
        bool done = cv_.wait_for(lock, std::chrono::milliseconds(15000), [this] { return !running_.load(); });
        // The lock must go before the join: the history thread takes mu_ to clear running_ and
        // would otherwise block while this thread waits for it.
        lock.unlock();
        if (done) {
            base_.Log("Hist BakProc OK");
        } else {
            base_.Log("Waiting for Hist BakProc failed");
            cancel_ = true;
        }
    }
    thread_.join();
}

void Backup::CancelHistory() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarvix::db
