// The live graph's repaints at 1920×1080 with seven entries and a full ring, each against a
// reference drawn in the same run:
//   strip: 2000 running repaints 40 ms apart (virtual time), render plus the copy to a
//          second image (the backing store); reference: the same visible points drawn from
//          scratch with one QPainter::drawPolyline per band.
//   full:  full redraws (3 together entries, a type 12, a type 13, markers); reference: the
//          polylines plus one QPainter::drawPoint per marker pixel.
// Prints p50 and p99 in ms and our p99 over the reference's median.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "live/ui/GraphRenderer.h"

using namespace tarvix::live;
using namespace tarvix::live::ui;

namespace {
using Clk = std::chrono::steady_clock;
double Ms(Clk::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, p * v.size()))];
}

struct World {
    ParamSet set{};
    Snapshot snap;
    ViewState state;
    double current[kMaxEntries] = {};
    std::uint64_t now = (std::uint64_t{1} << 33);
    std::uint64_t origin = (std::uint64_t{1} << 33) - 100000000;
    std::uint64_t next = 0;
    int n = 0;
    void Add() {
        std::memmove(&snap.frames[0], &snap.frames[1], sizeof(Frame) * kNewest);
        Frame& f = snap.frames[kNewest];
        f.stamp = StoredStamp(static_cast<std::uint32_t>(next));
        for (int i = 0; i < kMaxEntries; ++i)
            f.values[i] = set.entries[i].desc.display == 12 ? (n * 37 % 256) : 50 + 40 * std::sin(n * 0.05 + i);
        ++n;
        next += 40000;
    }
    GraphScene Scene() const {
        GraphScene s;
        s.set = &set;
        s.snap = &snap;
        s.state = &state;
        s.current = current;
        s.anchor64 = now;
        s.anchor32 = static_cast<std::uint32_t>(now);
        s.origin64 = origin;
        s.screenTime = 48000000;
        return s;
    }
};

void Setup(World& w, bool mixed) {
    w.snap.Clear();
    w.set.count = 7;
    w.set.source = kSourceLive;
    for (int i = 0; i < 7; ++i) {
        SetEntry& e = w.set.entries[i];
        e = SetEntry{};
        e.paramRow = 1;
        e.shown = 1;
        e.scaleMin = 0;
        e.scaleMax = 100;
        e.desc.display = 1;
        e.desc.size = 1;
        std::strcpy(e.desc.shortName, "P");
        if (mixed) {
            e.together = i < 3;
            if (i == 3) e.desc.display = 12, e.scaleMax = 7;
            if (i == 4) e.desc.display = 13;
        }
    }
    Renumber(w.set);
    w.next = w.now - 1200ull * 40000;
    for (int i = 0; i < kRingFrames; ++i) w.Add();
}

// The backing store's own scroll (rows moved in place, as the raster backing store does).
void ScrollStore(QImage& store, const QRect& area, int dx) {
    const int n = area.width() - dx;
    for (int y = area.top(); n > 0 && y <= area.bottom(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(store.scanLine(y));
        std::memmove(row + area.left() + dx, row + area.left(), static_cast<std::size_t>(n) * 4);
    }
}

void CopyRect(QImage& store, const QImage& pic, const QRect& rc) {
    const QRect a = rc.intersected(pic.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        std::memcpy(reinterpret_cast<QRgb*>(store.scanLine(y)) + a.left(),
                    reinterpret_cast<const QRgb*>(pic.constScanLine(y)) + a.left(), static_cast<std::size_t>(a.width()) * 4);
}

// The reference: visible points of every band as one polyline each (plus marker pixels).
void Reference(QImage& img, const World& w, bool markers) {
    QPainter p(&img);
    p.fillRect(img.rect(), Qt::white);
    const int L = 108, right = img.width() - 4, W = right - L - 1;
    const double k = static_cast<double>(W) / 48000000;
    const int bandH = (img.height() - 4) / 7;
    std::vector<QPoint> pts;
    for (int i = 0; i < 7; ++i) {
        pts.clear();
        const int bottom = (i + 1) * bandH;
        for (int j = kNewest; j >= 0; --j) {
            const Frame& f = w.snap.frames[static_cast<std::size_t>(j)];
            const double d = (w.now - ExtendStamp(f.stamp, w.now, static_cast<std::uint32_t>(w.now))) * k;
            if (d > W) break;
            pts.emplace_back(L + static_cast<int>(d) + 2, bottom - static_cast<int>(f.values[i] * bandH / 100.0));
        }
        p.setPen(Qt::black);
        p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
        if (markers)
            for (const QPoint& q : pts)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) p.drawPoint(q.x() + dx, q.y() + dy);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QSize size(1920, 1080);
    // Strip repaints.
    {
        World w;
        Setup(w, false);
        BackBuffer buf;
        buf.Resize(size);
        QImage store(size, QImage::Format_RGB32), ref(size, QImage::Format_RGB32);
        GraphRenderer r;
        r.PaintScreen(buf, w.Scene(), true);
        CopyRect(store, buf.Picture(), buf.Picture().rect());
        std::vector<double> ours, theirs, copies;
        int strips = 0;
        for (int i = 0; i < 2000; ++i) {
            w.now += 40000;
            w.Add();
            const auto t0 = Clk::now();
            r.PaintScreen(buf, w.Scene(), false);
            const auto tc = Clk::now();
            // What the window does: its backing store scrolls the graph area as the back
            // buffer did, then gets the changed rectangles copied in (a full redraw: all).
            const QImage& pic = buf.Picture();
            if (r.LastWasStrip()) ScrollStore(store, r.ScrollArea(), r.Scrolled());
            for (const QRect& rc : r.Changed()) CopyRect(store, pic, rc);
            ours.push_back(Ms(Clk::now() - t0));
            copies.push_back(Ms(Clk::now() - tc));
            strips += r.LastWasStrip();
            const auto t1 = Clk::now();
            Reference(ref, w, false);
            theirs.push_back(Ms(Clk::now() - t1));
        }
        std::printf("strip repaint: p50 %.3f ms p99 %.3f ms max %.3f ms (%d of 2000 strips, %d recentres of the "
                    "back buffer); reference polylines p50 %.3f ms; our p99 / reference median = %.3f (target p99 "
                    "<= 2 ms)\n",
                    Pct(ours, 0.5), Pct(ours, 0.99), Pct(ours, 1.0), strips, buf.Recentres(), Pct(theirs, 0.5),
                    Pct(ours, 0.99) / Pct(theirs, 0.5));
        bool same = true;
        for (int y = 0; y < size.height() && same; ++y)
            same = std::memcmp(store.constScanLine(y), buf.Picture().constScanLine(y),
                               static_cast<std::size_t>(size.width()) * 4) == 0;
        std::printf("  of which the backing store's scroll and the copy of the changed rectangles: p50 %.3f ms p99 "
                    "%.3f ms; the backing store ends equal to the back buffer: %s\n",
                    Pct(copies, 0.5), Pct(copies, 0.99), same ? "yes" : "NO");
    }
    // Full redraws.
    {
        World w;
        Setup(w, true);
        QImage buf(size, QImage::Format_RGB32), ref(size, QImage::Format_RGB32);
        GraphRenderer r;
        std::vector<double> ours, theirs;
        for (int i = 0; i < 200; ++i) {
            w.now += 40000;
            w.Add();
            const auto t0 = Clk::now();
            r.PaintScreen(buf, w.Scene(), true);
            ours.push_back(Ms(Clk::now() - t0));
            const auto t1 = Clk::now();
            Reference(ref, w, true);
            theirs.push_back(Ms(Clk::now() - t1));
        }
        std::printf("full redraw: p50 %.3f ms p99 %.3f ms; reference polylines + drawPoint markers p50 %.3f ms; "
                    "our p99 / reference median = %.3f (target p99 <= 8 ms)\n",
                    Pct(ours, 0.5), Pct(ours, 0.99), Pct(theirs, 0.5), Pct(ours, 0.99) / Pct(theirs, 0.5));
    }
    return 0;
}
