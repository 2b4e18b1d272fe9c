/*
 * Measures a list window's widgets and works out from the numbers how large the list and its frame
 * are and where the frame stands; ListSizeInputsOf does the reading, and hides the frame's bars on
 * the way, while SizeListWindow touches no widget.
 */
#include "tables/ui/ListSizing.h"

#include <QHeaderView>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QScrollBar>
#include <QToolBar>
#include <algorithm>
#include <numeric>

#include "tables/ui/LatView.h"

namespace tarvix::tables::ui {

ListSize SizeListWindow(const ListSizeInputs& in) {
    const int width = std::accumulate(in.columnWidths.begin(), in.columnWidths.end(), 0) + 2 * in.edge;
    // Integer division drops the part row: with rows of 20, a width of 162 gives 160, and titles
    // 24 high make it 184.
    const int height = width / kRowHeight * kRowHeight + in.header;
    ListSize out;
    out.list = QSize(width + in.scrollBar, height);
    QSize frame = out.list + in.parts;
    // Only the frame shrinks to the client area; out.list keeps its full size.
    if (in.client.isValid() && !in.client.isEmpty()) frame = frame.boundedTo(in.client);
    out.frame.setSize(frame);
    if (in.client.isValid() && !in.client.isEmpty())
        out.frame.moveTopLeft(QPoint((in.client.width() - frame.width()) / 2, (in.client.height() - frame.height()) / 2));
    return out;
}

ListSizeInputs ListSizeInputsOf(CLatView& view, QMdiArea* area) {
    ListSizeInputs in;
    const QHeaderView* h = view.horizontalHeader();
    for (int c = 0; c < h->count(); ++c) in.columnWidths.push_back(view.columnWidth(c));
    in.edge = view.frameWidth();
    in.header = h->sizeHint().height();
    in.scrollBar = view.verticalScrollBar()->sizeHint().width();
    if (CLatFrame* f = view.Frame()) {
        // The frame's own menus are not inside it when the main window shows them instead.
        if (area && qobject_cast<QMainWindow*>(area->window())) {
            // Hidden before the hints are read, so that the bars do not count in parts.
            f->Menu()->hide();
            f->Tools()->hide();
        }
        // The parts by the layouts' own sums: the frame's hint less the list's.
        if (QLayout* l = f->Inner()->layout()) l->invalidate();
        // Drops the cached hint, which may still include the bars just hidden.
        if (QLayout* l = f->layout()) l->invalidate();
        in.parts = f->sizeHint() - view.sizeHint();
    }
    if (area) in.client = area->viewport()->size();
    return in;
}

}  // namespace tarvix::tables::ui
