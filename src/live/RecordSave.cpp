/*
 * Turns a chosen range of snapshot frames into a visit row and its record file. ChooseSaveRange
 * settles the frames, the client checks settle whose visit it is, and SaveVisitRecord does the
 * work. The row has to come first because its number names the file; whatever can be refused
 * beforehand is therefore checked before the row is added. After that point a failure is reported
 * in the outcome and the row is kept.
 */
#include "live/RecordSave.h"

#include <cstdlib>

#include "live/RecordFile.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::live {
namespace {

// The link test is separate so that a symbolic link whose target is gone still counts: it occupies
// the name all the same.
bool Present(const FileSystem& fs, const std::string& path) { return fs.Exists(path) || fs.IsSymlink(path); }

// Without a prompter nothing is shown; SaveVisitRecord also puts the text in its outcome, so the
// caller still gets it.
void Warn(Prompter* p, const std::string& text) {
    if (p) p->Message(text, MsgIcon::Warning, {}, true, true);
}

}  // namespace

bool SetAsideOrphanRecord(const std::string& programFolder, std::uint32_t id, const FileSystem& fs,
                          int* sysErr) {
    const std::string path = RecordPath(programFolder, static_cast<std::int32_t>(id));
    if (!Present(fs, path)) return true;
    std::string aside = path + ".orphan";
    // With 57.RCD.orphan and 57.RCD.orphan.1 both taken, the loop ends at 57.RCD.orphan.2, so the
    // rename does not land on an older orphan.
    for (int n = 1; Present(fs, aside); ++n) aside = path + ".orphan." + std::to_string(n);
    return fs.RenameOver(path, aside, sysErr);
}

bool ChooseSaveRange(Prompter& prompter, int cursor1, int cursor2, const Snapshot& snap, SaveRange* range) {
    const int lo = cursor1 < cursor2 ? cursor1 : cursor2;
    const int hi = cursor1 < cursor2 ? cursor2 : cursor1;
    // In an empty snapshot FirstFilled returns kRingFrames, which lies past kNewest; the range is
    // then empty and ends in the no-data message below.
    SaveRange r{snap.FirstFilled(), kNewest};
    // Both ends are included: cursors at 10 and 15 offer six frames, while 10 and 14 count as no
    // selection. Answering No here leads to the question about everything, and a second No
    // cancels.
    if (hi - lo > 4) {
        if (prompter.AskYesNo(kSelectedQuestion)) r = {lo, hi};
        else if (!prompter.AskYesNo(kAllQuestion)) return false;
    } else if (!prompter.AskYesNo(kNotSelectedQuestion)) {
        return false;
    }
    // Frames without a stamp were never filled: they are not written, and a range of
    // nothing else saves nothing (a row without frames could never be replayed).
    if (r.first < 0) r.first = 0;
    if (r.last > kNewest) r.last = kNewest;
    while (r.first <= r.last && snap.frames[r.first].stamp == 0) ++r.first;
    // Only the front is trimmed. If frames 0 to 99 have no stamp, 50..150 becomes 100..150, while
    // 50..90 runs out at 91 and is refused.
    if (r.first > r.last) {
        prompter.Message(kNoDataText, MsgIcon::Warning, {}, true, true);
        return false;
    }
    if (range) *range = r;
    return true;
}

ClientPreset PresetVisitClient(tables::Database& db, const workshop::CurrentClient& current, int ecuType,
                               bool visitsListOpen) {
    ClientPreset p;
    if (current.record == 0) return p;
    workshop::ClientData c;
    if (!workshop::ReadClient(db, current.record, c) || c.ecu != ecuType) return p;
    p.client = current.record;
    p.name = c.name;
    p.disabled = visitsListOpen;
    return p;
}

std::string CheckVisitClient(tables::Database& db, std::uint32_t client, int ecuType) {
    if (client == 0) return kNoClientText;
    workshop::ClientData c;
    // A client that cannot be read is refused with the same text as no client at all.
    if (!workshop::ReadClient(db, client, c)) return kNoClientText;
    if (c.ecu != ecuType) return kOtherEcuText;
    return {};
}

std::string CheckVisitClientChange(tables::Database& db, const std::string& programFolder, std::uint32_t visit,
                                   std::uint32_t newClient, const FileSystem& fs) {
    if (visit == 0 || newClient == 0) return {};
    const std::string dec = RecordPath(programFolder, static_cast<std::int32_t>(visit));
    const std::string hex = HexRecordPath(programFolder, static_cast<std::int32_t>(visit));
    // The same two names as in FindRecordFile, so both agree on which visits have a recording.
    // Without one, any client is accepted.
    if (!fs.IsRegularFile(dec) && (hex.empty() || !fs.IsRegularFile(hex))) return {};
    tables::TabDesc& t = db.GetTab(workshop::kVisits);
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool ok = db.ReadRec(t, visit, false);
    t.quietError = quiet;
    if (!ok) return {};
    // Compared with the type stored in the visit's row, not the currently selected one, since
    // OpenRecord replays with the stored type.
    const std::int32_t visitEcu = t.Number(cp1251::FromUtf8("Тип ЭБУ"));
    workshop::ClientData c;
    if (!workshop::ReadClient(db, newClient, c)) return {};
    return c.ecu == visitEcu ? std::string() : std::string(kOtherEcuText);
}

std::string FolderNotMadeText(const std::string& folder) { return "Не создан каталог " + folder; }
std::string FileNotMadeText(const std::string& path, int error) {
    return "Не создан файл " + path + "\nОшибка " + std::to_string(error);
}

SaveOutcome SaveVisitRecord(const SaveContext& cx, workshop::VisitData visit, const SaveRange& range) {
    SaveOutcome out;
    const FileSystem plain;
    const FileSystem& fs = cx.fs ? *cx.fs : plain;
    tables::Database& db = *cx.db;

    const std::string refusal = CheckVisitClient(db, visit.client, cx.ecuType);
    if (!refusal.empty()) {
        out.focusControl = kCtlVisitClient;
        out.message = refusal;
        Warn(cx.prompter, refusal);
        return out;
    }
    // Checked before AddVisit so that a bad range adds no row. A default SaveRange, 0 to -1, is
    // refused here.
    if (range.first < 0 || range.last > kNewest || range.first > range.last) {
        out.message = kNoDataText;
        Warn(cx.prompter, out.message);
        return out;
    }

    visit.ecu = cx.ecuType;
    std::uint32_t made = 0;
    // The engine's refusal was shown by the table; no row, no file, the dialog stays.
    if (!workshop::AddVisit(db, visit, &made) || made == 0) return out;
    // From here the row exists, so closes is true on every later return; keeping the dialog open
    // would let a second OK add another row. A caller recognises a visit without its file by
    // closes being set and written not.
    out.visit = made;
    out.closes = true;
    workshop::ClientData c;
    if (workshop::ReadClient(db, visit.client, c)) workshop::TheCurrentClient() = {visit.client, c.name};

    out.path = RecordPath(cx.programFolder, static_cast<std::int32_t>(made));
    int err = 0;
    if (!SetAsideOrphanRecord(cx.programFolder, made, fs, &err)) {
        out.message = FileNotMadeText(out.path, err);
        Warn(cx.prompter, out.message);
        return out;
    }
    const std::string folder = cx.programFolder + kRecordsFolder;
    if (!fs.IsFolder(folder) && !fs.MakeFolders(folder, &err)) {
        out.message = FolderNotMadeText(folder);
        Warn(cx.prompter, out.message);
        return out;
    }
    WriteStage stage = WriteStage::None;
    if (!WriteRecordFile(fs, out.path, *cx.set, *cx.snapshot, range.first, range.last, &err, &stage)) {
        out.message = FileNotMadeText(out.path, err);
        Warn(cx.prompter, out.message);
        return out;
    }
    out.written = true;
    return out;
}

}  // namespace tarvix::live
