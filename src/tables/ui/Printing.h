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
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QString>
#include <functional>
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

// Laid-out texts of one font, kept across cells and pages: a list repaints the same model
// names, years and types over and over, and laying out a text costs as much as drawing it.
// Bounded: the oldest text leaves when a new one comes (one at a time, so no page pays for
// emptying it), and all leave when the font changes.
class TextCache {
public:
    explicit TextCache(std::size_t capacity = 1024) : order_(capacity) {}
    const QStaticText& Get(const QString& text, const QFont& font);
    std::size_t Size() const { return static_cast<std::size_t>(texts_.size()); }

private:
    QFont font_;
    QHash<QString, QStaticText> texts_;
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
    QFont widthFont_;
    bool widthValid_ = false;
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
