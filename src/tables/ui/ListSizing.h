#pragma once
// The size of a list window: the list is as wide as its columns plus its two edges, as high as
// that width rounded down to whole rows plus the column titles, and takes the vertical scroll
// bar's width besides; the frame (title bar, borders, status pane row) is sized around the list,
// never beyond the MDI client area, and centred in it. The number of rows does not enter.
//
// Threads: any (plain arithmetic).
#include <QRect>
#include <QSize>
#include <vector>

class QMdiArea;

namespace tarvix::tables::ui {

class CLatView;

struct ListSizeInputs {
    std::vector<int> columnWidths;
    int edge = 0;       // the list's window edge, each side
    int header = 0;     // height of the column titles
    int scrollBar = 0;  // width of the vertical scroll bar
    QSize parts;        // what the frame adds around the list
    QSize client;       // the MDI client area; empty: no bound
};

struct ListSize {
    QSize list;   // the list widget
    QRect frame;  // the frame in the client area's coordinates
};

ListSize SizeListWindow(const ListSizeInputs& in);

// The inputs as the view and its frame stand now (the frame's parts as it will be shown: its
// own menus hidden when the main window hosts them).
ListSizeInputs ListSizeInputsOf(CLatView& view, QMdiArea* area);

}  // namespace tarvix::tables::ui
