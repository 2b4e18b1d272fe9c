/*
 * Shows the ECU's fault list, keeps it current and opens a nested dialog for one fault's freeze
 * frame. ShowFaults opens the port, waits for low speed and runs FaultWindow, whose Open makes the
 * first read and whose Tick repeats it, refilling the list only on a change. In the fault window
 * busy_ keeps ticks, clearing and the freeze dialog from overlapping on the link, and a QPointer
 * tells whether the window survived a call that may deliver events. A failed timed read ends the
 * window with kFaultWindowFailed, on which ShowFaults closes the port. The freeze dialog has its
 * own timer and compares raw replies before redrawing.
 */
#include "ecu/service/ui/FaultWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ecu/link/EcuLink.h"
#include "ecu/service/ui/WaitDialog.h"
#include "ecu/service/WaitCondition.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"

namespace tarvix::ecu::service::ui {

using shell::ui::IdName;

namespace {

constexpr int kFlagRole = Qt::UserRole + 1;  // header data: the FaultFlag of a column

// Draws a "+" cell as its column's symbol: red ellipse (current), blue rectangle inset
// 3 px (once, stored), three magenta ellipses (repeated).
class FaultCellDelegate final : public QStyledItemDelegate {
public:
    // The list is also the parent, so it owns the delegate and list_ stays valid as long as the
    // delegate lives.
    explicit FaultCellDelegate(QTreeWidget* list) : QStyledItemDelegate(list), list_(list) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The constructor sets this role only on flag columns. The code and name columns give an
        // invalid value and are painted normally, even if their text is "+".
        const QVariant flag = list_->headerItem()->data(index.column(), kFlagRole);
        if (!flag.isValid() || index.data().toString() != QStringLiteral("+")) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        p->save();
        // The base paint is skipped for symbols, so the selection background has to be drawn here.
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, option.palette.highlight());
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        const QRect r = option.rect;
        switch (flag.toInt()) {
        case kFlagCurrent:
            p->setBrush(Qt::red);
            p->drawEllipse(r);
            break;
        case kFlagRepeated: {
            p->setBrush(Qt::magenta);
            // Whole pixels: a column 32 px wide gives w = 10, ellipses at offsets 0, 10 and 20,
            // and 2 px left over at the right.
            const int w = r.width() / 3;
            for (int i = 0; i < 3; ++i) p->drawEllipse(QRect(r.left() + i * w, r.top(), w, r.height()));
            break;
        }
        default:
            p->setBrush(Qt::blue);
            p->drawRect(r.adjusted(3, 3, -3, -3));
            break;
        }
        p->restore();
    }

private:
    QTreeWidget* list_;
};

// Qt reports the main Enter and the keypad's as two different keys.
bool IsEnter(const QKeyEvent* k) { return k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter; }

// Hues are 40 degrees apart: offset 2 from kIconFirstStatus gives 80, and offset 9 wraps round to
// 0, the colour of offset 0. The number drawn on the icon tells such pairs apart.
QPixmap StatusIcon(int id) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    if (id == kIconNoStatus) {
        p.setPen(Qt::gray);
        p.drawRect(1, 1, 13, 13);
    } else {
        p.fillRect(1, 1, 14, 14, QColor::fromHsv(((id - kIconFirstStatus) * 40) % 360, 200, 220));
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::number(id - kIconFirstStatus));
    }
    return pm;
}

}  // namespace

// The layout is chosen once, from the link's type at construction, and fixes the columns: code
// first, then the flags, then the name. Fill builds its cells in the same order. The timer is only
// prepared here; Open starts it.
FaultWindow::FaultWindow(CEcuLink& link, QWidget* parent)
    : QDialog(parent), link_(link), reader_(link, true), layout_(FaultLayoutFor(link.Type())) {
    setObjectName(IdName(kDlgFaults));
    setWindowTitle(QStringLiteral("Ошибки"));
    setFont(shell::ui::DialogFont());
    resize(640, 360);
    auto* v = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(IdName(kFaultList));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemDelegate(new FaultCellDelegate(list_));
    QStringList titles{QStringLiteral("код")};
    for (const FaultColumn& c : layout_.flags) titles << QString::fromUtf8(c.title);
    titles << QStringLiteral("наименование");
    list_->setHeaderLabels(titles);
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, layout_.codeWidth);
    for (std::size_t i = 0; i < layout_.flags.size(); ++i) {
        const int col = static_cast<int>(i) + 1;
        list_->setColumnWidth(col, layout_.flags[i].width);
        // FaultCellDelegate reads this to pick the symbol; a column without it would show a plain
        // "+".
        list_->headerItem()->setData(col, kFlagRole, static_cast<int>(layout_.flags[i].flag));
    }
    // Column 0 is the code, so three flags take columns 1 to 3 and the name gets column 4.
    const int nameCol = static_cast<int>(layout_.flags.size()) + 1;
    // With the width of 640 set above and a 17 px scroll bar this gives 640 - 17 - 230 = 393; the
    // result never drops below 100.
    list_->setColumnWidth(nameCol, std::max(100, width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 230));
    v->addWidget(list_, 1);
    auto* hint = new QLabel(layout_.freezeFrames ? QStringLiteral("для доп. инфо. выбери ош. и нажми пробел")
                                                 : QString(), this);
    hint->setObjectName(IdName(kFaultHint));
    v->addWidget(hint);
    auto* row = new QHBoxLayout;
    clear_ = new QPushButton(QStringLiteral("Сброс ошибок (Enter)"), this);
    clear_->setObjectName(IdName(kFaultClear));
    clear_->setVisible(layout_.clearable);
    close_ = new QPushButton(QStringLiteral("Закрыть (Esc)"), this);
    close_->setObjectName(IdName(kFaultClose));
    row->addWidget(clear_);
    row->addStretch(1);
    row->addWidget(close_);
    v->addLayout(row);
    connect(clear_, &QPushButton::clicked, this, &FaultWindow::Clear);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    if (layout_.freezeFrames)
        connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenFreezeFrame(); });
    // A held or auto-repeated Enter from the command panel must not clear the faults.
    clear_->installEventFilter(this);
    // The list is watched for the space bar as well as for a repeated Enter.
    list_->installEventFilter(this);
    installEventFilter(this);

    timer_ = new QTimer(this);
    timer_->setObjectName(IdName(kFaultTimerId));
    timer_->setInterval(kFaultTimerMs);
    connect(timer_, &QTimer::timeout, this, &FaultWindow::Tick);
}

FaultWindow::~FaultWindow() = default;

bool FaultWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Only repeats are swallowed; a fresh press passes on and works the focused or default
        // button.
        if (IsEnter(k) && k->isAutoRepeat()) return true;
        if (watched == list_ && event->type() == QEvent::KeyPress && k->key() == Qt::Key_Space &&
            layout_.freezeFrames) {
            OpenFreezeFrame();
            // Consumed, so the tree does not also act on the space bar.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// To be called before exec(). On false the list is empty and the timer is not running, so the
// caller drops the window instead of showing it.
bool FaultWindow::Open() {
    if (reader_.Refresh() == FaultReader::Pass::Failed) return false;
    // Filled whatever the pass reported short of a failure, because the list is still empty.
    Fill();
    (layout_.clearable ? clear_ : close_)->setFocus();
    (layout_.clearable ? clear_ : close_)->setDefault(true);
    timer_->start();
    return true;
}

// Rebuilding drops the current row, so calling this without a change in the faults would take away
// the operator's selection at each tick.
void FaultWindow::Fill() {
    list_->clear();
    for (const FaultRow& r : reader_.Rows()) {
        QStringList cells{QString::fromStdString(r.code)};
        for (const FaultColumn& c : layout_.flags) cells << (r.flags[c.flag] ? QStringLiteral("+") : QString());
        cells << QString::fromStdString(r.name);
        auto* item = new QTreeWidgetItem(cells);
        // OpenFreezeFrame reads the numeric code back from here instead of parsing the displayed
        // text.
        item->setData(0, Qt::UserRole, r.troubleCode);
        list_->addTopLevelItem(item);
    }
}

void FaultWindow::Tick() {
    if (busy_) return;
    // With countingTicks = 5 the first five ticks only count and the sixth reads; with 0 the first
    // tick already reads.
    if (ticks_ < layout_.countingTicks) {  // type 2 keeps the opening's list a while
        ++ticks_;
        return;
    }
    ++ticks_;
    busy_ = true;
    // The window may be destroyed during the read, so self is tested before busy_ or the timer is
    // touched.
    QPointer<FaultWindow> self(this);
    const auto pass = reader_.Refresh();
    if (!self) return;
    busy_ = false;
    if (pass == FaultReader::Pass::Failed) {
        // Stopped before done(), so no further tick starts a read on the failed link.
        timer_->stop();
        done(kFaultWindowFailed);
        return;
    }
    if (pass == FaultReader::Pass::Changed) Fill();
}

// Does not change the list itself: the next tick that reads picks up the result. A press while
// another exchange is running is dropped.
void FaultWindow::Clear() {
    if (busy_ || !layout_.clearable) return;
    busy_ = true;
    QPointer<FaultWindow> self(this);
    const ClearResult r = ClearFaults(link_);
    if (!self) return;
    busy_ = false;
    // Ends the counting phase: with countingTicks = 5 and ticks_ at 1, ticks_ jumps to 5 and the
    // next tick reads instead of keeping the old list.
    if (r == ClearResult::Cleared && layout_.countingTicks) ticks_ = layout_.countingTicks;
}

void FaultWindow::OpenFreezeFrame() {
    if (!layout_.freezeFrames || busy_) return;
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    const int code = item->data(0, Qt::UserRole).toInt();
    // A row without a numeric trouble code has nothing to ask for.
    if (code == 0) return;
    // In a modal run this stays set until the dialog has closed, so the fault window's ticks leave
    // the link to the dialog's own reads.
    busy_ = true;
    QPointer<FaultWindow> self(this);
    auto* dlg = new FreezeDialog(link_, code, this);
    // In a modal run the dialog deletes itself when exec() ends, so dlg must not be used after
    // that; if Open fails it is deleted by hand. Otherwise it lives on as a child of this window,
    // and busy_ is released at once.
    dlg->setAttribute(Qt::WA_DeleteOnClose, runFreezeModal);
    lastFreeze = dlg;
    if (dlg->Open() && runFreezeModal) dlg->exec();
    else if (runFreezeModal) delete dlg;
    if (!self) return;
    busy_ = false;
}

// ---------------------------------------------------------------- freeze frame

FreezeDialog::FreezeDialog(CEcuLink& link, std::int32_t code, QWidget* parent)
    : QDialog(parent), link_(link), code_(code) {
    setObjectName(IdName(kDlgFreeze));
    setWindowTitle(QString::fromStdString(FreezeCaption(code)));
    setFont(shell::ui::DialogFont());
    resize(560, 320);
    auto* v = new QVBoxLayout(this);
    // The labels are found again by object name, so the ids passed here must match, in the same
    // order, the two arrays in Show.
    auto iconRow = [this](const QString& label, std::initializer_list<int> ids) {
        auto* h = new QHBoxLayout;
        h->addWidget(new QLabel(label, this));
        for (int id : ids) {
            auto* l = new QLabel(this);
            l->setObjectName(IdName(id));
            l->setFixedSize(16, 16);
            h->addWidget(l);
        }
        h->addStretch(1);
        return h;
    };
    v->addLayout(iconRow(QStringLiteral("FTT - статус текущей ошибки"),
                         {4093, 4094, 4095, 4096, 4097, 4103, 4104, 4105}));
    v->addLayout(iconRow(QStringLiteral("FTD - статус сохраненной ошибки"),
                         {4098, 4099, 4100, 4101, 4102, 4106, 4107, 4108}));
    auto* fields = new QHBoxLayout;
    // Show fills these fields by the same ids and does not test for a missing one, so an id
    // changed here has to be changed there.
    const std::pair<int, const char*> named[] = {{4109, "FLC"}, {4110, "HLC"}, {4111, "DLC"},
                                                 {4112, "HZ"},  {4114, "TSF"}};
    for (auto [id, label] : named) {
        fields->addWidget(new QLabel(QString::fromLatin1(label), this));
        auto* e = new QLineEdit(this);
        e->setObjectName(IdName(id));
        e->setReadOnly(true);
        e->setMaximumWidth(70);
        fields->addWidget(e);
    }
    v->addLayout(fields);
    list_ = new QTreeWidget(this);
    list_->setObjectName(IdName(kFaultList));
    list_->setRootIsDecorated(false);
    v->addWidget(list_, 1);
    timer_ = new QTimer(this);
    timer_->setObjectName(IdName(kFreezeTimerId));
    timer_->setInterval(kFaultTimerMs);
    connect(timer_, &QTimer::timeout, this, &FreezeDialog::Tick);
}

// The column titles depend on the code, so they are set here and not in the constructor. They are
// looked up before the read, so a code without a freeze frame costs no request.
bool FreezeDialog::Open() {
    std::array<std::string, 4> titles;
    if (!FreezeColumns(code_, titles)) return false;  // a code without a freeze frame
    QStringList t;
    for (const auto& s : titles) t << QString::fromStdString(s);
    list_->setHeaderLabels(t);
    const int w = width() - 24;
    // One seventh for the first column and two for each of the other three: at 560 px w is 536,
    // giving 76 + 3 * 153 = 535.
    list_->setColumnWidth(0, w / 7);
    for (int i = 1; i < 4; ++i) list_->setColumnWidth(i, 2 * w / 7);
    if (!ReadFreezeFrame(link_, code_, last_)) return false;
    haveLast_ = true;
    Show(DecodeFreezeFrame(code_, last_.data()));
    timer_->start();
    return true;
}

void FreezeDialog::Tick() {
    if (busy_) return;
    busy_ = true;
    QPointer<FreezeDialog> self(this);
    // Read into a local, so a failed read leaves the last good reply in last_ untouched.
    std::array<std::uint8_t, kFreezeReplySize> now{};
    const int ok = ReadFreezeFrame(link_, code_, now);
    if (!self) return;
    busy_ = false;
    // A failed read closes only this dialog; the fault window goes on and meets the link's state
    // at its own next read.
    if (!ok) {
        timer_->stop();
        reject();
        return;
    }
    // The raw bytes are compared, so an unchanged reply is neither decoded nor drawn and the list
    // keeps its selection and scroll position.
    if (haveLast_ && now == last_) return;
    last_ = now;
    haveLast_ = true;
    Show(DecodeFreezeFrame(code_, last_.data()));
}

void FreezeDialog::Show(const FreezeFrame& f) {
    const int current[8] = {4093, 4094, 4095, 4096, 4097, 4103, 4104, 4105};
    const int stored[8] = {4098, 4099, 4100, 4101, 4102, 4106, 4107, 4108};
    // Index i pairs the i-th label of a row with the i-th icon of the frame, current and stored
    // alike.
    for (int i = 0; i < 8; ++i) {
        auto* a = findChild<QLabel*>(IdName(current[i]));
        auto* b = findChild<QLabel*>(IdName(stored[i]));
        a->setPixmap(StatusIcon(f.currentIcons[static_cast<std::size_t>(i)]));
        // The id is kept beside the picture because a pixmap cannot be turned back into it;
        // IconShown reads this property.
        a->setProperty("icon", f.currentIcons[static_cast<std::size_t>(i)]);
        b->setPixmap(StatusIcon(f.storedIcons[static_cast<std::size_t>(i)]));
        b->setProperty("icon", f.storedIcons[static_cast<std::size_t>(i)]);
    }
    auto set = [this](int id, const std::string& s) {
        findChild<QLineEdit*>(IdName(id))->setText(QString::fromStdString(s));
    };
    set(4109, f.flc);
    set(4110, f.hlc);
    set(4111, f.dlc);
    set(4112, f.hz);
    set(4114, f.tsf);
    list_->clear();
    for (const FreezeRecord& r : f.records) {
        list_->addTopLevelItem(new QTreeWidgetItem(
            {QString::fromStdString(r.time), QString::fromStdString(r.values[0]),
             QString::fromStdString(r.values[1]), QString::fromStdString(r.values[2])}));
    }
}

// An id that belongs to no line edit of this dialog gives an empty string.
QString FreezeDialog::Field(int id) const {
    auto* e = findChild<QLineEdit*>(IdName(id));
    return e ? e->text() : QString();
}

// Returns 0 for an unknown control and also for a label that Show has not filled yet.
int FreezeDialog::IconShown(int control) const {
    auto* l = findChild<QLabel*>(IdName(control));
    return l ? l->property("icon").toInt() : 0;
}

// ---------------------------------------------------------------- the operation

void ShowFaults(station::Station& station, QWidget* parent) {
    // The port comes first because the wait for low speed reads through it. If the wait ends with
    // 0, the port is left as it is and no fault window appears.
    CEcuLink& link = station.Link();
    if (!link.IsOpen() && link.OpenPort(station.GetSettings().port, false) != 1) return;
    DialogWaitUi wait(parent);
    if (!WaitForLowSpeed(link, wait)) return;
    FaultWindow w(link, parent);
    if (!w.Open()) {
        // Closed after a failed first read, so the next operation that tests IsOpen opens the port
        // afresh.
        link.ClosePort();
        return;
    }
    // Leaving with Esc or the close button keeps the port open; only a read that failed while the
    // window was up closes it.
    if (w.exec() == kFaultWindowFailed) link.ClosePort();
}

// The handler keeps the station by reference, so the station must outlive the registration in the
// workstation.
void RegisterFaultWindow(shell::ui::Workstation& ws, station::Station& station) {
    ws.RegisterOperation(shell::Operation::FaultCodes,
                         [&station](QWidget* owner) { ShowFaults(station, owner); });
}

}  // namespace tarvix::ecu::service::ui
