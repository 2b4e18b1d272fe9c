#pragma once
// The list windows: CLatView (a report list with fixed 19-pixel rows, owner-drawn cells and
// the printing hooks), CAcView (a CLatView over a list's access cursor), their MDI frames
// CMDIChild (own menu and toolbar) and CLatFrame (with the status panes "тек", "выб", "зап").
//
// The model of a CAcView is the AC's listener: it only knows how many rows there are; every
// shown row is made available by AC::PrepareRow with the viewport's rows per page and drawn
// from the cache. Rows have a fixed height, there is no resize-to-contents and no proxy, so
// Qt asks only for the rows in the viewport. A count change found while painting is applied
// after the paint.
//
// Extending a list window (the users' list, the clients' list):
//   class CClientView : public CAcView {
//   public:
//       using CAcView::CAcView;
//   protected:
//       void OnRowActivated(int row) override;      // browse mode, a real row
//       void NewRecord() override; void EditRow(int row) override;
//   };
//   RegisterListWindow("Клиенты", [](tables::ListAC& ac, QWidget* p) { return new CClientView(ac, p); });
// The cell texts, the delete rule and the editor hooks belong to the list's AC class
// (tables/ListAC.h, RegisterListClass), so the export and the printout see the same texts.
//
// Threads: the user-interface thread only.
#include <QAbstractTableModel>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <algorithm>
#include <string>

#include "tables/ListAC.h"
#include "tables/PrintGeometry.h"
#include "tables/ui/Printing.h"

class QMenuBar;
class QToolBar;
class QAction;
class QPainter;
class QPrinter;

namespace tarvix::tables {
class EdForm;
}

namespace tarvix::tables::ui {

inline constexpr int kRowHeight = 19;
inline constexpr int kMaxColumns = 45;
// Commands.
inline constexpr int kCmdNew = 57010;
inline constexpr int kCmdEdit = 57012;
inline constexpr int kCmdDelete = 57014;
inline constexpr int kCmdFind = 57008;
inline constexpr int kCmdFindAgain = 57038;
inline constexpr int kCmdExport = 57033;
inline constexpr int kCmdPrint = 57016;
inline constexpr int kCmdPreview = 57018;
inline constexpr int kCmdOk = 1;
inline constexpr int kCmdCancel = 2;
// Status panes.
inline constexpr int kPaneStretch = 57029;
inline constexpr int kPaneCurrent = 57021;
inline constexpr int kPaneSelected = 57025;
inline constexpr int kPaneRows = 57027;
// The record editor's frame.
inline constexpr int kEditorFrame = 28011;

class CAcView;
class CLatView;

// ---- frames ----

// An MDI child frame with its own menu, accelerators and toolbar built from its resource
// number; while it is active they stand in for the main window's (ChildMenus.h; inside the
// child when it has no main window).
class CMDIChild : public QMdiSubWindow {
    Q_OBJECT
public:
    CMDIChild(int resource, QWidget* parent = nullptr);
    ~CMDIChild() override;
    int Resource() const { return resource_; }
    QMainWindow* Inner() const { return inner_; }
    QMenuBar* Menu() const;
    QToolBar* Tools() const { return tools_; }
    // Adds a command to the menu (and the toolbar when toolbar is set); its objectName is
    // its number. Without a key of its own it takes the keys of the frame's accelerator table.
    QAction* AddCommand(QMenu* menu, int id, const QString& text, const QKeySequence& key = {},
                        bool toolbar = false);
    QAction* Command(int id) const;
    void SetClient(QWidget* w);
    // While this child is active, window w (the one active when it was opened) is disabled;
    // it is enabled again when this child is gone.
    void DisableWhileOpen(QMdiSubWindow* w);

protected:
    void showEvent(QShowEvent* e) override;
    // The resource whose accelerator table gives the keys of commands added without one
    // (Accelerators.h); −1: none.
    int accelerators_ = -1;

private:
    void Activated();

    int resource_;
    QPointer<QMdiSubWindow> disables_;
    bool disabling_ = false;
    QMainWindow* inner_;
    QToolBar* tools_;
};

class CLatFrame final : public CMDIChild {
    Q_OBJECT
public:
    CLatFrame(int resource, QWidget* parent = nullptr);
    // which: 0 current (shown + 1), 1 selected, 2 rows; a negative value empties the pane.
    void SetStatusCounter(int which, int value);
    QLabel* Pane(int id) const;
    // The view's frame close: asks the view (system close) first.
    std::function<void()> onSystemClose;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* panes_[4];
};

// ---- the view ----

// A column title wider than its room reads from its start and ends in an ellipsis.
void FitColumnTitle(QStyleOptionHeader& o, int room);

class AcModel final : public QAbstractTableModel, public ACListener {
    Q_OBJECT
public:
    AcModel(ListAC& ac, CAcView* view);
    ~AcModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // ACListener
    int RowsPerPage() const override;
    int SelectedRow() const override;
    void CountChanged(int rows) override;
    void RowRemoved(int row) override;
    void RowInserted(int row, bool own) override;
    void RowMoved(int from, int to, bool own) override;
    void Repaint() override;

    // The cell as drawn (row made available first).
    Cell CellAt(int row, int column) const;
    void SyncCount();
    bool painting = false;
    // The lowest and highest row the model was asked for since the last clear (tests).
    struct AskedRows {
        int lowest = 0, highest = -1;
        bool Empty() const { return highest < lowest; }
        void Clear() { lowest = 0, highest = -1; }
        void Add(int row) {
            if (Empty()) lowest = highest = row;
            else lowest = std::min(lowest, row), highest = std::max(highest, row);
        }
    };
    mutable AskedRows asked;

private:
    ListAC& ac_;
    CAcView* view_;
    int rows_ = 0;
    bool syncPending_ = false;
};

class CellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CellDelegate(AcModel* model, QObject* parent = nullptr) : QStyledItemDelegate(parent), model_(model) {}
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override;
    bool helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& o, const QModelIndex& i) override;

private:
    AcModel* model_;
    mutable TextCache texts_;
};

// A report list with fixed rows and the printing hooks.
class CLatView : public QTableView {
    Q_OBJECT
public:
    explicit CLatView(QWidget* parent = nullptr);
    CLatFrame* Frame() const { return frame_; }
    // Rows that fit in the viewport.
    int RowsPerPage() const;
    int CurrentRow() const;
    std::vector<int> SelectedRows() const;
    void SelectOnly(int row);
    bool multiSelect = false;

    // Printing hooks: the page count and the drawing of one page (logical 0.1 mm, axis up,
    // through the painter's device). Base: one page, the "Не написано" page.
    virtual int PageCount() const { return 1; }
    virtual void PrintPage(PrintDevice& dev, int page);
    virtual bool EnablePrint() const { return false; }
    virtual bool EnablePreview() const { return false; }
    virtual QString Title() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    CLatFrame* frame_ = nullptr;

private:
    void PaintCells(AcModel& m, const CellDelegate& d, const QRect& area);
};

class CAcView : public CLatView {
    Q_OBJECT
public:
    CAcView(ListAC& ac, QWidget* parent = nullptr);
    ~CAcView() override;
    ListAC& Ac() const { return ac_; }
    AcModel* Model() const { return model_; }

    // Show list (see the list rules): creates the frame on area when there is none.
    void Show(QMdiArea* area, bool chooseMode, int startRow, int callerControl, int resource, bool noActivate = false);
    // Activate row r (−1 = cancel).
    void Activate(int row);
    void UpdateCounters();
    void UpdateCommands();

    // Commands (virtual for subclasses).
    virtual void NewRecord();
    virtual void EditRow(int row);
    virtual void DeleteSelected();
    virtual void Find();
    virtual void FindAgain();
    virtual void ExportToText();
    virtual void OnRowActivated(int row);
    // Opens a record editor of this list (row −1: new).
    virtual void OpenEditor(int row);

    // Selects the found row (focus, selection, scroll, counters).
    void SelectFound(int row);
    // Tests: the export dialog's answer (empty = cancel) instead of the save dialog.
    static std::function<QString(const QString& proposed)> exportFileChooser;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& s, const QItemSelection& d) override;

private:
    void BuildFrame(QMdiArea* area, int resource);
    void Closed();

    ListAC& ac_;
    AcModel* model_;
    QPointer<QMdiArea> area_;
    bool closing_ = false;
    bool acGone_ = false;
    int holdListener_ = 0;
};

// The window class of an AC name; a name without one gets a plain CAcView.
using ListWindowMaker = std::function<CAcView*(ListAC& ac, QWidget* parent)>;
void RegisterListWindow(const std::string& acName, ListWindowMaker make);

// The list window of an AC name on area: GetAc, then the window class, then show list.
// An already open list is raised instead (a choose request takes the new caller and
// control).
CAcView* ShowAcList(QMdiArea* area, Database& db, const std::string& acName, bool chooseMode = false,
                    int startRow = 0, int callerControl = 0, EdForm* caller = nullptr);
// The open window of a list, or null.
CAcView* ListWindow(const ListAC& ac);
// Choose mode used modally: shows the list and runs a local loop until its window is gone;
// returns the chosen record (−1 none, and −1 when the program quits meanwhile). While the loop
// runs the machine's suspension is refused (SuspendBlock.h).
std::int64_t ChooseModal(QMdiArea* area, Database& db, const std::string& acName, int startRow = 0);

}  // namespace tarvix::tables::ui
