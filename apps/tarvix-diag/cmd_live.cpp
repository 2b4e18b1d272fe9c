// live: the live window's data model from a terminal. The acquisition thread polls the
// ECU into the ring and recovers as the window's would; this thread plays the window's
// user-interface thread: it takes the published frames and prints them, prints each
// recovery step on the error stream and reopens a port closed under it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "DiagGraph.h"
#include "DiagParams.h"
#include "DiagSets.h"
#include "WakeSink.h"
#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "live/LiveModel.h"
#include "platform/Cp1251.h"

namespace tarvix::diag {
namespace {

// Polls a parameter set through the acquisition thread and prints the frames as table rows or JSON
// lines while they arrive. Parse settles the columns' source and the stopping rule; CmdLive builds
// the set, prepares the link and starts the acquisition, and its loop moves events and frames from
// the shared model to the error stream and the Printer. The model's set is filled before the
// Printer and the acquisition are given it, and the acquisition is stopped before its sink goes
// out of scope and the port is closed. Graph files come last, from the same model.
std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // The cast keeps UTF-8 bytes of 0x80 and above from counting as negative where char is
        // signed; they pass through unchanged. Control characters, which JSON forbids inside a
        // string, become spaces.
        if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
            continue;
        }
        out += c;
    }
    return out + '"';
}

enum class Format { Tsv, Csv, Json };

// A negative seconds means that no time limit was given; Parse turns frames to -1 when there is
// one, so exactly one of the two limits is in force.
struct Options {
    std::vector<std::string> names;
    std::string set, group;
    int frames = 20;
    double seconds = -1;
    Format format = Format::Tsv;
    GraphOutput graph;
};

int Parse(const std::vector<std::string>& args, Options& o) {
    bool framesGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the next argument and takes it as it is, even when it starts with dashes;
        // at the end of the list it returns false and leaves v alone.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--csv") {
            o.format = Format::Csv;
        } else if (a == "--json") {
            o.format = Format::Json;
        } else if (a == "--frames") {
            if (!value(v) || !ParseNumber(v, o.frames) || o.frames < 0) return kExitUsage;
            framesGiven = true;
        } else if (a == "--seconds") {
            if (!value(v)) return kExitUsage;
            std::istringstream in(v);
            // The classic locale fixes the point as the decimal sign, so 2.5 reads the same under
            // any system setting.
            in.imbue(std::locale::classic());
            if (!(in >> o.seconds) || o.seconds < 0) return kExitUsage;
        } else if (a == "--png") {
            if (!value(o.graph.png)) return kExitUsage;
        } else if (a == "--pdf") {
            if (!value(o.graph.pdf)) return kExitUsage;
        } else if (a == "--size") {
            if (!value(v) || !ParseSize(v, o.graph.width, o.graph.height)) return kExitUsage;
        } else if (a == "--black") {
            o.graph.black = true;
        } else if (a == "--stopped") {
            o.graph.stopped = true;
        } else if (a == "--set") {
            if (!value(o.set)) return kExitUsage;
        } else if (a == "--group") {
            if (!value(o.group)) return kExitUsage;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            // Two leading dashes mark an unknown option; a single dash falls through and is taken
            // as a parameter name.
            return kExitUsage;
        } else {
            o.names.push_back(a);
        }
    }
    if (framesGiven && o.seconds >= 0) return kExitUsage;
    if (!o.set.empty() && !o.names.empty()) return kExitUsage;
    if (!o.group.empty() && o.set.empty()) return kExitUsage;
    if (o.seconds >= 0) o.frames = -1;
    return kExitOk;
}

// Writes one line per frame, with the columns in the order of the set's entries. It keeps a
// reference to the set, which must therefore outlive it and keep its entries while frames are
// printed.
class Printer {
public:
    // names: the columns as the user named them; empty = the entries' short names.
    Printer(DiagEnv& env, Format f, const live::ParamSet& set, std::vector<std::string> names)
        : env_(env), f_(f), set_(set), names_(std::move(names)) {
        // Starts after the names already given, so typed names stay as they are and a set loaded
        // by name, which comes with none, gets a short name for each entry.
        for (int i = static_cast<int>(names_.size()); i < set_.count; ++i)
            names_.push_back(ShortOf(set_.entries[i].desc, set_.entries[i].paramRow));
    }
    void Header() {
        if (f_ == Format::Json) return;
        const char sep = f_ == Format::Csv ? ',' : '\t';
        env_.out << "ms";
        for (int i = 0; i < set_.count; ++i) env_.out << sep << names_[static_cast<std::size_t>(i)];
        env_.out << '\n';
    }
    void Frame(const live::Frame& fr) {
        // The first printed frame is the zero of the ms column. A later span of 2500000 between
        // stamps prints as 2500.
        if (!haveFirst_) {
            first_ = fr.stamp;
            haveFirst_ = true;
        }
        const std::uint32_t ms = live::StampSpan(first_, fr.stamp) / 1000u;
        if (f_ == Format::Json) {
            env_.out << "{\"ms\":" << ms << ",\"values\":{";
            for (int i = 0; i < set_.count; ++i) {
                const auto& e = set_.entries[i];
                env_.out << (i ? "," : "") << JsonText(names_[static_cast<std::size_t>(i)]) << ':';
                // A missing value is null in JSON and an empty cell in the tables, so the columns
                // stay aligned. Present values are quoted strings, since FormatValue returns text.
                if (fr.values[i] == live::kNoValue) env_.out << "null";
                else env_.out << JsonText(ecu::FormatValue(e.desc, fr.values[i]));
            }
            env_.out << "}}\n";
        } else {
            const char sep = f_ == Format::Csv ? ',' : '\t';
            env_.out << ms;
            for (int i = 0; i < set_.count; ++i) {
                env_.out << sep;
                if (fr.values[i] != live::kNoValue)
                    env_.out << ecu::FormatValue(set_.entries[i].desc, fr.values[i]);
            }
            env_.out << '\n';
        }
        // Flushed after each frame so that a program reading through a pipe gets it at once.
        env_.out.flush();
    }

private:
    DiagEnv& env_;
    Format f_;
    const live::ParamSet& set_;
    std::vector<std::string> names_;
    bool haveFirst_ = false;
    std::uint32_t first_ = 0;
};

// One value is enough; a frame in which every entry is kNoValue does not count.
bool FrameSucceeded(const live::Frame& f, int count) {
    for (int i = 0; i < count; ++i)
        if (f.values[i] != live::kNoValue) return true;
    return false;
}

int CmdLive(DiagEnv& env) {
    Options o;
    if (const int rc = Parse(env.args, o); rc != kExitOk) return rc;
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitFailed;
    }
    live::LiveModel& model = env.station.LiveData();
    live::ParamSet set{};
    if (!o.set.empty()) {
        if (!LoadNamedSet(env, o.set, o.group, set)) return kExitFailed;
    } else {
        // Without parameters the type's first standard set is shown, as the live window would.
        if (o.names.empty()) o.names = FirstStandardSet(env.station.Ecu());
        // The names can still be empty here when the type has no standard set. The upper limit
        // matches the size of rowArr and is checked before the names are resolved.
        if (o.names.empty() || o.names.size() > static_cast<std::size_t>(live::kMaxEntries))
            return kExitUsage;
        std::vector<int> rows;
        if (!ResolveAll(env, o.names, rows)) return kExitFailed;
        live::SetOfRows(set, env.station.Ecu().Params(), rows);
    }
    ecu::CEcuLink& link = env.station.Link();
    std::int32_t rowArr[live::kMaxEntries];
    const int n = live::EntryRows(set, rowArr);
    // The link's error is printed here unless the prompter has already shown the same text, so the
    // user doesn't read it twice.
    if (!link.SetupParamList(std::vector<int>(rowArr, rowArr + n))) {
        const std::string text = link.LastError();
        if (!env.prompter.Printed(text)) env.err << text << '\n';
        link.ClosePort();
        return kExitFailed;
    }
    model.set = set;

    WakeSink sink;
    model.acquisition.SetSink(&sink);
    Printer printer(env, o.format, model.set, o.names);
    printer.Header();
    Clock& clock = env.station.GetClock();
    // Taken before the acquisition starts, so the time spent getting the first frame counts
    // towards --seconds.
    const std::uint32_t start = clock.TickMs();
    std::uint64_t next = 0;
    int printed = 0, succeeded = 0;
    std::vector<live::Frame> frames;
    model.acquisition.Start(model.set);
    // With --frames 0 the loop is skipped, and the check for successful frames further down lets
    // that pass as success.
    bool done = o.frames == 0;
    while (!done) {
        // The 50 ms limit brings the loop round to the time check even when no frame arrives to
        // wake it.
        sink.WaitFor(std::chrono::milliseconds(50));
        live::LiveEvents e = model.acquisition.TakeEvents();
        for (const live::RecoveryNotice& r : e.notices)
            env.err << "recovery: " << r.step << ": " << r.text << '\n';
        if (!e.fatal.empty()) {
            env.err << e.fatal << '\n';
            break;
        }
        // Going round again leaves next untouched, so frames waiting in the ring are not skipped
        // by this pass.
        if (e.reopen) {
            model.acquisition.Reopen();
            continue;
        }
        frames.clear();
        model.ring.FramesSince(next, frames);
        for (const live::Frame& f : frames) {
            // A pass can bring more frames than are still wanted: with 18 of 20 printed and 5 new
            // ones, two are printed and the rest dropped.
            if (o.frames >= 0 && printed >= o.frames) break;
            printer.Frame(f);
            ++printed;
            if (FrameSucceeded(f, model.set.count)) ++succeeded;
        }
        // Frames with no values count towards the limit too, so an ECU that doesn't answer cannot
        // stretch the run. In the timed case 2.5 seconds becomes 2500 ms.
        if (o.frames >= 0) done = printed >= o.frames;
        else done = clock.TickMs() - start >= static_cast<std::uint32_t>(o.seconds * 1000);
    }
    // The sink is a local object, so the acquisition is stopped and the pointer cleared before it
    // goes away. The notices are then taken once more for those that came after the loop's last
    // look.
    model.acquisition.Stop();
    model.acquisition.SetSink(nullptr);
    for (const live::RecoveryNotice& r : model.acquisition.TakeEvents().notices)
        env.err << "recovery: " << r.step << ": " << r.text << '\n';
    link.ClosePort();
    // A fatal stop after at least one good frame still counts as success, and the graph files are
    // written from what was read.
    if (succeeded == 0 && o.frames != 0) {
        env.err << "tarvix-diag: no frame was read: " << link.LastError() << '\n';
        return kExitFailed;
    }
    if (o.graph.Wanted()) return WriteGraphFiles(env, model, o.graph);
    return kExitOk;
}

const DiagCommandRegistrar kLive(
    "live",
    "live [P...|--set NAME [--group NAME]] [--frames N|--seconds S] [--csv|--json] "
    "[--png FILE [--size WxH] [--black] [--stopped]] [--pdf FILE]: the live "
    "window's acquisition (recovery steps on stderr; no P: the type's first standard set; "
    "without --frames or --seconds it stops after 20 frames); --png: the view after the frames "
    "(WxH the client size; --stopped: cursors on the two newest), --pdf: the printed page",
    CmdLive);

}  // namespace
}  // namespace tarvix::diag
