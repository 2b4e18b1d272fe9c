/*
 * Draws a clickable month, wraps it in a popup dialog and ties that dialog to a date line edit.
 * CDateEdit opens a CCalendarDlg on itself; the dialog parses the edit's text into a starting
 * date, and from then on the grid widget holds the current date while clicks, arrow keys and step
 * buttons replace it. Changes pass through SetDate, which keeps them within kFirstDate..kLastDate.
 * The edit is written only by Enter or cleared by Reset, so dismissing the dialog any other way
 * leaves its text alone.
 */
#include "fields/ui/Calendar.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "fields/FieldType.h"
#include "platform/Cp1251.h"

namespace tarvix::fields::ui {

namespace {
const FieldType kDate('D', 4);

Date Clamp(const Date& d) {
    // Packed dates hold the year highest and the day lowest, so integer order is calendar order.
    if (PackDate(d) < PackDate(kFirstDate)) return kFirstDate;
    if (PackDate(d) > PackDate(kLastDate)) return kLastDate;
    return d;
}

QString Id(int id) { return QString::number(id); }
}  // namespace

// Hands out a reference to one shared value: assigning to it changes the starting date of grids
// and dialogs created later. Until then it is 1 January 2003.
Date& CalendarToday() {
    static Date today{1, 1, 2003};
    return today;
}

// ---- grid ----

MonthGridWidget::MonthGridWidget(QWidget* parent) : QWidget(parent), grid_(CalendarToday()) {
    setObjectName(Id(kGrid));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(7 * 24, 6 * 18);
}

void MonthGridWidget::SetDate(const Date& d) {
    grid_ = MonthGrid(Clamp(d));
    update();
}

QRect MonthGridWidget::CellRect(int cell) const {
    // Columns are one pixel narrower than a seventh of the width: at 168 pixels w is 23, the seven
    // columns cover 161, and a click in the strip left over matches no cell.
    const int w = width() / 7 - 1, h = height() / 6;
    const int r = cell / 7, c = cell % 7;
    return QRect(c * w, r * h, w, h);
}

QColor MonthGridWidget::CellColour(int cell) const {
    // The order of the tests decides: selection overrides everything, and a Sunday of a
    // neighbouring month is drawn disabled, not red.
    if (cell == grid_.SelectedCell()) return palette().color(QPalette::HighlightedText);
    if (!grid_.InShownMonth(cell)) return palette().color(QPalette::Disabled, QPalette::Text);
    if (MonthGrid::IsWeekendColumn(cell)) return QColor(255, 0, 0);
    return palette().color(QPalette::Text);
}

void MonthGridWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    for (int i = 0; i < MonthGrid::kCells; ++i) {
        const QRect r = CellRect(i);
        if (i == grid_.SelectedCell()) {
            p.fillRect(r, palette().color(QPalette::Highlight));
            if (hasFocus()) {
                QStyleOptionFocusRect o;
                o.initFrom(this);
                o.rect = r;
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
            }
        }
        p.setPen(CellColour(i));
        p.drawText(r, Qt::AlignCenter, QString::number(grid_.DayInCell(i)));
    }
}

void MonthGridWidget::Choose(const Date& d) {
    // The date must be in place before the signal, which carries no date; the dialog's slot reads
    // Selected().
    SetDate(d);
    Q_EMIT dateChanged();
}

void MonthGridWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    for (int i = 0; i < MonthGrid::kCells; ++i)
        if (CellRect(i).contains(e->position().toPoint())) {
            Choose(grid_.DateAtCell(i));
            return;
        }
}

void MonthGridWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    // The cell is chosen before entered is emitted, because the dialog's Enter writes whatever
    // date the grid holds at that moment.
    mouseReleaseEvent(e);
    Q_EMIT entered();
}

void MonthGridWidget::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        // Arrows act on release, so their press is consumed here instead of being passed up to the
        // parent by the base handler.
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: return;
        default: QWidget::keyPressEvent(e);
    }
}

void MonthGridWidget::keyReleaseEvent(QKeyEvent* e) {
    int delta = 0;
    switch (e->key()) {
        case Qt::Key_Left: delta = -1; break;
        case Qt::Key_Right: delta = 1; break;
        case Qt::Key_Up: delta = -7; break;
        case Qt::Key_Down: delta = 7; break;
        default: QWidget::keyReleaseEvent(e); return;
    }
    Choose(grid_.DateAfterMove(delta));
}

// ---- dialog ----

QPoint CalendarPosition(const QRect& control, const QSize& dialog, const QRect& screen) {
    QPoint at = control.bottomLeft() + QPoint(0, 1);
    if (screen.isEmpty()) return at;
    // QRect::right() is left + width − 1, hence the + 1. On a screen 1920 wide starting at 0, a
    // 200-wide dialog at x 1800 would end at 2000, so it moves to 1720.
    if (at.x() + dialog.width() > screen.right() + 1) at.setX(screen.right() + 1 - dialog.width());
    if (at.y() + dialog.height() > screen.bottom() + 1) at.setY(control.top() - dialog.height());
    // The left and top limits come last so that a dialog larger than the screen still shows its
    // top left corner.
    if (at.x() < screen.left()) at.setX(screen.left());
    if (at.y() < screen.top()) at.setY(screen.top());
    return at;
}

CCalendarDlg::CCalendarDlg(QLineEdit* edit, QWidget* parent) : QDialog(parent), edit_(edit) {
    setObjectName(Id(kCalendarForm));
    QFont f = font();
    f.setPointSize(7);
    setFont(f);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto button = [this, top](int id, const char* text, Date (*op)(const Date&)) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setObjectName(Id(id));
        // Without this a focused step button would take the Return key away from the default
        // button, which enters the date.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, op] { Step(op); });
        top->addWidget(b);
    };
    button(kPrevYear, "<<", &PrevYear);
    button(kPrevMonth, "<", &PrevMonth);
    button(kNextMonth, ">", &NextMonth);
    button(kNextYear, ">>", &NextYear);
    v->addLayout(top);
    auto* days = new QHBoxLayout;
    for (const char* d : {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"}) {
        auto* l = new QLabel(QString::fromUtf8(d));
        l->setAlignment(Qt::AlignCenter);
        days->addWidget(l);
    }
    v->addLayout(days);
    grid_ = new MonthGridWidget;
    grid_->setMinimumSize(7 * 26, 6 * 18);
    v->addWidget(grid_);
    auto* bottom = new QHBoxLayout;
    auto* enter = new QPushButton(QStringLiteral("Ввести"));
    enter->setObjectName(Id(kEnter));
    enter->setDefault(true);
    auto* reset = new QPushButton(QStringLiteral("Сброс"));
    reset->setObjectName(Id(kReset));
    reset->setAutoDefault(false);
    bottom->addWidget(enter);
    bottom->addWidget(reset);
    v->addLayout(bottom);
    connect(enter, &QPushButton::clicked, this, &CCalendarDlg::Enter);
    connect(reset, &QPushButton::clicked, this, &CCalendarDlg::Reset);
    // ShowDate sets the same date on the grid again; this cannot loop, because SetDate emits
    // nothing.
    connect(grid_, &MonthGridWidget::dateChanged, this, [this] { ShowDate(grid_->Selected()); });
    connect(grid_, &MonthGridWidget::entered, this, &CCalendarDlg::Enter);
    std::uint32_t value = 0;
    const std::string text = edit ? cp1251::FromUtf8(edit->text().toStdString()) : std::string();
    // A refused text leaves value at 0 and an empty date is 0 too, so both start from
    // CalendarToday().
    if (!kDate.ParseText(&value, text) || value == 0) value = PackDate(CalendarToday());
    ShowDate(UnpackDate(value));
    // The final size must be known before CalendarPosition can test whether the dialog fits below
    // the edit.
    adjustSize();
    if (edit) {
        const QRect control(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        QScreen* s = edit->screen();
        move(CalendarPosition(control, size(), s ? s->availableGeometry() : QRect()));
    }
    grid_->setFocus();
}

void CCalendarDlg::ShowDate(const Date& d) {
    grid_->SetDate(d);
    // The title uses the date read back from the grid, not d, so a step beyond the allowed range
    // shows the limit that was actually kept.
    const std::uint32_t v = PackDate(grid_->Selected());
    setWindowTitle(v ? QString::fromStdString(cp1251::ToUtf8(kDate.Format(&v, 2))) : QString());
}

void CCalendarDlg::Step(Date (*op)(const Date&)) { ShowDate(op(grid_->Selected())); }

void CCalendarDlg::Enter() {
    const std::uint32_t v = PackDate(grid_->Selected());
    if (edit_) edit_->setText(QString::fromStdString(cp1251::ToUtf8(kDate.Format(&v, 0))));
    accept();
}

// Closes with the same accepted result as Enter; the two differ only in what they leave in the
// edit.
void CCalendarDlg::Reset() {
    if (edit_) edit_->clear();
    accept();
}

// ---- date control ----

std::function<void(CCalendarDlg&)> CDateEdit::runner;

CDateEdit::CDateEdit(QWidget* parent) : QLineEdit(parent) {}

void CDateEdit::OpenCalendar() {
    ++opened;
    CCalendarDlg dlg(this, window());
    // A runner, when set, replaces the modal loop and receives the dialog before it has been
    // shown.
    if (runner) runner(dlg);
    else dlg.exec();
    setFocus();
}

void CDateEdit::mousePressEvent(QMouseEvent* e) {
    // The right end of the edit, as wide as a scroll bar, acts as a button: at width 120 and
    // extent 16, presses from x 104 on open the calendar.
    const int strip = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (e->button() == Qt::LeftButton && e->position().x() >= width() - strip) {
        OpenCalendar();
        return;
    }
    QLineEdit::mousePressEvent(e);
}

void CDateEdit::mouseDoubleClickEvent(QMouseEvent*) { OpenCalendar(); }

void CDateEdit::keyPressEvent(QKeyEvent* e) {
    if (e->modifiers() & Qt::AltModifier) return;  // Alt+Down does nothing
    if (e->key() == Qt::Key_Down && !(e->modifiers() & Qt::KeypadModifier)) return;
    QLineEdit::keyPressEvent(e);
}

void CDateEdit::keyReleaseEvent(QKeyEvent* e) {
    // Opening waits for the release because the grid moves on key release: if the press opened the
    // dialog, letting go of Down could advance the date by a week. Releases generated by
    // auto-repeat are skipped, so holding the key does not open it early.
    if (e->key() == Qt::Key_Down && !(e->modifiers() & (Qt::KeypadModifier | Qt::AltModifier)) &&
        !e->isAutoRepeat()) {
        OpenCalendar();
        return;
    }
    QLineEdit::keyReleaseEvent(e);
}

}  // namespace tarvix::fields::ui
