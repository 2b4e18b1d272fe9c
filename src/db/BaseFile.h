#pragma once
// The base file: one memory-mapped file holding every table of the workshop database.
//
// States of an open base (the damage mark is the stored header checksum plus one):
//   closed  → open(): check and load, roll back or create → clean
//   clean   the file on disk is complete and carries the true header checksum
//   dirty   a change was made since the last clean point; the disk carries the damage
//           mark. The mark is written and flushed BEFORE the first change after a clean
//           point, so a process killed at any moment leaves a base that the next open
//           refuses and rolls back. It is removed only after every changed page has been
//           flushed (MakeClean: at each backup and at a clean close), and never while the
//           pending-update counter is nonzero (an open transaction or multi-step update).
//   closed  close(): clean close flushes and stores the true checksum; a close with the
//           pending-update counter nonzero leaves the mark.
//
// Texts shown or logged are UTF-8; table and field names are CP1251 as stored.
// Threads: the engine's single thread; only the history copier of Backup runs elsewhere.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/Backup.h"
#include "db/DbStatus.h"
#include "db/Layout.h"
#include "db/Table.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "platform/Prompter.h"

namespace tarvix::db {

enum class BaseMode { Standalone, Server, Network };

// The base file of a workstation working on its own, in the program directory.
inline constexpr const char* kLocalBaseFileName = "LBASE.BD";

enum class ChangeKind { Insert, Update, Delete, Renumber };

// One successful change of a record. oldData/newData point at record data (DataLength
// bytes) valid only during the call; null where there is none (insert: no old; delete: no
// new). Renumber: the table was compacted, record numbers changed (record = 0xFFFFFFFF).
struct RecordChange {
    int table = -1;
    std::uint32_t record = 0;
    ChangeKind kind = ChangeKind::Insert;
    const std::uint8_t* oldData = nullptr;
    const std::uint8_t* newData = nullptr;
    std::uint32_t length = 0;
};

// Observers of every successful change (the buffers register here). Called on the engine's
// thread after the change is made; a listener must not change the base from the call.
class ChangeListener {
public:
    virtual ~ChangeListener() = default;
    virtual void OnRecordChange(const RecordChange& change) = 0;
};

struct BaseOptions {
    std::string dir;                  // program directory, with a trailing '/'
    BaseMode mode = BaseMode::Standalone;
    Prompter* prompter = nullptr;     // null: the engine runs without a user interface
    Clock* clock = nullptr;           // null: the system clock
    std::function<void(std::string_view)> log;                 // null: lines are dropped
    std::function<std::string(std::string_view key)> config;   // text keys; "" = absent
    const FileFaults* faults = nullptr;                         // tests: full disk etc.
    // false: a missing or unusable base (after the roll-back offer) ends in the fatal error
    // "Нет базы" instead of the creation question (tools that must not create a base).
    bool allowCreate = true;
    bool backupOnOpen = true;         // the backup and heap compaction after a sound open
    // Server mode: the login dialog "Дистрибутор" with the distributor account before a new
    // base is created; true = passed. Unset: creation is refused.
    std::function<bool()> distributorLogin;
    // A tool working on a stopped server's directory: the standalone engine (session 0)
    // over the server's files, BASE.BD, BASE.BAK and the history copies in BACKUP.
    bool serverFiles = false;
};

class BaseFile {
public:
    explicit BaseFile(BaseOptions options);
    ~BaseFile();  // closes an open base (clean unless updates are pending)
    BaseFile(const BaseFile&) = delete;
    BaseFile& operator=(const BaseFile&) = delete;

    // Opens, checks and loads the base (path empty: the mode's file in the program
    // directory), rolling back or creating through the prompter. DbFatal on failure.
    void Open(const std::string& path = {});
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    bool RunsOnBackup() const { return onBackup_; }

    // Read-only check of a base file (the open-time check, without backup, compaction or
    // any change). true when sound; else *error is the check's message.
    static bool Check(const std::string& path, std::string* error);
    // Opens a base for reading only (tools): the same check, no roll-back, no creation, no
    // backup. false with *error set when the file is missing, held or unsound.
    bool OpenForReading(const std::string& path, std::string* error);

    // Creates an empty base file of 32 units (no tables yet). DbFatal "Не могу создать базу".
    void CreateNewBaseFile(const std::string& path);

    // Tables.
    int TableCount() const;
    Table* GetTable(int n) const;                 // null when no such table
    int FindTable(std::string_view name) const;   // −1 when missing
    HeapTable& XTab() const;
    Table& XDir() const;
    DbStatus CreateTable(std::string_view name, std::uint32_t type,
                         const std::vector<FieldDesc>& fields, std::uint32_t units, int* number);
    // Grows a table by units (table −1: room at the end of the file). 0 or 17.
    DbStatus GrowTable(int table, std::uint32_t units);
    void CompactBase();
    // Deletes the base, its backup and history copies; 0 or 31.
    DbStatus DeleteBase(std::string_view user);

    // Texts of X fields. ReadText: 0 for "no text" (XDir number 0) too, with an empty text.
    DbStatus ReadText(const std::uint8_t* xvalue, std::string* text, std::uint32_t* inlineFlag);
    // Stores a new text; xdir gets its XDir number.
    DbStatus StoreNewText(const std::uint8_t* text, std::uint32_t length, std::uint32_t inlineFlag,
                          std::uint32_t* xdir);
    DbStatus ChangeText(std::uint32_t xdir, const std::uint8_t* text, std::uint32_t length,
                        std::uint32_t inlineFlag);
    DbStatus DeleteText(std::uint32_t xdir);
    // Heap compaction (at open after a backup). true on success.
    bool CompactHeap();

    // Header.
    std::uint32_t FileUnits() const;
    std::string Owner() const;
    struct DirEntry { std::uint32_t start = 0, size = 0, type = 0; };
    DirEntry Directory(int i) const;
    const std::string& Path() const { return path_; }
    std::string BackupPath() const;
    const std::string& Dir() const { return dir_; }

    // Pending-update counter: transactions and multi-step updates.
    void BeginPendingUpdate() { ++pending_; }
    void EndPendingUpdate() { if (pending_ > 0) --pending_; }
    int PendingUpdates() const { return pending_; }

    void AddChangeListener(ChangeListener* l);
    void RemoveChangeListener(ChangeListener* l);

    // The 500 ms timer of the engine.
    void Tick();
    Backup& GetBackup() { return backup_; }

    // Flushes every change and removes the damage mark (see the states above). false when
    // updates are pending or a flush failed (the mark then stays).
    bool MakeClean();
    bool IsClean() const { return clean_; }

    const std::string& LastError() const { return lastError_; }
    void SetLastError(std::string text) { lastError_ = std::move(text); }
    [[noreturn]] void Fatal(const std::string& text);
    void Warning(const std::string& text);
    void Log(std::string_view line) const;
    Clock& GetClock() const { return *clock_; }
    const BaseOptions& Options() const { return opt_; }
    // Every file the engine touches besides the mapped base goes through this (faults too).
    const FileSystem& Files() const { return files_; }
    std::string ConfigKey(std::string_view key) const;

    // --- used by Table and Backup ---
    std::uint8_t* Map() const { return map_; }
    std::uint64_t MappedSize() const { return mapSize_; }
    bool Writable() const { return !readOnly_; }
    // Called before any byte of the mapping changes: writes the damage mark first.
    void WillChange();
    // Called after a change is made: counts it for the backups and tells the listeners.
    void Changed(const RecordChange* change);
    void StoreHeaderChecksum();

private:
    friend class Backup;
    bool CheckAndLoad(std::string* error);
    void RollBackOrCreate(const std::string& reason);
    void CreateBase(const std::string& reason);
    void KeepDamagedBase(bool mayLose);
    bool OpenFile(bool* missing, std::string* fatal);
    void Unload();
    bool Remap(std::uint64_t newSize, int* err);
    std::uint32_t HeaderTrueChecksum() const;
    bool LoadTables(std::string* error);
    bool CheckDirectory(std::string* error);
    std::string DefaultFileName() const;
    std::string BackupFileName() const;

    BaseOptions opt_;
    FileSystem files_{opt_.faults};
    std::unique_ptr<Clock> ownClock_;
    Clock* clock_;
    std::string dir_;
    std::string path_;
    std::unique_ptr<MappedFile> file_;
    std::uint8_t* map_ = nullptr;
    std::uint64_t mapSize_ = 0;
    bool readOnly_ = false;
    bool clean_ = true;
    bool onBackup_ = false;
    int pending_ = 0;
    int xtab_ = -1, xdir_ = -1;
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<ChangeListener*> listeners_;
    std::string lastError_;
    mutable std::mutex logMu_;
    Backup backup_;
};

inline std::uint8_t* Table::Area() const { return base_.Map() + std::size_t(start_) * kUnitSize; }

}  // namespace tarvix::db
