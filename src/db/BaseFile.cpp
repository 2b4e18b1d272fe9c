/*
 * Keeps a whole database in one memory-mapped file: a header with a directory of tables, then the
 * table areas back to back in fixed units. Opening checks the header, the tables and the links
 * from the text directory to the text heap, and turns to the backup copy or a new base when they
 * fail. Changes are announced by WillChange beforehand and Changed afterwards, and MakeClean
 * stores the checksums that let the file be accepted again. Growing or compacting remaps the file,
 * so pointers into map_ must be fetched anew after it.
 */
#include "db/BaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "platform/Cp1251.h"

namespace tarvix::db {

namespace {

const char* const kMonthsGenitive[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                         "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

std::string Stamp(const LocalTime& t) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return b;
}

// The usable-copy test of a backup file: size, header, magic, checksum, unit count.
bool BackupUsable(const FileSystem& files, const std::string& path) {
    std::uint64_t size = 0;
    if (!files.Size(path, &size) || size < kBaseHeaderSize + 1) return false;
    std::string start;
    if (!files.ReadStart(path, kBaseHeaderSize, &start) || start.size() != kBaseHeaderSize) return false;
    const auto* h = reinterpret_cast<const std::uint8_t*>(start.data());
    if (std::memcmp(h, "YEW", 4) != 0) return false;
    // The exact match also turns away a copy left dirty, whose stored sum is one too high. The
    // tables are not examined here; CheckAndLoad does that once the copy is in place.
    if (Get32(h + bh::kChecksum) != SumChecksum(h + 8, kBaseHeaderSize - 8)) return false;
    return std::uint64_t(Get32(h + bh::kUnits)) * kUnitSize == size;
}

// The check reads nearly every page of the file, mostly in sequential walks that would take
// each page fault on one thread: several threads first read one byte of every page.
void TouchPages(const std::uint8_t* p, std::size_t size) {
    constexpr std::size_t kParallelFrom = 8u << 20, kPage = 4096;
    const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    if (size < kParallelFrom || threads < 2) return;
    auto touch = [p](std::size_t from, std::size_t to) {
        std::uint8_t x = 0;
        // The volatile read keeps the compiler from dropping loads whose values nobody needs.
        for (std::size_t at = from; at < to; at += kPage) x ^= *static_cast<const volatile std::uint8_t*>(p + at);
        return x;
    };
    // Shares are rounded up to whole pages so that two threads never touch the same one.
    // 10,000,000 bytes on 4 threads give 2,502,656 each, and min() cuts the last share at the end
    // of the file.
    std::size_t share = (size / threads + kPage - 1) & ~(kPage - 1);
    std::vector<std::future<std::uint8_t>> parts;
    for (unsigned k = 1; k < threads; ++k)
        parts.push_back(std::async(std::launch::async, touch, std::min(size, k * share), std::min(size, (k + 1) * share)));
    touch(0, std::min(size, share));
    for (auto& f : parts) f.get();
}

}  // namespace

BaseFile::BaseFile(BaseOptions options) : opt_(std::move(options)), backup_(*this) {
    if (!opt_.clock) {
        ownClock_ = std::make_unique<RealClock>();
        clock_ = ownClock_.get();
    } else {
        clock_ = opt_.clock;
    }
    dir_ = opt_.dir;
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
    // Sized once to the limit, so a number below kMaxTables is a valid index even when its slot is
    // empty.
    tables_.resize(kMaxTables);
}

BaseFile::~BaseFile() {
    // Close can reach Fatal, and an exception leaving a destructor would end the program.
    try {
        Close();
    } catch (const DbFatal&) {
    }
    // Close returns early when no file is open and then waits for nothing, so a history thread
    // still using this object is stopped here in any case.
    backup_.CancelHistory();
}

void BaseFile::Log(std::string_view line) const {
    if (!opt_.log) return;
    // The history thread logs as well, and the lock keeps its calls to the callback from
    // overlapping those of the engine's thread.
    std::lock_guard<std::mutex> lock(logMu_);
    opt_.log(line);
}

std::string BaseFile::ConfigKey(std::string_view key) const { return opt_.config ? opt_.config(key) : std::string(); }

void BaseFile::Fatal(const std::string& text) {
    // Backups stop first, so that a base in doubt can no longer replace the last good copy. This
    // method always leaves by throwing, and callers rely on that by going on without a return.
    backup_.Disable();
    if (opt_.prompter) opt_.prompter->Message(text, MsgIcon::Warning, {}, true, true);
    Log(text);
    Log("mthrow ****************");
    throw DbFatal(text);
}

void BaseFile::Warning(const std::string& text) {
    if (opt_.prompter) opt_.prompter->Message(text, MsgIcon::Warning, {}, true, true);
    else Log(text);
}

std::string BaseFile::DefaultFileName() const {
    if (opt_.serverFiles) return "BASE.BD";
    switch (opt_.mode) {
        case BaseMode::Server: return "BASE.BD";
        case BaseMode::Network: return "TBASE.TMP";
        default: return kLocalBaseFileName;
    }
}

std::string BaseFile::BackupFileName() const {
    return opt_.mode == BaseMode::Server || opt_.serverFiles ? "BASE.BAK" : "LBASE.BAK";
}
std::string BaseFile::BackupPath() const { return dir_ + BackupFileName(); }

// ---- opening ----

bool BaseFile::OpenFile(bool* missing, std::string* fatal) {
    MappedFile::OpenError err;
    int sys = 0;
    file_ = MappedFile::Open(path_, false, readOnly_, &err, &sys, opt_.faults);
    *missing = false;
    if (file_) return true;
    // A busy or forbidden file gives a fatal text, because rolling back would replace a base that
    // may be sound. Any other failure counts as a missing file.
    if (err == MappedFile::OpenError::Busy) *fatal = "База данных занята другой программой!";
    else if (err == MappedFile::OpenError::AccessDenied) *fatal = "Нет доступа к базе данных!";
    else *missing = true;
    return false;
}

void BaseFile::Open(const std::string& path) {
    if (IsOpen()) Close();
    readOnly_ = false;
    path_ = path.empty() ? dir_ + DefaultFileName() : path;
    // Without a configured folder the backup is looked for beside the base: "data/my.bd" gives
    // "data/", and a bare file name gives "./".
    if (dir_.empty()) {
        auto slash = path_.find_last_of('/');
        dir_ = slash == std::string::npos ? std::string("./") : path_.substr(0, slash + 1);
    }
    onBackup_ = false;
    bool missing = false;
    std::string fatal;
    if (!OpenFile(&missing, &fatal)) {
        if (!fatal.empty()) Fatal(fatal);
        // Returning from here means path_ holds a restored or newly created file; refusals throw.
        // The second open therefore gets no further recovery.
        RollBackOrCreate("Нет файла базы данных " + path_);
        if (!OpenFile(&missing, &fatal)) Fatal(fatal.empty() ? "Не могу открыть базу" : fatal);
    }
    std::string error;
    if (!CheckAndLoad(&error)) {
        // The mapping and the file are released before the roll-back renames or replaces the file
        // under the same path.
        Unload();
        RollBackOrCreate(error + " База данных " + path_ + ".");
        if (!OpenFile(&missing, &fatal)) Fatal(fatal.empty() ? "Не могу открыть базу" : fatal);
        if (!CheckAndLoad(&error)) {
            Unload();
            // Going on with an unloaded base is not possible in any mode.
            Fatal("Нет базы");
        }
    }
    std::int64_t space = files_.FreeSpace(dir_);
    // A negative value means the free space could not be found out, and gives no warning.
    if (space >= 0 && space < 50000000) Warning("Мало места для резервного копирования!");
}

bool BaseFile::OpenForReading(const std::string& path, std::string* error) {
    if (IsOpen()) Close();
    // This path never rolls back or creates: a damaged or missing file is reported through error
    // and left as it is. The flag also makes CheckAndLoad skip the opening backup and the
    // compaction.
    readOnly_ = true;
    path_ = path;
    bool missing = false;
    std::string fatal;
    if (!OpenFile(&missing, &fatal)) {
        *error = fatal.empty() ? "Нет файла базы данных " + path_ : fatal;
        return false;
    }
    if (!CheckAndLoad(error)) {
        Unload();
        return false;
    }
    return true;
}

bool BaseFile::Check(const std::string& path, std::string* error) {
    BaseOptions o;
    o.backupOnOpen = false;
    // A throwaway object with no prompter or log does the full opening check, and its destructor
    // unmaps the file again.
    BaseFile b(o);
    return b.OpenForReading(path, error);
}

std::uint32_t BaseFile::HeaderTrueChecksum() const {
    if (Get32(map_ + bh::kCount) > static_cast<std::uint32_t>(kMaxTables)) {
        const_cast<BaseFile*>(this)->Fatal("DB TabNum incorrect");
    }
    return SumChecksum(map_ + 8, kBaseHeaderSize - 8);
}

// A dirty base stores its true sum plus one: 1000 becomes 1001. The opening check demands
// equality, so a file left behind by a crash between a change and MakeClean is refused.
void BaseFile::StoreHeaderChecksum() { Put32(map_ + bh::kChecksum, HeaderTrueChecksum() + (clean_ ? 0 : 1)); }

bool BaseFile::CheckAndLoad(std::string* error) {
    std::uint64_t size = file_->Size();
    if (size < kBaseHeaderSize + 1) {
        *error = "Короткий файл базы";
        lastError_ = *error;
        return false;
    }
    std::uint8_t h[kBaseHeaderSize];
    // The header is judged from a buffer of its own, before its numbers are trusted for anything
    // in the mapping.
    if (file_->ReadAt(0, h, kBaseHeaderSize) != kBaseHeaderSize) {
        *error = "Ошибка чтения базы";
        lastError_ = *error;
        return false;
    }
    // The product is taken in 64 bits so that a huge unit count cannot wrap round to the real
    // size.
    if (std::uint64_t(Get32(h + bh::kUnits)) * kUnitSize != size || std::memcmp(h, "YEW", 4) != 0 ||
        Get32(h + bh::kChecksum) != SumChecksum(h + 8, kBaseHeaderSize - 8) ||
        Get32(h + bh::kCount) > static_cast<std::uint32_t>(kMaxTables)) {
        *error = "Неверный заголовок базы";
        lastError_ = *error;
        return false;
    }
    int sys = 0;
    map_ = file_->Map(0, static_cast<std::size_t>(size), &sys);
    if (!map_) Fatal("No map memory");
    mapSize_ = size;
    // The exact checksum has just matched, so the file carries no dirty mark.
    clean_ = true;
    // A count of zero is what CreateNewBaseFile leaves behind. The two system tables are added at
    // the first writable open, XTab as number 0 and XDir as number 1; a read-only open leaves both
    // numbers at -1.
    if (Get32(map_ + bh::kCount) == 0) {
        if (!readOnly_) {
            std::vector<FieldDesc> info{{"Info", 'Y', 0, 0, ""}};
            std::vector<FieldDesc> dir{{"Del", 'T', 4, 0, ""}, {"Offset", 'N', 4, 0, ""}};
            int n = -1;
            if (CreateTable("XTab", kTypeHeap, info, 1, &n) != DbStatus::DB_OK ||
                CreateTable("XDir", kTypeDirectory, dir, 1, &n) != DbStatus::DB_OK) {
                *error = "Ошибка в базе";
                lastError_ = *error;
                return false;
            }
            xtab_ = 0;
            xdir_ = 1;
            // A fresh base is complete as soon as its system tables exist.
            MakeClean();
        }
        return CheckDirectory(error);
    }
    TouchPages(map_, static_cast<std::size_t>(size));
    if (!LoadTables(error) || !CheckDirectory(error)) return false;
    if (readOnly_ || !opt_.backupOnOpen) return true;
    // Compaction moves texts in place, so it runs only after BackUpNow reports success. If the
    // backup fails the base still opens, just uncompacted.
    if (!backup_.BackUpNow()) return true;
    // The opening backup alone does not start a history copy; the next backup sets the flag again.
    backup_.ClearHistoryPending();
    if (!CompactHeap()) {
        *error = "Ошибка сжатия XTab";
        lastError_ = *error;
        return false;
    }
    if (!MakeClean()) {
        *error = "Ошибка FlushView";
        lastError_ = *error;
        return false;
    }
    return true;
}

bool BaseFile::LoadTables(std::string* error) {
    // Tables accepted so far are dropped as well, so a failed load leaves no half-filled list.
    auto fail = [&](const std::string& text) {
        for (auto& t : tables_) t.reset();
        xtab_ = xdir_ = -1;
        *error = text;
        lastError_ = text;
        return false;
    };
    std::uint32_t units = FileUnits();
    std::uint32_t count = Get32(map_ + bh::kCount);
    std::uint32_t expected = 1;
    xtab_ = xdir_ = -1;
    for (int i = 0; i < kMaxTables; ++i) {
        DirEntry e = Directory(i);
        if (e.start == 0) {
            // Below the count every entry must be in use, and above it every entry must be empty.
            if (static_cast<std::uint32_t>(i) < count) return fail("Ошибка в базе");
            continue;
        }
        // Areas follow each other without gaps inside the file; anything else is damage.
        if (static_cast<std::uint32_t>(i) >= count || e.start != expected || e.size == 0 ||
            std::uint64_t(e.start) + e.size > units || e.type > 5)
            return fail("Ошибка в базе");
        // Unit 0 belongs to the header, so the first table starts at 1. If it has 3 units, the
        // second must start at 4.
        expected = e.start + e.size;
        std::unique_ptr<Table> t = e.type == kTypeHeap ? std::make_unique<HeapTable>(*this, i, e.start, e.size)
                                                        : std::make_unique<Table>(*this, i, e.start, e.size);
        if (!t->HeaderSane() || !t->TableChecksumOk() || t->Type() != e.type) return fail("Ошибка в базе");
        std::string name = t->Name();
        // Each record is verified before the table enters tables_, so later code can follow the
        // offsets stored in it.
        if (t->VerifyAll() != DbStatus::DB_OK) return fail("Ошибка в таблице " + t->NameForMessages());
        if (e.type == kTypeHeap && name == "XTab" && xtab_ < 0) xtab_ = i;
        if (e.type == kTypeDirectory && name == "XDir" && xdir_ < 0) {
            // The text methods read XDir at fixed places, Del in the first four bytes and Offset
            // in the next four, so another shape cannot be used.
            if (t->FieldCount() != 2 || t->DataLength() != 8) return fail("Ошибка в базе");
            xdir_ = i;
        }
        tables_[i] = std::move(t);
    }
    if (xtab_ < 0 || xdir_ < 0) return fail("Ошибка в базе");
    return true;
}

bool BaseFile::CheckDirectory(std::string* error) {
    if (xtab_ < 0 || xdir_ < 0) return true;  // a new base opened for reading
    Table& d = XDir();
    HeapTable& h = XTab();
    // Right after loading every entry was verified and its start noted.
    bool verified = h.HasVerifiedEntries();
    std::size_t hint = 0;
    // Slot 0 is not a record. A slot holds one word and then the data, so Del is at 4 and the heap
    // offset at 8. Slots with a first word above 0xFFFFFF and records with Del set are passed
    // over, as their offset need not lead to a live text.
    for (std::uint32_t r = 1; r < d.SlotCount(); ++r) {
        const std::uint8_t* s = d.Slot(r);
        if (Get32(s) > 0xFFFFFF || Get32(s + 4) != 0) continue;
        const std::uint8_t* e = nullptr;
        std::uint32_t off = Get32(s + 8);
        bool ok = verified ? off != 0xFFFFFFFF && h.VerifiedEntryAt(off, &hint) : h.GetEntry(off, &e) == DbStatus::DB_OK;
        if (!ok) {
            h.ForgetVerifiedEntries();
            *error = "Ошибка XDir-XTab";
            lastError_ = *error;
            return false;
        }
    }
    // The noted starts hold only for the heap as loaded; later changes would make them stale.
    h.ForgetVerifiedEntries();
    return true;
}

// Works from any stage of a load: without a map there is nothing to unmap, and a second call finds
// everything empty already.
void BaseFile::Unload() {
    for (auto& t : tables_) t.reset();
    xtab_ = xdir_ = -1;
    if (map_) {
        int sys = 0;
        file_->Unmap(map_, static_cast<std::size_t>(mapSize_), &sys);
    }
    map_ = nullptr;
    mapSize_ = 0;
    file_.reset();
}

// ---- roll-back and creation ----

void BaseFile::RollBackOrCreate(const std::string& reason) {
    // Changes counted for the refused base must not trigger a backup of the file that takes its
    // place.
    backup_.ResetCounters();
    // A network client's file can be fetched again, so it is simply created anew without looking
    // for a backup.
    if (opt_.mode == BaseMode::Network) {
        CreateBase(reason);
        return;
    }
    std::string bak = BackupPath();
    if (!files_.Exists(bak)) {
        CreateBase(reason);
        return;
    }
    if (!BackupUsable(files_, bak)) {
        CreateBase(reason + "\nРезервная копия повреждена.");
        return;
    }
    LocalTime t;
    std::string date;
    if (files_.WriteTime(bak, &t)) {
        char b[128];
        // The month is turned into an index from 0 to 11: January gives (1 + 11) % 12 = 0 and
        // December gives 11.
        std::snprintf(b, sizeof b, "Дата создания %02d %s %04d в %02d:%02d", t.day,
                      kMonthsGenitive[(t.month + 11) % 12], t.year, t.hour, t.minute);
        date = b;
    }
    // Without a prompter the roll-back goes ahead unasked. A refusal ends in Fatal and leaves both
    // files untouched.
    if (opt_.prompter &&
        !opt_.prompter->AskYesNo(reason + "\nОткатиться к резервной копии?\n" + date, "База данных"))
        Fatal("Нет базы");
    // Must come before the copy, which writes to the same path.
    KeepDamagedBase(false);
    int sys = 0;
    if (!files_.CopyDurably(bak, path_, &sys)) Fatal("Ошибка копирования Bak-файла");
    onBackup_ = true;
    Log(reason + " Using backup copy: " + date);
}

void BaseFile::CreateBase(const std::string& reason) {
    if (opt_.mode != BaseMode::Network) {
        Log(reason);
        lastError_ = reason;
        // Each condition that is not met throws, so reaching the end means creation was allowed,
        // confirmed, and in server mode also covered by the distributor login. A network client
        // skips all of them.
        if (!opt_.allowCreate) Fatal("Нет базы");
        if (!opt_.prompter) {
            Log("No base. Run Server.exe!");
            Fatal("Fatal - No base! Start Server.exe standalone!");
        }
        if (!opt_.prompter->AskYesNo(reason + "\nСоздать новую базу?", "База данных")) Fatal("Нет базы");
        if (opt_.mode == BaseMode::Server && !(opt_.distributorLogin && opt_.distributorLogin()))
            Fatal("У Вас нет доступа для создания новой базы");
    }
    KeepDamagedBase(opt_.mode == BaseMode::Network);
    CreateNewBaseFile(path_);
}

// The damaged base is evidence and maybe the only copy of recent work: it is set aside
// under a dated name before anything is written in its place. When it cannot be set aside
// nothing overwrites it; the fatal error says where it stays (a network client's local
// copy, mayLose, is only a cache of the server's base and is replaced regardless).
void BaseFile::KeepDamagedBase(bool mayLose) {
    std::uint64_t size = 0;
    // A missing or empty file holds nothing worth keeping.
    if (!files_.Size(path_, &size) || size == 0) return;
    const std::string kept = path_ + "." + Stamp(clock_->Now()) + ".damaged";
    int sys = 0;
    if (files_.RenameOver(path_, kept, &sys)) {
        Log("Damaged base kept as " + kept);
        return;
    }
    Log("Can't keep damaged base as " + kept + " N" + std::to_string(sys));
    if (mayLose) return;
    Fatal("Не смог сохранить поврежденную базу под именем " + kept + " (ошибка N" + std::to_string(sys) +
          ").\nБаза " + path_ + " оставлена как есть.");
}

void BaseFile::CreateNewBaseFile(const std::string& path) {
    MappedFile::OpenError err;
    int sys = 0;
    auto f = MappedFile::Open(path, true, false, &err, &sys, opt_.faults);
    if (!f) Fatal("Не могу создать базу");
    // Cutting the file to nothing first removes any old content, so after the second resize the
    // new area reads as zeros and only the non-zero header fields need writing.
    if (!f->Resize(0, &sys) || !f->Resize(std::uint64_t(kNewBaseUnits) * kUnitSize, &sys))
        Fatal("Не могу создать базу");
    std::uint8_t* m = f->Map(0, std::size_t(kNewBaseUnits) * kUnitSize, &sys);
    if (!m) Fatal("No map memory");
    std::memcpy(m, "YEW", 4);
    std::memcpy(m + bh::kOwner, "SERVER1", 7);
    Put32(m + bh::kUnits, kNewBaseUnits);
    Put32(m + bh::kCount, 0);
    // Computed last, because the sum covers the unit and table counts written just above.
    Put32(m + bh::kChecksum, SumChecksum(m + 8, kBaseHeaderSize - 8));
    bool ok = f->Flush(m, std::size_t(kNewBaseUnits) * kUnitSize, &sys);
    f->Unmap(m, std::size_t(kNewBaseUnits) * kUnitSize, &sys);
    if (!ok) Fatal("Не могу создать базу");
    backup_.CountChange();
}

// ---- the clean/dirty protocol ----

void BaseFile::WillChange() {
    // Must run before the first byte of a change. The dirty mark is flushed before any data can
    // reach the disk, so a crash in mid-change is noticed at the next open. Once dirty, further
    // calls cost nothing until MakeClean.
    if (!map_ || readOnly_) Fatal("Нет доступа к базе данных!");
    if (!clean_) return;
    clean_ = false;
    StoreHeaderChecksum();
    int sys = 0;
    if (!file_->Flush(map_, kBaseHeaderSize, &sys)) Log("FlushView N" + std::to_string(sys));
}

void BaseFile::Changed(const RecordChange* change) {
    // A null change stands for a structural one, such as a new or grown table: it counts towards
    // the next backup, but listeners hear nothing.
    backup_.CountChange();
    if (change)
        for (ChangeListener* l : listeners_) l->OnRecordChange(*change);
}

bool BaseFile::MakeClean() {
    // A half-done update must not be given valid checksums, so the base stays dirty until the
    // pending count is back at zero.
    if (!map_ || readOnly_ || pending_ > 0) return false;
    if (clean_) return true;
    for (auto& t : tables_)
        if (t && t->Dirty()) {
            t->StoreTableChecksum();
            t->ClearDirty();
        }
    // clean_ is still false here, so the header goes out with the dirty mark together with all the
    // data.
    StoreHeaderChecksum();
    int sys = 0;
    if (!file_->Flush(map_, static_cast<std::size_t>(mapSize_), &sys)) {
        Log("FlushView N" + std::to_string(sys));
        return false;
    }
    // Only when the data is on disk does the second, header-only flush remove the mark. A crash
    // between the two flushes leaves a base that is refused rather than one wrongly accepted.
    clean_ = true;
    StoreHeaderChecksum();
    if (!file_->Flush(map_, kBaseHeaderSize, &sys)) {
        // With the clean header not known to be on disk, the mark is put back so that memory again
        // agrees with the state.
        clean_ = false;
        StoreHeaderChecksum();
        Log("FlushView N" + std::to_string(sys));
        return false;
    }
    return true;
}

void BaseFile::Close() {
    if (!file_) return;
    bool withErrors = pending_ > 0;
    Log(withErrors ? "Closing database - with errors!" : "Closing database");
    std::string report;
    if (!readOnly_ && map_) {
        if (!withErrors) {
            if (!MakeClean()) report += "FlushView N" + std::to_string(errno);
        } else {
            // An unfinished update: the base must be refused at the next open.
            for (auto& t : tables_)
                if (t && t->Dirty()) t->StoreTableChecksum();
            // Forcing the flag makes StoreHeaderChecksum write the wrong sum even if no change had
            // marked the base yet.
            clean_ = false;
            StoreHeaderChecksum();
            int sys = 0;
            if (!file_->Flush(map_, static_cast<std::size_t>(mapSize_), &sys))
                report += "FlushView N" + std::to_string(sys);
        }
    }
    if (map_) {
        int sys = 0;
        for (auto& t : tables_) t.reset();
        if (!file_->Unmap(map_, static_cast<std::size_t>(mapSize_), &sys)) report += "UnmapView N" + std::to_string(sys);
        // Cleared here so that Unload, which also releases the file, does not unmap a second time.
        map_ = nullptr;
        mapSize_ = 0;
    }
    Unload();
    pending_ = 0;
    if (!report.empty()) Log("Can't close database! Error " + report);
    // The history copier reads the backup file and not the mapping, so it can finish after the
    // base has been closed.
    backup_.WaitForHistoryEnd();
}

// ---- tables ----

int BaseFile::TableCount() const { return map_ ? static_cast<int>(Get32(map_ + bh::kCount)) : 0; }

Table* BaseFile::GetTable(int n) const {
    if (n < 0 || n >= kMaxTables) return nullptr;
    return tables_[n].get();
}

int BaseFile::FindTable(std::string_view name) const {
    for (int i = 0; i < kMaxTables; ++i)
        if (tables_[i] && tables_[i]->Name() == name) return i;
    return -1;
}

// Both accessors index without a check, so they may be called only while the system tables are
// loaded.
HeapTable& BaseFile::XTab() const { return static_cast<HeapTable&>(*tables_[xtab_]); }
Table& BaseFile::XDir() const { return *tables_[xdir_]; }

std::uint32_t BaseFile::FileUnits() const { return map_ ? Get32(map_ + bh::kUnits) : 0; }
std::string BaseFile::Owner() const { return map_ ? std::string(AreaText(map_ + bh::kOwner, 16)) : std::string(); }

BaseFile::DirEntry BaseFile::Directory(int i) const {
    DirEntry e;
    if (!map_ || i < 0 || i >= kMaxTables) return e;
    e.start = Get32(map_ + bh::kStart + 4 * i);
    e.size = Get32(map_ + bh::kSize + 4 * i);
    e.type = Get32(map_ + bh::kType + 4 * i);
    return e;
}

DbStatus BaseFile::CreateTable(std::string_view name, std::uint32_t type, const std::vector<FieldDesc>& input,
                               std::uint32_t units, int* number) {
    if (!map_ || readOnly_) return DbStatus::DB_UNSUPPORTED;
    // Names are unique because FindTable returns the first match and could never reach a second
    // one.
    if (name.empty() || name.size() > kMaxTableName || FindTable(name) >= 0) return DbStatus::DB_TABINCORRECT;
    if (TableCount() >= kMaxTables || input.size() > static_cast<std::size_t>(kMaxFields) || type > 5)
        return DbStatus::DB_TABINCORRECT;
    std::vector<FieldDesc> fields = input;
    std::uint32_t len = 0;
    bool unique = false, text = false;
    for (auto& f : fields) {
        std::uint32_t fixed = 0;
        // Types with a fixed size override what the caller gave. Only B and S keep the given size,
        // and zero is accepted for Y alone.
        if (FixedFieldSize(f.type, &fixed)) f.size = fixed;
        else if (f.type != 'B' && f.type != 'S') return DbStatus::DB_INCORRECTFORMAT;
        if (f.size == 0 && f.type != 'Y') return DbStatus::DB_INCORRECTFORMAT;
        if (f.name.size() > kMaxFieldName || f.refTable.size() > kMaxTableName) return DbStatus::DB_INCORRECTFORMAT;
        len += f.size;
        unique |= f.unique != 0;
        text |= f.type == 'X';
    }
    std::uint32_t n = static_cast<std::uint32_t>(fields.size());
    std::uint32_t dataOffset = DataOffsetFor(n);
    std::uint32_t slotSize = SlotSizeFor(len);
    if (units == 0) units = 1;
    // A table must hold its own header and at least one slot, so a smaller request is raised unit
    // by unit.
    std::uint64_t needed = dataOffset + std::uint64_t(slotSize);
    while (std::uint64_t(units) * kUnitSize < needed) ++units;
    int count = TableCount();
    std::uint32_t start = 1;
    if (count > 0) {
        DirEntry last = Directory(count - 1);
        start = last.start + last.size;
    }
    // A table of 2 units starting at 5 in a base of 6 is one unit short: GrowTable(-1, 1) is
    // called, and the file gets 1 + 16 units.
    if (std::uint64_t(start) + units > FileUnits()) {
        DbStatus st = GrowTable(-1, static_cast<std::uint32_t>(start + units - FileUnits()));
        if (st != DbStatus::DB_OK) return st;
    }
    WillChange();
    // Taken after the possible growth, which may have moved the mapping. Only the header and field
    // area is cleared.
    std::uint8_t* a = map_ + std::size_t(start) * kUnitSize;
    std::memset(a, 0, dataOffset);
    std::memcpy(a, "TABDB", 5);
    std::memcpy(a + th::kName, name.data(), name.size());
    Put32(a + th::kDataOffset, dataOffset);
    Put32(a + th::kCapacity, static_cast<std::uint32_t>((std::uint64_t(units) * kUnitSize - dataOffset) / slotSize));
    Put32(a + th::kFields, n);
    Put32(a + th::kHasUnique, unique ? 1 : 0);
    Put32(a + th::kDataLength, len);
    Put32(a + th::kSlotSize, slotSize);
    Put32(a + th::kType, type);
    Put32(a + th::kHasText, text ? 1 : 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* d = a + kTableHeaderSize + i * kFieldDescSize;
        d[fd::kType] = static_cast<std::uint8_t>(fields[i].type);
        Put32(d + fd::kSize, fields[i].size);
        std::memcpy(d + fd::kName, fields[i].name.data(), fields[i].name.size());
        Put32(d + fd::kUnique, fields[i].unique);
        std::memcpy(d + fd::kRef, fields[i].refTable.data(), fields[i].refTable.size());
    }
    Put32(map_ + bh::kStart + 4 * count, start);
    Put32(map_ + bh::kSize + 4 * count, units);
    Put32(map_ + bh::kType + 4 * count, type);
    Put32(map_ + bh::kCount, static_cast<std::uint32_t>(count + 1));
    // The object is made after its header is written, since it works on the area in the map.
    std::unique_ptr<Table> t = type == kTypeHeap ? std::make_unique<HeapTable>(*this, count, start, units)
                                                 : std::make_unique<Table>(*this, count, start, units);
    // The table gets a valid sum at once and is still marked dirty, so MakeClean stores it again
    // with whatever is added until then.
    t->StoreTableChecksum();
    t->MarkDirty();
    tables_[count] = std::move(t);
    if (type == kTypeHeap && name == "XTab" && xtab_ < 0) xtab_ = count;
    if (type == kTypeDirectory && name == "XDir" && xdir_ < 0) xdir_ = count;
    StoreHeaderChecksum();
    Changed(nullptr);
    if (number) *number = count;
    return DbStatus::DB_OK;
}

// Changes the file size between two mappings. If the resize fails, the old size is mapped again
// and the base stays usable. Either way map_ may differ, and raw pointers taken earlier are void.
// When shrinking, the caller must already have moved the data below the new end.
bool BaseFile::Remap(std::uint64_t newSize, int* err) {
    std::uint64_t oldSize = mapSize_;
    file_->Unmap(map_, static_cast<std::size_t>(mapSize_), err);
    map_ = nullptr;
    bool ok = file_->Resize(newSize, err);
    int sys = 0;
    map_ = file_->Map(0, static_cast<std::size_t>(ok ? newSize : oldSize), &sys);
    if (!map_) Fatal("No map memory");
    mapSize_ = ok ? newSize : oldSize;
    return ok;
}

DbStatus BaseFile::GrowTable(int table, std::uint32_t a) {
    if (!map_ || readOnly_) return DbStatus::DB_UNSUPPORTED;
    int count = TableCount();
    if (table >= count) return DbStatus::DB_NOTAB;
    std::uint32_t units = FileUnits();
    std::uint32_t end = 1;
    if (count > 0) end = Directory(count - 1).start + Directory(count - 1).size;
    WillChange();
    // A table number below zero only lengthens the file. Otherwise the free units behind the last
    // table are used first, and the file grows only when they run out, by 16 more than asked so
    // that the next calls find room.
    if (table < 0 || std::uint64_t(end) + a > units) {
        std::uint32_t newUnits = units + a + 16;
        int err = 0;
        if (!Remap(std::uint64_t(newUnits) * kUnitSize, &err)) {
            Log("Can't grow the base: error N" + std::to_string(err));
            return DbStatus::DB_MAPVIEWFAIL;
        }
        Put32(map_ + bh::kUnits, newUnits);
    }
    if (table >= 0) {
        DirEntry t = Directory(table);
        std::uint32_t tail = t.start + t.size;  // start of the next table
        // With A at unit 1 (2 units) and B at 3 (4 units), growing A by one moves units 3 to 6 up
        // to 4 to 7, clears unit 3 and sets B's start to 4. The ranges overlap, hence memmove.
        if (table != count - 1) {
            std::memmove(map_ + std::size_t(tail + a) * kUnitSize, map_ + std::size_t(tail) * kUnitSize,
                         std::size_t(end - tail) * kUnitSize);
        }
        std::memset(map_ + std::size_t(tail) * kUnitSize, 0, std::size_t(a) * kUnitSize);
        for (int i = table + 1; i < count; ++i) {
            std::uint32_t s = Directory(i).start + a;
            Put32(map_ + bh::kStart + 4 * i, s);
            // The Table objects keep their own position, so they must follow the directory or they
            // would address the wrong units.
            if (tables_[i]) tables_[i]->Place(s, tables_[i]->Units());
        }
        Put32(map_ + bh::kSize + 4 * table, t.size + a);
        Table* g = tables_[table].get();
        g->Place(t.start, t.size + a);
        // Only the grown table gains slots; those behind it merely moved.
        g->RecomputeCapacity();
        g->MarkDirty();
    }
    StoreHeaderChecksum();
    Changed(nullptr);
    return DbStatus::DB_OK;
}

void BaseFile::CompactBase() {
    if (!map_ || readOnly_) return;
    WaitCursor wait(opt_.prompter);
    int count = TableCount();
    std::vector<std::uint32_t> freed(count, 0);
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        // The two system tables are left to CompactHeap, since heap offsets are stored in XDir and
        // must change together with it.
        if (i == xdir_ || i == xtab_ || !tables_[i]) continue;
        tables_[i]->BeginFullMap();
        freed[i] = tables_[i]->Compact();
        tables_[i]->EndFullMap();
        sum += freed[i];
    }
    // Nothing was freed, so the file is neither moved nor resized.
    if (sum == 0) return;
    WillChange();
    std::uint32_t s = Directory(0).start;
    std::vector<std::uint32_t> starts(count), sizes(count);
    // Areas slide down in ascending order, so a move never covers one not yet moved. With 4 and 3
    // units from unit 1 and one unit freed in the first, the second moves from 5 to 4 and the base
    // ends at 7 units. The directory is read here and rewritten only after the remap.
    for (int i = 0; i < count; ++i) {
        DirEntry e = Directory(i);
        sizes[i] = e.size - freed[i];
        if (e.start != s)
            std::memmove(map_ + std::size_t(s) * kUnitSize, map_ + std::size_t(e.start) * kUnitSize,
                         std::size_t(sizes[i]) * kUnitSize);
        starts[i] = s;
        s += sizes[i];
    }
    int err = 0;
    // The tail is cut off only after the last area has moved below the new end. A failure here
    // cannot be undone, so it is fatal.
    if (!Remap(std::uint64_t(s) * kUnitSize, &err)) Fatal("DB setEOF fail");
    Put32(map_ + bh::kUnits, s);
    for (int i = 0; i < count; ++i) {
        Put32(map_ + bh::kStart + 4 * i, starts[i]);
        Put32(map_ + bh::kSize + 4 * i, sizes[i]);
        tables_[i]->Place(starts[i], sizes[i]);
        if (freed[i]) {
            tables_[i]->RecomputeCapacity();
            tables_[i]->MarkDirty();
        }
    }
    // Checked while the header still carries the dirty mark: if a table is damaged, Fatal leaves a
    // file that the next open refuses.
    for (int i = 0; i < count; ++i)
        if (tables_[i]->VerifyAll() != DbStatus::DB_OK) Fatal("Ошибка в таблице " + tables_[i]->NameForMessages());
    StoreHeaderChecksum();
    Changed(nullptr);
}

DbStatus BaseFile::DeleteBase(std::string_view user) {
    for (auto& t : tables_) t.reset();
    // Unloaded without MakeClean, as the contents are about to go.
    Unload();
    // The copier must be done before its source and its target folder are emptied.
    backup_.WaitForHistoryEnd();
    bool failed = false;
    if (!path_.empty() && !files_.Remove(path_)) failed = true;
    if (!files_.Remove(BackupPath())) failed = true;
    std::string folder = ConfigKey("BACKUP_FOLDER");
    if (folder.empty() && (opt_.mode == BaseMode::Server || opt_.serverFiles)) folder = dir_ + "BACKUP";
    if (!folder.empty()) {
        if (folder.back() != '/') folder += '/';
        std::vector<std::string> names;
        files_.ListSorted(folder, &names);
        // Only names of the history pattern are removed, so other files in a configured folder
        // survive. Failures here do not change the result, which speaks for the base and its
        // backup alone.
        for (const std::string& n : names)
            if (Backup::IsHistoryName(n)) files_.Remove(folder + n);
    }
    Log("Base deleted by " + std::string(user));
    return failed ? DbStatus::DB_ERROR_DEL_BASE : DbStatus::DB_OK;
}

// ---- texts ----

DbStatus BaseFile::ReadText(const std::uint8_t* xvalue, std::string* text, std::uint32_t* inlineFlag) {
    text->clear();
    *inlineFlag = 0;
    // A text field holds the number of an XDir record, and zero means no text was ever stored: the
    // result is empty, and not an error.
    std::uint32_t xd = Get32(xvalue);
    if (xd == 0) return DbStatus::DB_OK;
    const std::uint8_t* s = nullptr;
    DbStatus st = XDir().GetRecord(xd, &s);
    if (st != DbStatus::DB_OK) return st;
    if (Get32(s + 4) != 0) return DbStatus::DB_DELREC;
    const std::uint8_t* e = nullptr;
    // The directory record gives the heap offset. The entry there has its owner at 4, length at 8,
    // inline flag at 12 and the text from 16 on.
    st = XTab().GetEntry(Get32(s + 8), &e);
    if (st != DbStatus::DB_OK) return st;
    // The owner word is set on the way, but a read never moves a clean base to dirty: that
    // would put the damage mark on a base whose only change is this word.
    if (Get32(e + 4) != xd && !readOnly_ && !clean_) Put32(const_cast<std::uint8_t*>(e) + 4, xd);
    std::uint32_t len = Get32(e + 8);
    *inlineFlag = Get32(e + 12);
    text->assign(reinterpret_cast<const char*>(e + 16), len);
    return DbStatus::DB_OK;
}

DbStatus BaseFile::StoreNewText(const std::uint8_t* text, std::uint32_t length, std::uint32_t inlineFlag,
                                std::uint32_t* xdir) {
    std::uint32_t off = 0;
    // The entry is appended with owner 0, because its directory number is not known until the
    // record has been inserted.
    DbStatus st = XTab().AppendEntry(0, text, length, inlineFlag, &off);
    if (st != DbStatus::DB_OK) return st;
    std::uint8_t rec[8];
    Put32(rec, 0);
    Put32(rec + 4, off);
    Table& d = XDir();
    d.BeginFullMap();
    st = d.InsertRecord(rec, false, xdir);
    d.EndFullMap();
    if (st == DbStatus::DB_OK) {
        const std::uint8_t* e = nullptr;
        // The entry is looked up again by offset: the insertion may have grown XDir, which shifts
        // or remaps the areas behind old pointers.
        if (XTab().GetEntry(off, &e) == DbStatus::DB_OK) Put32(const_cast<std::uint8_t*>(e) + 4, *xdir);
    }
    return st;
}

// The directory number stays the same, so records that refer to the text need no change. If record
// 7 pointed at offset 100, a new record marked deleted takes over 100, the new text is appended,
// and 7 is pointed at it.
DbStatus BaseFile::ChangeText(std::uint32_t xd, const std::uint8_t* text, std::uint32_t length,
                              std::uint32_t inlineFlag) {
    Table& d = XDir();
    const std::uint8_t* s = nullptr;
    DbStatus st = d.GetRecord(xd, &s);
    if (st != DbStatus::DB_OK) return st;
    // Copied out now, because s may point to the wrong place once an insertion has grown a table.
    std::uint32_t del = Get32(s + 4), oldOff = Get32(s + 8);
    bool hasOld = false;
    if (del == 0) {
        const std::uint8_t* e = nullptr;
        if (XTab().GetEntry(oldOff, &e) == DbStatus::DB_OK) {
            hasOld = true;
            // An unchanged text returns before anything is written, so saving it again neither
            // dirties the base nor adds to the heap.
            if (Get32(e + 8) == length && Get32(e + 12) == inlineFlag && std::memcmp(e + 16, text, length) == 0)
                return DbStatus::DB_OK;
        }
    }
    // The caller's text may itself lie in the mapping, which the insertion below can move.
    std::vector<std::uint8_t> copy(text, text + length);
    BeginPendingUpdate();
    d.BeginFullMap();
    std::uint8_t rec[8];
    if (hasOld) {
        Put32(rec, 1);
        Put32(rec + 4, oldOff);
        std::uint32_t keep = 0;
        st = d.InsertRecord(rec, false, &keep);
    }
    std::uint32_t off = 0;
    if (st == DbStatus::DB_OK) st = XTab().AppendEntry(xd, copy.data(), length, inlineFlag, &off);
    if (st == DbStatus::DB_OK) {
        Put32(rec, 0);
        Put32(rec + 4, off);
        st = d.UpdateRecord(xd, rec, false);
    }
    d.EndFullMap();
    EndPendingUpdate();
    return st;
}

// Only the directory record changes. The heap entry stays where it is, with no live record leading
// to it, until CompactHeap closes the gap.
DbStatus BaseFile::DeleteText(std::uint32_t xd) {
    std::uint8_t rec[8];
    Put32(rec, 1);
    Put32(rec + 4, 0xFFFFFFFF);
    return XDir().UpdateRecord(xd, rec, false);
}

bool BaseFile::CompactHeap() {
    Table& d = XDir();
    HeapTable& h = XTab();
    // With only slot 0 and deleted slots left there is no record to work from, and that counts as
    // success.
    if (d.SlotCount() <= d.DeletedCount() + 1) return true;
    struct Triple { std::uint32_t off, rec, del; };
    BeginPendingUpdate();
    d.BeginFullMap();
    h.BeginFullMap();
    std::vector<Triple> triples;
    for (std::uint32_t r = 1; r < d.SlotCount(); ++r) {
        const std::uint8_t* s = d.Slot(r);
        if (Get32(s) > 0xFFFFFF) continue;
        triples.push_back({Get32(s + 8), r, Get32(s + 4)});
    }
    // In offset order each text moves down or stays, so it cannot overwrite one still waiting to
    // move.
    std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) { return a.off < b.off; });
    bool ok = true;
    std::uint32_t p = 0, dropped = 0;
    // Every entry is checked before the first one moves: a compaction that stops half way
    // would leave directory entries pointing at moved texts.
    for (const auto& t : triples) {
        if (t.del != 0) continue;
        const std::uint8_t* e = nullptr;
        if (h.GetEntry(t.off, &e) != DbStatus::DB_OK || t.off < p) {
            ok = false;
            break;
        }
        // The next live text must not begin before this one ends. Two records sharing an entry, or
        // overlapping ones, stop the compaction here.
        p = t.off + kHeapEntryHeader + Get32(e + 8);
    }
    p = 0;
    std::uint8_t* heap = h.Area() + h.DataOffset();
    for (auto& t : triples) {
        if (!ok) break;
        if (t.del != 0) {
            ++dropped;
            continue;
        }
        const std::uint8_t* e = nullptr;
        if (h.GetEntry(t.off, &e) != DbStatus::DB_OK || t.off < p) {
            ok = false;
            break;
        }
        std::uint32_t n = kHeapEntryHeader + Get32(e + 8);
        // Live texts of 40 bytes at 0 and 30 bytes at 90 leave p at 40 after the first: the second
        // moves from 90 to 40, and p ends at 70. The new offset is kept in the triple until the
        // directory is updated.
        if (t.off != p) {
            WillChange();
            std::memmove(heap + p, heap + t.off, n);
            t.off = p;
        }
        p += n;
    }
    // When the live texts already fill the used length, nothing moved, and the directory is left
    // alone, including its records marked deleted.
    if (ok && p != h.UsedLength()) {
        WillChange();
        std::sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) { return a.rec < b.rec; });
        std::uint32_t entries = h.EntryCount();
        for (const auto& t : triples) {
            DbStatus st;
            if (t.del == 0) {
                const std::uint8_t* s = d.Slot(t.rec);
                // The slot still holds the old offset here, so equality means the text did not
                // move.
                if (Get32(s + 8) == t.off) continue;
                std::uint8_t rec[8];
                Put32(rec, 0);
                Put32(rec + 4, t.off);
                st = d.UpdateRecord(t.rec, rec, false);
            } else {
                // Each record marked deleted stands for one heap entry that is now gone, so the
                // expected count falls with it.
                if (entries > 0) --entries;
                st = d.DeleteRecord(t.rec, false);
            }
            if (st != DbStatus::DB_OK) {
                ok = false;
                break;
            }
        }
        std::uint32_t oldUsed = h.UsedLength();
        // The old tail is cleared so that no remains of moved or dropped texts lie beyond the new
        // used length.
        std::memset(heap + p, 0, oldUsed - p);
        h.SetUsedLength(p);
        std::uint32_t live = static_cast<std::uint32_t>(triples.size()) - dropped;
        // A mismatch is only logged; the number of live directory records is stored as the entry
        // count, since those are the texts just laid out.
        if (entries != live) {
            Log("XTab recs=" + std::to_string(entries) + " XDir recs=" + std::to_string(live));
        }
        h.SetEntryCount(live);
        h.MarkDirty();
        d.MarkDirty();
        Changed(nullptr);
    }
    h.EndFullMap();
    d.EndFullMap();
    EndPendingUpdate();
    return ok;
}

// ---- listeners and timer ----

void BaseFile::AddChangeListener(ChangeListener* l) {
    // A second registration is ignored, so a listener hears each change once. Only the pointer is
    // kept: the listener must be removed before it is destroyed, and not from inside
    // OnRecordChange, while Changed is walking the list.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void BaseFile::RemoveChangeListener(ChangeListener* l) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void BaseFile::Tick() { backup_.Tick(); }

}  // namespace tarvix::db
