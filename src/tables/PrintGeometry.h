#pragma once
// Drawing texts and grid lines into table cells on paper, shared by every printed page
// (table lists, the visits report, the live graph printout). Units are the device's logical
// units; on paper 0.1 mm with the vertical axis pointing up, so a rectangle below the page
// top has negative coordinates and its top is greater than its bottom.
//
// The drawing goes through PrintDevice, which a window implements over its painter (see
// tables/ui/PainterDevice.h); texts are UTF-8 and always drawn on one line.
// Threads: whichever thread draws the page.
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::tables {

struct CellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class PrintDevice {
public:
    enum class Mapping { TenthMm, HundredthMm, Other };
    enum class HAlign { Left, Centre, Right };
    enum class VAlign { Top, Centre, Bottom };
    virtual ~PrintDevice() = default;
    virtual Mapping Units() const = 0;
    // Width of a text in the current font, logical units (never negative).
    virtual int TextWidth(std::string_view utf8) = 0;
    // Height of the current font, logical units (positive).
    virtual int FontHeight() = 0;
    // One line of text placed inside the rectangle (clipped to it).
    virtual void Text(const CellRect& r, std::string_view utf8, HAlign h, VAlign v) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
};

// The text when it fits width, else its start followed by "..." (right-aligned: "..." then
// its end), as long as fits; characters are UTF-8 code points. Found by binary search over
// the kept length; the result is the one removing characters one by one would give.
std::string ShortenToFit(PrintDevice& dev, std::string_view text, int width, bool rightAligned);

// Codes 1, 4, 7 left, 2, 5, 8 centred, 3, 6, 9 right; 1–3 top, 4–6 centred, 7–9 bottom; any
// other code left-top. Side margins of 0.5 mm (5 units in 0.1 mm, 50 in 0.01 mm, else 2).
void DrawCellText(PrintDevice& dev, const CellRect& r, std::string_view text, int code);

// The rectangle divided into n horizontal slots; p picks the slot ((p − 1) / 3 from the top)
// and the placement (p mod 3: 1 left, 2 centred, 0 right). n < 1 or p outside 1 … 3n draws
// nothing. Returns the slot rectangle the text was drawn in (for tests).
CellRect DrawTextInSlot(PrintDevice& dev, const CellRect& r, std::string_view text, int n, int p);

// Frame around cells first … count − 1 with the left edge of each; nothing when count ≤ first.
void DrawCellRowFrame(PrintDevice& dev, const std::vector<CellRect>& cells, int count, int first);
// Line along the bottom of cells first … count − 1; nothing when count ≤ first.
void DrawRowBottomLine(PrintDevice& dev, const std::vector<CellRect>& cells, int count, int first);

// The page of a list that draws none of its own: a 30 × 10 mm frame at the origin, its
// diagonal from bottom-left to top-right and "Не написано" right-aligned in it.
inline constexpr const char* kNotWrittenText = "Не написано";
void DrawDefaultPage(PrintDevice& dev);

}  // namespace tarvix::tables
