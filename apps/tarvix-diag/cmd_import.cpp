// import: the recording stored in the handheld tester, read as the window's command reads
// it (the same core), with the terminal as the progress window and --select as the choice.
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "DiagParams.h"
#include "DiagSets.h"
#include "DiagVisitRecord.h"
#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "fields/Date.h"
#include "live/RecordExport.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "live/TesterImport.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "platform/Terminal.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::diag {
namespace {

enum class Output { Tsv, Csv, Json, File, Visit };

struct Options {
    bool list = false;
    bool selectGiven = false;
    std::vector<int> select;  // 1-based positions
    Output output = Output::Tsv;
    std::string out;
    std::uint32_t client = 0;
    std::string note;  // UTF-8 as typed
};

// Splits at the commas and appends the numbers to out in the order typed, duplicates included. For
// "3,1" the first piece ends at the comma at 1, the second runs from 2 to the size 3, and at
// becomes 4, which ends the loop. A number below 1 refuses the whole text, because Choose
// subtracts 1 to make an index.
bool ParsePositions(const std::string& s, std::vector<int>& out) {
    std::size_t at = 0;
    // The test is <= so that a trailing comma still hands one last, empty piece to ParseNumber
    // instead of being dropped.
    while (at <= s.size()) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        int n = 0;
        if (!ParseNumber(s.substr(at, comma - at), n) || n < 1) return false;
        out.push_back(n);
        at = comma + 1;
    }
    return !out.empty();
}

// Each destination or format option adds to outputs, so a second one is refused even when it
// repeats the first, as in --csv --csv. Options with a value check that a next argument exists
// before they move i onto it.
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
        } else if (a == "--client") {
            int n = 0;
            // "#12" gives 12, while "12", "#" and "#0" are refused, so the client number is above
            // zero whenever the output is Visit.
            if (i + 1 >= args.size() || args[i + 1].size() < 2 || args[i + 1][0] != '#' ||
                !ParseNumber(args[i + 1].substr(1), n) || n <= 0)
                return kExitUsage;
            ++i;
            o.client = static_cast<std::uint32_t>(n);
            o.output = Output::Visit;
            ++outputs;
        } else if (a == "--note") {
            if (i + 1 >= args.size()) return kExitUsage;
            // Repeated notes are joined with one space: --note a --note b gives "a b".
            o.note += (o.note.empty() ? "" : " ") + args[++i];
        } else if (a == "--csv" || a == "--tsv" || a == "--json") {
            o.output = a == "--csv" ? Output::Csv : a == "--tsv" ? Output::Tsv : Output::Json;
            ++outputs;
        } else {
            return kExitUsage;
        }
    }
    // --list ends the command after printing, so it combines with neither a choice nor an output.
    if (outputs > 1 || (o.list && (outputs > 0 || o.selectGiven))) return kExitUsage;
    if (!o.note.empty() && o.output != Output::Visit) return kExitUsage;
    return kExitOk;
}

// The terminal's window side: the progress on the error stream (only on a terminal), the
// choice from --select.
class TerminalImportUi final : public live::ImportUi {
public:
    // Holds references to the stream and the options, so both must outlive this object.
    TerminalImportUi(std::ostream& err, const Options& o)
        : err_(err), o_(o), tty_(terminal::IsTerminal(STDERR_FILENO)) {}
    // Written even when the error stream is redirected, unlike the progress, so a script's log
    // still shows the title and the type.
    void Titled(const std::string& title, int ecuType) override {
        err_ << title << '\n' << "ecu\t" << ecuType << '\n';
        err_.flush();
    }
    void ProgressCreate(const std::string& text, int maximum) override {
        text_ = text;
        max_ = maximum;
        last_ = -1;
    }
    // Redraws when the whole percentage changes: 30 of 120 draws 25, and 31 of 120 is 25 again and
    // writes nothing. The carriage return puts the new figure over the old one. A maximum of zero
    // counts as 100 percent, which also avoids dividing by it.
    bool ProgressStep(int position, const std::string&) override {
        const int percent = max_ > 0 ? position * 100 / max_ : 100;
        if (tty_ && percent != last_) {
            err_ << '\r' << text_ << ' ' << percent << '%' << std::flush;
            last_ = percent;
        }
        return true;
    }
    void ProgressClose() override {
        // last_ is still -1 when no percentage was drawn, and then there is no open line to end.
        if (tty_ && last_ >= 0) err_ << '\n';
        last_ = -1;
    }
    // Turns 1-based positions into indexes, so 1,3 appends 0 and 2. Without --select nothing is
    // appended and the result is still true. Positions before a bad one are already in selected
    // when this returns false.
    bool Choose(const std::vector<std::string>& lines, std::vector<int>& selected) override {
        for (int p : o_.select) {
            // A position the list does not have is the caller's mistake, not a choice: the
            // import stops as a cancelled choice does and the command says why.
            if (p > static_cast<int>(lines.size())) {
                badPosition_ = p;
                listSize_ = static_cast<int>(lines.size());
                return false;
            }
            selected.push_back(p - 1);
        }
        return true;
    }
    int BadPosition() const { return badPosition_; }
    int ListSize() const { return listSize_; }

private:
    std::ostream& err_;
    const Options& o_;
    bool tty_;
    std::string text_;
    int max_ = 0, last_ = -1;
    int badPosition_ = 0, listSize_ = 0;
};

std::string Text(const char* area, std::size_t size) { return cp1251::ToUtf8(cp1251::FixedText(area, size)); }

// Returns kExitUsage for mistakes in the arguments, including those that show up after the import
// has run, and kExitFailed for the other refusals.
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
    // The core can switch the station to another ECU type while it runs, so the code after the
    // import goes by r.ecuType.
    host.selectEcuType = [&env](int type) { env.station.SelectEcuType(type); };
    host.port = link.ConfiguredPort();
    live::ImportOptions io;
    io.stopAfterList = o.list;
    const live::ImportResult r = live::RunTesterImport(host, ui, io);
    // Valid positions start at 1, so 0 means that Choose met no bad one.
    if (ui.BadPosition() > 0) {
        env.err << "tarvix-diag: --select " << ui.BadPosition() << ": the tester's list has " << ui.ListSize()
                << " parameters\n";
        return kExitUsage;
    }
    if (o.list) {
        if (!r.listed) return kExitFailed;
        const auto params = ecu::EcuType(r.ecuType).params;
        int pos = 1;
        for (const live::ListedParam& lp : r.params) {
            const ecu::ParamDesc& row = params[static_cast<std::size_t>(lp.row)];
            char head[48];
            // Three ints of up to 11 characters, the separators and two hex digits need at most 42
            // bytes with the terminator, so head is large enough. The & 0xFF limits the mask to
            // those two digits.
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
    if (o.output == Output::Visit) {
        // As F7 of the replay window saves it: a new visit of the client with its file.
        auto base = OpenBase(env);
        if (!base) return kExitFailed;
        tables::Database& db = *base->database;
        // This check needs the ECU type that the import reports, so it cannot come earlier; it
        // still comes before anything is saved.
        const std::string refusal = live::CheckVisitClient(db, o.client, r.ecuType);
        if (!refusal.empty()) {
            env.err << refusal << '\n';
            return kExitFailed;
        }
        workshop::VisitData visit;
        visit.client = o.client;
        visit.date = db.Today().year ? fields::PackDate(db.Today()) : 0;
        visit.note = cp1251::FromUtf8(o.note);
        // The size is taken after the conversion because CP1251 uses one byte per character, while
        // a Cyrillic letter takes two in UTF-8.
        if (visit.note.size() > 512) {
            env.err << "tarvix-diag: --note: at most 512 characters\n";
            return kExitUsage;
        }
        return SaveVisitForCommand(env, db, r.set, *r.snapshot, r.ecuType, visit, {r.FirstIndex(), live::kNewest});
    }
    // The frames as export-record prints a record file.
    const std::string bytes = live::EncodeRecord(r.set, *r.snapshot, r.FirstIndex(), live::kNewest);
    std::string text;
    // File and Visit have returned above, so what is neither Csv nor Json here is Tsv.
    const live::ExportFormat format = o.output == Output::Csv    ? live::ExportFormat::Csv
                                      : o.output == Output::Json ? live::ExportFormat::Json
                                                                 : live::ExportFormat::Tsv;
    // The whole text is built before any of it is printed, so a failed export leaves no partial
    // table on the output.
    if (!live::ExportRecordText(bytes, ecu::EcuType(r.ecuType).params, format, &text)) return kExitFailed;
    env.out << text;
    return kExitOk;
}

const DiagCommandRegistrar kImport(
    "import",
    "import [--list] [--select I,J,...] [--out FILE | --csv | --tsv | --json | --client #REC "
    "[--note T ...]]: the recording "
    "stored in the handheld tester PLK2 (the title and the ECU type switched to first on the "
    "error stream); --list prints the tester's parameters (POS NUMBER CODE/MASK short name); "
    "--select picks the list positions shown from eight or more; --out writes a record file, "
    "--client saves it as a new visit of the client (with --note), otherwise the frames are "
    "printed as export-record prints them",
    CmdImport);

}  // namespace
}  // namespace tarvix::diag
