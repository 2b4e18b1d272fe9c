#pragma once
// The live graph's drawing: label panel, bands, curves, markers, ticks, cursors, value bars
// and the cursor read-out on screen; bands, titles and the summary table on paper. It
// draws on a QImage back buffer (screen) or through a QPainter on any page device
// (printer, PDF writer) and holds no widget, so the window, the command line and the
// tests share it.
//
// Screen repaints scroll the back buffer by the pixels time has moved and redraw only the
// uncovered strip, widened until the newest old point every curve joins lies inside it;
// inside the strip everything is drawn exactly as a full redraw draws it (curves, markers
// and bit dots are written into the scanlines, never through per-pixel painter calls), so
// a strip repaint leaves the same pixels a full redraw would.
//
// Stamps are 32-bit and wrap; the renderer works on a 64-bit extension taken back from an
// anchor stamp that is newer than every frame (distances are unsigned 32-bit
// differences), so pixels, ticks and comparisons stay continuous over a wrap.
//
// Threads: the user-interface thread (or any single thread owning the devices).
#include <QColor>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>

#include "live/GraphMoves.h"
#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "live/ViewState.h"

class QPainter;

namespace tarvix::live::ui {

// Row heights of the drawing (recomputed on resize, set change, shown flag change).
struct GraphLayout {
    int rowHeight = 0;   // r
    int bandHeight = 0;  // g
    int gap = 0;
    int height[kMaxEntries] = {};
};
GraphLayout ComputeLayout(const ParamSet& set, int drawingHeight);


struct GraphScene {
    const ParamSet* set = nullptr;
    const Snapshot* snap = nullptr;
    const ViewState* state = nullptr;
    const double* current = nullptr;  // kMaxEntries values (stopped read-outs)
    std::uint64_t anchor64 = 0;       // running: now; stopped: the now of the stop
    std::uint32_t anchor32 = 0;
    std::uint64_t origin64 = 0;       // the view's origin stamp
    std::int32_t screenTime = 48000000;
    bool black = false;
    bool showMinMax = false;
    QString title;                    // paper header; today's date when empty
    QString date;                     // today's date as "D"
    QColor buttonFace{240, 240, 240};
    QColor buttonText{0, 0, 0};
    QColor grayText{109, 109, 109};
};

// What a printed page measured, per entry in entry order (summary table).
struct PageStats {
    int count[kMaxEntries] = {};
    double sum[kMaxEntries] = {};
    double minimum[kMaxEntries] = {};
    double maximum[kMaxEntries] = {};
};

// The window's back buffer: a client-size picture that is a window onto a store twice as
// wide. Scrolling the graph area right by dx moves the window dx columns left over the
// store, so only the columns that must not scroll (the label panel, the right edge, the
// rows below the drawing) are copied; the graph's pixels stay where they are. Once the
// window reaches the store's left end the picture is moved back to its right end in one
// pass (every store-width of scrolling), so a strip repaint never moves the whole graph.
class BackBuffer {
public:
    // A new size: the contents are undefined until the next full redraw. spare: the
    // store's columns beyond the client width (the client width when negative).
    void Resize(QSize client, qreal dpr = 1.0, int spare = -1);
    QSize Size() const { return picture_.size(); }
    // The client-size picture (rows of the store's stride); copy it to the window whole.
    // A copy of the picture held elsewhere would make drawing detach into a private copy,
    // so the picture is renewed over the same store first.
    QImage& Picture() {
        if (!picture_.isNull() && !picture_.isDetached()) Place(offset_);
        return picture_;
    }
    const QImage& Picture() const { return picture_; }
    // Shows columns [left, right) of rows [0, rows) dx columns further right; everything
    // else of the picture stays as it was.
    void ScrollRight(int dx, int left, int right, int rows);
    // How often the picture was moved back to the store's right end (the bench reports it).
    int Recentres() const { return recentres_; }

private:
    void Place(int offset);
    QImage store_;
    QImage picture_;
    int offset_ = 0;
    int width_ = 0;
    int recentres_ = 0;
    qreal dpr_ = 1.0;
};

class GraphRenderer {
public:
    // Draws into buf (its size is the client size). A strip repaint is done while running
    // when the last repaint was on the same size and options and full is false. Returns
    // false when nothing was drawn (time has not moved by a whole pixel). The QImage form
    // scrolls the graph area in place; the BackBuffer form moves the picture's window.
    bool PaintScreen(QImage& buf, const GraphScene& s, bool full);
    bool PaintScreen(BackBuffer& buf, const GraphScene& s, bool full);
    // Draws the printed page on p's device inside page (device pixels).
    void PaintPage(QPainter& p, const QRect& page, const GraphScene& s, PageStats* stats = nullptr);
    // The next screen repaint is a full redraw.
    void Invalidate() { havePrev_ = false; }
    bool LastWasStrip() const { return lastStrip_; }
    // After a strip repaint: how far the graph area (ScrollArea) was scrolled right, and
    // what was drawn afterwards; after a full redraw: the whole picture. A window whose
    // pixels already show the last repaint scrolls that area and copies only Changed().
    int Scrolled() const { return scrolled_; }
    QRect ScrollArea() const { return scrollArea_; }
    const QRegion& Changed() const { return changed_; }
    int LastStripWidth() const { return lastStripWidth_; }
    // The display end the last walk reached (oldest frame drawn), -1 before any.
    int DisplayEnd() const { return displayEnd_; }

    // The x of a stamp on screen for the last repaint's scale (mouse hits); k and P of it.
    double K() const { return k_; }
    std::int64_t P() const { return prevP_; }
    int GraphLeft() const { return left_; }

private:
    friend struct RenderPass;
    bool Paint(QImage* image, BackBuffer* back, const GraphScene& s, bool full);
    bool havePrev_ = false;
    bool lastStrip_ = false;
    int lastStripWidth_ = 0;
    int scrolled_ = 0;
    QRect scrollArea_;
    QRegion changed_;
    std::int64_t prevP_ = 0;
    std::uint64_t prevStart64_ = 0;
    std::int64_t prevStartPixel_ = 0;
    QSize prevSize_;
    std::uint32_t prevOptions_ = 0;
    int displayEnd_ = -1;
    // The texts the label cells' value boxes show now (screen).
    QString boxText_[kMaxEntries];
    bool boxValid_[kMaxEntries] = {};
    double k_ = 0;
    int left_ = 0;
};

// The texts of the summary table's cells for entry i (empty when no value was drawn).
struct SummaryTexts {
    QString minimum, maximum, average;
};
SummaryTexts SummaryFor(const SetEntry& e, const PageStats& st, int i);

// "%.3g" of a time in stamp units (seconds above 1 000 000, milliseconds above 1000).
QString CursorTimeText(std::uint32_t t);

// The seven marker shapes: whether pixel (dx, dy) of the (2m+1)² square is set.
bool MarkerPixel(int place, bool together, int dx, int dy, int m);

}  // namespace tarvix::live::ui
