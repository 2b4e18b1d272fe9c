// tarvix-db records …: the visits list from a terminal, on the code of the visits list
// (live/VisitsList.h): the same filter, refusal and title, the rows in the list's order with
// the file each visit has, a visit's recording, and the list's delete.
#include <cstdio>
#include <tuple>

#include "WorkshopTool.h"
#include "fields/FieldType.h"
#include "live/RecordCompact.h"
#include "live/VisitsList.h"
#include "platform/Cp1251.h"
#include "tables/Database.h"
#include "workshop/Clients.h"

namespace tarvix::dbtool {
namespace {

// Turns command-line words into a visit filter or a set of visit numbers and runs them against one
// registered visits list. Records registers that list with the base directory first, because List
// later looks it up by name, and then picks listing, showing one visit or deleting. Each path
// opens the base through OpenVisits and has List set the filter and reopen, so row positions hold
// only for the filter set last. Exit code 2 means the arguments were refused, 1 that something
// named was not found or not done.
constexpr const char* kUsage =
    "usage: tarvix-db records [--client #REC] [--car #REC] [--ecu N] [--from D] [--to D] [--forgotten]\n"
    "                         [--no-unmarked] [--min KM] [--max KM] [--title] [--format tsv|csv|json]\n"
    "       tarvix-db records --visit N\n"
    "       tarvix-db [--yes] records --delete N... [--yes]\n"
    "  D is DD-MM-YYYY; --to defaults to today, --to '' lists without an upper bound\n";

int Usage(ToolContext& ctx) {
    ctx.err << kUsage;
    return 2;
}

// A field stays bare unless it holds a comma, a quote or a line break. Otherwise it is wrapped in
// quotes and its own quotes are doubled, so a"b becomes "a""b".
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string JsonString(const std::string& s) {
    std::string q = "\"";
    // The unsigned type matters: as signed chars the bytes of UTF-8 letters would be negative,
    // pass the test below 0x20 and be escaped as control characters. Here they go through
    // unchanged, so the input has to be UTF-8 already.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            q += e;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// "#REC" with REC > 0.
bool ParseRecordRef(const std::string& s, std::uint32_t& out) {
    long long n = 0;
    // "#12" gives 12, while "12", "#" and "#0" fail. The upper limit keeps the number within a
    // positive 32-bit integer, and out is written only on success.
    if (s.size() < 2 || s[0] != '#' || !ParseInt(s.substr(1), n) || n <= 0 || n > 0x7FFFFFFF) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool ParseDate(ToolContext& ctx, const std::string& option, const std::string& text, std::uint32_t& out) {
    // An empty value is valid and becomes 0, the form in which the filter holds an open bound;
    // this is how --to '' lifts the default of today.
    if (text.empty()) {
        out = 0;
        return true;
    }
    std::string message;
    // The field type for dates does the parsing, straight into out, and it takes cp1251 text. When
    // it gives no message, the text as typed is shown instead.
    if (!fields::FieldType::FromDescriptor("D").ParseText(&out, cp1251::FromUtf8(text), &message)) {
        ctx.err << option << ": " << (message.empty() ? text : message) << "\n";
        return false;
    }
    return true;
}

// The base of the directory, with the renames of an interrupted compaction finished first
// (the rows would otherwise point at files still under their temporary names).
std::unique_ptr<workshop::WorkshopDatabase> OpenVisits(ToolContext& ctx) {
    auto w = OpenWorkshop(ctx);
    std::string message;
    // A failure to finish the renames is only reported: the base stays open and the command goes
    // on.
    if (w && w->base && !live::RecoverRecordRenames(*w->base, ctx.dir, &message)) ctx.err << message << "\n";
    return w;
}

live::VisitsAC& List(tables::Database& db, const live::VisitFilter& f) {
    // The cast to a reference throws std::bad_cast if the list found under this name is of another
    // class, so no null check follows.
    auto& l = dynamic_cast<live::VisitsAC&>(tables::GetListAc(db, cp1251::FromUtf8("Записи")));
    l.filter = f;
    // Reopening comes after the filter is assigned, so that the rows are chosen by the new filter
    // and not by the one left from before.
    l.ReopenAc();
    return l;
}

int ListCmd(ToolContext& ctx, std::vector<std::string> args) {
    // One flag is shared by all the TakeValue calls, so a single test afterwards covers an option
    // given without its value. What is still in args after the calls was not recognised and also
    // ends in the usage text.
    bool missing = false;
    const bool title = TakeFlag(args, "--title");
    const bool forgotten = TakeFlag(args, "--forgotten");
    const bool noUnmarked = TakeFlag(args, "--no-unmarked");
    const auto client = TakeValue(args, "--client", missing);
    const auto car = TakeValue(args, "--car", missing);
    const auto ecu = TakeValue(args, "--ecu", missing);
    const auto from = TakeValue(args, "--from", missing);
    const auto to = TakeValue(args, "--to", missing);
    const auto min = TakeValue(args, "--min", missing);
    const auto max = TakeValue(args, "--max", missing);
    const auto format = TakeValue(args, "--format", missing);
    if (missing || !args.empty()) return Usage(ctx);
    if (format && *format != "tsv" && *format != "csv" && *format != "json") return Usage(ctx);

    auto w = OpenVisits(ctx);
    tables::Database& db = *w->database;
    // The base's own date is the starting upper bound; a base date with year 0 counts as no date
    // and is passed as 0.
    live::VisitFilter f = live::OpeningVisitFilter(db.Today().year ? fields::PackDate(db.Today()) : 0, 0);
    // The two switches are independent. By default only visits without the mark are listed,
    // --forgotten adds the marked ones, and --forgotten with --no-unmarked leaves the marked ones
    // alone.
    f.withMark = forgotten;
    f.withoutMark = !noUnmarked;
    if (client && !ParseRecordRef(*client, f.client)) {
        ctx.err << "--client: #REC\n";
        return 2;
    }
    if (car && !ParseRecordRef(*car, f.car)) {
        ctx.err << "--car: #REC\n";
        return 2;
    }
    if (ecu) {
        long long n = -1;
        if (!ParseInt(*ecu, n) || n < 0 || n >= workshop::kEcuTypeCount) {
            ctx.err << "--ecu: тип ЭБУ 0.." << workshop::kEcuTypeCount - 1 << "\n";
            return 2;
        }
        // Type 0 is a real choice, so a separate switch tells "type 0" from "no type asked for".
        f.ecuOn = true;
        f.ecu = static_cast<int>(n);
    }
    if (from) {
        if (!ParseDate(ctx, "--from", *from, f.dateFrom)) return 2;
        // An explicit empty --from parses to 0 and sets this flag. Without --from the lower bound
        // stays as OpeningVisitFilter set it.
        f.fromBeginning = f.dateFrom == 0;
    }
    if (to && !ParseDate(ctx, "--to", *to, f.dateTo)) return 2;
    // Both mileage bounds go through one check: each tuple pairs an option with the address of its
    // value and of the filter field it fills. An absent option is skipped and its field keeps its
    // default. The range check keeps the narrowing to 32 bits exact.
    for (auto [opt, value, to32] : {std::tuple{"--min", &min, &f.mileageMin}, std::tuple{"--max", &max, &f.mileageMax}}) {
        if (!*value) continue;
        long long n = -1;
        if (!ParseInt(**value, n) || n < 0 || n > 0x7FFFFFFF) {
            ctx.err << opt << ": пробег, км\n";
            return 2;
        }
        *to32 = static_cast<std::int32_t>(n);
    }
    // The filter dialog's refusal.
    if (const std::string refused = live::CheckVisitFilter(f); !refused.empty()) {
        ctx.err << refused << "\n";
        return 2;
    }
    // Zero means no client was asked for. An empty name is taken as no such record, and the exit
    // code is 1, since the argument was well formed and only the base lacks it.
    if (f.client && live::ClientName(db, f.client).empty()) {
        ctx.err << "нет клиента #" << f.client << "\n";
        return 1;
    }
    if (f.car && workshop::ModelName(db, f.car).empty()) {
        ctx.err << "нет марки #" << f.car << "\n";
        return 1;
    }
    live::VisitsAC& l = List(db, f);
    if (title) ctx.out << l.Title() << "\n";
    const std::vector<live::VisitListRow> rows = l.Rows();
    const char* names[] = {"rec", "date", "client", "ecu", "ecu_name", "mileage", "fault", "done", "result", "note", "file"};
    // The cells must stay in the order of names, because both are walked by the same index.
    auto cells = [](const live::VisitListRow& r) {
        const std::uint32_t d = r.date;
        return std::vector<std::string>{std::to_string(r.record),
                                        cp1251::ToUtf8(fields::FieldType::FromDescriptor("D").Format(&d, 0)),
                                        r.clientName, std::to_string(r.ecu), r.ecuName, std::to_string(r.mileage),
                                        r.fault, r.done, r.result, r.note, live::FileKindName(r.file)};
    };
    if (format && *format == "json") {
        ctx.out << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::vector<std::string> c = cells(rows[i]);
            ctx.out << (i ? ",\n " : "\n ") << "{";
            for (std::size_t k = 0; k < c.size(); ++k) {
                // Columns 0, 3 and 5 (rec, ecu, mileage) are made by std::to_string, so they can
                // stand as bare JSON numbers. A column inserted before them shifts these indexes.
                const bool number = k == 0 || k == 3 || k == 5;
                ctx.out << (k ? ", " : "") << JsonString(names[k]) << ": " << (number ? c[k] : JsonString(c[k]));
            }
            ctx.out << "}";
        }
        // With no rows the brackets close at once as []; otherwise the closing one gets a line of
        // its own.
        ctx.out << (rows.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    const bool csv = format && *format == "csv";
    const char* end = csv ? "\r\n" : "\n";
    // TSV heads its record column "#" as the other lists do.
    for (std::size_t k = 0; k < std::size(names); ++k)
        ctx.out << (k ? (csv ? "," : "\t") : "") << (k == 0 && !csv ? "#" : names[k]);
    ctx.out << end;
    for (const live::VisitListRow& r : rows) {
        const std::vector<std::string> c = cells(r);
        for (std::size_t k = 0; k < c.size(); ++k)
            ctx.out << (k ? (csv ? "," : "\t") : "") << (csv ? CsvField(c[k]) : Cell(c[k]));
        ctx.out << end;
    }
    return 0;
}

int VisitCmd(ToolContext& ctx, const std::string& arg) {
    long long n = -1;
    if (!ParseInt(arg, n) || n < 0 || n > 0x7FFFFFFF) return Usage(ctx);
    auto w = OpenVisits(ctx);
    tables::Database& db = *w->database;
    // Both marked and unmarked visits are let in, so a visit that the default listing hides can
    // still be shown by number.
    live::VisitsAC& l = List(db, [] {
        live::VisitFilter all;
        all.withMark = all.withoutMark = true;
        return all;
    }());
    // Number 0 passes the range check above but is never looked up: it becomes -1 and is answered
    // as not found, like row 0 or a row past the end.
    const int row = n > 0 ? l.LocateRecord(static_cast<std::uint32_t>(n)) : -1;
    if (row <= 0 || row >= l.RowCount()) {
        ctx.err << "нет посещения #" << n << "\n";
        return 1;
    }
    // CurrentVisit describes the row read last, so the located row has to be read first.
    l.ReadRow(row, true);
    const live::VisitListRow v = l.CurrentVisit();
    const live::VisitRecordInfo info = live::DescribeVisitRecord(ctx.dir, v.record, v.ecu);
    // Cuts the leading directory off, which relies on the path beginning with ctx.dir exactly as
    // given.
    const std::string shown = info.path.substr(ctx.dir.size());
    if (info.state == live::VisitRecordInfo::State::Missing) {
        ctx.err << "нет файла записи " << shown << "\n";
        return 1;
    }
    if (info.state == live::VisitRecordInfo::State::Refused) {
        ctx.err << "Неверный формат файла записи\n" << shown << "\n";
        return 1;
    }
    ctx.out << "path\t" << shown << "\n"
            << "n\t" << info.n << "\n"
            << "m\t" << info.m << "\n"
            << "span_ms\t" << info.spanMs << "\n";
    for (const live::RecordParamInfo& p : info.params)
        ctx.out << p.code << "/" << p.mask << "\t" << Cell(p.shortName) << "\t" << Cell(p.name) << "\t"
                << Cell(p.unit) << "\n";
    return 0;
}

int DeleteCmd(ToolContext& ctx, std::vector<std::string> args) {
    // The flag is accepted here as well as before the command name, and it answers the delete
    // question in advance.
    if (TakeFlag(args, "--yes")) ctx.prompter.SetYes(true);
    std::vector<std::uint32_t> visits;
    for (const std::string& a : args) {
        long long n = -1;
        if (!ParseInt(a, n) || n < 0 || n > 0x7FFFFFFF) return Usage(ctx);
        visits.push_back(static_cast<std::uint32_t>(n));
    }
    if (visits.empty()) return Usage(ctx);
    auto w = OpenVisits(ctx);
    tables::Database& db = *w->database;
    live::VisitFilter all;
    all.withMark = all.withoutMark = true;
    live::VisitsAC& l = List(db, all);
    std::vector<int> rows;
    // Every number is located before anything is deleted, so one unknown visit stops the command
    // with the base untouched. No reopening may come between here and DeleteCommand, which is
    // given these row positions.
    for (std::uint32_t v : visits) {
        const int r = l.LocateRecord(v);
        if (r < 0 || r >= l.RowCount()) {
            ctx.err << "нет посещения #" << v << "\n";
            return 1;
        }
        rows.push_back(r);
    }
    // The list's delete command: the question, each visit locked, the row, then its file.
    const int deleted = l.DeleteCommand(rows, rows.front());
    // Each visit is looked up again and reported only if it is gone, so a partial deletion still
    // names exactly what was removed.
    for (std::uint32_t v : visits)
        if (l.LocateRecord(v) < 0) ctx.out << "deleted\t" << v << "\n";
    return deleted == static_cast<int>(visits.size()) && l.undeletable.empty() ? 0 : 1;
}

int Records(ToolContext& ctx) {
    std::vector<std::string> args = ctx.args;
    live::RegisterVisitsList(ctx.dir);
    // --delete and --visit count only as the first word; anywhere else they reach ListCmd, which
    // refuses them as leftovers.
    if (!args.empty() && args[0] == "--delete")
        return DeleteCmd(ctx, std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "--visit") return args.size() == 2 ? VisitCmd(ctx, args[1]) : Usage(ctx);
    return ListCmd(ctx, args);
}

const ToolCommand kRecords{"records", "records [FILTERS] | --visit N | --delete N...  the visits list", Records};

}  // namespace
}  // namespace tarvix::dbtool
