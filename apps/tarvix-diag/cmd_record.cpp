// record: what F7 of a stopped live window saves, from a terminal. The acquisition polls N
// frames into the ring as the live window does; the newest N frames are then written to a
// file (--out) or saved as a visit of a client with its record file (--client), through
// the same steps as the description dialog's "&Запись".
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "DiagParams.h"
#include "DiagSets.h"
#include "DiagVisitRecord.h"
#include "WakeSink.h"
#include "ecu/link/EcuLink.h"
#include "fields/Date.h"
#include "fields/FieldType.h"
#include "live/LiveModel.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::diag {
namespace {

// Fills the ring with at least N new frames and stores the newest N as a record file or as a
// client's visit. Parse insists on one destination; with a client, CmdRecord opens the base,
// converts the visit's fields and checks the client before it touches the link. It then polls
// until the ring holds enough, stops the acquisition, closes the port and works from a snapshot,
// so the saving step sees data that no longer changes. The parameter set and the frames travel
// together in the station's LiveModel.
struct Options {
    std::vector<std::string> names;
    int frames = 0;
    std::string out;
    std::uint32_t client = 0;
    bool clientGiven = false;
    std::string date, mileage, note, fault, done, result;  // UTF-8 as typed
    bool dateGiven = false, mileageGiven = false;
};

// "#12" gives 12; "12", "#" and "#0" are refused. v is written on success alone.
bool ParseRecordNumber(const std::string& s, std::uint32_t& v) {
    int n = 0;
    if (s.size() < 2 || s[0] != '#' || !ParseNumber(s.substr(1), n) || n <= 0) return false;
    v = static_cast<std::uint32_t>(n);
    return true;
}

// --frames is required, unlike in the live command, and arguments without two leading dashes are
// collected as parameter names.
int Parse(const std::vector<std::string>& args, Options& o) {
    bool framesGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--frames") {
            // The upper bound is the ring's size: the polling loop waits until N frames are
            // stored, and the newest N must all still be there when it ends.
            if (!value(v) || !ParseNumber(v, o.frames) || o.frames < 1 || o.frames > live::kRingFrames)
                return kExitUsage;
            framesGiven = true;
        } else if (a == "--out") {
            if (!value(o.out) || o.out.empty()) return kExitUsage;
        } else if (a == "--client") {
            if (!value(v) || !ParseRecordNumber(v, o.client)) return kExitUsage;
            o.clientGiven = true;
        } else if (a == "--date") {
            // The flag is needed because an empty date is still a given one and has to reach the
            // field's parser, which an emptiness test would prevent.
            if (!value(o.date)) return kExitUsage;
            o.dateGiven = true;
        } else if (a == "--mileage") {
            if (!value(o.mileage)) return kExitUsage;
            o.mileageGiven = true;
        } else if (a == "--note") {
            if (!value(o.note)) return kExitUsage;
        } else if (a == "--fault") {
            if (!value(o.fault)) return kExitUsage;
        } else if (a == "--done") {
            if (!value(o.done)) return kExitUsage;
        } else if (a == "--result") {
            if (!value(o.result)) return kExitUsage;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return kExitUsage;
        } else {
            o.names.push_back(a);
        }
    }
    if (!framesGiven) return kExitUsage;
    // Both sides are true when neither destination is given and both are false when both are
    // given, so equality means the wrong number of them.
    if (o.out.empty() == !o.clientGiven) return kExitUsage;  // exactly one destination
    // The text options have no flag of their own, so an empty one counts as not given.
    const bool visitText = o.dateGiven || o.mileageGiven || !o.note.empty() || !o.fault.empty() ||
                           !o.done.empty() || !o.result.empty();
    if (visitText && !o.clientGiven) return kExitUsage;
    return kExitOk;
}

// The visit's fields from the options through their field types, as the form would take
// them; false with the refusal on err.
bool VisitOfOptions(DiagEnv& env, const Options& o, std::uint32_t today, workshop::VisitData& v) {
    // The date starts as today and is replaced when --date is given. Text is converted to CP1251
    // before it is parsed or measured. The first refusal ends the function, with the fields
    // handled so far already set in v.
    v.client = o.client;
    v.date = today;
    std::string message;
    if (o.dateGiven && !fields::FieldType::FromDescriptor("D").ParseText(&v.date, cp1251::FromUtf8(o.date), &message)) {
        env.err << "tarvix-diag: --date: " << message << '\n';
        return false;
    }
    if (o.mileageGiven &&
        !fields::FieldType::FromDescriptor("N").ParseText(&v.mileage, cp1251::FromUtf8(o.mileage), &message)) {
        env.err << "tarvix-diag: --mileage: " << message << '\n';
        return false;
    }
    // Each row ties an option's text to its field, its limit and the name used in the message, so
    // a further text field needs one more row and no new code.
    const struct {
        const std::string* text;
        std::string* to;
        std::size_t max;
        const char* option;
    } texts[] = {{&o.note, &v.note, 512, "--note"},
                 {&o.fault, &v.fault, 50, "--fault"},
                 {&o.done, &v.done, 50, "--done"},
                 {&o.result, &v.result, 50, "--result"}};
    for (const auto& t : texts) {
        *t.to = cp1251::FromUtf8(*t.text);
        // One CP1251 byte is one character, so size() after the conversion is the character count
        // that the message speaks of.
        if (t.to->size() > t.max) {
            env.err << "tarvix-diag: " << t.option << ": at most " << t.max << " characters\n";
            return false;
        }
    }
    return true;
}

int CmdRecord(DiagEnv& env) {
    Options o;
    if (const int rc = Parse(env.args, o); rc != kExitOk) return rc;
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitFailed;
    }
    if (o.names.empty()) o.names = FirstStandardSet(env.station.Ecu());
    // Names are empty here when none were typed and the type has no standard set.
    if (o.names.empty() || o.names.size() > static_cast<std::size_t>(live::kMaxEntries)) return kExitUsage;
    std::vector<int> rows;
    if (!ResolveAll(env, o.names, rows)) return kExitFailed;

    // The base first: a refused client costs no polling.
    std::unique_ptr<workshop::WorkshopDatabase> base;
    workshop::VisitData visit;
    if (o.clientGiven) {
        // The base is held until the function returns, because the save at the end uses the same
        // database.
        base = OpenBase(env);
        if (!base) return kExitFailed;
        tables::Database& db = *base->database;
        const std::uint32_t today = db.Today().year ? fields::PackDate(db.Today()) : 0;
        // A bad field is reported as a usage error before the client is looked at, whose refusal
        // is a failure instead.
        if (!VisitOfOptions(env, o, today, visit)) return kExitUsage;
        const std::string refusal = live::CheckVisitClient(db, o.client, env.station.Ecu().Type());
        if (!refusal.empty()) {
            env.err << refusal << '\n';
            return kExitFailed;
        }
    }

    live::LiveModel& model = env.station.LiveData();
    live::ParamSet set{};
    live::SetOfRows(set, env.station.Ecu().Params(), rows);
    ecu::CEcuLink& link = env.station.Link();
    // On failure the port is closed here, since no later step of this path would do it.
    if (!link.SetupParamList(rows)) {
        const std::string text = link.LastError();
        if (!env.prompter.Printed(text)) env.err << text << '\n';
        link.ClosePort();
        return kExitFailed;
    }
    model.set = set;
    // The loop below ends on the number of frames stored, so frames left from an earlier run would
    // end it too soon and land in the record.
    model.ring.Clear();
    WakeSink sink;
    model.acquisition.SetSink(&sink);
    model.acquisition.Start(model.set);
    // There is no time limit: the loop ends when enough frames are stored or when the acquisition
    // reports a fatal error. That error discards the run, even if some frames have already come
    // in.
    for (;;) {
        sink.WaitFor(std::chrono::milliseconds(50));
        live::LiveEvents e = model.acquisition.TakeEvents();
        for (const live::RecoveryNotice& r : e.notices) env.err << "recovery: " << r.step << ": " << r.text << '\n';
        if (!e.fatal.empty()) {
            env.err << e.fatal << '\n';
            model.acquisition.Stop();
            model.acquisition.SetSink(nullptr);
            link.ClosePort();
            return kExitFailed;
        }
        // After a reopen the pass goes on to the count, since frames stored before the port closed
        // are still valid.
        if (e.reopen) model.acquisition.Reopen();
        if (model.ring.Stored() >= static_cast<std::uint64_t>(o.frames)) break;
    }
    // Stopping comes before the copy, so no frame is added while the snapshot is taken, and before
    // the local sink goes out of scope.
    model.acquisition.Stop();
    model.acquisition.SetSink(nullptr);
    link.ClosePort();
    model.ring.CopyTo(model.snapshot);
    // Both ends are included, hence the + 1: for 20 frames the range runs from kNewest - 19 to
    // kNewest. The ring may hold a few more than N by now, and the range leaves the oldest of them
    // out.
    const live::SaveRange range{live::kNewest - o.frames + 1, live::kNewest};

    if (!o.clientGiven) {
        int err = 0;
        if (!live::WriteRecordFile(FileSystem(), o.out, model.set, model.snapshot, range.first, range.last, &err)) {
            env.err << live::FileNotMadeText(o.out, err) << '\n';
            return kExitFailed;
        }
        return kExitOk;
    }
    // base is set here, because this point is reached with a client given and OpenBase has
    // succeeded.
    return SaveVisitForCommand(env, *base->database, model.set, model.snapshot, env.station.Ecu().Type(), visit, range);
}

// The text gives the frame range as plain numbers, while Parse takes the upper bound from
// kRingFrames, so a change of that constant has to be carried over here by hand.
const DiagCommandRegistrar kRecord(
    "record",
    "record [P...] --frames N (--out FILE | --client #REC [--date D] [--mileage KM] [--note T] "
    "[--fault T] [--done T] [--result T]): polls N frames (1..1200) as the live window does and "
    "saves them as F7 does: to FILE, or as a new visit of the client with Records/REC.RCD "
    "(prints REC and the file; no P: the type's first standard set)",
    CmdRecord);

}  // namespace
}  // namespace tarvix::diag
