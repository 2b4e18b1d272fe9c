#pragma once
// Printing of list windows and the painter side of the shared cell drawing: PainterDevice
// draws the cell operations of tables/PrintGeometry.h with a QPainter, in screen pixels or on
// paper in 0.1 mm with the axis up. The mapping is applied to every point, never as a
// flipping transform, so texts stay upright.
//
// Print: the print dialog (a PDF file included), a page counter with cancel, the document
// named after the title cut to 31 characters. Preview 28004: a print preview with the
// buttons 58113–58118. PrintToPdf runs the same page loop into a PDF file without dialogs.
// Threads: the user-interface thread only.
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QRawFont>
#include <QStaticText>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tables/PrintGeometry.h"

class QPrinter;
class QWidget;

namespace tarvix::tables::ui {

class CLatView;

inline constexpr int kPreviewForm = 28004;
inline constexpr int kPreviewOnePage = 58113;
inline constexpr int kPreviewNext = 58114;
inline constexpr int kPreviewPrev = 58115;
inline constexpr int kPreviewClose = 58116;
inline constexpr int kPreviewZoomIn = 58117;
inline constexpr int kPreviewZoomOut = 58118;
inline constexpr const char* kPreviewFailed = "Error: DoPrintPreview failed.\n";

// A text laid out for the screen: its glyphs placed along the baseline, or, for a text the
// plain walk cannot place (a character the font lacks), the full layout.
struct LaidText {
    QGlyphRun glyphs;
    std::optional<QStaticText> shaped;
    double width = 0;
};

// Laid-out texts of one font, kept across cells and pages: a list repaints the same model
// names, years and types over and over, and laying out a text costs as much as drawing it.
// A list's texts are single lines of the 8-bit character set, which need no shaping: each
// character's glyph from the font's character map and its advance place them, several times
// faster than the full layout a page of new rows would otherwise pay for every cell.
// Bounded: the oldest text leaves when a new one comes (one at a time, so no page pays for
// emptying it), and all leave when the font changes.
class TextCache {
public:
    explicit TextCache(std::size_t capacity = 1024) : order_(capacity) {}
    const LaidText& Get(const QString& text, const QFont& font);
    std::size_t Size() const { return static_cast<std::size_t>(texts_.size()); }
    // The font's line: the height of a laid-out text and its baseline below the top.
    double Height() const { return height_; }
    double Ascent() const { return ascent_; }

private:
    void SetFont(const QFont& font);
    LaidText Lay(const QString& text) const;

    QFont font_;
    bool fontSet_ = false;
    QRawFont raw_;
    double height_ = 0, ascent_ = 0;
    QHash<QString, LaidText> texts_;
    // A cell asks for the text it measured last when it draws it: that one skips the hashing.
    const QString* lastKey_ = nullptr;
    const LaidText* last_ = nullptr;
    std::vector<QString> order_;  // ring of the kept texts, oldest at next_
    std::size_t next_ = 0;
};

class PainterDevice final : public PrintDevice {
public:
    // pxPerUnit: device pixels per logical unit; axisUp: logical y grows upwards (paper).
    // cache: laid-out texts to reuse (screen drawing at one pixel per unit), or none.
    PainterDevice(QPainter& p, double pxPerUnit, bool axisUp, Mapping units, TextCache* cache = nullptr);
    Mapping Units() const override { return units_; }
    int TextWidth(std::string_view utf8) override;
    int FontHeight() override;
    void Text(const CellRect& r, std::string_view utf8, HAlign h, VAlign v) override;
    void Line(int x1, int y1, int x2, int y2) override;
    QPointF Map(int x, int y) const;
    QRectF Map(const CellRect& r) const;
    // "Arial Cyr" of a height in logical units, thin (weight 100) or bold (700).
    void SetArial(int height, bool bold);
    // "Courier New" of a character height in logical units, normal weight.
    void SetCourier(int height);
    QPainter& Painter() { return p_; }

private:
    double PixelWidth(std::string_view utf8, const QString& s);

    QPainter& p_;
    double scale_;
    std::string lastText_;
    double lastWidth_ = 0;
    std::optional<QFont> widthFont_;  // a cell's painter lives for one cell: no font made up front
    bool up_;
    Mapping units_;
    TextCache* cache_;
};

// A printed document that is not a list (the visit's work report): its name and its pages,
// each drawn in 0.1 mm with the axis up from the paper's top-left corner.
struct PageSource {
    QString title;
    int pages = 1;
    std::function<void(PainterDevice& dev, int page)> draw;
};
// The same flows as a list's: PDF without dialogs, the print dialog, preview 28004.
void PrintPages(const PageSource& source, QPrinter& printer, const std::function<bool(int page)>& progress = {});
bool PrintToPdf(const PageSource& source, const QString& file);
void PrintWithDialog(QWidget* parent, const PageSource& source);
void PrintPreview(QWidget* parent, const PageSource& source);
// Whether the preview's printer can start (the platform's check; tests make it refuse to
// reach the failure message).
std::function<bool(const QPrinter&)>& PreviewPrinterUsable();

// The print set-up of a list page, the page itself (view.PrintPage), and the undo.
void PrintPages(CLatView& view, QPrinter& printer, const std::function<bool(int page)>& progress = {});
// The page loop into a PDF file, no dialogs; false when the file cannot be written.
bool PrintToPdf(CLatView& view, const QString& file);
// The print command and the preview command of a list window.
void PrintWithDialog(CLatView& view);
void PrintPreview(CLatView& view);

}  // namespace tarvix::tables::ui
