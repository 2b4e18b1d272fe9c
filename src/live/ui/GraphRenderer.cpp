/*
 * Draws recorded parameters as curves over time, with the reference moment at the left and older
 * samples to the right, on screen or on a printed page. Both ways fill a RenderPass, compute its
 * geometry and go through the same band loop. On screen the previous picture is reused where
 * possible: the graph is scrolled right by the pixels that time has advanced, and just the
 * uncovered strip is drawn again. The renderer therefore remembers the position, size and options
 * of its last repaint, and that memory must describe the buffer it is given next. A printed page
 * also gathers statistics while its curves are drawn and ends with a summary table made from them.
 */
#include "live/ui/GraphRenderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRegion>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ecu/tables/Decode.h"
#include "platform/Cp1251.h"
#include "tables/PrintGeometry.h"
#include "tables/ui/Printing.h"

namespace tarvix::live::ui {
namespace {

constexpr int kEdge = 2;  // the system edge: the drawing stops 2 × this short of the client
// The value box ends at pixel 102, so 108 holds the label panel; 144 adds a column for the scale
// limits, which starts at 106.
constexpr int kPanel = 108, kPanelLimits = 144;

// Dark shades for curves on a white ground, bright ones for a black ground, indexed by entry.
// Palette replaces the last white-ground colour with the system's text colour.
const QRgb kPaletteWhite[kMaxEntries] = {qRgb(0, 0, 127),   qRgb(0, 127, 0),   qRgb(127, 0, 0), qRgb(0, 127, 127),
                                         qRgb(127, 0, 127), qRgb(127, 127, 0), qRgb(0, 0, 0)};
const QRgb kPaletteBlack[kMaxEntries] = {qRgb(0, 0, 255),   qRgb(0, 255, 0),   qRgb(255, 0, 0),    qRgb(0, 255, 255),
                                         qRgb(255, 0, 255), qRgb(255, 255, 0), qRgb(255, 255, 255)};

// n is the whole size of a fixed CP1251 field, so callers pass sizeof of the array itself.
QString Fixed(const char* p, std::size_t n) {
    return QString::fromStdString(cp1251::ToUtf8(std::string(cp1251::FixedText(p, n))));
}

// Besides the marker for a missing value, NaN and infinity are refused, because the scaling and
// rounding to pixels that follow have no meaning for them.
bool Valid(double v) { return v != kNoValue && std::isfinite(v); }

QString LimitText(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return QString::fromLatin1(b);
}

// An invalid value gives an empty text, which RenderPass::Text then skips, leaving the box blank.
QString ValueText(const ecu::ParamDesc& d, double v) {
    if (!Valid(v)) return {};
    return QString::fromStdString(ecu::FormatValue(d, v));
}

QFont TimesFont(int pixels, bool bold) {
    QFont f(QStringLiteral("Times New Roman"));
    // Qt accepts only pixel sizes above zero, and very low rows can compute a size of zero or
    // less.
    f.setPixelSize(std::max(1, pixels));
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// Finds the entry displayed at a position. The band loop counts on the orders being 0 to count -
// 1, once each: for a position no entry claims, entry 0 is returned.
int EntryAt(const ParamSet& set, int order) {
    for (int i = 0; i < set.count; ++i)
        if (set.entries[i].order == order) return i;
    return 0;
}

}  // namespace

GraphLayout ComputeLayout(const ParamSet& set, int drawingHeight) {
    GraphLayout l;
    const int count = std::clamp(set.count, 0, kMaxEntries);
    if (count <= 0 || drawingHeight <= 0) return l;
    // Entries not shown keep a row of at most 30, and the shown ones divide the rest equally. With
    // height 400 and three of four shown, the row is 30, a band is (400 - 30) / 3 = 123 and the
    // gap is 3.
    l.rowHeight = std::min(drawingHeight / count, 30);
    int shown = 0;
    for (int i = 0; i < count; ++i) shown += set.entries[i].shown ? 1 : 0;
    l.bandHeight = shown ? std::max(0, (drawingHeight - l.rowHeight * (count - shown)) / shown) : 0;
    l.gap = l.rowHeight / 10;
    for (int i = 0; i < count; ++i) l.height[i] = set.entries[i].shown ? l.bandHeight : l.rowHeight;
    return l;
}

// Tells whether a pixel of the marker's square, n + 1 on a side with dy counted downwards, is set.
// With m = 2 the plain marker is the inner 3 by 3 block. Combined curves get triangles, a cross or
// a diagonal by their place, so they can be told apart without colour; a separate curve takes
// shape 0 wherever it stands.
bool MarkerPixel(int place, bool together, int dx, int dy, int m) {
    const int n = 2 * m;
    if (!together) place = 0;
    switch (place) {
        case 0: return dx > 0 && dy > 0 && dx < n && dy < n;
        case 1: return dx >= dy;
        case 2: return dy >= dx;
        case 3: return dx == dy || dx == n - dy;
        case 4: return dx == dy;
        case 5: return dx >= n - dy;
        case 6: return n - dy >= dx;
        default: return false;
    }
}

QString CursorTimeText(std::uint32_t t) {
    // Stamps count microseconds. 2500000 reads "2.5" in seconds and 2500 also reads "2.5", in
    // milliseconds; the text carries no unit.
    double v = t;
    // From a whole second on in seconds, so a cursor one second away reads "1".
    if (t >= 1000000u) v *= 0.000001;
    else if (t >= 1000u) v *= 0.001;
    // "%.3g" of the C locale whatever the user's locale (a Russian one would give "2,5").
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::general, 3);
    // to_chars writes no terminating zero, so the length is taken from the end it returns.
    return QString::fromLatin1(b, static_cast<int>(r.ptr - b));
}

SummaryTexts SummaryFor(const SetEntry& e, const PageStats& st, int i) {
    SummaryTexts t;
    if (st.count[i] <= 0) return t;  // nothing drawn: no made-up extremes
    t.minimum = ValueText(e.desc, st.minimum[i]);
    t.maximum = ValueText(e.desc, st.maximum[i]);
    const int d = e.desc.display;
    // The average is left out for display kinds 12, 13 and 14, while their extremes are kept. The
    // early return above also keeps this division away from a zero count.
    if (d != 12 && d != 13 && d != 14) t.average = ValueText(e.desc, st.sum[i] / st.count[i]);
    return t;
}

// One repaint: the geometry of the Part's terms and the drawing primitives, on screen
// into the scanlines (clipped to the region being redrawn), on paper through the painter.
struct RenderPass {
    // The pass holds references, so the renderer, scene and painter must outlive it. Geometry
    // comes first, and on screen bits, stride and clip must be set before anything is drawn.
    GraphRenderer& r;
    const GraphScene& s;
    QPainter& p;
    bool paper;
    bool full;
    // screen scanlines
    uchar* bits = nullptr;
    qsizetype stride = 0;
    QRect clip;  // the region drawn (graph part) on screen
    int clientW = 0, clientH = 0;
    // geometry
    QRect draw;  // drawing rectangle
    // Here f is the text height other sizes derive from, L and right bound the graph (right is
    // exclusive), m is half a marker's side, and inset keeps curves off the band's edges.
    int f = 15, L = 0, right = 0, graphW = 0, m = 2, gap = 0, inset = 3, tick = 4, panel = 0;
    // k is pixels per microsecond, P the reference's pixel counted from the scene's origin, and
    // ref64 the moment shown at the left edge.
    double k = 0;
    std::int64_t P = 0;
    std::uint64_t ref64 = 0;
    GraphLayout lay;
    QRgb curve = 0, frame = 0, bandBg = 0;
    int lineW = 1;
    PageStats* stats = nullptr;
    QRegion* changed = nullptr;  // screen strips: what was drawn outside the strip
    // Where the first frame of the curves fell. Paint keeps it so that the next strip knows how
    // far back the newest old point lies.
    std::int64_t startPixel = 0;
    std::uint64_t start64 = 0;
    bool haveStart = false;
    int displayEnd = -1;

    RenderPass(GraphRenderer& rr, const GraphScene& ss, QPainter& pp, bool onPaper)
        : r(rr), s(ss), p(pp), paper(onPaper) {}

    // A 32-bit microsecond counter comes round after about 71.6 minutes, so stamps are widened
    // against the scene's anchor before they are subtracted.
    std::uint64_t Ext(std::uint32_t t) const { return ExtendStamp(t, s.anchor64, s.anchor32); }
    std::int64_t Pixel(std::uint64_t t64) const {
        // Rounded from the fixed origin, not from the moving reference, so the distance between
        // two samples is the same in every repaint. At k = 0.6, times 1 and 2 both fall on pixel
        // 1, whether the reference is 4 or 5. Rounding their distances from the reference would
        // put them one pixel apart, then none, and scrolled curves would not meet new ones.
        return std::llround(static_cast<double>(static_cast<std::int64_t>(t64 - s.origin64)) * k);
    }
    int X(std::uint64_t t64) const {
        const std::int64_t d = std::llabs(Pixel(t64) - P);
        // The cap keeps far samples within int, including the doubled error term in Line. Adding m
        // leaves room for the marker of a sample at the left edge, which then starts exactly at L.
        return static_cast<int>(std::min<std::int64_t>(d, 1 << 28)) + L + m;
    }

    // ---- primitives
    void Put(int x, int y, QRgb c) {
        // The writes below go straight into image memory, so this test bounds them. The clip
        // itself must lie inside the image.
        if (!clip.contains(x, y)) return;
        reinterpret_cast<QRgb*>(bits + stride * y)[x] = c;
    }
    void Fill(const QRect& rc, QRgb c) {
        if (paper) {
            p.fillRect(rc, QColor::fromRgb(c));
            return;
        }
        const QRect a = rc.intersected(clip);
        for (int y = a.top(); y <= a.bottom(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(bits + stride * y);
            // QRect's right() is the last column inside, hence the + 1 for the exclusive end. An
            // empty intersection has its bottom above its top, and the loop does not run.
            std::fill(row + a.left(), row + a.right() + 1, c);
        }
    }
    // The dotted style applies on paper; on screen the line is solid whatever the flag says.
    void HLine(int x0, int x1, int y, QRgb c, bool dotted = false) {
        if (x0 > x1) std::swap(x0, x1);
        if (paper) {
            QPen pen(QColor::fromRgb(c), lineW, dotted ? Qt::DotLine : Qt::SolidLine);
            p.setPen(pen);
            p.drawLine(x0, y, x1, y);
            return;
        }
        if (y < clip.top() || y > clip.bottom()) return;
        x0 = std::max(x0, clip.left());
        x1 = std::min(x1, clip.right());
        QRgb* row = reinterpret_cast<QRgb*>(bits + stride * y);
        for (int x = x0; x <= x1; ++x) row[x] = c;
    }
    void VLine(int x, int y0, int y1, QRgb c, bool dotted = false) {
        if (y0 > y1) std::swap(y0, y1);
        if (paper) {
            QPen pen(QColor::fromRgb(c), lineW, dotted ? Qt::DotLine : Qt::SolidLine);
            p.setPen(pen);
            p.drawLine(x, y0, x, y1);
            return;
        }
        if (x < clip.left() || x > clip.right()) return;
        y0 = std::max(y0, clip.top());
        y1 = std::min(y1, clip.bottom());
        for (int y = y0; y <= y1; ++y) reinterpret_cast<QRgb*>(bits + stride * y)[x] = c;
    }
    // A one-pixel line whose pixels depend only on its ends (translation-exact).
    void Line(int x0, int y0, int x1, int y1, QRgb c) {
        if (paper) {
            p.setPen(QPen(QColor::fromRgb(c), lineW));
            p.drawLine(x0, y0, x1, y1);
            return;
        }
        // Lines wholly to one side are dropped, but others are walked from their true ends and
        // clipped in Put. Cutting the ends to the strip first would change the rounding, and the
        // part drawn now would not meet the part scrolled earlier.
        if (std::max(x0, x1) < clip.left() || std::min(x0, x1) > clip.right()) return;
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Put(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            // Both tests use the error from before either step, so a diagonal move can take both.
            // From (0,0) to (3,1) the pixels are (0,0), (1,0), (2,1) and (3,1).
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    void Marker(int x, int y, QRgb c, int place, bool together) {
        const int n = 2 * m;
        for (int dy = 0; dy <= n; ++dy) {
            int run = -1;
            // On paper, neighbouring pixels are gathered into one rectangle per row. The loop goes
            // one column past the marker so that a run touching its right edge is closed too.
            for (int dx = 0; dx <= n + 1; ++dx) {
                const bool on = dx <= n && MarkerPixel(place, together, dx, dy, m);
                if (paper) {
                    if (on && run < 0) run = dx;
                    if (!on && run >= 0) {
                        p.fillRect(QRect(x - m + run, y - m + dy, dx - run, 1), QColor::fromRgb(c));
                        run = -1;
                    }
                } else if (on) {
                    Put(x - m + dx, y - m + dy, c);
                }
            }
        }
    }
    // Text goes through the painter and is not held to clip, so a strip repaint must limit itself
    // which texts it draws.
    void Text(const QRect& rc, int flags, const QString& t, const QColor& c, const QFont& font) {
        if (t.isEmpty() || rc.width() <= 0 || rc.height() <= 0) return;
        p.setFont(font);
        p.setPen(c);
        p.drawText(rc, flags, t);
    }

    // ---- setup
    void Geometry(const QRect& area) {
        const ParamSet& set = *s.set;
        if (paper) {
            // Sizes follow the page height. For an area 3000 high f is 50, the margins are 50, and
            // the 300 left at the bottom hold the summary table, which needs 4.5 × f.
            f = std::max(1, area.height() / 60);
            draw = area.adjusted(f, f, -f, -6 * f);
            panel = 0;
            L = draw.left();
            right = draw.right() + 1;
            m = f / 8 ? f / 8 : 2;
            gap = f * 5 / 10;
            inset = 9;
            tick = 16;
            lineW = std::max(1, f / 16);
        } else {
            clientW = area.width();
            clientH = area.height();
            draw = QRect(0, 0, clientW - 2 * kEdge, clientH - 2 * kEdge);
            lay = ComputeLayout(set, draw.height());
            // An eighth of a band's height, held between 15 and 22: a band of 160 gives 20, one of
            // 123 gives 15.
            f = std::clamp(lay.bandHeight / 8, 15, 22);
            panel = s.showMinMax ? kPanelLimits : kPanel;
            L = panel;
            right = draw.right() + 1;
            m = 2;
            gap = lay.gap;
            inset = 3;
            tick = 4;
        }
        graphW = right - L - 1;
        // Without a time span or any width k stays 0, which puts samples on one column and makes
        // Ticks return at once.
        k = s.screenTime > 0 && graphW > 0 ? static_cast<double>(graphW) / s.screenTime : 0.0;
        const bool black = s.black && !paper;
        curve = black ? qRgb(0, 255, 0) : qRgb(0, 0, 0);
        frame = black ? qRgb(255, 255, 0) : qRgb(0, 0, 255);
        bandBg = black ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        const ViewState& st = *s.state;
        // While running, the left edge is the scene's anchor. When stopped it is the frame the
        // view starts from, or the anchor again if that frame is empty.
        if (st.running) {
            ref64 = s.anchor64;
        } else {
            const std::uint32_t t = s.snap->frames[static_cast<std::size_t>(std::clamp(st.displayStart, 0, kNewest))].stamp;
            ref64 = t ? Ext(t) : s.anchor64;
        }
        // The same rounding as Pixel, so the reference and the samples share one pixel grid.
        P = std::llround(static_cast<double>(static_cast<std::int64_t>(ref64 - s.origin64)) * k);
    }

    QRgb Palette(int i) const {
        // The seventh colour on a white ground follows the system's text colour instead of the
        // table's black.
        if (i == 6 && !(s.black && !paper)) return s.buttonText.rgb();
        return (s.black && !paper ? kPaletteBlack : kPaletteWhite)[i];
    }

    // ---- one band's curve
    void Curve(int idx, int place, const QRect& band, double valueScale, QRgb colour) {
        const SetEntry& e = s.set->entries[idx];
        const int display = e.desc.display;
        const bool together = e.together != 0;
        const ViewState& st = *s.state;
        // Samples are walked from left to right, so a strip can stop at its own right edge while a
        // full redraw or a page goes on to the edge of the graph.
        const int clipRight = paper ? right : clip.right() + 1;
        bool have = false;
        int xp = 0, yp = 0;
        double vp = 0;
        // The row count for bit displays comes from the parameter's size in bytes, with one row
        // for size 0 and at most 32.
        const int bits = std::clamp(e.desc.size > 0 ? e.desc.size * 8 : 1, 1, 32);
        // For one byte in a band 102 high the step is (102 - 6) / 8 = 12, which puts bit 0 at 3
        // above the bottom and bit 7 at 87.
        const int rowStep = std::max(0, (band.height() - 6) / bits);
        const QRgb grey = s.black && !paper ? curve : qRgb(128, 128, 128);
        const int thick = paper ? std::max(2, f / 20) : 2;
        for (int j = std::clamp(st.displayStart, 0, kNewest); j >= 0; --j) {
            const Frame& fr = s.snap->frames[static_cast<std::size_t>(j)];
            // A zero stamp marks a frame that holds nothing, and the history ends there.
            if (fr.stamp == 0) break;
            const std::uint64_t t64 = Ext(fr.stamp);
            const std::int64_t px = Pixel(t64);
            // Taken before the value is tested, so the start is known even if this entry has no
            // value there. The first curve to get here sets it for the whole pass.
            if (j == st.displayStart && !haveStart) {
                startPixel = px;
                start64 = t64;
                haveStart = true;
            }
            // Joined one valid point beyond what can be seen: nothing further touches it.
            if (have && xp - m >= clipRight) break;
            const double v = fr.values[idx];
            // A missing value does not break the curve: the next valid sample is joined straight
            // to the last one.
            if (!Valid(v)) continue;
            const int x = X(t64);
            // Only samples inside the printed width count, so the summary table describes what the
            // page shows.
            if (paper && stats && std::llabs(px - P) <= graphW) {
                stats->count[idx] += 1;
                stats->sum[idx] += v;
                stats->minimum[idx] = std::min(stats->minimum[idx], v);
                stats->maximum[idx] = std::max(stats->maximum[idx], v);
            }
            if (std::llabs(px - P) <= graphW) displayEnd = j;
            // These kinds are drawn at four fifths of their value: on a scale of 0 to 1, a 1
            // stands at 80% of the band's height. The statistics and texts keep the full value.
            const double vv = (display == 13 || display == 14) ? v * 0.8 : v;
            double yd = band.bottom() - (vv - e.scaleMin) * valueScale;
            // Values beyond the scale run along the edge of the band instead of leaving it.
            yd = std::clamp(yd, static_cast<double>(band.top() + inset), static_cast<double>(band.bottom() - inset));
            const int y = static_cast<int>(std::lround(yd));
            if (have && display != kDisplayNotPlotted) {
                // The older sample's bits are drawn from its own column back to the newer one, so
                // a state is shown as lasting until the next sample. A clear bit leaves a single
                // pixel at the sample.
                if (display == 12 || display == 16) {
                    const auto iv = static_cast<std::int64_t>(v);
                    for (int b = 0; b < bits; ++b) {
                        const int ry = band.bottom() - 3 - b * rowStep;
                        if ((iv >> b) & 1) {
                            for (int t = 0; t < thick; ++t) HLine(xp, x, ry - t, colour);
                            Marker(x, ry, colour, place, together);
                        } else if (paper) {
                            p.fillRect(QRect(x, ry, 1, 1), QColor::fromRgb(grey));
                        } else {
                            Put(x, ry, grey);
                        }
                    }
                } else if (display == 13 || display == 14) {
                    // A step, not a slope: the level changes at the newer sample's column, and the
                    // older value holds from there to its own column.
                    Line(xp, yp, xp, y, colour);
                    Line(xp, y, x, y, colour);
                } else {
                    Line(xp, yp, x, y, colour);
                }
                // The marker belongs to the newer end of the segment just drawn and goes on top of
                // it. The last point reached therefore gets none.
                Marker(xp, yp, colour, place, together);
            }
            have = true;
            xp = x;
            yp = y;
            vp = v;
        }
        (void)vp;
        // The entry's number at the last point drawn of a combined band, full redraws only.
        if (together && full && have) {
            QFont font = TimesFont(f, true);
            // On paper the number is the place used in the printed titles; on screen it is the
            // entry number shown in the label panel.
            const int n = paper ? place + 1 : idx + 1;
            Text(QRect(xp - f / 5 - 3 * f, yp - f - f, 3 * f, f + f / 2), Qt::AlignRight | Qt::AlignBottom,
                 QString::number(n), QColor::fromRgb(colour), font);
        }
    }

    void CursorLine(int which, const QRect& band) {
        const ViewState& st = *s.state;
        const int at = which == 1 ? st.cursor1 : st.cursor2;
        // An index outside the frames or a frame without a stamp means there is no cursor to draw.
        if (at < 0 || at > kNewest) return;
        const std::uint32_t t = s.snap->frames[static_cast<std::size_t>(at)].stamp;
        if (t == 0) return;
        const int x = X(Ext(t));
        if (x >= right) return;
        VLine(x, band.top(), band.bottom(), which == 1 ? frame : qRgb(255, 0, 0));
    }

    void Ticks(const QRect& band) {
        // With k at 0 the tick position would not advance, and the loop would count through each
        // second back to zero.
        if (k <= 0) return;
        // Whole seconds from the reference back to the right edge (by pixel, so a strip
        // and a full redraw end at the same tick).
        for (std::uint64_t sTick = ref64 / 1000000u * 1000000u; sTick > 0; sTick -= 1000000u) {
            const std::int64_t x = L + P - Pixel(sTick);
            if (x >= right) break;
            if (x >= L) VLine(static_cast<int>(x), band.bottom() - tick, band.bottom() + tick, frame, paper);
        }
    }

    // ---- label panel (screen)
    void LabelCell(int idx, int rowTop, int height) {
        const SetEntry& e = s.set->entries[idx];
        const ViewState& st = *s.state;
        // The cell begins one gap below the row's top and is two pixels taller than the graph row
        // beside it.
        const QRect cell(0, rowTop + gap, panel, height + 2 - gap);
        if (cell.height() <= 0) return;
        if (full) {
            p.fillRect(cell, s.buttonFace);
            if (!e.together) {
                p.setPen(Qt::white);
                p.drawLine(cell.topLeft(), cell.topRight());
                p.drawLine(cell.topLeft(), cell.bottomLeft());
                p.setPen(QColor(160, 160, 160));
                p.drawLine(cell.bottomLeft(), cell.bottomRight());
                p.drawLine(cell.topRight(), cell.bottomRight());
            }
        }
        // For a band of 123 with a gap of 3 the cell is 122 high. Less padding and gap that is
        // 115, halved for the name and the value to 57, then limited to 30 - 4 - 3 = 23, so labels
        // do not grow with the band.
        const int pad = std::max(2, lay.rowHeight / 30);
        int h = cell.height() - 2 * pad - gap;
        if (e.shown) h /= 2;
        h = std::min(h, lay.rowHeight - 2 * pad - gap);
        if (h <= 0) return;
        const int y1 = cell.top() + pad;
        const QRect box(18, e.shown ? y1 + h : y1 + pad, 85, h);
        // While running the box shows the newest frame; when stopped it shows the values the scene
        // supplies.
        const double v = st.running ? s.snap->frames[kNewest].values[idx] : s.current[idx];
        const QString value = ValueText(e.desc, v);
        // A strip leaves a box whose text has not changed as it is: laying the text out
        // again was a good part of a strip repaint's time.
        const bool redraw = full || !r.boxValid_[idx] || r.boxText_[idx] != value;
        if (!redraw) return;
        // The box lies outside the graph strip, so it is reported separately for the caller to
        // bring to the screen.
        if (changed) *changed += box;
        // The remembered text must change together with the drawing. If it changed alone, later
        // strips would take an outdated box for current.
        r.boxText_[idx] = value;
        r.boxValid_[idx] = true;
        const QFont bold = TimesFont(h, true);
        if (full && e.shown) {
            const QColor c = e.together ? QColor::fromRgb(Palette(idx)) : s.buttonText;
            // Right of the entry's number, which would cover the name's first letter.
            Text(QRect(20, y1, 83, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 Fixed(e.desc.shortName, sizeof e.desc.shortName), c, bold);
        }
        if (full)
            Text(QRect(0, y1, 18, h), Qt::AlignCenter, QString::number(idx + 1),
                 e.shown ? QColor(255, 255, 0) : s.grayText, bold);
        if (full) {
            p.setPen(QColor(160, 160, 160));
            p.drawLine(box.topLeft(), box.topRight());
            p.drawLine(box.topLeft(), box.bottomLeft());
            p.setPen(Qt::white);
            p.drawLine(box.bottomLeft(), box.bottomRight());
            p.drawLine(box.topRight(), box.bottomRight());
        }
        const QRect inner = box.adjusted(1, 1, -1, -1);
        // Filling inside the sunken edge wipes the previous value, so a strip need not redraw the
        // edge.
        p.fillRect(inner, Qt::black);
        Text(inner.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value,
             QColor(0, 255, 0), bold);
        // Names, units and limits are drawn on full redraws only; a strip leaves them standing
        // because scrolling does not move the panel.
        if (full && e.shown) {
            const int small = h * 3 / 4;
            const QFont normal = TimesFont(small, false);
            if (box.bottom() + 1 + small <= cell.bottom())
                Text(QRect(18, box.bottom() + 1, panel - 18, small), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     Fixed(e.desc.unit, sizeof e.desc.unit), s.buttonText, normal);
            if (s.showMinMax) {
                // A display of bits names its highest row, "7", at the top in place of a scale
                // limit.
                const QString maxText = e.desc.display == 12 ? QStringLiteral("7") : LimitText(e.scaleMax);
                Text(QRect(cell.right() - 37, cell.top() + 1, 36, small), Qt::AlignRight | Qt::AlignTop, maxText,
                     s.buttonText, normal);
                Text(QRect(cell.right() - 37, cell.bottom() - small, 36, small), Qt::AlignRight | Qt::AlignBottom,
                     LimitText(e.scaleMin), s.buttonText, normal);
            }
        }
    }

    // ---- value bar (screen, entry not shown)
    void ValueBar(int idx, const QRect& row) {
        const SetEntry& e = s.set->entries[idx];
        const ViewState& st = *s.state;
        const int left = L + 5;
        const int width = clientW - left;
        if (width <= 1 || row.height() <= 0) return;
        const double diff = e.scaleMax - e.scaleMin;
        // A scale whose ends are equal is treated as one unit wide, which avoids dividing by zero.
        const double scale = width / (diff == 0 ? 1.0 : diff);
        const double v = st.running ? s.snap->frames[kNewest].values[idx] : s.current[idx];
        const int cy = row.top() + row.height() / 2;
        if (Valid(v)) {
            // A value at or below the minimum still shows a bar one pixel long, and one above the
            // maximum stops inside the row.
            const double len = std::clamp((v - e.scaleMin) * scale, 1.0, static_cast<double>(width - 1));
            p.fillRect(QRect(left, cy - 10, static_cast<int>(len), 20), QColor(255, 255, 0));
        }
        if (e.scaleMin < 0) {
            // On a scale from -50 to 150 in 400 pixels the factor is 2, so the zero mark is
            // centred 100 pixels in. It is dark where the bar reaches it and light otherwise.
            const int zx = left + static_cast<int>(-e.scaleMin * scale);
            const QColor c = Valid(v) && v >= 0 ? QColor(0, 0, 127) : QColor(220, 255, 255);
            p.fillRect(QRect(zx - 2, row.top(), 4, row.height()), c);
        }
        const QFont font = TimesFont(std::clamp(row.height() - 4, 1, 18), false);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        Text(QRect(left, row.top(), 80, row.height()), flags | Qt::AlignLeft, Fixed(e.desc.unit, sizeof e.desc.unit),
             QColor(0, 0, 127), font);
        Text(QRect(left + 85, row.top(), 125, row.height()), flags | Qt::AlignLeft,
             Fixed(e.desc.shortName, sizeof e.desc.shortName), s.grayText, font);
        Text(QRect(left + 212, row.top(), std::max(0, width - 212 - 90), row.height()), flags | Qt::AlignLeft,
             Fixed(e.desc.name, sizeof e.desc.name), s.grayText, font);
        if (e.desc.display != 12)
            Text(QRect(left, row.top(), width - 4, row.height()), flags | Qt::AlignRight, ValueText(e.desc, v),
                 s.buttonText, font);
    }

    void Readout() {
        const ViewState& st = *s.state;
        const std::uint32_t newest = s.snap->frames[kNewest].stamp;
        const std::uint32_t c1 = s.snap->frames[static_cast<std::size_t>(std::clamp(st.cursor1, 0, kNewest))].stamp;
        const std::uint32_t c2 = s.snap->frames[static_cast<std::size_t>(std::clamp(st.cursor2, 0, kNewest))].stamp;
        const QFont bold = TimesFont(f, true);
        const QColor c = s.black ? QColor(255, 255, 0) : s.buttonText;
        const QRect box(clientW - 45, 2, 45, f + 2);
        // Unsigned subtraction gives the right distance even when the 32-bit counter wrapped
        // between the two stamps.
        Text(box, Qt::AlignHCenter | Qt::AlignTop, CursorTimeText(newest - c1), c, bold);
        // The second line, the time between the cursors, is left out while cursor 2 stands on the
        // newest frame.
        if (c2 != newest) {
            const std::uint32_t between = c1 > c2 ? c1 - c2 : c2 - c1;
            Text(box.translated(0, f), Qt::AlignHCenter | Qt::AlignTop, CursorTimeText(between), c, bold);
        }
    }

    // ---- the bands: steps 7 a-j
    void Bands(int top, int drawHeight) {
        const ParamSet& set = *s.set;
        const int shown = CountShown(set);
        int y = top - gap / 2;
        for (int pos = 0; pos < set.count; ++pos) {
            // Entries are visited by their place on the display, while colours, statistics and
            // cached texts stay indexed by the entry itself.
            const int idx = EntryAt(set, pos);
            const SetEntry& e = set.entries[idx];
            // Paper divides the height among the shown entries; the screen uses the heights from
            // ComputeLayout. Either includes the gap, which is taken off here and added back when
            // y advances.
            int c = paper ? (shown ? drawHeight / shown : 0) : lay.height[idx];
            c -= gap;
            const int rowTop = y;
            if (!paper && !e.shown) {
                const QRect row(L, rowTop + gap, clientW - L, c);
                if (changed) *changed += row;
                if (graphW > 0 && c > 0) {
                    // The scroll has moved this row's pixels along with the graph, so the row is
                    // painted again in strip repaints too.
                    p.fillRect(row, s.buttonFace);
                    ValueBar(idx, row);
                }
            }
            if (!paper) LabelCell(idx, rowTop, lay.height[idx]);
            // Entries not shown take up a row on screen but no space on paper.
            if (e.shown || !paper) y += c + gap;
            if (!e.shown || c <= 0 || graphW <= 0) continue;
            QRect band;
            QRgb colour;
            if (e.together) {
                // Combined entries share one band as tall as their own bands together: three of
                // 120 with a gap of 3 give 120 × 3 - 3 = 357. It starts at the top, which requires
                // them to hold the first places.
                const int h = (c + gap) * set.togetherCount - gap;
                band = QRect(L, top + gap / 2, right - L, h);
                colour = Palette(idx);
            } else {
                // y has already moved past this entry, so the band is counted back from it.
                band = QRect(L, y - c, right - L, c);
                colour = curve;
            }
            if (band.height() <= 0) continue;
            // The shared band is cleared once, by the first place. Clearing it for a later entry
            // would wipe out the curves already drawn there.
            if (!e.together || pos == 0) Fill(band, bandBg);
            const double diff = e.scaleMax - e.scaleMin;
            const double valueScale = band.height() / (diff == 0 ? 1.0 : diff);
            HLine(L, right - 1, band.bottom(), frame, paper);
            HLine(L, right - 1, band.top(), frame, paper);
            // Combined entries can have different scales, so one zero line would not fit them;
            // only separate bands get it. For -50 to 150 in a band of 200 it lies 50 above the
            // bottom.
            if (e.scaleMin < 0 && e.scaleMax > 0 && !e.together) {
                const int zy = static_cast<int>(std::lround(band.bottom() + e.scaleMin * valueScale));
                HLine(L, right - 1, zy, frame, paper);
            }
            if (paper) VLine(L, band.top(), band.bottom(), frame, true);
            Ticks(band);
            if (paper) Titles(idx, pos, band, colour);
            if (set.source == kSourceLive || set.source == kSourceRecord) Curve(idx, pos, band, valueScale, colour);
            if (!paper && !s.state->running) {
                // Cursor 2 goes first, so cursor 1 stays visible when they share a column.
                CursorLine(2, band);
                CursorLine(1, band);
            }
            // Cursors and readout appear only when stopped, and Paint then redraws in full, so no
            // strip has to erase them.
            if (!paper && !s.state->running && pos == 0) Readout();
        }
    }

    void Titles(int idx, int pos, const QRect& band, QRgb colour) {
        const SetEntry& e = s.set->entries[idx];
        const QFont font = TimesFont(f, false);
        const QColor c = QColor::fromRgb(colour);
        const QString sn = Fixed(e.desc.shortName, sizeof e.desc.shortName);
        const QString nm = Fixed(e.desc.name, sizeof e.desc.name);
        const QString unit = Fixed(e.desc.unit, sizeof e.desc.unit);
        // Titles and limits of combined entries are stacked by place, because they share one band.
        // Separate bands start at no shift.
        const int shift = e.together ? pos : 0;
        QString title = e.together ? QStringLiteral("%1) %2 - %3").arg(pos + 1).arg(sn, nm)
                                   : QStringLiteral("%1 - %2").arg(sn, nm);
        const int x0 = L + graphW / 3;
        Text(QRect(x0, band.top() + 2 + shift * (f + 2), right - x0, f + 2), Qt::AlignLeft | Qt::AlignTop, title, c,
             font);
        const QString maxText = e.desc.display == 12 ? QStringLiteral("7") : LimitText(e.scaleMax);
        Text(QRect(L + 3, band.top() + 2 + shift * f, graphW / 3, f + 2), Qt::AlignLeft | Qt::AlignTop,
             maxText + QStringLiteral(" ") + unit, c, font);
        Text(QRect(L + 3, band.bottom() - f - 2 - shift * f, graphW / 3, f + 2), Qt::AlignLeft | Qt::AlignBottom,
             LimitText(e.scaleMin) + QStringLiteral(" ") + unit, c, font);
    }
};

void BackBuffer::Resize(QSize client, qreal dpr, int spare) {
    dpr_ = dpr;
    recentres_ = 0;
    if (client.isEmpty()) {
        store_ = QImage();
        picture_ = QImage();
        return;
    }
    // A negative spare asks for the client's width again. With 800 pixels and steps of 5 the
    // window can then move 160 times before the picture has to be copied back.
    if (spare < 0) spare = client.width();
    store_ = QImage(client.width() + spare, client.height(), QImage::Format_RGB32);
    picture_ = QImage();
    width_ = client.width();
    // The window starts at the right end of the store, because scrolling moves it to the left.
    Place(spare);
}

void BackBuffer::Place(int offset) {
    offset_ = offset;
    // A window onto the store's rows: drawing through it draws into the store.
    picture_ = QImage(store_.bits() + static_cast<qsizetype>(offset) * 4, width_, store_.height(),
                      store_.bytesPerLine(), QImage::Format_RGB32);
    // The new image over the store starts with a pixel ratio of 1, so the ratio is set again each
    // time the window moves.
    picture_.setDevicePixelRatio(dpr_);
}

// Moves the window left over the store instead of moving the graph's pixels right, which makes the
// graph appear dx further right without copying it. The parts that must stay put are copied back
// by dx. The columns from left to left + dx then hold old pixels, and the caller has to paint
// them.
void BackBuffer::ScrollRight(int dx, int left, int right, int rows) {
    const int w = picture_.width(), h = picture_.height();
    if (dx <= 0 || picture_.isNull()) return;
    left = std::clamp(left, 0, w);
    right = std::clamp(right, left, w);
    rows = std::clamp(rows, 0, h);
    uchar* base = store_.bits();
    const qsizetype stride = store_.bytesPerLine();
    auto row = [&](int y) { return reinterpret_cast<QRgb*>(base + stride * y); };
    // There is no room left for the step, so the picture is copied to the right end first. memmove
    // is needed because the two places may overlap.
    if (offset_ < dx) {
        const int target = store_.width() - w;
        for (int y = 0; y < h; ++y) std::memmove(row(y) + target, row(y) + offset_, static_cast<std::size_t>(w) * 4);
        Place(target);
        ++recentres_;
        if (target < dx) {  // a store too narrow for this step: scroll in place
            const int n = right - left - dx;
            for (int y = 0; n > 0 && y < rows; ++y)
                std::memmove(row(y) + target + left + dx, row(y) + target + left, static_cast<std::size_t>(n) * 4);
            return;
        }
    }
    const int old = offset_;
    Place(old - dx);
    for (int y = 0; y < rows; ++y) {
        QRgb* r = row(y);
        std::memmove(r + old - dx, r + old, static_cast<std::size_t>(left) * 4);
        // Overwrites just the graph's last dx columns, which are scrolling out of view. The panel
        // copy before it lands on the panel's own old pixels and the freed columns to its left.
        std::memmove(r + old - dx + right, r + old + right, static_cast<std::size_t>(w - right) * 4);
    }
    // Rows below the scrolled part do not move, so they are copied back across their full width.
    for (int y = rows; y < h; ++y) std::memmove(row(y) + old - dx, row(y) + old, static_cast<std::size_t>(w) * 4);
}

bool GraphRenderer::PaintScreen(QImage& buf, const GraphScene& s, bool full) { return Paint(&buf, nullptr, s, full); }

bool GraphRenderer::PaintScreen(BackBuffer& buf, const GraphScene& s, bool full) {
    return Paint(nullptr, &buf, s, full);
}

bool GraphRenderer::Paint(QImage* image, BackBuffer* back, const GraphScene& s, bool full) {
    lastStrip_ = false;
    lastStripWidth_ = 0;
    scrolled_ = 0;
    changed_ = QRegion();
    QImage& buf = back ? back->Picture() : *image;
    if (buf.isNull() || !s.set || !s.snap || !s.state) return false;
    if (buf.format() != QImage::Format_RGB32) {
        // Converting would give the picture memory of its own and cut it off from the store it is
        // a window onto.
        if (back) return false;
        buf = buf.convertToFormat(QImage::Format_RGB32);
    }
    // The geometry decides between a strip and a full redraw before anything is drawn.
    QPainter idle;
    RenderPass probe(*this, s, idle, false);
    // Geometry computes and does not draw, so the probe manages with a painter that was never
    // started and no image memory.
    probe.Geometry(buf.rect());
    const ParamSet& set = *s.set;
    // The drawing options are folded into one number to compare with the last repaint. Whatever it
    // leaves out, such as a changed scale limit, must be redrawn by passing full.
    std::uint32_t opts = (s.black ? 1u : 0u) | (s.showMinMax ? 2u : 0u) | (static_cast<std::uint32_t>(set.count) << 2);
    for (int i = 0; i < set.count; ++i)
        // Rotated, not shifted: the seventh entry would shift past the 32 bits.
        opts ^= std::rotl(static_cast<std::uint32_t>((set.entries[i].shown ? 1 : 0) |
                                                     (set.entries[i].together ? 2 : 0) |
                                                     (set.entries[i].order << 2)),
                          (5 + 5 * i) % 32);
    // Multiplying by an odd number modulo 2^32 keeps different screen times different.
    opts ^= static_cast<std::uint32_t>(s.screenTime) * 2654435761u;
    full = full || !s.state->running || !havePrev_ || buf.size() != prevSize_ || opts != prevOptions_;
    int stripRight = 0;
    if (!full) {
        const std::int64_t dx = probe.P - prevP_;
        const std::int64_t dn = std::llabs(probe.P - prevStartPixel_);
        // Time has not advanced by a whole pixel, so the picture stands. prevP_ stays as it was,
        // and the small advances add up until a pixel is reached.
        if (dx == 0) return false;
        // A step backwards, or one as wide as the graph, leaves nothing worth scrolling.
        if (dx < 0 || dx >= probe.graphW || dn >= probe.graphW) {
            full = true;
        } else {
            // Scroll the graph area right by dx; the uncovered strip is L .. L+dx.
            const int bottom = std::min(probe.draw.bottom() + 1, buf.height());
            if (back) {
                back->ScrollRight(static_cast<int>(dx), probe.L, probe.right, bottom);
            } else {
                uchar* bits = buf.bits();
                const qsizetype stride = buf.bytesPerLine();
                const int n = probe.right - probe.L - static_cast<int>(dx);
                for (int y = 0; y < bottom; ++y) {
                    QRgb* row = reinterpret_cast<QRgb*>(bits + stride * y);
                    std::memmove(row + probe.L + dx, row + probe.L, static_cast<std::size_t>(n) * sizeof(QRgb));
                }
            }
            stripRight = probe.L + static_cast<int>(dx);
            scrolled_ = static_cast<int>(dx);
            scrollArea_ = QRect(probe.L, 0, probe.right - probe.L, bottom);
            // Widen to the old point every curve's newest new point joins (and its marker).
            std::int64_t need = probe.L + dn + 2 * probe.m + 1;
            for (int i = 0; i < set.count; ++i) {
                if (!set.entries[i].shown) continue;
                for (int j = s.state->displayStart; j >= 0; --j) {
                    const Frame& fr = s.snap->frames[static_cast<std::size_t>(j)];
                    if (fr.stamp == 0) break;
                    const std::uint64_t t64 = probe.Ext(fr.stamp);
                    // Looks for the newest valid sample that was already drawn. If the latest old
                    // samples were invalid, the new segment reaches further right than the old
                    // start, and the strip must cover it whole.
                    if (t64 > prevStart64_ || !Valid(fr.values[i])) continue;
                    need = std::max<std::int64_t>(need, probe.X(t64) + probe.m + 1);
                    break;
                }
            }
            stripRight = static_cast<int>(std::clamp<std::int64_t>(std::max<std::int64_t>(stripRight, need), probe.L,
                                                                   probe.right));
        }
    }
    // Taken after the scroll, because moving the back buffer's window changes where its rows
    // begin. The painter is opened after it for the same reason.
    uchar* bits = buf.bits();
    const qsizetype stride = buf.bytesPerLine();
    QPainter p(&buf);
    RenderPass pass(*this, s, p, false);
    pass.bits = bits;
    pass.stride = stride;
    pass.Geometry(buf.rect());
    pass.full = full;
    if (full) {
        // The graph part ends where scrolling ends, so a strip repaint leaves the same.
        pass.clip = QRect(0, 0, std::max(0, pass.right), std::max(0, pass.draw.height()));
        p.fillRect(buf.rect(), s.buttonFace);
        changed_ = buf.rect();
    } else {
        pass.clip = QRect(pass.L, 0, stripRight - pass.L, pass.draw.height());
        // Clears the gaps between bands as well, which the band loop does not fill.
        p.fillRect(pass.clip, s.buttonFace);
        lastStrip_ = true;
        lastStripWidth_ = stripRight - pass.L;
        changed_ = pass.clip;
        pass.changed = &changed_;
    }
    prevP_ = pass.P;
    k_ = pass.k;
    left_ = pass.L;
    if (set.count > 0 && pass.draw.width() > 0 && pass.draw.height() > 0) pass.Bands(pass.draw.top(), pass.draw.height());
    if (pass.haveStart) {
        prevStartPixel_ = pass.startPixel;
        prevStart64_ = pass.start64;
    } else {
        // No curve met a frame to start from, so the reference itself stands in as the start for
        // the next strip.
        prevStartPixel_ = pass.P;
        prevStart64_ = pass.ref64;
    }
    // A strip stops before the oldest visible sample, so only a full redraw can tell where the
    // display ends.
    if (full) displayEnd_ = pass.displayEnd;
    havePrev_ = true;
    prevSize_ = buf.size();
    // Saved after drawing, so this describes the picture the next call will find in the buffer.
    prevOptions_ = opts;
    return true;
}

void GraphRenderer::PaintPage(QPainter& p, const QRect& page, const GraphScene& s, PageStats* stats) {
    if (!s.set || !s.snap || !s.state) return;
    RenderPass pass(*this, s, p, true);
    pass.full = true;
    PageStats local;
    // The table needs the statistics even when the caller does not ask for them.
    pass.stats = stats ? stats : &local;
    for (int i = 0; i < kMaxEntries; ++i) {
        pass.stats->count[i] = 0;
        pass.stats->sum[i] = 0;
        // The limits start crossed over, so the first sample within ±1000000 replaces both.
        pass.stats->maximum[i] = -1000000;
        pass.stats->minimum[i] = 1000000;
    }
    pass.Geometry(page);
    p.fillRect(page, Qt::white);
    const QString header = s.title.isEmpty() ? s.date : s.title;
    const QFont hf = TimesFont(pass.f, true);
    p.setFont(hf);
    p.setPen(Qt::black);
    // The wrapped header is measured because its height decides where the bands begin and how much
    // is left for them.
    const QRect hr = p.boundingRect(pass.draw, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, header);
    p.drawText(pass.draw, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, header);
    const int top = pass.draw.top() + hr.height() + pass.f / 5;
    const ParamSet& set = *s.set;
    const int shown = CountShown(set);
    const int drawHeight = pass.draw.bottom() + 1 - top;
    // With nothing shown the page keeps its header alone. This also guards the divisions by shown
    // further down.
    if (set.count <= 0 || shown == 0 || pass.graphW <= 0 || drawHeight <= 0) return;
    // Must run before the table is built, since drawing the curves is what fills the statistics.
    pass.Bands(top, drawHeight);
    // Summary table below the last band.
    const int f = pass.f;
    // Uses the bands' rounded heights, so the table follows the last band and not the remainder of
    // the division.
    const int tableTop = top + (drawHeight / shown) * shown + f / 2;
    const int total = 240 + 150 * shown;
    const int width = pass.graphW;
    // The title column and the value columns share the width as 240 to 150. With three entries the
    // total is 690, so 1380 pixels give 480 and three times 300.
    const int titleW = width * 240 / total;
    const int colW = width * 150 / total;
    const QFont normal = TimesFont(f * 8 / 10, false);
    const QFont boldF = TimesFont(f * 8 / 10, true);
    // The rows through the table printing's cell routines, in 0.1 mm (axis down), so the
    // texts keep the cells' 0.5 mm margins at any printer resolution.
    const double ppu = std::max(1, p.device()->logicalDpiX()) / 254.0;
    auto units = [ppu](int px) { return static_cast<int>(std::lround(px / ppu)); };
    tables::ui::PainterDevice dev(p, ppu, false, tables::PrintDevice::Mapping::TenthMm);
    std::vector<std::vector<std::string>> rows{{"Значения"}, {"min"}, {"max"}, {"средн."}};
    for (int pos = 0; pos < set.count; ++pos) {
        const int idx = EntryAt(set, pos);
        const SetEntry& e = set.entries[idx];
        // The columns are the shown entries in display order, matching the bands above the table.
        if (!e.shown) continue;
        const SummaryTexts t = SummaryFor(e, *pass.stats, idx);
        rows[0].push_back(Fixed(e.desc.shortName, sizeof e.desc.shortName).toStdString());
        rows[1].push_back(t.minimum.toStdString());
        rows[2].push_back(t.maximum.toStdString());
        rows[3].push_back(t.average.toStdString());
    }
    const int columns = static_cast<int>(rows[0].size());
    for (int row = 0; row < 4; ++row) {
        std::vector<tables::CellRect> cells;
        for (int col = 0; col < columns; ++col) {
            const int x = pass.L + (col == 0 ? 0 : titleW + (col - 1) * colW);
            cells.push_back({units(x), units(tableTop + row * f), units(x + (col == 0 ? titleW : colW)),
                             units(tableTop + (row + 1) * f)});
        }
        const bool head = row == 0;
        if (head)  // the header style: a grey ground under bold texts
            for (const tables::CellRect& c : cells) p.fillRect(dev.Map(c), QColor(224, 224, 224));
        p.setFont(head ? boldF : normal);
        p.setPen(QPen(Qt::black, std::max(1, f / 30)));
        for (int col = 0; col < columns; ++col)
            tables::DrawCellText(dev, cells[static_cast<std::size_t>(col)], rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)],
                                 col == 0 ? 4 : head ? 5 : 6);
        tables::DrawCellRowFrame(dev, cells, columns, 0);
        tables::DrawRowBottomLine(dev, cells, columns, 0);
    }
}

}  // namespace tarvix::live::ui
