/*
 * Keeps recordings matched to their visits across a compaction, using the table's slot count to
 * tell whether the base has already changed. Plan predicts the moves and counts, Encode and Decode
 * carry them through the journal, and Finish renames temporaries in either direction for both the
 * normal run and recovery. The order is fixed: plan before the base changes, journal before the
 * first rename, base closed before the final names.
 */
#include "live/RecordCompact.h"

#include <sstream>

#include "db/BaseFile.h"
#include "db/Table.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "platform/Cp1251.h"

namespace tarvix::live {
namespace {

struct Journal {
    // The counts cover the whole visits table, even after moves without a file are dropped,
    // because recovery compares them with SlotCount.
    std::uint32_t slotsBefore = 0, slotsAfter = 0;
    std::vector<RecordMove> moves;
};

db::Table* VisitsTable(db::BaseFile& b) {
    const int n = b.FindTable(cp1251::FromUtf8("Записи"));
    return n < 0 ? nullptr : b.GetTable(n);
}

std::string Folder(const std::string& programDir) { return programDir + kRecordsFolder + "/"; }
std::string JournalPath(const std::string& programDir) { return Folder(programDir) + kCompactJournal; }
std::string Decimal(const std::string& programDir, std::uint32_t id) {
    return RecordPath(programDir, static_cast<std::int32_t>(id));
}
std::string Moving(const std::string& programDir, const RecordMove& m) {
    return Decimal(programDir, m.from) + ".to-" + std::to_string(m.to);
}

// The walk of the table's compaction, without moving anything: a deleted slot takes the
// last live one.
Journal Plan(db::Table& t) {
    Journal j;
    j.slotsBefore = t.SlotCount();
    if (j.slotsBefore == 0) return j;
    t.BeginFullMap();
    std::uint32_t p = 0, q = j.slotsBefore - 1, removed = 0;
    // With slots 0 to 4, of which 1 and 4 are deleted, q drops to 3, slot 3 moves to 1 and the
    // walk ends with p and q at 2: slotsAfter is 5 - 2 = 3.
    while (p < q) {
        if (!t.IsLiveSlot(p)) {
            if (!t.IsLiveSlot(q)) {
                --q;
                ++removed;
                continue;
            }
            // p stays below q, so every from in a plan is above every to: no number is both
            // vacated and filled.
            j.moves.push_back({q, p});
            --q;
            ++p;
            ++removed;
        } else {
            ++p;
        }
    }
    t.EndFullMap();
    j.slotsAfter = j.slotsBefore - removed;
    return j;
}

std::string Encode(const Journal& j) {
    // A table going from 5 slots to 3 with one move is written as "visits 5 3" and then "3 1".
    std::string s = "visits " + std::to_string(j.slotsBefore) + " " + std::to_string(j.slotsAfter) + "\n";
    for (const RecordMove& m : j.moves) s += std::to_string(m.from) + " " + std::to_string(m.to) + "\n";
    return s;
}

bool Decode(const std::string& text, Journal& j) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word >> j.slotsBefore >> j.slotsAfter) || word != "visits") return false;
    RecordMove m;
    while (in >> m.from >> m.to) j.moves.push_back(m);
    // The loop also stops on text that is not a number; then the end was not reached and the
    // journal is refused.
    return in.eof();
}

// The file a visit's recording is under now: its decimal name, else its usable hex name.
std::string CurrentFile(const FileSystem& fs, const std::string& programDir, std::uint32_t id) {
    const std::string dec = Decimal(programDir, id);
    if (fs.IsRegularFile(dec)) return dec;
    const std::string hex = HexRecordPath(programDir, static_cast<std::int32_t>(id));
    return !hex.empty() && fs.IsRegularFile(hex) ? hex : std::string();
}

// Puts every temporary back under the old (forward false) or the new number.
bool Finish(const FileSystem& fs, const std::string& programDir, const Journal& j, bool forward, int* moved,
            std::string* message) {
    bool ok = true;
    for (const RecordMove& m : j.moves) {
        const std::string temp = Moving(programDir, m);
        // A temporary already renamed, or never made, is passed over, so Finish can run again
        // after an interrupted pass.
        if (!fs.Exists(temp)) continue;
        // Going back uses the decimal name even for a file that had the hex one; CurrentFile looks
        // there first.
        const std::string target = Decimal(programDir, forward ? m.to : m.from);
        int err = 0;
        if (fs.RenameOver(temp, target, &err)) {
            if (moved) ++*moved;
        } else {
            ok = false;
            if (message) *message += "Не переименован файл записи " + temp + "\nОшибка " + std::to_string(err) + "\n";
        }
    }
    // The journal stays when a rename has failed, so that a later recovery can retry.
    if (ok) fs.Remove(JournalPath(programDir));
    return ok;
}

}  // namespace

std::vector<RecordMove> PlanVisitRenumbering(db::BaseFile& base) {
    db::Table* t = VisitsTable(base);
    return t ? Plan(*t).moves : std::vector<RecordMove>{};
}

bool RecoverRecordRenames(db::BaseFile& base, const std::string& programDir, std::string* message,
                          const FileSystem& fs) {
    const std::string path = JournalPath(programDir);
    if (!fs.Exists(path)) return true;
    std::string text;
    Journal j;
    db::Table* t = VisitsTable(base);
    if (!fs.ReadAll(path, &text) || !Decode(text, j) || !t) {
        if (message) *message = "Не прочитан журнал сжатия " + path;
        return false;
    }
    const std::uint32_t slots = t->SlotCount();
    if (slots != j.slotsAfter && slots != j.slotsBefore) {
        if (message) *message = "Журнал сжатия " + path + " не подходит к базе: файлы записей *.to-N оставлены";
        return false;
    }
    // Equal counts (nothing was closed up) need no renames either way.
    return Finish(fs, programDir, j, slots == j.slotsAfter && j.slotsAfter != j.slotsBefore, nullptr, message);
}

CompactOutcome CompactBaseWithRecords(db::BaseFile& base, const std::string& programDir, const CompactOptions& o) {
    const FileSystem plain;
    const FileSystem& fs = o.fs ? *o.fs : plain;
    CompactOutcome r;
    // An old journal must be settled first, as writing a new one would replace it. Early returns
    // here and below leave the base open and not compacted.
    if (!RecoverRecordRenames(base, programDir, &r.message, fs)) return r;
    r.unitsBefore = base.FileUnits();
    db::Table* t = VisitsTable(base);
    Journal j = t ? Plan(*t) : Journal{};
    // Only the moves that carry a file need renaming; stale files under the new numbers are
    // set aside first, so no recording is taken by the visit moving onto its number.
    std::vector<RecordMove> carried;
    for (const RecordMove& m : j.moves)
        if (!CurrentFile(fs, programDir, m.from).empty()) carried.push_back(m);
    j.moves = carried;
    if (!j.moves.empty()) {
        int err = 0;
        if (!fs.WriteReplacing(JournalPath(programDir), Encode(j), &err)) {
            r.message = "Не записан журнал сжатия " + JournalPath(programDir) + "\nОшибка " + std::to_string(err);
            return r;
        }
        if (o.after) o.after("journal");
        for (std::size_t i = 0; i < j.moves.size(); ++i) {
            const RecordMove& m = j.moves[i];
            // m.to is a deleted slot in the plan, so a file under its number belongs to no live
            // visit.
            const bool aside = SetAsideOrphanRecord(programDir, m.to, fs, &err);
            const std::string from = CurrentFile(fs, programDir, m.from);
            if (!aside || !fs.RenameOver(from, Moving(programDir, m), &err)) {
                // Nothing is compacted: what moved goes back.
                Journal done{j.slotsBefore, j.slotsAfter, {j.moves.begin(), j.moves.begin() + static_cast<long>(i)}};
                // done holds the moves before i: a failure at i = 2 is answered by moving 0 and 1
                // back, while move 2 was not renamed.
                Finish(fs, programDir, done, false, nullptr, &r.message);
                fs.Remove(JournalPath(programDir));
                r.message += "Не переименован файл записи " + from + "\nОшибка " + std::to_string(err);
                return r;
            }
        }
        if (o.after) o.after("phase 1");
    }
    base.CompactBase();
    r.unitsAfter = base.FileUnits();
    // The forward renames wait until the base is closed; done earlier, a crash could leave new
    // file names beside old visit numbers.
    base.Close();
    if (o.after && !j.moves.empty()) o.after("compact");
    r.ok = j.moves.empty() || Finish(fs, programDir, j, true, &r.moved, &r.message);
    return r;
}

}  // namespace tarvix::live
