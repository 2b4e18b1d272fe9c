// The live graph's drawing on QImage back buffers with made-up snapshots and a virtual
// time: strip repaints against full redraws, the pixels of the edge cases, the cursor
// moves and read-out, wrapped stamps, sizes that leave nothing to draw, the printed page's
// statistics.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "UiTestSupport.h"
#include "live/GraphMoves.h"
#include "live/ui/GraphRenderer.h"

namespace tarvix::live::ui {
namespace {

void Name(char* dst, std::size_t n, const char* s) { std::strncpy(dst, s, n - 1); }

SetEntry Entry(int display, double mn, double mx, int size = 1) {
    SetEntry e{};
    e.paramRow = 1;
    e.shown = 1;
    e.scaleMin = mn;
    e.scaleMax = mx;
    e.desc.display = display;
    e.desc.size = size;
    e.desc.scale = 1;
    e.desc.minimum = mn;
    e.desc.maximum = mx;
    Name(e.desc.shortName, sizeof e.desc.shortName, "P");
    Name(e.desc.unit, sizeof e.desc.unit, "u");
    return e;
}

struct World {
    ParamSet set{};
    Snapshot snap;
    ViewState state;
    double current[kMaxEntries] = {};
    std::uint64_t now64 = (std::uint64_t{1} << 32) + 5000000;
    std::uint64_t origin64 = (std::uint64_t{1} << 32) + 5000000;
    std::int32_t screenTime = 8000000;
    bool black = false;

    World() { snap.Clear(); }
    void Add(std::uint64_t t64, const double* values) {
        std::memmove(&snap.frames[0], &snap.frames[1], sizeof(Frame) * kNewest);
        Frame& f = snap.frames[kNewest];
        f.stamp = StoredStamp(static_cast<std::uint32_t>(t64));
        for (int i = 0; i < kMaxEntries; ++i) f.values[i] = values[i];
    }
    GraphScene Scene() const {
        GraphScene s;
        s.set = &set;
        s.snap = &snap;
        s.state = &state;
        s.current = current;
        s.anchor64 = now64;
        s.anchor32 = static_cast<std::uint32_t>(now64);
        s.origin64 = origin64;
        s.screenTime = screenTime;
        s.black = black;
        return s;
    }
};

QImage Full(const World& w, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    GraphRenderer r;
    r.PaintScreen(img, w.Scene(), true);
    return img;
}

// The first pixel where two images differ, or (-1, -1).
QPoint FirstDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return {x, y};
    return {-1, -1};
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override { shell::ui::testing::App(); }
};

// Random frames (gaps, non-finite values, every kind of display type, no together
// entries) and advances of 0, 1, width - 1, width and beyond: after each strip repaint the
// back buffer is the full redraw of the same state, pixel for pixel; and a copy that only
// scrolls and takes the changed rectangles (the window's pixels) is too. Both kinds of back
// buffer: an image scrolled in place, and the window's picture over a wider store (narrow
// enough here to be moved back to its right end many times).
TEST_F(GraphTest, StripRepaintsEqualFullRedraws) {
    const std::uint32_t seeds[] = {1u, 77u, std::random_device{}()};
    for (const bool wide : {false, true})
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << (wide ? " window back buffer" : " image"));
        std::printf("strip-equals-full seed %u\n", seed);
        std::mt19937 rng(seed);
        World w;
        const int types[kMaxEntries] = {1, 13, 12, 16, 14, 5, 0};
        w.set.count = kMaxEntries;
        w.set.source = kSourceLive;
        for (int i = 0; i < kMaxEntries; ++i) {
            w.set.entries[i] = Entry(types[i], i == 0 ? -50 : 0, 100, types[i] == 16 ? 2 : 1);
            w.set.entries[i].shown = (rng() % 3) != 0 || i == 0;
        }
        Renumber(w.set);
        // Start just before the 32-bit stamps wrap, so every run crosses it.
        w.now64 = (std::uint64_t{1} << 32) * 3 - 3000000 - rng() % 1000000;
        w.origin64 = w.now64 - 10000000;
        w.screenTime = 4000000;
        const QSize size(480, 330);
        QImage image(size, QImage::Format_RGB32);
        BackBuffer back;
        back.Resize(size, 1.0, 40);
        QImage& buf = wide ? back.Picture() : image;
        GraphRenderer r;
        auto paint = [&](bool full) { return wide ? r.PaintScreen(back, w.Scene(), full) : r.PaintScreen(image, w.Scene(), full); };
        paint(true);
        QImage window = buf.copy();
        const int width = size.width() - 4 - 108 - 1;
        const double k = static_cast<double>(width) / w.screenTime;
        std::uint64_t lastFrame = w.now64;
        int strips = 0;
        for (int step = 0; step < 160; ++step) {
            const int kind = static_cast<int>(rng() % 8);
            const int pixels[] = {0, 1, width - 1, width, width + 7, 3, 9, 20};
            const auto advance = static_cast<std::uint64_t>(std::llround(pixels[kind] / k)) + rng() % 3000;
            const std::uint64_t target = w.now64 + advance;
            // New frames every 20..90 ms up to the new now (a long advance keeps the last few).
            std::uint64_t t = std::max(lastFrame, target > 2000000 ? target - 2000000 : 0);
            while (t + 20000 <= target) {
                t += 20000 + rng() % 70000;
                if (t > target) break;
                double v[kMaxEntries];
                for (int i = 0; i < kMaxEntries; ++i) {
                    const int g = static_cast<int>(rng() % 10);
                    v[i] = g == 0 ? kNoValue
                         : g == 1 ? (rng() % 2 ? std::numeric_limits<double>::infinity() : std::nan(""))
                                  : static_cast<double>(static_cast<int>(rng() % 160) - 40);
                    if (types[i] == 12 || types[i] == 16) v[i] = static_cast<double>(rng() % 65536);
                }
                w.Add(t, v);
                lastFrame = t;
            }
            w.now64 = target;
            // Time that has not moved a whole pixel draws nothing at all (not compared).
            if (!paint(false)) continue;
            strips += r.LastWasStrip() ? 1 : 0;
            const QImage full = Full(w, size);
            const QPoint d = FirstDifference(buf, full);
            ASSERT_EQ(d, QPoint(-1, -1)) << "step " << step << " advance " << pixels[kind] << " px, strip "
                                         << r.LastWasStrip() << " width " << r.LastStripWidth();
            if (r.LastWasStrip()) {
                const QRect a = r.ScrollArea();
                QPainter wp(&window);
                wp.drawImage(a.topLeft() + QPoint(r.Scrolled(), 0), window.copy(a.adjusted(0, 0, -r.Scrolled(), 0)));
            }
            {
                QPainter wp(&window);
                for (const QRect& rc : r.Changed()) wp.drawImage(rc.topLeft(), buf, rc);
            }
            ASSERT_EQ(FirstDifference(window, full), QPoint(-1, -1)) << "window's pixels, step " << step;
        }
        EXPECT_GT(strips, 40);  // most repaints were strips
        if (wide) {
            EXPECT_GT(back.Recentres(), 2);  // and some steps wider than the spare columns
        }
    }
}

// The edge cases on pixels, screen geometry: 480×330, graph area x 108..473.
TEST_F(GraphTest, EdgeCasesOnPixels) {
    const QSize size(480, 330);
    const int L = 108;
    // One shown band and six bars: the band takes all height but six rows of 30.
    {
        World w;
        w.set.count = 7;
        w.set.source = kSourceLive;
        for (int i = 0; i < 7; ++i) w.set.entries[i] = Entry(1, 0, 10);
        for (int i = 1; i < 7; ++i) w.set.entries[i].shown = 0;
        Renumber(w.set);
        const GraphLayout lay = ComputeLayout(w.set, 326);
        EXPECT_EQ(lay.rowHeight, 30);
        EXPECT_EQ(lay.bandHeight, 326 - 6 * 30);
        EXPECT_EQ(lay.gap, 3);
        double v[7] = {5, 5, 5, 5, 5, 5, 5};
        w.Add(w.now64 - 100000, v);
        const QImage img = Full(w, size);
        EXPECT_EQ(img.pixel(L + 200, 60), qRgb(255, 255, 255));  // inside the band
        const int row1 = -1 + 146 + 3 + 13;                         // middle of the first bar row
        EXPECT_EQ(img.pixel(L + 10, row1), qRgb(255, 255, 0));       // the yellow bar
    }
    // Zero line for -10..10 in the middle of the band, none for 0..10.
    for (const double mn : {-10.0, 0.0}) {
        World w;
        w.set.count = 1;
        w.set.source = kSourceLive;
        w.set.entries[0] = Entry(1, mn, 10);
        Renumber(w.set);
        const QImage img = Full(w, size);
        // The band: rows 2..324 (height 323 = 326 less the gap of 3).
        const int bottom = 324;
        const int zy = static_cast<int>(std::lround(bottom + mn * (323 / (10 - mn))));
        const QRgb at = img.pixel(L + 100, zy);
        if (mn < 0) EXPECT_EQ(at, qRgb(0, 0, 255)) << "zero line at " << zy;
        else EXPECT_EQ(img.pixel(L + 100, 163), qRgb(255, 255, 255));
    }
    // A value above max lies 3 px below the band top; the black background's colours.
    for (const bool black : {false, true}) {
        World w;
        w.black = black;
        w.set.count = 1;
        w.set.source = kSourceLive;
        w.set.entries[0] = Entry(1, 0, 100);
        Renumber(w.set);
        double v[7] = {1000};
        for (int i = 0; i < 30; ++i) w.Add(w.now64 - 3000000 + i * 100000, v);
        const QImage img = Full(w, size);
        const QRgb curve = black ? qRgb(0, 255, 0) : qRgb(0, 0, 0);
        const QRgb frame = black ? qRgb(255, 255, 0) : qRgb(0, 0, 255);
        const QRgb bg = black ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        int curveRow = -1;
        for (int y = 0; y < 40 && curveRow < 0; ++y)
            if (img.pixel(L + 60, y) == curve) curveRow = y;
        EXPECT_EQ(curveRow, 2 + 3);  // band top 2
        EXPECT_EQ(img.pixel(L + 200, 2), frame);
        EXPECT_EQ(img.pixel(L + 200, 100), bg);
    }
    // A one-byte type 12: eight rows, set bits thick, clear bits grey dots at the points.
    {
        World w;
        w.set.count = 1;
        w.set.source = kSourceLive;
        w.set.entries[0] = Entry(12, 0, 7, 1);
        Renumber(w.set);
        double v[7] = {0xA5};  // bits 0 2 5 7
        for (int i = 0; i < 30; ++i) w.Add(w.now64 - 3000000 + i * 100000, v);
        const QImage img = Full(w, size);
        const int bottom = 324, step = (323 - 6) / 8;
        int set = 0, clearGrey = 0;
        for (int b = 0; b < 8; ++b) {
            const int ry = bottom - 3 - b * step;
            bool line = true, grey = false;
            for (int x = L + 40; x < L + 120; ++x) {
                line = line && img.pixel(x, ry) == qRgb(0, 0, 0) && img.pixel(x, ry - 1) == qRgb(0, 0, 0);
                grey = grey || img.pixel(x, ry) == qRgb(128, 128, 128);
            }
            const bool isSet = (0xA5 >> b) & 1;
            EXPECT_EQ(line, isSet) << "bit " << b;
            EXPECT_EQ(grey, !isSet) << "bit " << b;
            set += line;
            clearGrey += grey;
        }
        EXPECT_EQ(set, 4);
        EXPECT_EQ(clearGrey, 4);
    }
}

TEST_F(GraphTest, MarkerShapesAsMasks) {
    const char* const want[7] = {
        ".....|.###.|.###.|.###.|.....",  // interior
        "#####|.####|..###|...##|....#",  // upper-right half
        "#....|##...|###..|####.|#####",  // lower-left half
        "#...#|.#.#.|..#..|.#.#.|#...#",  // cross
        "#....|.#...|..#..|...#.|....#",  // diagonal
        "....#|...##|..###|.####|#####",  // lower-right half
        "#####|####.|###..|##...|#....",  // upper-left half
    };
    for (int place = 0; place < 7; ++place) {
        std::string got;
        for (int dy = 0; dy <= 4; ++dy) {
            if (dy) got += '|';
            for (int dx = 0; dx <= 4; ++dx) got += MarkerPixel(place, true, dx, dy, 2) ? '#' : '.';
        }
        EXPECT_EQ(got, want[place]) << "place " << place;
    }
    EXPECT_FALSE(MarkerPixel(3, false, 0, 0, 2));  // not together: always the interior
}

TEST_F(GraphTest, CursorReadoutAndMoves) {
    EXPECT_EQ(CursorTimeText(2500000).toStdString(), "2.5");
    EXPECT_EQ(CursorTimeText(1000000).toStdString(), "1");
    EXPECT_EQ(CursorTimeText(40000).toStdString(), "40");
    Snapshot snap;
    snap.Clear();
    // 1200 frames 40 ms apart, crossing a wrap of the 32-bit stamps.
    std::uint32_t t = 0xFFFFFFFFu - 20000000u;
    for (int i = 0; i < kRingFrames; ++i) {
        snap.frames[static_cast<std::size_t>(i)].stamp = StoredStamp(t);
        snap.frames[static_cast<std::size_t>(i)].values[0] = i;
        t += 40000;
    }
    ViewState v;
    v.running = false;
    v.displayStart = kNewest;
    v.displayEnd = kNewest - 100;  // 4 s shown
    v.cursor1 = v.displayEnd;
    const std::int32_t screen = 4000000;
    for (int i = 0; i < 300; ++i) {
        CursorOlder(v, 1, snap, screen);
        EXPECT_LE(SnapStamp64(snap, v.displayStart) - SnapStamp64(snap, v.displayEnd), std::uint64_t(screen));
        EXPECT_GE(v.cursor1, v.displayEnd);
        EXPECT_LE(v.cursor1, v.displayStart);
    }
    EXPECT_EQ(v.cursor1, kNewest - 400);
    // Fast moves at both ends end (and move nothing).
    v.cursor2 = kNewest;
    EXPECT_EQ(CursorFast(v, 2, false, snap, screen), 0);
    ViewState z = v;
    z.cursor1 = 0;
    z.displayEnd = 0;
    z.displayStart = 100;
    EXPECT_EQ(CursorFast(z, 1, true, snap, screen), 0);
    EXPECT_EQ(z.cursor1, 0);
    EXPECT_EQ(CursorFast(z, 1, false, snap, screen), 25);
    // Mouse: the nearer of the two frames around the click, the older on a tie.
    ViewState m;
    m.running = false;
    auto xOf = [](int j) { return 100 + (kNewest - j) * 10; };
    EXPECT_EQ(NearestFrame(m, snap, 100 + 33, 2000, xOf), kNewest - 3);
    EXPECT_EQ(NearestFrame(m, snap, 100 + 37, 2000, xOf), kNewest - 4);
    EXPECT_EQ(NearestFrame(m, snap, 100 + 35, 2000, xOf), kNewest - 4);
    EXPECT_EQ(NearestFrame(m, snap, 5000, 2000, xOf), kNewest - 190);  // walk ended at the edge
}

TEST_F(GraphTest, StampsCrossingTheWrapDrawOneCurve) {
    World w;
    w.set.count = 1;
    w.set.source = kSourceLive;
    w.set.entries[0] = Entry(1, 0, 100);
    Renumber(w.set);
    w.now64 = (std::uint64_t{1} << 32) * 2 + 2000000;  // 2 s after a wrap
    w.origin64 = w.now64 - 100000000;
    double v[7] = {50};
    for (std::uint64_t t = w.now64 - 7900000; t <= w.now64; t += 40000) w.Add(t, v);
    const QImage img = Full(w, QSize(480, 330));
    const int y = static_cast<int>(std::lround(325 - 50 * (326 / 100.0)));
    int missing = 0;
    for (int x = 108 + 2; x < 470; ++x) missing += img.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_EQ(missing, 0);
}

TEST_F(GraphTest, NothingToDrawDrawsNothing) {
    for (const QSize size : {QSize(480, 330), QSize(100, 10), QSize(3, 3), QSize(200, 1)}) {
        for (const int count : {0, 3}) {
            World w;
            w.set.count = count;
            w.set.source = kSourceLive;
            for (int i = 0; i < count; ++i) w.set.entries[i] = Entry(1, 5, 5);  // max == min
            w.set.entries[0].shown = 0;
            Renumber(w.set);
            double v[7] = {5, 5, 5};
            w.Add(w.now64 - 1000, v);
            QImage img(size, QImage::Format_RGB32);
            GraphRenderer r;
            EXPECT_TRUE(r.PaintScreen(img, w.Scene(), true));
            if (count == 0) {
                const QRgb face = img.pixel(0, 0);
                for (int y = 0; y < size.height(); ++y)
                    for (int x = 0; x < size.width(); ++x) ASSERT_EQ(img.pixel(x, y), face);
            }
        }
    }
}

// The page's statistics: the values drawn, none of the gaps or non-finite values; an
// entry with nothing drawn has empty cells.
TEST_F(GraphTest, PageStatisticsAndEmptyCells) {
    World w;
    w.set.count = 2;
    w.set.source = kSourceRecord;
    w.set.entries[0] = Entry(1, 0, 100);
    w.set.entries[1] = Entry(1, 0, 100);
    Renumber(w.set);
    w.state.running = false;
    const double vals[] = {10, kNoValue, 30, std::numeric_limits<double>::infinity(), 20};
    for (int i = 0; i < 5; ++i) {
        double v[7] = {vals[i], kNoValue};
        w.Add(w.now64 - 1000000 + i * 100000, v);
    }
    QImage page(1000, 1400, QImage::Format_RGB32);
    QPainter p(&page);
    GraphRenderer r;
    PageStats st;
    r.PaintPage(p, page.rect(), w.Scene(), &st);
    p.end();
    EXPECT_EQ(st.count[0], 3);
    EXPECT_DOUBLE_EQ(st.minimum[0], 10);
    EXPECT_DOUBLE_EQ(st.maximum[0], 30);
    EXPECT_DOUBLE_EQ(st.sum[0], 60);
    const SummaryTexts empty = SummaryFor(w.set.entries[1], st, 1);
    EXPECT_TRUE(empty.minimum.isEmpty() && empty.maximum.isEmpty() && empty.average.isEmpty());
    const SummaryTexts full = SummaryFor(w.set.entries[0], st, 0);
    EXPECT_FALSE(full.minimum.isEmpty());
    EXPECT_FALSE(full.average.isEmpty());
}

// The numbers of a combined band's entries: on a full redraw each entry's number (entry
// number + 1 on screen) in its palette colour, f/5 left of and f above its last point; the
// same picture without the together flags has none there.
TEST_F(GraphTest, TogetherEntriesCarryTheirNumbersAtTheirLastPoints) {
    const QSize size(480, 330);
    auto scene = [](bool together) {
        World w;
        w.set.count = 3;
        w.set.source = kSourceLive;
        for (int i = 0; i < 3; ++i) w.set.entries[i] = Entry(1, 0, 100);
        w.set.entries[1].together = together;
        w.set.entries[2].together = together;
        Renumber(w.set);  // together: entry 1 at position 0, entry 2 at 1, entry 0 at 2
        double v[kMaxEntries] = {50, 20, 80};
        for (int i = 0; i <= 20; ++i) w.Add(w.now64 - 2000000 + i * 100000, v);
        return w;
    };
    const World w = scene(true);
    const QImage img = Full(w, size);
    const QImage plain = Full(scene(false), size);
    const int f = 15;  // band height 108 / 8, clamped to 15..22
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(f);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    const struct {
        int entry;
        QRgb colour;
    } cases[] = {{1, qRgb(0, 127, 0)}, {2, qRgb(127, 0, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The last point: the right end of the entry's curve in the combined band.
        int xp = -1, yp = -1;
        for (int y = 1; y <= 213; ++y)
            for (int x = 108; x < 476; ++x)
                if (img.pixel(x, y) == c.colour && x > xp && img.pixel(x, y + 1) != c.colour &&
                    img.pixel(x, y - 1) != c.colour)
                    xp = x, yp = y;
        ASSERT_GT(xp, 150);
        QImage ref(3 * f, f + f / 2, QImage::Format_RGB32);
        ref.fill(Qt::white);
        {
            QPainter p(&ref);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(ref.rect(), Qt::AlignRight | Qt::AlignBottom, QString::number(c.entry + 1));
        }
        const QPoint at(xp - f / 5 - 3 * f, yp - 2 * f);
        int ink = 0, wrong = 0, inPlain = 0;
        for (int dy = 0; dy < ref.height(); ++dy)
            for (int dx = 0; dx < ref.width(); ++dx) {
                const bool want = ref.pixel(dx, dy) == qRgb(0, 0, 0);
                const bool got = img.pixel(at.x() + dx, at.y() + dy) == c.colour;
                ink += want;
                wrong += want != got;
                inPlain += plain.pixel(at.x() + dx, at.y() + dy) != qRgb(255, 255, 255);
            }
        EXPECT_GT(ink, 10);
        EXPECT_EQ(wrong, 0) << "number " << c.entry + 1 << " at " << at.x() << "," << at.y();
        EXPECT_EQ(inPlain, 0);
    }
}

}  // namespace
}  // namespace tarvix::live::ui
