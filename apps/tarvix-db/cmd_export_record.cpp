// tarvix-db export-record: a record file, or a visit's recording, as a table of text on the
// code of the visits list's "Экспорт записи..." (live/RecordExport.h).
#include <string>

#include "WorkshopTool.h"
#include "ecu/tables/EcuTypes.h"
#include "live/RecordExport.h"
#include "live/RecordFile.h"
#include "live/RecordOpen.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "tables/Database.h"

namespace tarvix::dbtool {
namespace {

// Turns a recording into a text table on standard output or in a file. The columns depend on the
// ECU type, so ExportRecord first settles which file to read and which type it has. A FILE is used
// as named with the type from --ecu; for #VISIT the base is opened and supplies both. From there
// the two ways share the reading, the conversion and the output. A wrong command line returns 2, a
// later failure 1.
constexpr const char* kUsage =
    "usage: tarvix-db export-record FILE|#VISIT [--ecu N] [--csv|--tsv|--json] [--encoding utf8|cp1251]\n"
    "                               [--out FILE]\n"
    "  one row per frame: ms from the first stamp, a column per parameter (SHORT [unit]);\n"
    "  a FILE needs --ecu (the file names no type), #VISIT takes the visit's own type\n";

int Usage(ToolContext& ctx) {
    ctx.err << kUsage;
    return 2;
}

int ExportRecord(ToolContext& ctx) {
    std::vector<std::string> args = ctx.args;
    bool missing = false;
    const auto ecuText = TakeValue(args, "--ecu", missing);
    const auto encoding = TakeValue(args, "--encoding", missing);
    const auto outPath = TakeValue(args, "--out", missing);
    // Counts the format options so that two of them together are refused. --csv needs no
    // assignment, because Csv is the starting value.
    int formats = 0;
    live::ExportFormat format = live::ExportFormat::Csv;
    if (TakeFlag(args, "--csv")) ++formats;
    if (TakeFlag(args, "--tsv")) format = live::ExportFormat::Tsv, ++formats;
    if (TakeFlag(args, "--json")) format = live::ExportFormat::Json, ++formats;
    // A word that still begins with "--" is an unknown option, not a file name. A file really
    // named that way can be given as "./--name".
    if (missing || formats > 1 || args.size() != 1 || args[0].empty() || (args[0].size() > 1 && args[0].rfind("--", 0) == 0))
        return Usage(ctx);
    if (encoding && *encoding != "utf8" && *encoding != "cp1251") return Usage(ctx);
    const bool inCp1251 = encoding && *encoding == "cp1251";
    if (outPath && outPath->empty()) return Usage(ctx);

    const std::string& what = args[0];
    const bool visitRef = what[0] == '#';
    int type = -1;
    if (ecuText) {
        long long n = 0;
        // --ecu together with #VISIT is refused rather than ignored, since the visit's stored type
        // is the one used.
        if (visitRef || !ParseInt(*ecuText, n) || n < 0 || n >= ecu::kEcuTypeCount) return Usage(ctx);
        type = static_cast<int>(n);
    } else if (!visitRef) {
        return Usage(ctx);
    }

    const FileSystem fs;
    std::string file = what;
    if (visitRef) {
        long long n = 0;
        // The upper limit keeps the cast to 32 bits below exact; ParseInt alone lets longer
        // numbers through.
        if (!ParseInt(what.substr(1), n) || n <= 0 || n > 0x7FFFFFFF) return Usage(ctx);
        auto base = OpenWorkshop(ctx);
        if (!base) return 1;
        live::VisitRow row;
        const auto visit = static_cast<std::uint32_t>(n);
        if (!live::ReadVisitRow(*base->database, visit, &row)) {
            ctx.err << "tarvix-db: no visit " << visit << '\n';
            return 1;
        }
        // The stored type selects the parameter table further down, so a value outside the known
        // types has to stop here.
        if (row.ecu < 0 || row.ecu >= ecu::kEcuTypeCount) {
            ctx.err << "tarvix-db: visit " << visit << " has no ECU type (" << row.ecu << ")\n";
            return 1;
        }
        type = row.ecu;
        file = live::FindRecordFile(fs, ctx.dir, visit);
        if (file.empty()) {
            ctx.err << "tarvix-db: visit " << visit << " has no record file\n";
            return 1;
        }
    }
    std::string bytes, text;
    // Only a regular file is read: a FIFO under the name would block, a folder is no record.
    if (!fs.IsRegularFile(file) || !fs.ReadAll(file, &bytes) ||
        !live::ExportRecordText(bytes, ecu::EcuType(type).params, format, &text)) {
        // One message covers three cases: not a regular file, not readable, or not convertible as
        // a recording.
        ctx.err << live::RefusedRecordText(file) << '\n';
        return 1;
    }
    // The finished text is converted as a whole, so the encoding applies to JSON as well, unlike
    // in the export of lists.
    if (inCp1251) text = cp1251::FromUtf8(text);
    if (outPath) {
        int err = 0;
        if (!fs.WriteReplacing(*outPath, text, &err)) {
            ctx.err << "Не создан файл " << *outPath << "\nОшибка " << err << '\n';
            return 1;
        }
    } else {
        ctx.out << text;
    }
    return 0;
}

const ToolCommand kExportRecord{"export-record",
                                "export-record FILE|#VISIT [--ecu N] [--csv|--tsv|--json] [--encoding utf8|cp1251] "
                                "[--out FILE]  a recording as a table",
                                ExportRecord};

}  // namespace
}  // namespace tarvix::dbtool
