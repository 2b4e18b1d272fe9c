/*
 * Fits one-line texts into table cells and rules the lines around them, measuring and drawing
 * through the PrintDevice passed in. A cell text goes from its placement code to side margins,
 * then through ShortenToFit to the device. DrawTextInSlot first cuts the cell into horizontal
 * bands, and falls back to the plain cell path when there is only one. Heights keep their sign, so
 * the slots work with the vertical axis pointing up or down.
 */
#include "tables/PrintGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace tarvix::tables {

namespace {
// Byte offsets of the code points of a UTF-8 text, and its length at the end.
std::vector<std::size_t> CodePoints(std::string_view s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
    // The end offset is a sentinel: the first k characters take at[k] bytes, for k from 0 to the
    // character count. "Не" gives 0, 2, 4.
    at.push_back(s.size());
    return at;
}
}  // namespace

std::string ShortenToFit(PrintDevice& dev, std::string_view text, int width, bool rightAligned) {
    if (dev.TextWidth(text) <= width) return std::string(text);
    // When the dots alone are wider than width, room is 0 and they are still returned, so the
    // result can exceed width.
    const int room = std::max(0, width - dev.TextWidth("..."));
    const std::vector<std::size_t> at = CodePoints(text);
    const int n = static_cast<int>(at.size()) - 1;
    auto kept = [&](int k) {  // k code points kept
        return rightAligned ? text.substr(at[static_cast<std::size_t>(n - k)])
                            : text.substr(0, at[static_cast<std::size_t>(k)]);
    };
    // Largest k < n whose kept part fits; widths grow with k.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounding up makes each pass shrink the range: with lo = 3 and hi = 4, rounding down
        // would give mid = 3 and, if that fits, loop forever.
        const int mid = (lo + hi + 1) / 2;
        if (dev.TextWidth(kept(mid)) <= room) lo = mid;
        else hi = mid - 1;
    }
    const std::string rest(kept(lo));
    return rightAligned ? "..." + rest : rest + "...";
}

void DrawCellText(PrintDevice& dev, const CellRect& r, std::string_view text, int code) {
    const int margin = dev.Units() == PrintDevice::Mapping::TenthMm      ? 5
                       : dev.Units() == PrintDevice::Mapping::HundredthMm ? 50
                                                                          : 2;
    CellRect c = r;
    c.left += margin;
    c.right -= margin;
    if (code < 1 || code > 9) code = 1;
    const int col = (code - 1) % 3, row = (code - 1) / 3;
    const auto h = col == 0 ? PrintDevice::HAlign::Left : col == 1 ? PrintDevice::HAlign::Centre
                                                                     : PrintDevice::HAlign::Right;
    const auto v = row == 0 ? PrintDevice::VAlign::Top : row == 1 ? PrintDevice::VAlign::Centre
                                                                    : PrintDevice::VAlign::Bottom;
    const std::string s = ShortenToFit(dev, text, std::max(0, c.right - c.left), col == 2);
    dev.Text(c, s, h, v);
}

CellRect DrawTextInSlot(PrintDevice& dev, const CellRect& r, std::string_view text, int n, int p) {
    if (n < 1 || p < 1 || p > 3 * n) return {};
    if (n == 1) {
        // Placements 1 to 3 become codes 4 to 6, the vertically centred row. This path also
        // applies side margins, which the slots below do not have.
        DrawCellText(dev, r, text, p + 3);
        return r;
    }
    const int H = r.bottom - r.top;
    // What the n slots leave over is split above and below them. Top 0, bottom −100, n = 2: f =
    // (−100 + 16) / 2 = −42 and rem = −16, so the slots run −8 … −50 and −50 … −92.
    const int f = (H - H / (n + 1) / 2) / n;
    const int rem = H - n * f;
    const int k = (p - 1) / 3;
    CellRect s = r;
    s.top = r.top + rem / 2 + k * f;
    s.bottom = r.top + rem / 2 + (k + 1) * f;
    const int fh = dev.FontHeight();
    // A slot lower than the font grows by half a font height each way and is then clamped to the
    // cell, so it may overlap its neighbours.
    if (std::abs(s.bottom - s.top) < fh) {
        const int dir = H < 0 ? -1 : 1;  // from top towards bottom
        s.top -= dir * (fh / 2);
        s.bottom += dir * (fh / 2);
        if (dir > 0) {
            s.top = std::max(s.top, r.top);
            s.bottom = std::min(s.bottom, r.bottom);
        } else {
            s.top = std::min(s.top, r.top);
            s.bottom = std::max(s.bottom, r.bottom);
        }
    }
    const int col = p % 3;
    const auto h = col == 1 ? PrintDevice::HAlign::Left : col == 2 ? PrintDevice::HAlign::Centre
                                                                     : PrintDevice::HAlign::Right;
    const std::string t = ShortenToFit(dev, text, std::abs(s.right - s.left), col == 0);
    dev.Text(s, t, h, PrintDevice::VAlign::Centre);
    return s;
}

void DrawCellRowFrame(PrintDevice& dev, const std::vector<CellRect>& cells, int count, int first) {
    // count is an end index, not a number of cells from first; a negative first or a count past
    // the vector also draws nothing.
    if (first < 0 || count <= first || count > static_cast<int>(cells.size())) return;
    const CellRect& a = cells[static_cast<std::size_t>(first)];
    const CellRect& b = cells[static_cast<std::size_t>(count - 1)];
    dev.Line(a.left, a.top, b.right, b.top);
    dev.Line(b.right, b.top, b.right, b.bottom);
    dev.Line(b.right, b.bottom, a.left, a.bottom);
    // Left edges only, the first of which closes the frame; the right edge of the last cell is
    // already drawn.
    for (int i = first; i < count; ++i) {
        const CellRect& c = cells[static_cast<std::size_t>(i)];
        dev.Line(c.left, c.top, c.left, c.bottom);
    }
}

void DrawRowBottomLine(PrintDevice& dev, const std::vector<CellRect>& cells, int count, int first) {
    if (first < 0 || count <= first || count > static_cast<int>(cells.size())) return;
    const CellRect& a = cells[static_cast<std::size_t>(first)];
    const CellRect& b = cells[static_cast<std::size_t>(count - 1)];
    dev.Line(a.left, a.bottom, b.right, b.bottom);
}

void DrawDefaultPage(PrintDevice& dev) {
    const CellRect r{0, 0, 300, -100};
    dev.Line(r.left, r.top, r.right, r.top);
    dev.Line(r.right, r.top, r.right, r.bottom);
    dev.Line(r.right, r.bottom, r.left, r.bottom);
    dev.Line(r.left, r.bottom, r.left, r.top);
    dev.Line(r.left, r.bottom, r.right, r.top);
    DrawCellText(dev, r, kNotWrittenText, 6);
}

}  // namespace tarvix::tables
