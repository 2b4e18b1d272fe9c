/*
 * Turns the frames in a live model into a PNG of the screen view and a PDF of the printed page.
 * The ring is copied into the model's snapshot, a scene is filled with pointers to that snapshot,
 * the parameter set and a local view state, and the renderer draws the scene once per file asked
 * for. The Qt application has to exist before painting starts, so it is obtained first and held
 * until the function returns.
 */
#include "DiagGraph.h"

#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <charconv>
#include <cstdio>
#include <memory>

#include "fields/Date.h"
#include "live/ui/GraphRenderer.h"
#include "station/Station.h"

namespace tarvix::diag {
namespace {

// An offscreen application while the files are drawn (fonts and painting need one), gone
// before the function returns: one destroyed at the process's exit outlives Qt's per-thread
// font caches and leaves their faces behind.
std::unique_ptr<QGuiApplication> EnsureApp() {
    // Null means an application already exists; its owner keeps it, and the caller's empty pointer
    // destroys nothing.
    if (QGuiApplication::instance()) return nullptr;
    // Has to be set before the application is constructed, which is when Qt picks its platform
    // plugin; a value the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps a reference to argc and uses argv for as long as the application lives, so both are
    // static rather than locals of this function.
    static int argc = 1;
    static char name[] = "tarvix-diag";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace

// Both numbers must use up their side of the first 'x': "1280x720" gives 1280 and 720, while
// "1280x720x2" fails because the second parse stops before the end. w and h may already be changed
// when the result is false.
bool ParseSize(const std::string& s, int& w, int& h) {
    const auto x = s.find('x');
    if (x == std::string::npos) return false;
    const char* b = s.data();
    auto r1 = std::from_chars(b, b + x, w);
    auto r2 = std::from_chars(b + x + 1, b + s.size(), h);
    return r1.ec == std::errc() && r1.ptr == b + x && r2.ec == std::errc() && r2.ptr == b + s.size() && w > 0 &&
           h > 0 && w <= 16384 && h <= 16384;
}

int WriteGraphFiles(DiagEnv& env, live::LiveModel& model, const GraphOutput& o) {
    const std::unique_ptr<QGuiApplication> app = EnsureApp();
    model.ring.CopyTo(model.snapshot);
    live::ViewState state;
    state.running = !o.stopped;
    state.displayStart = live::kNewest;
    state.cursor1 = live::kNewest - 1;
    state.cursor2 = live::kNewest;
    // Read after the copy above, from the same frame that cursor1 points at.
    for (int i = 0; i < live::kMaxEntries; ++i) model.current[i] = model.snapshot.frames[live::kNewest - 1].values[i];
    auto& settings = env.station.GetSettings();
    Clock& clock = env.station.GetClock();
    live::ui::GraphScene sc;
    sc.set = &model.set;
    sc.snap = &model.snapshot;
    sc.state = &state;
    sc.current = model.current;
    // Now is the newest frame's time: the picture as the window's last repaint drew it.
    const std::uint32_t newest = model.snapshot.frames[live::kNewest].stamp;
    sc.anchor32 = newest ? newest : clock.Stamp();
    // Adding 2^33 keeps times before the anchor positive: a stamp of 5000 gives 8589939592 against
    // an origin of 8589934592, still 5000 apart, and going back by any 32-bit span cannot wrap
    // below zero.
    sc.anchor64 = (std::uint64_t{1} << 33) + sc.anchor32;
    sc.origin64 = std::uint64_t{1} << 33;
    sc.screenTime = live::ClampScreenTime(settings.screenTime > 0 ? settings.screenTime : 48000000,
                                          env.station.Ecu().PollPeriodMs());
    sc.black = o.black;
    sc.showMinMax = settings.showMinMax != 0;
    const fields::Date d = fields::Today(clock);
    char date[16];
    std::snprintf(date, sizeof date, "%02d-%02d-%04d", d.day, d.month, d.year);
    sc.date = QString::fromLatin1(date);
    if (!o.png.empty()) {
        QImage img(o.width, o.height, QImage::Format_RGB32);
        live::ui::GraphRenderer r;
        r.PaintScreen(img, sc, true);
        if (!img.save(QString::fromStdString(o.png), "PNG")) {
            env.err << "tarvix-diag: cannot write " << o.png << '\n';
            return kExitFailed;
        }
    }
    if (!o.pdf.empty()) {
        QPdfWriter pdf(QString::fromStdString(o.pdf));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setResolution(300);
        pdf.setTitle(QStringLiteral("ТАРВИКС"));
        QPainter p;
        if (!p.begin(&pdf)) {
            env.err << "tarvix-diag: cannot write " << o.pdf << '\n';
            return kExitFailed;
        }
        live::ui::GraphRenderer r;
        // The scene holds a pointer to this state, so the change reaches PaintPage; it comes after
        // the PNG, which shows the running state asked for.
        state.running = false;  // paper is drawn stopped
        r.PaintPage(p, QRect(0, 0, pdf.width(), pdf.height()), sc);
        p.end();
    }
    return kExitOk;
}

}  // namespace tarvix::diag
