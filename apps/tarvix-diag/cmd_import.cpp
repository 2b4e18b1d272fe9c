// import: the recording stored in the handheld tester, read as the window's command reads
// it (the same core), with the terminal as the progress window and --select as the choice.
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "DiagParams.h"
#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "live/RecordFile.h"
#include "live/TesterImport.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"

namespace tarvix::diag {
namespace {

enum class Output { Tsv, Csv, Json, File };

struct Options {
    bool list = false;
    bool selectGiven = false;
    std::vector<int> select;  // 1-based positions
    Output output = Output::Tsv;
    std::string out;
};

bool ParsePositions(const std::string& s, std::vector<int>& out) {
    std::size_t at = 0;
    while (at <= s.size()) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        int n = 0;
        if (!ParseNumber(s.substr(at, comma - at), n) || n < 1) return false;
        out.push_back(n);
        at = comma + 1;
    }
    return !out.empty();
}

int Parse(const std::vector<std::string>& args, Options& o) {
    int outputs = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--list") {
            o.list = true;
        } else if (a == "--select") {
            if (i + 1 >= args.size() || !ParsePositions(args[++i], o.select)) return kExitUsage;
            o.selectGiven = true;
        } else if (a == "--out") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return kExitUsage;
            o.out = args[++i];
            o.output = Output::File;
            ++outputs;
        } else if (a == "--csv" || a == "--tsv" || a == "--json") {
            o.output = a == "--csv" ? Output::Csv : a == "--tsv" ? Output::Tsv : Output::Json;
            ++outputs;
        } else {
            return kExitUsage;
        }
    }
    if (outputs > 1 || (o.list && (outputs > 0 || o.selectGiven))) return kExitUsage;
    return kExitOk;
}

// The terminal's window side: the progress on the error stream (only on a terminal), the
// choice from --select.
class TerminalImportUi final : public live::ImportUi {
public:
    TerminalImportUi(std::ostream& err, const Options& o)
        : err_(err), o_(o), tty_(terminal::IsTerminal(STDERR_FILENO)) {}
    void Titled(const std::string& title, int ecuType) override {
        err_ << title << '\n' << "ecu\t" << ecuType << '\n';
        err_.flush();
    }
    void ProgressCreate(const std::string& text, int maximum) override {
        text_ = text;
        max_ = maximum;
        last_ = -1;
    }
    bool ProgressStep(int position, const std::string&) override {
        const int percent = max_ > 0 ? position * 100 / max_ : 100;
        if (tty_ && percent != last_) {
            err_ << '\r' << text_ << ' ' << percent << '%' << std::flush;
            last_ = percent;
        }
        return true;
    }
    void ProgressClose() override {
        if (tty_ && last_ >= 0) err_ << '\n';
        last_ = -1;
    }
    bool Choose(const std::vector<std::string>& lines, std::vector<int>& selected) override {
        for (int p : o_.select)
            if (p <= static_cast<int>(lines.size())) selected.push_back(p - 1);
        return true;
    }

private:
    std::ostream& err_;
    const Options& o_;
    bool tty_;
    std::string text_;
    int max_ = 0, last_ = -1;
};

std::string Text(const char* area, std::size_t size) { return cp1251::ToUtf8(cp1251::FixedText(area, size)); }

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + '"';
}

void PrintFrames(std::ostream& out, Output f, const live::ParamSet& set, const live::Snapshot& snap, int first) {
    const char sep = f == Output::Csv ? ',' : '\t';
    std::vector<std::string> names;
    for (int i = 0; i < set.count; ++i) names.push_back(Text(set.entries[i].desc.shortName, sizeof set.entries[i].desc.shortName));
    if (f != Output::Json) {
        out << "ms";
        for (const std::string& n : names) out << sep << n;
        out << '\n';
    }
    const std::uint32_t origin = snap.frames[static_cast<std::size_t>(first)].stamp;
    for (int i = first; i < live::kRingFrames; ++i) {
        const live::Frame& fr = snap.frames[static_cast<std::size_t>(i)];
        const std::uint32_t ms = live::StampSpan(origin, fr.stamp) / 1000u;
        if (f == Output::Json) {
            out << "{\"ms\":" << ms << ",\"values\":{";
            for (int s = 0; s < set.count; ++s) {
                out << (s ? "," : "") << JsonText(names[static_cast<std::size_t>(s)]) << ':';
                if (fr.values[s] == live::kNoValue) out << "null";
                else out << JsonText(ecu::FormatValue(set.entries[s].desc, fr.values[s]));
            }
            out << "}}\n";
            continue;
        }
        out << ms;
        for (int s = 0; s < set.count; ++s) {
            out << sep;
            if (fr.values[s] != live::kNoValue) out << ecu::FormatValue(set.entries[s].desc, fr.values[s]);
        }
        out << '\n';
    }
}

int CmdImport(DiagEnv& env) {
    Options o;
    if (const int rc = Parse(env.args, o); rc != kExitOk) return rc;
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitFailed;
    }
    ecu::CEcuLink& link = env.station.Link();
    TerminalImportUi ui(env.err, o);
    live::ImportHost host;
    host.link = &link;
    host.prompter = env.station.GetPrompter();
    host.selectEcuType = [&env](int type) { env.station.SelectEcuType(type); };
    host.port = link.ConfiguredPort();
    live::ImportOptions io;
    io.stopAfterList = o.list;
    const live::ImportResult r = live::RunTesterImport(host, ui, io);
    if (o.list) {
        if (!r.listed) return kExitFailed;
        const auto params = ecu::EcuType(r.ecuType).params;
        int pos = 1;
        for (const live::ListedParam& lp : r.params) {
            const ecu::ParamDesc& row = params[static_cast<std::size_t>(lp.row)];
            char head[48];
            std::snprintf(head, sizeof head, "%d %d %d/0x%02X ", pos++, lp.number, row.code, row.mask & 0xFF);
            env.out << head << Text(row.shortName, sizeof row.shortName) << ' ' << Text(row.name, sizeof row.name) << '\n';
        }
        return kExitOk;
    }
    if (!r.done) {
        // The texts are on the error stream already; a silent stop says why here.
        if (env.prompter.PrintedTexts().empty()) env.err << "tarvix-diag: the import stopped\n";
        return kExitFailed;
    }
    if (o.output == Output::File) {
        const FileSystem fs;
        int err = 0;
        if (!live::WriteRecordFile(fs, o.out, r.set, *r.snapshot, r.FirstIndex(), live::kNewest, &err)) {
            env.err << "tarvix-diag: cannot write " << o.out << " (error " << err << ")\n";
            return kExitFailed;
        }
        return kExitOk;
    }
    PrintFrames(env.out, o.output, r.set, *r.snapshot, r.FirstIndex());
    return kExitOk;
}

const DiagCommandRegistrar kImport(
    "import",
    "import [--list] [--select I,J,...] [--out FILE | --csv | --tsv | --json]: the recording "
    "stored in the handheld tester PLK2 (the title and the ECU type switched to first on the "
    "error stream); --list prints the tester's parameters (POS NUMBER CODE/MASK short name); "
    "--select picks the list positions shown from eight or more; --out writes a record file, "
    "otherwise the frames are printed",
    CmdImport);

}  // namespace
}  // namespace tarvix::diag
