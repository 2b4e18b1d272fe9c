// tarvix-db report N [--with phone,car,note,visit] [--pdf FILE]: the work report of visit N
// on the report's own layout (live/WorkReport.h): its lines, or its page as a PDF.
#include "WorkshopTool.h"
#include "live/WorkReport.h"
#include "tables/Database.h"

#if defined(TARVIX_DB_PDF)
#include <QGuiApplication>
#include <QString>

#include "live/ui/WorkReportPage.h"
#endif

namespace tarvix::dbtool {
namespace {

// Prints the work report of one visit, as text lines or as a PDF page. Run settles all the
// arguments before it opens the base, reads the visit into a plain structure, picks the report
// options and hands both to the text layout or to WritePdf. A build without TARVIX_DB_PDF keeps
// the option but answers it with a message and exit code 1.
constexpr const char* kUsage = "usage: tarvix-db report N [--with phone,car,note,visit] [--pdf FILE]\n";

int Usage(ToolContext& ctx) {
    ctx.err << kUsage;
    return 2;
}

#if defined(TARVIX_DB_PDF)
int WritePdf(ToolContext& ctx, const live::WorkReportVisit& v, const live::WorkReportOptions& o,
             const std::string& file) {
    // Fonts and painting need an application; a terminal has no screen to give it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // locals are declared before it. The name is a writable array because argv holds non-const
    // pointers.
    int argc = 1;
    char name[] = "tarvix-db";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QString error;
    if (!live::ui::WriteWorkReportPdf(v, o, QString::fromStdString(file), &error)) {
        ctx.err << error.toStdString() << "\n";
        return 1;
    }
    return 0;
}
#else
int WritePdf(ToolContext& ctx, const live::WorkReportVisit&, const live::WorkReportOptions&, const std::string&) {
    ctx.err << "--pdf: в этой сборке нет печати (собрана без Qt)\n";
    return 1;
}
#endif

int Run(ToolContext& ctx) {
    std::vector<std::string> args = ctx.args;
    bool missing = false;
    const std::optional<std::string> with = TakeValue(args, "--with", missing);
    const std::optional<std::string> pdf = TakeValue(args, "--pdf", missing);
    // Once both options are taken out, exactly one word must remain, the visit number. An empty
    // file name is refused here, before any work is done.
    if (missing || args.size() != 1 || (pdf && pdf->empty())) return Usage(ctx);
    std::string n = args[0];
    // One leading # is dropped, so #12 and 12 mean the same visit, while ##12 fails as a number.
    if (!n.empty() && n[0] == '#') n.erase(0, 1);
    long long visit = 0;
    // The limit is the largest unsigned 32-bit value, so the cast further down loses nothing. Zero
    // is accepted here and left to the lookup.
    if (!ParseInt(n, visit) || visit < 0 || visit > 0xFFFFFFFFLL) {
        ctx.err << "report: не номер записи " << args[0] << "\n";
        return 2;
    }
    live::WorkReportOptions given;
    if (with) {
        std::string bad;
        if (!live::ParseWorkReportWith(*with, given, &bad)) {
            ctx.err << "--with: нет такой части " << bad << " (phone, car, note, visit)\n";
            return 2;
        }
    }
    std::unique_ptr<workshop::WorkshopDatabase> w = OpenWorkshop(ctx);
    if (!w) return 1;
    tables::Database& db = *w->database;
    live::WorkReportVisit v;
    if (!live::ReadWorkReportVisit(db, static_cast<std::uint32_t>(visit), v)) {
        ctx.err << "нет записи " << visit << " в \"Записи\"\n";
        return 1;
    }
    // Options given by --with replace those stored in the base as a whole; the two are not merged.
    const live::WorkReportOptions options = with ? given : live::ReadWorkReportOptions(db);
    if (pdf) return WritePdf(ctx, v, options, *pdf);
    for (const std::string& line : live::WorkReportLines(live::LayoutWorkReport(v, options, {0, 0, 2100, -2970})))
        ctx.out << line << "\n";
    return 0;
}

const ToolCommand kCmd{"report", "report N [--with phone,car,note,visit] [--pdf FILE]  the work report of a visit",
                       Run};

}  // namespace
}  // namespace tarvix::dbtool
