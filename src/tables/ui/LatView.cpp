/*
 * Shows a ListAC as a table in an MDI frame and carries out the list's commands. AcModel sits
 * between the two: Qt asks it for cells, which it reads from the list on demand, and the list
 * reports row changes to it as its listener. The frame holds menus, toolbar and counters, while
 * CAcView decides when commands are enabled and what they do. A registry maps each open list to
 * its window, so a repeated request raises the window already there. List and window can end in
 * either order, so closing_, acGone_ and the hooks record which side went first.
 */
#include "tables/ui/LatView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <map>

#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "tables/EdForm.h"
#include "tables/Export.h"
#include "tables/Find.h"
#include "tables/ui/Accelerators.h"
#include "tables/ui/ChildMenus.h"
#include "tables/ui/EdDialog.h"
#include "tables/ui/ListSizing.h"
#include "tables/ui/Printing.h"
#include "tables/ui/SuspendBlock.h"

namespace tarvix::tables::ui {

namespace {
QString U(const std::string& cp1251) { return QString::fromStdString(cp1251::ToUtf8(cp1251)); }
QString Id(int id) { return QString::number(id); }

std::map<std::string, ListWindowMaker>& Makers() {
    static std::map<std::string, ListWindowMaker> m;
    return m;
}
// The open window of each list. The CAcView constructor enters it; Closed, or the list's
// onDestroy, takes it out.
std::map<const ListAC*, CAcView*>& Windows() {
    static std::map<const ListAC*, CAcView*> m;
    return m;
}

// The column titles never show the selection, so a new selected row must not repaint them (an
// item view's header repaints every section a selected row spans).
class LatHeader final : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void initStyleOptionForIndex(QStyleOptionHeader* o, int logical) const override {
        QHeaderView::initStyleOptionForIndex(o, logical);
        // The header margin is taken off on both sides, leaving the width in which the title is
        // really drawn.
        FitColumnTitle(*o, sectionSize(logical) - 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, o, this));
    }
};

}  // namespace

// Centred and clipped on both sides, "Год выпуска" in a narrow column showed as "д выпус".
void FitColumnTitle(QStyleOptionHeader& o, int room) {
    // A title that fits keeps the header's own alignment. With room for 40 pixels and a title 60
    // wide, the text is shortened at its end and set to the left, so its beginning stays readable.
    if (room <= 0 || o.fontMetrics.horizontalAdvance(o.text) <= room) return;
    o.text = o.fontMetrics.elidedText(o.text, Qt::ElideRight, room);
    o.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

// ---- frames ----

CMDIChild::CMDIChild(int resource, QWidget* parent) : QMdiSubWindow(parent), resource_(resource) {
    setObjectName(Id(resource));
    // Closing destroys the frame and everything in it; the destructor then gives the disabled
    // window back.
    setAttribute(Qt::WA_DeleteOnClose);
    // A QMdiSubWindow has no menu bar, toolbar or status bar of its own, so a main window inside
    // it supplies them.
    inner_ = new QMainWindow;
    inner_->setObjectName(QStringLiteral("inner"));
    tools_ = inner_->addToolBar(QStringLiteral("tools"));
    tools_->setObjectName(Id(resource) + QStringLiteral("-toolbar"));
    tools_->setMovable(false);
    inner_->menuBar()->setObjectName(Id(resource) + QStringLiteral("-menu"));
    setWidget(inner_);
    connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates, Qt::WindowStates now) {
        if (now & Qt::WindowActive) Activated();
    });
}

CMDIChild::~CMDIChild() {
    if (disabling_ && disables_) {
        // The count lives on the disabled window because several windows may hold it at once. With
        // two editors open it is 2; closing the first leaves 1 and the window stays disabled,
        // closing the second brings 0 and enables it.
        const int n = disables_->property("tarvixDisabledBy").toInt() - 1;
        disables_->setProperty("tarvixDisabledBy", n);
        if (n <= 0) {
            disables_->setEnabled(true);
            // Its keys are shortcuts within it: they need the focus back, which the disabled
            // window had given away.
            QMdiArea* a = disables_->mdiArea();
            // Focus is taken back only if no other window has become active meanwhile, so closing
            // an editor does not pull the user out of a third window.
            if (a && (!a->activeSubWindow() || a->activeSubWindow() == disables_)) {
                a->setActiveSubWindow(disables_);
                auto* child = qobject_cast<CMDIChild*>(disables_.data());
                QWidget* w = child && child->Inner()->centralWidget() ? child->Inner()->centralWidget() : disables_->widget();
                if (w) w->setFocus();
            }
        }
    }
}

// Only remembers the window; the disabling happens at this frame's first activation. A frame
// cannot name itself, which would lock it for good.
void CMDIChild::DisableWhileOpen(QMdiSubWindow* w) {
    if (w != this) disables_ = w;
}

void CMDIChild::Activated() {
    // The window it was opened from stays out of use until this one is gone.
    if (!disables_ || disabling_) return;
    // Activation comes many times, but this flag lets each frame add itself to the count once,
    // matching the single subtraction in the destructor.
    disabling_ = true;
    disables_->setProperty("tarvixDisabledBy", disables_->property("tarvixDisabledBy").toInt() + 1);
    disables_->setEnabled(false);
}

void CMDIChild::showEvent(QShowEvent* e) {
    QMdiSubWindow::showEvent(e);
    // Done on showing because the swap needs the frame to be inside an MDI area already; without
    // one nothing is swapped.
    HostChildMenus(this);
}

QMenuBar* CMDIChild::Menu() const { return inner_->menuBar(); }

QAction* CMDIChild::AddCommand(QMenu* menu, int id, const QString& text, const QKeySequence& key, bool toolbar) {
    // Without a menu the action belongs to the frame. Either way it is a descendant of the frame,
    // which is how Command finds it by its number.
    QAction* a = menu ? menu->addAction(text) : new QAction(text, this);
    a->setObjectName(Id(id));
    QList<QKeySequence> keys;
    // A key given by the caller wins over the table. A negative accelerators_ means the frame has
    // no table, and the command then gets no key.
    if (!key.isEmpty()) keys << key;
    else if (accelerators_ >= 0) keys = AcceleratorKeys(accelerators_, id);
    if (!keys.isEmpty()) {
        a->setShortcuts(keys);
        // The key works while the focus is inside this frame. Adding the action to inner_ ties the
        // shortcut to the frame even while its menus are shown in the main window's bar.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        inner_->addAction(a);
    }
    if (toolbar) tools_->addAction(a);
    return a;
}

QAction* CMDIChild::Command(int id) const { return findChild<QAction*>(Id(id)); }

void CMDIChild::SetClient(QWidget* w) { inner_->setCentralWidget(w); }

CLatFrame::CLatFrame(int resource, QWidget* parent) : CMDIChild(resource, parent) {
    // Must be set before the first AddCommand, which reads it to find the keys.
    accelerators_ = resource;
    // The order matters: Pane repeats it, and SetStatusCounter reaches the three counters as
    // panes_[which + 1].
    const int ids[4] = {kPaneStretch, kPaneCurrent, kPaneSelected, kPaneRows};
    for (int i = 0; i < 4; ++i) {
        panes_[i] = new QLabel;
        panes_[i]->setObjectName(Id(ids[i]));
        panes_[i]->setFrameShape(QFrame::Panel);
        panes_[i]->setFrameShadow(QFrame::Sunken);
        // A counter pane holds its caption and up to seven digits (a list's 100,000 rows and
        // more) without clipping.
        panes_[i]->setMinimumWidth(
            i == 0 ? 50
                   : panes_[i]->fontMetrics().horizontalAdvance(QStringLiteral("тек 0000000")) + 2 * panes_[i]->frameWidth() + 6);
        if (i == 0) Inner()->statusBar()->addWidget(panes_[i], 1);
        else Inner()->statusBar()->addPermanentWidget(panes_[i]);
    }
}

QLabel* CLatFrame::Pane(int id) const {
    const int ids[4] = {kPaneStretch, kPaneCurrent, kPaneSelected, kPaneRows};
    for (int i = 0; i < 4; ++i)
        if (ids[i] == id) return panes_[i];
    return nullptr;
}

// A negative value blanks the pane. The current row counts from 0 but is shown from 1, so which =
// 0 with value 0 prints 1, padded to five places; the other two counters are shown as they are.
void CLatFrame::SetStatusCounter(int which, int value) {
    static const char* fmt[3] = {"тек %5d", "выб %5d", "зап %5d"};
    if (which < 0 || which > 2) return;
    QLabel* l = panes_[which + 1];
    if (value < 0) {
        l->clear();
        return;
    }
    char b[32];
    std::snprintf(b, sizeof b, fmt[which], which == 0 ? value + 1 : value);
    l->setText(QString::fromUtf8(b));
}

void CLatFrame::closeEvent(QCloseEvent* e) {
    // The hook runs before the base class handles the close, while the list and its current row
    // can still be read.
    if (onSystemClose) onSystemClose();
    QMdiSubWindow::closeEvent(e);
}

// ---- model ----

AcModel::AcModel(ListAC& ac, CAcView* view) : ac_(ac), view_(view), rows_(ac.KnownRowCount()) {
    ac_.listener = this;
}

AcModel::~AcModel() {
    // The registry is asked first, by address alone. If the list was destroyed before its window,
    // onDestroy has already removed the entry and ac_ is not read.
    if (Windows().count(&ac_) && ac_.listener == this) ac_.listener = nullptr;
}

int AcModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int AcModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ac_.ColumnCount(); }

// The single source of cell contents for painting, display data and tooltips. A row outside the
// known range gives an empty cell.
Cell AcModel::CellAt(int row, int column) const {
    asked.Add(row);
    if (row < 0 || row >= ac_.KnownRowCount()) return {};
    ac_.PrepareRow(row);
    // The row could not be fetched because another database request is running. The first column
    // shows dashes and the others stay blank.
    if (!ac_.CachedRow(row) && ac_.Db().RequestInProgress()) {
        Cell c;
        if (column == 0) c.text = "---";
        return c;
    }
    return ac_.CellText(row, column, false);
}

QVariant AcModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return U(CellAt(index.row(), index.column()).text);
    return {};
}

QVariant AcModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto& cols = ac_.Columns();
    if (section < 0 || section >= static_cast<int>(cols.size())) return {};
    return U(cols[static_cast<std::size_t>(section)].title);
}

int AcModel::RowsPerPage() const { return view_ ? view_->RowsPerPage() : 0; }

// Gives a row only when exactly one is selected; none or several give -1.
int AcModel::SelectedRow() const {
    if (!view_) return -1;
    const auto rows = view_->SelectedRows();
    return rows.size() == 1 ? rows[0] : -1;
}

// Evens out the difference at the end of the table. With rows_ at 50 and 80 known, rows 50 to 79
// are inserted; with 30 known, rows 30 to 49 are removed. rows_ changes between the begin and end
// calls, as Qt requires.
void AcModel::SyncCount() {
    syncPending_ = false;
    const int rows = ac_.KnownRowCount();
    if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    } else if (rows < rows_) {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
    if (view_) view_->UpdateCounters();
}

// The number passed in is ignored because SyncCount reads the count afresh. That lets syncPending_
// fold several reports during one paint into a single later update.
void AcModel::CountChanged(int) {
    if (painting) {
        // Qt must not learn of new rows in the middle of a paint.
        if (!syncPending_) {
            syncPending_ = true;
            QTimer::singleShot(0, this, [this] { SyncCount(); });
        }
        return;
    }
    SyncCount();
}

void AcModel::RowRemoved(int row) {
    if (row < 0 || row >= rows_) {
        SyncCount();
        return;
    }
    // Both states are read before the removal, since Qt moves the current index and drops the
    // selection as soon as the row goes.
    const bool focused = view_ && view_->CurrentRow() == row;
    const bool selected = view_ && view_->selectionModel()->isRowSelected(row, {});
    beginRemoveRows({}, row, row);
    --rows_;
    endRemoveRows();
    // Other changes may have come along with this one; what still differs is settled at the end of
    // the table.
    if (rows_ != ac_.KnownRowCount()) SyncCount();
    if (!view_) return;
    if (focused) {
        // Asked with the count after the removal; a negative answer means no row takes the focus.
        // If the removed row was merely current, the focus moves without selecting anything.
        const int f = ListAC::FocusAfterRemoval(row, rows_, ac_.lastOwn);
        if (f >= 0) {
            if (selected) view_->SelectOnly(f);
            else view_->selectionModel()->setCurrentIndex(index(f, 0), QItemSelectionModel::NoUpdate);
        }
    }
    view_->UpdateCounters();
    view_->viewport()->update();
}

void AcModel::RowInserted(int row, bool own) {
    if (view_ && own && view_->SelectedRows().size() < 2) view_->clearSelection();
    // A row equal to rows_ is valid and appends. Anything further out falls back to a plain count
    // update.
    if (row < 0 || row > rows_) {
        SyncCount();
        return;
    }
    beginInsertRows({}, row, row);
    ++rows_;
    endInsertRows();
    if (rows_ != ac_.KnownRowCount()) SyncCount();
    if (!view_) return;
    // Only an own insertion moves the selection and scrolls. Otherwise the user's place in the
    // list is left alone.
    if (own) {
        view_->SelectOnly(row);
        view_->scrollTo(index(row, 0));
    }
    view_->UpdateCounters();
    view_->viewport()->update();
}

// Reported to Qt as a removal followed by an insertion, so the target index counts in the list
// without the moved row: moving 1 to 3 turns A B C D E into A C D B E. Both indexes must be valid,
// as they are not checked here. Focus and selection are read first because the removal loses them.
void AcModel::RowMoved(int from, int to, bool own) {
    const bool focused = view_ && view_->CurrentRow() == from;
    const bool selected = view_ && view_->selectionModel()->isRowSelected(from, {});
    beginRemoveRows({}, from, from);
    --rows_;
    endRemoveRows();
    beginInsertRows({}, to, to);
    ++rows_;
    endInsertRows();
    if (!view_) return;
    if (focused || selected) {
        if (selected) view_->SelectOnly(to);
        else view_->selectionModel()->setCurrentIndex(index(to, 0), QItemSelectionModel::NoUpdate);
    }
    if (own) view_->scrollTo(index(to, 0));
    view_->UpdateCounters();
    view_->viewport()->update();
}

void AcModel::Repaint() {
    if (view_) view_->viewport()->update();
}

// ---- delegate ----

void CellDelegate::paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const {
    const bool selected = o.state & QStyle::State_Selected;
    QRect cell = o.rect;
    // The viewport has already filled the painted region with its base colour.
    if (selected) p->fillRect(cell, QColor(255, 255, 0));
    // The shrinking steps set the geometry: a cell 100 wide at x = 0 gets its frame from 1 to 97
    // and its text area from 4 to 94.
    cell.setWidth(cell.width() - 1);
    cell.adjust(1, 1, -1, -1);
    const QPalette& pal = o.palette;
    // The sunken frame as one-pixel fills: a solid fill is the painter's cheapest operation,
    // and a page repaints every cell's frame.
    const QColor dark = pal.color(QPalette::Dark), light = pal.color(QPalette::Light);
    p->fillRect(QRect(cell.left(), cell.top(), cell.width(), 1), dark);
    p->fillRect(QRect(cell.left(), cell.top(), 1, cell.height()), dark);
    p->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), light);
    // Starts one pixel lower so that the upper right corner keeps the dark colour of the top edge.
    p->fillRect(QRect(cell.right(), cell.top() + 1, 1, cell.height() - 1), light);
    cell.adjust(1, 1, -1, -1);
    cell.adjust(2, 0, -2, 0);
    const Cell c = model_->CellAt(i.row(), i.column());
    QColor text = selected ? QColor(0, 0, 0) : pal.color(QPalette::Text);
    // Colour 0 means no colour of its own. Otherwise the bytes are red, green, blue from the top:
    // 0xFF8000 gives 255, 128, 0, and it also overrides the black of a selected row.
    if (c.colour) text = QColor((c.colour >> 16) & 0xFF, (c.colour >> 8) & 0xFF, c.colour & 0xFF);
    p->setPen(text);
    PainterDevice dev(*p, 1.0, false, PrintDevice::Mapping::Other, &texts_);
    // QRect's right and bottom are the last pixels inside, so 1 is added to pass the edges just
    // past them.
    DrawCellText(dev, CellRect{cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1},
                 cp1251::ToUtf8(c.text), c.align);
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(50, kRowHeight); }

bool CellDelegate::helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& o,
                             const QModelIndex& i) {
    if (e->type() != QEvent::ToolTip || !i.isValid()) return QStyledItemDelegate::helpEvent(e, v, o, i);
    const QString full = U(model_->CellAt(i.row(), i.column()).text);
    const int room = o.rect.width() - 10;
    // Measured as the cell measures it, so a tooltip comes exactly with a shortened text.
    if (!full.isEmpty() && texts_.Get(full, o.font).width > room) QToolTip::showText(e->globalPos(), full, v);
    else QToolTip::hideText();
    return true;
}

// ---- CLatView ----

CLatView::CLatView(QWidget* parent) : QTableView(parent) {
    // Installed before the header settings below, which would otherwise go to the default header
    // and be lost with it.
    setHorizontalHeader(new LatHeader(Qt::Horizontal, this));
    verticalHeader()->hide();
    // Every row has the same fixed height; RowsPerPage and the focus frame calculate with
    // kRowHeight and depend on that.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
}

// Counts whole rows only and never gives less than 1, even for a viewport not yet laid out. With
// rows 20 high, a viewport of 205 holds 10.
int CLatView::RowsPerPage() const { return std::max(1, viewport()->height() / kRowHeight); }

int CLatView::CurrentRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

// A selection can consist of several ranges in any order, and a row may occur in more than one.
// Sorting and removing repeats gives each row once, in ascending order.
std::vector<int> CLatView::SelectedRows() const {
    std::vector<int> out;
    if (!selectionModel()) return out;
    for (const QItemSelectionRange& r : selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) out.push_back(row);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Moves the current cell and replaces the whole selection in one call. A row outside the model is
// ignored, so callers may pass a stale or negative one.
void CLatView::SelectOnly(int row) {
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    selectionModel()->setCurrentIndex(model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CLatView::PrintPage(PrintDevice& dev, int) { DrawDefaultPage(dev); }

QString CLatView::Title() const { return frame_ ? frame_->windowTitle() : windowTitle(); }

void CLatView::paintEvent(QPaintEvent* e) {
    auto* m = qobject_cast<AcModel*>(model());
    auto* d = qobject_cast<CellDelegate*>(itemDelegate());
    // Drawing a cell can make the list load rows and report a new count. While this flag is set,
    // AcModel::CountChanged postpones telling Qt.
    if (m) m->painting = true;
    if (m && d) PaintCells(*m, *d, e->region().boundingRect());
    else QTableView::paintEvent(e);
    if (m) m->painting = false;
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && hasFocus()) {
        QPainter p(viewport());
        const int y = rowViewportPosition(cur.row());
        int w = 0;
        // The frame spans all columns and starts at the negative scroll offset, so a list scrolled
        // sideways shows the matching part of one long frame. It is drawn last, over the cells.
        for (int c = 0; c < horizontalHeader()->count(); ++c) w += columnWidth(c);
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = QRect(-horizontalOffset(), y, w, kRowHeight).adjusted(2, 3, -2, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

// The list's own cells are drawn here rather than by the table view's loop: that loop copies a
// style option, asks the style for a row panel and the selection for every cell, which on a
// page of new rows costs as much as the texts. One option serves the whole page, the selection
// is asked once per row. The painter is clipped to the dirty region, so drawing whole cells of
// its bounding rectangle changes no pixel outside it.
void CLatView::PaintCells(AcModel& m, const CellDelegate& d, const QRect& area) {
    const int rows = m.rowCount(), cols = m.columnCount();
    if (rows == 0 || cols == 0 || area.isEmpty()) return;
    const QHeaderView* vh = verticalHeader();
    const QHeaderView* hh = horizontalHeader();
    int top = vh->visualIndexAt(area.top()), bottom = vh->visualIndexAt(area.bottom());
    int left = hh->visualIndexAt(area.left()), right = hh->visualIndexAt(area.right());
    if (top < 0 || left < 0) return;  // the area lies below the last row or right of the columns
    // The dirty area reaches past the last row, where the header gives -1: with three rows
    // painting stops at index 2. The right side is treated likewise.
    if (bottom < 0) bottom = vh->count() - 1;
    if (right < 0) right = hh->count() - 1;
    QStyleOptionViewItem o;
    initViewItemOption(&o);
    // An enabled list takes the active colours even when another window has the focus.
    if (o.state & QStyle::State_Enabled) o.palette.setCurrentColorGroup(QPalette::Normal);
    // Each cell starts from this state, so the selection of one cell does not carry over to the
    // next through the shared option.
    const QStyle::State plain = o.state & ~QStyle::State_Selected;
    const bool wholeRows = selectionBehavior() == QAbstractItemView::SelectRows;
    const QItemSelectionModel* sel = selectionModel();
    QPainter p(viewport());
    for (int vr = top; vr <= bottom; ++vr) {
        // The loops run over positions on screen; the model is asked by logical index, which
        // differs once sections have been moved.
        const int row = vh->logicalIndex(vr);
        if (vh->isSectionHidden(row)) continue;
        const int y = vh->sectionViewportPosition(row), h = vh->sectionSize(row);
        // With whole rows selected, the first column answers for all the others.
        const bool rowSelected = wholeRows && sel && sel->isSelected(m.index(row, 0));
        for (int vc = left; vc <= right; ++vc) {
            const int col = hh->logicalIndex(vc);
            if (hh->isSectionHidden(col)) continue;
            const QModelIndex i = m.index(row, col);
            const bool selected = wholeRows ? rowSelected : sel && sel->isSelected(i);
            o.state = selected ? plain | QStyle::State_Selected : plain;
            o.rect = QRect(hh->sectionViewportPosition(col), y, hh->sectionSize(col), h);
            d.paint(&p, o, i);
        }
    }
}

// ---- CAcView ----

std::function<QString(const QString&)> CAcView::exportFileChooser;

CAcView::CAcView(ListAC& ac, QWidget* parent) : CLatView(parent), ac_(ac) {
    setObjectName(U(ac.Name()));
    model_ = new AcModel(ac, this);
    setModel(model_);
    setItemDelegate(new CellDelegate(model_, this));
    const auto& cols = ac.Columns();
    // The widths come from the list's columns, for kMaxColumns of them at most.
    for (int c = 0; c < static_cast<int>(cols.size()) && c < kMaxColumns; ++c)
        setColumnWidth(c, cols[static_cast<std::size_t>(c)].width);
    Windows()[&ac] = this;
    ac.hasWindow = true;
    // The database may close before the window (the end of the program).
    holdListener_ = ac.Db().AddHoldListener([this] { UpdateCommands(); });
    // The path taken when the list is destroyed before its window. The model is detached so that
    // no later paint reads the list, and acGone_ tells the destructor to leave ac_ alone. The
    // frame is hidden now but deleted later, from the event loop.
    ac.onDestroy = [this] {
        Windows().erase(&ac_);
        acGone_ = true;
        ac_.Db().RemoveHoldListener(holdListener_);
        setModel(nullptr);
        if (frame_) {
            frame_->hide();
            frame_->deleteLater();
        }
    };
}

CAcView::~CAcView() {
    // The path taken when the window goes first. The hooks are withdrawn before the list may be
    // destroyed at the end, so that destruction cannot call back into a half-destroyed view.
    // Closed runs here if no close has done it yet.
    if (!acGone_) {
        ac_.Db().RemoveHoldListener(holdListener_);
        ac_.onDestroy = nullptr;
        if (!closing_) Closed();
        if (ac_.listener == model_) ac_.listener = nullptr;
    }
    // The model has no parent (it is the AC's listener, not a child of the view): it goes
    // here, before the AC it reads from. The frame may be half destroyed by now: dropping the
    // model must not reach its panes.
    frame_ = nullptr;
    setModel(nullptr);
    delete model_;
    model_ = nullptr;
    if (!acGone_ && ac_.autoDelete) ac_.Db().DestroyAc(ac_);
}

// Ends the list's use of this window, once: closing_ is set first, and the other callers test it
// or set it through this call. The registry entry goes early, so a new request for the list opens
// a fresh window instead of finding this one.
void CAcView::Closed() {
    closing_ = true;
    if (Windows().count(&ac_) && Windows()[&ac_] == this) Windows().erase(&ac_);
    // An editor must not outlive its list: it would write through a dead cursor.
    const std::vector<EdForm*> eds = ac_.editors;
    for (EdForm* e : eds)
        if (EdForm::IsAlive(e) && e->closeWindow) e->closeWindow();
    ac_.ListClosed(CurrentRow());
}

void CAcView::BuildFrame(QMdiArea* area, int resource) {
    frame_ = new CLatFrame(resource);
    frame_->SetClient(this);
    QMenu* rec = frame_->Menu()->addMenu(QStringLiteral("&Запись"));
    // Connects a command to its action. The hold is checked again at the moment of triggering,
    // besides the disabling in UpdateCommands. The command must already have been added, since the
    // action found is used without a test.
    auto run = [this](int id, auto fn) {
        QAction* a = frame_->Command(id);
        QObject::connect(a, &QAction::triggered, this, [this, fn] {
            if (!ac_.Db().CommandsHeld()) fn();
        });
    };
    // The part after the tab is only shown in the menu; the working key comes from the accelerator
    // table.
    frame_->AddCommand(rec, kCmdNew, QStringLiteral("&Новая...\tins"), {}, true);
    frame_->AddCommand(rec, kCmdEdit, QStringLiteral("&Исправить\tCtrl-Enter"), {}, true);
    frame_->AddCommand(rec, kCmdDelete, QStringLiteral("&Удалить...\tdel"), {}, true);
    rec->addSeparator();
    frame_->AddCommand(rec, kCmdFind, QStringLiteral("&Поиск\tCtrl-F"), {}, true);
    frame_->AddCommand(rec, kCmdFindAgain, QStringLiteral("По&втор поиска\tF3"));
    rec->addSeparator();
    frame_->AddCommand(rec, kCmdPrint, QStringLiteral("&Печать..."));
    frame_->AddCommand(rec, kCmdPreview, QStringLiteral("Пр&едварительный просмотр"));
    rec->addSeparator();
    frame_->AddCommand(rec, kCmdCancel, QStringLiteral("&Закрыть"));
    QMenu* exp = frame_->Menu()->addMenu(QStringLiteral("&Экспорт"));
    frame_->AddCommand(exp, kCmdExport, QStringLiteral("В &текст"));
    // In no menu and on no toolbar: it exists for the Return and Enter keys of the table.
    frame_->AddCommand(nullptr, kCmdOk, QStringLiteral("OK"));
    run(kCmdNew, [this] { NewRecord(); });
    run(kCmdEdit, [this] { EditRow(CurrentRow()); });
    run(kCmdDelete, [this] { DeleteSelected(); });
    run(kCmdFind, [this] { Find(); });
    run(kCmdFindAgain, [this] { FindAgain(); });
    run(kCmdExport, [this] { ExportToText(); });
    run(kCmdPrint, [this] { PrintWithDialog(*this); });
    run(kCmdPreview, [this] { PrintPreview(*this); });
    run(kCmdCancel, [this] { Activate(-1); });
    run(kCmdOk, [this] { Activate(CurrentRow()); });
    // Runs when the frame is closed from outside. If Activate is closing the list, closing_ is
    // already set, and the choice made there is not followed by a SystemClose.
    frame_->onSystemClose = [this] {
        if (!closing_) {
            ac_.SystemClose();
            Closed();
        }
    };
    area->addSubWindow(frame_);
}

// The order matters: the frame is built first, the list is prepared and its row count passed to
// Qt, the frame is shown, then sized, and the start row is selected last. With noActivate the
// frame is not shown here and the focus stays where it was. Resource 0 stands for the list's own.
void CAcView::Show(QMdiArea* area, bool chooseMode, int startRow, int callerControl, int resource, bool noActivate) {
    area_ = area;
    setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    BuildFrame(area, resource ? resource : ac_.Resource());
    const int start = ac_.PrepareShow(chooseMode, startRow, callerControl, resource, RowsPerPage());
    // The model took its count when the view was created; preparing the list may have changed it
    // since.
    model_->SyncCount();
    QString title = U(ac_.Name());
    if (chooseMode) title += QString::fromUtf8(kChooseSuffix);
    frame_->setWindowTitle(title);
    if (!noActivate) {
        frame_->show();
        if (area) area->setActiveSubWindow(frame_);
    }
    // The main window has just taken this frame's menus and toolbar: the client area is what
    // they leave.
    if (area && area->window()->layout()) area->window()->layout()->activate();
    const ListSize size = SizeListWindow(ListSizeInputsOf(*this, area));
    frame_->resize(size.frame.size());
    if (area) frame_->move(size.frame.topLeft());
    if (ac_.KnownRowCount() > 0) {
        SelectOnly(start);
        // Scrolling comes after the resize, so it is worked out for the final height of the
        // viewport.
        scrollTo(model_->index(start, 0), QAbstractItemView::EnsureVisible);
    }
    UpdateCounters();
    UpdateCommands();
    if (!noActivate) setFocus();
}

void CAcView::UpdateCounters() {
    // There is no frame before BuildFrame or during destruction, yet Qt's selection callbacks can
    // already arrive.
    if (!frame_) return;
    const int rows = ac_.KnownRowCount();
    frame_->SetStatusCounter(2, rows);
    // An empty list shows a total of 0 and blanks the current and selected counters.
    if (rows == 0) {
        frame_->SetStatusCounter(0, -1);
        frame_->SetStatusCounter(1, -1);
    } else {
        frame_->SetStatusCounter(0, CurrentRow());
        frame_->SetStatusCounter(1, static_cast<int>(SelectedRows().size()));
    }
}

void CAcView::UpdateCommands() {
    if (!frame_) return;
    const int rows = ac_.KnownRowCount();
    const std::size_t sel = SelectedRows().size();
    // A hold switches off all the commands listed here, whatever their own condition says.
    const bool free = !ac_.Db().CommandsHeld();
    auto en = [this, free](int id, bool on) {
        if (QAction* a = frame_->Command(id)) a->setEnabled(on && free);
    };
    en(kCmdNew, true);
    en(kCmdCancel, true);
    en(kCmdOk, true);
    // With two rows selected editing is off while deleting stays on. Export asks for more than one
    // row, the same limit ExportToText checks.
    en(kCmdEdit, rows > 0 && sel < 2);
    en(kCmdDelete, rows > 0);
    en(kCmdFind, ac_.CanFind());
    en(kCmdFindAgain, ac_.CanFind());
    en(kCmdExport, rows > 1);
    en(kCmdPrint, EnablePrint());
    en(kCmdPreview, EnablePreview());
}

void CAcView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    CLatView::currentChanged(current, previous);
    UpdateCounters();
}

void CAcView::selectionChanged(const QItemSelection& s, const QItemSelection& d) {
    CLatView::selectionChanged(s, d);
    UpdateCounters();
    UpdateCommands();
}

void CAcView::Activate(int row) {
    const ListAC::Activation a = ac_.Activate(row);
    if (a == ListAC::Activation::Close) {
        if (frame_) {
            // Closed comes before close, so the frame's close hook sees closing_ set and does not
            // report a system close as well.
            Closed();
            frame_->close();
        }
    } else if (a == ListAC::Activation::RowActivated) {
        OnRowActivated(row);
    }
}

void CAcView::OnRowActivated(int) { QApplication::beep(); }

void CAcView::NewRecord() { OpenEditor(-1); }

void CAcView::EditRow(int row) {
    // The command's enabled state is not relied on: a missing row, a row past the known ones or a
    // selection of several opens nothing.
    if (row < 0 || row >= ac_.KnownRowCount() || SelectedRows().size() >= 2) return;
    if (!ac_.CanEditRow(row)) return;
    OpenEditor(row);
}

void CAcView::OpenEditor(int row) { OpenListEditor(*this, row); }

void CAcView::DeleteSelected() {
    std::vector<int> sel = SelectedRows();
    // The list gets a selection only when two or more rows are marked. With one or none the vector
    // is empty and the current row is passed as the one meant.
    if (sel.size() < 2) sel.clear();
    ac_.DeleteCommand(sel, CurrentRow());
    UpdateCounters();
}

void CAcView::SelectFound(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    SelectOnly(row);
    scrollTo(model_->index(row, 0));
    viewport()->update();
    UpdateCounters();
}

void CAcView::Find() {
    if (!ac_.CanFind()) return;
    RunFindForm(*this);
}

void CAcView::FindAgain() {
    if (!ac_.CanFind()) return;
    // Repeats the search stored in the list, starting from the current row. When nothing is found,
    // the selection stays as it was.
    const FindOutcome o = tables::FindAgain(ac_, CurrentRow());
    if (o.notFound) {
        if (Prompter* p = ac_.Db().GetPrompter())
            p->Message(std::string(kNoRowMessage) + cp1251::ToUtf8(ac_.findText), MsgIcon::Information);
        return;
    }
    SelectFound(o.row);
}

void CAcView::ExportToText() {
    if (ac_.KnownRowCount() <= 1) return;
    const QString proposed =
        QString::fromStdString(ProposedExportName(Title().toStdString()));
    QString file;
    bool utf8 = false;
    const QString cp = QStringLiteral("Тексты ( *.TXT)");
    const QString u8 = QStringLiteral("Тексты UTF-8 ( *.TXT)");
    // A chooser set by the program replaces the file dialog. It selects UTF-8 with a prefix:
    // "utf8:a.TXT" saves to a.TXT in UTF-8, and without the prefix the text is in CP1251. An empty
    // name cancels the export.
    if (exportFileChooser) {
        file = exportFileChooser(proposed);
        if (file.startsWith(QStringLiteral("utf8:"))) {
            utf8 = true;
            file = file.mid(5);
        }
    } else {
        QFileDialog dlg(frame_, QString(), QString::fromStdString(files::ProgramDir()) + proposed, cp + ";;" + u8);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("TXT"));
        dlg.setOption(QFileDialog::ReadOnly, false);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
        file = dlg.selectedFiles().front();
        // The filter the user picked decides the encoding, so the two filter texts must differ.
        utf8 = dlg.selectedNameFilter() == u8;
    }
    if (file.isEmpty()) return;
    const std::string bytes = ExportList(ac_, ExportFormat::Tsv, !utf8);
    int err = 0;
    // The whole text is built in memory first; a failed write is reported with the file's name.
    if (!CurrentExportWriter()(file.toStdString(), bytes, &err)) {
        if (Prompter* p = ac_.Db().GetPrompter())
            p->Message(CannotCreateMessage(file.toStdString()), MsgIcon::Warning, {}, true);
    }
}

void CAcView::keyPressEvent(QKeyEvent* e) {
    // The command keys are the frame's accelerators; what reaches the list here is its own.
    if (ac_.Db().CommandsHeld()) return;  // nothing moves while the base is held
    // Swallowed so that the table view does not use Space for its own selection handling.
    if (e->key() == Qt::Key_Space) return;  // activates on release
    CLatView::keyPressEvent(e);
}

void CAcView::keyReleaseEvent(QKeyEvent* e) {
    // Repeats from a held key are passed over, so one press activates the row once.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && !ac_.Db().CommandsHeld()) {
        Activate(CurrentRow());
        return;
    }
    CLatView::keyReleaseEvent(e);
}

// The base method is not called, so a double click starts no editing by Qt. Below the last row, or
// during a hold, it does nothing.
void CAcView::mouseDoubleClickEvent(QMouseEvent* e) {
    const QModelIndex i = indexAt(e->pos());
    if (i.isValid() && !ac_.Db().CommandsHeld()) Activate(i.row());
}

// ---- registry ----

void RegisterListWindow(const std::string& acName, ListWindowMaker make) { Makers()[acName] = std::move(make); }

CAcView* ListWindow(const ListAC& ac) {
    const auto it = Windows().find(&ac);
    return it == Windows().end() ? nullptr : it->second;
}

// Opens the window of a list or raises the one already open. A new window is built by the maker
// registered under the list's name, or is a plain CAcView when there is none.
CAcView* ShowAcList(QMdiArea* area, Database& db, const std::string& acName, bool chooseMode, int startRow,
                    int callerControl, EdForm* caller) {
    ListAC& ac = GetListAc(db, acName);
    if (CAcView* open = ListWindow(ac)) {
        // A second request finds the window: it is raised, and a pick for another editor
        // goes to that editor and its control.
        if (chooseMode) {
            ac.callerEditor = caller;
            ac.RetargetCaller(callerControl);
        }
        if (open->Frame()) {
            if (open->Frame()->isMinimized()) open->Frame()->showNormal();
            if (area) area->setActiveSubWindow(open->Frame());
        }
        open->setFocus();
        return open;
    }
    // Set before Show, which starts the pick, so the list knows its receiver from the beginning.
    if (chooseMode) ac.callerEditor = caller;
    const auto it = Makers().find(acName);
    CAcView* v = it != Makers().end() && it->second ? it->second(ac, nullptr) : new CAcView(ac);
    v->Show(area, chooseMode, startRow, callerControl, 0);
    return v;
}

// Shows the list for choosing and waits in a local event loop until its frame is destroyed, then
// reads the choice. That value is static in ListAC, so it can still be read after the window has
// gone.
std::int64_t ChooseModal(QMdiArea* area, Database& db, const std::string& acName, int startRow) {
    CAcView* v = ShowAcList(area, db, acName, true, startRow);
    if (!v || !v->Frame()) return ListAC::Chosen();
    // While the user picks, the machine is not suspended under the open pick.
    const SuspendBlocker& blocker = CurrentSuspendBlocker();
    // Held until this function returns, on either way out; without a blocker installed it is null
    // and has no effect.
    const std::unique_ptr<SuspendBlock> noSuspend = blocker ? blocker() : nullptr;
    QEventLoop loop;
    bool gone = false;
    // The loop is the context of the connection, which therefore ends with it, so the captured
    // locals are never used after they are gone.
    QObject::connect(v->Frame(), &QObject::destroyed, &loop, [&] {
        gone = true;
        loop.quit();
    });
    loop.exec();
    // The loop also ends when the program quits (every loop of the thread is told to): the
    // outer loops are ending as well, and nothing was chosen.
    if (!gone) return -1;
    return ListAC::Chosen();
}

}  // namespace tarvix::tables::ui
