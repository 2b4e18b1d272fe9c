/*
 * Builds the modal ECU service windows from Qt widgets and ties them to the panel operations. An
 * operation that opens a window first lets the service layer gather what is to be shown, handing
 * it a low-speed wait to use, and builds the window only when that succeeds. The table window
 * stays live: a timer ticks its model and the grid is redrawn when the model's write count has
 * moved. The passport and equipment windows show data fetched once, before they open. Nested event
 * loops run in here, so other handlers can run while a call is still waiting.
 */
#include "ecu/service/ui/ServiceWindows.h"

#include <QApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "ecu/link/EcuLink.h"
#include "ecu/service/ui/WaitDialog.h"
#include "platform/Prompter.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"

namespace tarvix::ecu::service::ui {

using shell::ui::IdName;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Only the table window uses this font; its size is worked out from it in dialog units. The
// passport and equipment windows take DialogFont instead.
QFont TemplateFont() {
    QFont f("MS Sans Serif");
    f.setPointSize(8);
    return f;
}

// Qt gives Return and the keypad's Enter different key codes, so both are tested. The type check
// comes first because the cast is valid only for a key event.
bool IsEnter(const QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    const int key = static_cast<const QKeyEvent*>(e)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Each call of the returned function builds a fresh wait dialog over owner. It holds link by
// reference and owner as a bare pointer, so it must not outlive either of them.
LowSpeedWait LowSpeedOver(CEcuLink& link, QWidget* owner) {
    return [&link, owner] {
        DialogWaitUi ui(owner);
        return WaitForLowSpeed(link, ui);
    };
}

// Swallows mouse and keyboard input while installed.
class InputBlocker final : public QObject {
public:
    // BlockInputFor installs this on the application object, so it sees an event before the widget
    // it is meant for. Close is swallowed too, or a window could be shut during the wait; paint
    // and timer events take the default branch and pass.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride:
            case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: case QEvent::Wheel: case QEvent::Close:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

// ------------------------------------------------------------------------ table window

TableWindow::TableWindow(CEcuLink& link, Prompter* prompter, TableLayout shape, QWidget* parent)
    : QDialog(parent), prompter_(prompter), model_(std::make_unique<TableModel>(link, std::move(shape))) {
    // The layout is read back from the model because the shape parameter was already moved into it
    // by the initialiser list.
    const TableLayout& s = model_->Shape();
    setObjectName(IdName(s.templateId));
    setWindowTitle(Q(s.caption));
    setFont(TemplateFont());
    setModal(true);
    // The font has to be set before this line: the dialog units are derived from it, and so is the
    // window size.
    const shell::ui::DialogUnits du(font());
    resize(du.Size(511, 189));

    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(IdName(kTableList));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->header()->setSectionsMovable(false);
    list_->header()->setStretchLastSection(false);
    layout->addWidget(list_, 1);
    note_ = new QLabel(this);
    note_->setObjectName(IdName(kTableNote));
    layout->addWidget(note_);
    auto* buttons = new QHBoxLayout;
    reset_ = new QPushButton(QStringLiteral("Сброс (Enter)"), this);
    reset_->setObjectName(IdName(kTableReset));
    reset_->setDefault(true);
    connect(reset_, &QPushButton::clicked, this, &TableWindow::ClearLearned);
    auto* close = new QPushButton(QStringLiteral("Закрыть (Esc)"), this);
    close->setObjectName(IdName(kTableClose));
    // With autoDefault on, Qt would move the default mark to this button whenever it gets the
    // focus.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch(1);
    buttons->addWidget(reset_);
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Enter reaches the buttons through here: a held or auto-repeated Enter from the
    // command panel must not press "Сброс (Enter)", which wipes the learned tables.
    installEventFilter(this);
    // The search is recursive, so it also reaches inner widgets such as the list's header and
    // viewport. A widget created after this line would not be filtered, and Enter on it would
    // bypass the rule above.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

    // Only set up here. Initialise starts it after the first refresh has succeeded, so no tick
    // comes before the rows exist.
    timer_ = new QTimer(this);
    timer_->setObjectName(IdName(kTableTimerId));
    timer_->setInterval(kTableRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TableWindow::Tick);
}

// The timer is a child object and is deleted by the base class, after model_ is gone; stopping it
// first rules out a tick in between.
TableWindow::~TableWindow() { timer_->stop(); }

// Runs once per window, because rows are appended without clearing the list. Exec calls it, so a
// caller uses either Exec or this.
bool TableWindow::Initialise() {
    const TableLayout& s = model_->Shape();
    QStringList headings;
    for (const std::string& c : s.columns) headings << Q(c);
    list_->setHeaderLabels(headings);
    if (s.IsAdc()) {
        list_->header()->resizeSection(0, kAdcNameWidth);
        list_->header()->resizeSection(1, kAdcValueWidth);
        list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        // The header does not let a section go below its minimum size, and the style's default
        // minimum could override the computed narrow columns.
        list_->header()->setMinimumSectionSize(1);
        list_->header()->resizeSection(0, kFirstColumnWidth);
        for (int c = 0; c < s.Columns(); ++c) list_->headerItem()->setTextAlignment(c, Qt::AlignCenter);
        SizeValueColumns();
    }
    {
        // The inner block keeps the wait cursor to the row building and the first refresh; it also
        // ends on the early return.
        WaitCursor busy(prompter_);
        for (int r = 0; r < s.Rows(); ++r) {
            auto* item = new QTreeWidgetItem(list_);
            for (int c = 0; c < s.Columns(); ++c) {
                const bool right = s.IsAdc() && c == 1;
                const bool centred = !s.IsAdc();
                item->setTextAlignment(c, right ? Qt::AlignRight | Qt::AlignVCenter
                                                : centred ? Qt::AlignCenter
                                                          : Qt::AlignLeft | Qt::AlignVCenter);
            }
        }
        // The empty rows must exist by now, since ShowCells looks them up by index. On failure the
        // timer is left stopped.
        if (!model_->RefreshTable()) return false;
        ShowCells();
    }
    // With the button hidden, Enter does nothing in an ADC window: eventFilter clicks it only
    // while it is visible and enabled.
    if (s.IsAdc()) {
        reset_->setEnabled(false);
        reset_->hide();
    } else {
        reset_->setFocus();
        note_->setText(Q(s.note));
    }
    timer_->start();
    return true;
}

void TableWindow::SizeValueColumns() {
    if (model_->Shape().IsAdc()) return;
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Before the window is laid out the list's width is the dialog's less its margins.
    const int listWidth = isVisible() ? list_->width()
                                      : width() - layout()->contentsMargins().left() -
                                            layout()->contentsMargins().right();
    const int client = listWidth - 2 * list_->frameWidth();
    // Starts at 1: column 0 keeps kFirstColumnWidth. With a list 500 wide and a frame of 1, client
    // is 498, and each value column gets the same width from it.
    for (int c = 1; c < model_->Shape().Columns(); ++c)
        list_->header()->resizeSection(c, FuelValueColumnWidth(client, scroll));
}

// The widths set in Initialise rest on an estimate. The window already counts as visible here, so
// the second pass uses the list's real width.
void TableWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SizeValueColumns();
}

int TableWindow::Exec() {
    if (!Initialise()) return QDialog::Rejected;
    return exec();
}

// Redraws the whole grid, but only when the model's write count differs from the one last shown.
// With 4 shown, a tick that leaves it at 4 returns at once and one that makes it 5 rewrites every
// cell. The start value of -1 lets the first call draw even at a count of 0.
void TableWindow::ShowCells() {
    if (model_->Writes() == shownWrites_) return;
    shownWrites_ = model_->Writes();
    ++redraws_;
    const TableLayout& s = model_->Shape();
    for (int r = 0; r < s.Rows(); ++r) {
        QTreeWidgetItem* item = list_->topLevelItem(r);
        if (!item) continue;
        for (int c = 0; c < s.Columns(); ++c) item->setText(c, Q(model_->Cell(r, c)));
    }
}

// The model's tick may process events, and the window can be destroyed meanwhile. Once self is
// null no member may be touched, so the check comes before anything else.
void TableWindow::Tick() {
    QPointer<TableWindow> self(this);
    const int ok = model_->Tick();
    if (!self) return;
    if (!ok) {
        // Stopped before closing, so that a failed read is not followed by another tick.
        timer_->stop();
        reject();
        return;
    }
    ShowCells();
}

// Does not redraw. The cells change on a later tick, once the write count has moved.
void TableWindow::ClearLearned() {
    if (!model_->Shape().resetButton) return;
    model_->ClearLearned(prompter_);
}

// Enter acts on release, and only if its fresh press was seen here. If it is held on the command
// panel while this window opens, the presses arriving here are auto-repeats, the flag stays false
// and the final release clicks nothing. The exchange clears the flag before visibility is tested,
// so one press never serves two releases.
bool TableWindow::eventFilter(QObject* watched, QEvent* event) {
    if (IsEnter(event)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress) {
            if (!key->isAutoRepeat()) enterPressedHere_ = true;
            return true;
        }
        // The release of a press this window saw presses the default button; the release
        // of one that began on the command panel does nothing.
        if (!key->isAutoRepeat() && std::exchange(enterPressedHere_, false) && reset_->isVisible() &&
            reset_->isEnabled())
            reset_->click();
        // Enter stops here in either case, so Qt's own handling never sees it: even with the focus
        // on the close button, Enter goes to reset_.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ------------------------------------------------------------------------ passports

PassportWindow::PassportWindow(const PassportLayout& layout, const PassportTexts& texts, QWidget* parent)
    : QDialog(parent) {
    setObjectName(IdName(layout.templateId));
    setWindowTitle(QString::fromUtf8(layout.caption));
    setFont(shell::ui::DialogFont());
    setModal(true);
    auto* top = new QVBoxLayout(this);
    std::map<std::string, QFormLayout*> groups;
    std::vector<std::string> order;
    QFormLayout* loose = nullptr;
    // A group box is created where its name first occurs and later fields of that name join it;
    // ungrouped fields collect in one form placed below the boxes. Fields of groups A, none, B, A
    // give box A with two rows, box B, then the loose row.
    for (const PassportField& f : layout.fields) {
        QFormLayout* form = nullptr;
        if (f.group[0] == 0) {
            if (!loose) loose = new QFormLayout;
            form = loose;
        } else if (auto it = groups.find(f.group); it != groups.end()) {
            form = it->second;
        } else {
            auto* box = new QGroupBox(QString::fromUtf8(f.group), this);
            form = new QFormLayout(box);
            groups[f.group] = form;
            top->addWidget(box);
        }
        auto* edit = new QLineEdit(Q(texts[f.id]), this);
        edit->setObjectName(IdName(f.id));
        edit->setReadOnly(true);
        edit->setMinimumWidth(260);
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    if (loose) top->addLayout(loose);
    // The fields the template does not use exist hidden, as in the template.
    for (int id = kFirstPassportField; id < kFirstPassportField + kPassportFieldCount; ++id) {
        // The search is recursive, so a field that already sits inside a group box is found and
        // not created twice.
        if (findChild<QLineEdit*>(IdName(id))) continue;
        auto* edit = new QLineEdit(this);
        edit->setObjectName(IdName(id));
        edit->setReadOnly(true);
        edit->hide();
    }
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(IdName(kCloseButton));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    row->addStretch(1);
    top->addLayout(row);
}

// ------------------------------------------------------------------------ equipment

EquipmentWindow::EquipmentWindow(const std::vector<EquipmentRow>& rows, QWidget* parent) : QDialog(parent) {
    setObjectName(IdName(kEquipmentTemplate));
    setWindowTitle(QStringLiteral("Комплектация"));
    setFont(shell::ui::DialogFont());
    setModal(true);
    resize(520, 320);
    auto* top = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(IdName(kEquipmentList));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("Код"), QStringLiteral("Наименование")});
    list_->header()->setStretchLastSection(false);
    // The list owns the items, which keep the order of rows.
    for (const EquipmentRow& r : rows) new QTreeWidgetItem(list_, {Q(r.code), Q(r.name)});
    top->addWidget(list_, 1);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(IdName(kCloseButton));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    row->addStretch(1);
    top->addLayout(row);
}

// The viewport's width is settled only now. The name column takes what the code column and a
// possible scroll bar leave: a viewport of 500 with a bar of 17 gives 500 - 100 - 17 = 383, and a
// very narrow one gives 0.
void EquipmentWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    list_->header()->resizeSection(0, 100);
    list_->header()->resizeSection(1, std::max(0, list_->viewport()->width() - 100 - scroll));
    list_->setFocus();
}

// ------------------------------------------------------------------------ operations

void BlockInputFor(std::uint32_t ms) {
    // The filter goes in before the loop starts and comes out after it ends, while blocker still
    // exists. Timers go on firing inside the loop, so other windows' ticks can run during the
    // wait.
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&blocker);
}

// Shape is filled by the preparation and is used only if that returned true; otherwise no window
// appears.
void OpenTableWindow(CEcuLink& link, Prompter& prompter, QWidget* owner, int tableNumber) {
    TableLayout shape;
    if (!PrepareTableWindow(link, &prompter, tableNumber, LowSpeedOver(link, owner), shape)) return;
    TableWindow w(link, &prompter, std::move(shape), owner);
    w.Exec();
}

// The layout pointer starts null and is dereferenced only after ShowPassports has returned true.
void ShowPassportsWindow(CEcuLink& link, Prompter& prompter, QWidget* owner) {
    const PassportLayout* layout = nullptr;
    PassportTexts texts;
    if (!ShowPassports(link, &prompter, LowSpeedOver(link, owner), layout, texts)) return;
    PassportWindow w(*layout, texts, owner);
    w.exec();
}

void ShowEquipmentWindow(CEcuLink& link, Prompter& prompter, QWidget* owner) {
    std::vector<EquipmentRow> rows;
    if (!ShowEquipment(link, &prompter, LowSpeedOver(link, owner), rows)) return;
    EquipmentWindow w(rows, owner);
    w.exec();
}

// The registered functions hold link and prompter by reference, so both must outlive the
// registrations in ws.
void RegisterServiceWindows(shell::ui::Workstation& ws, CEcuLink& link, Prompter& prompter) {
    using shell::Operation;
    const Operation tables[] = {Operation::TableWindow1, Operation::TableWindow2,
                                Operation::TableWindow3, Operation::TableWindow4};
    // n is captured by value, giving each operation its own table number: tables[0] opens table 1
    // and tables[3] opens table 4.
    for (int n = 1; n <= 4; ++n)
        ws.RegisterOperation(tables[n - 1], [&link, &prompter, n](QWidget* owner) {
            OpenTableWindow(link, prompter, owner, n);
        });
    ws.RegisterOperation(Operation::EcuReset,
                         [&link, &prompter](QWidget*) { EcuReset(link, prompter, false); });
    ws.RegisterOperation(Operation::EcuResetInit,
                         [&link, &prompter](QWidget*) { EcuReset(link, prompter, true); });
    // BlockInputFor is passed in as the way to wait, so the window keeps painting during the test
    // while input is dropped.
    ws.RegisterOperation(Operation::EcuSelfTest, [&link, &prompter](QWidget*) {
        EcuSelfTest(link, prompter, &BlockInputFor);
    });
    ws.RegisterOperation(Operation::Passports, [&link, &prompter](QWidget* owner) {
        ShowPassportsWindow(link, prompter, owner);
    });
    ws.RegisterOperation(Operation::Equipment, [&link, &prompter](QWidget* owner) {
        ShowEquipmentWindow(link, prompter, owner);
    });
}

}  // namespace tarvix::ecu::service::ui
