#pragma once
// The date control of record editors and its calendar. CDateEdit opens CCalendarDlg (28007)
// on a click in its right-hand strip, a double click or the release of the cursor Down key;
// Alt+Down does nothing. The calendar starts on the control's date (today when it is empty
// or refused), keeps on the screen, steps by month and year within 01-01-1000 … 31-12-2200
// (dates the D field accepts), and writes the control's text only through "Ввести" or
// "Сброс".
// Threads: the user-interface thread only.
#include <QDialog>
#include <QLineEdit>
#include <QWidget>
#include <functional>

#include "fields/Date.h"
#include "fields/MonthGrid.h"

namespace tarvix::fields::ui {

inline constexpr int kCalendarForm = 28007;
inline constexpr int kPrevYear = 57024;
inline constexpr int kPrevMonth = 57028;
inline constexpr int kNextMonth = 57030;
inline constexpr int kNextYear = 57026;
inline constexpr int kGrid = 57020;
inline constexpr int kReset = 57032;
inline constexpr int kEnter = 1;
inline constexpr Date kFirstDate{1, 1, 1000};
inline constexpr Date kLastDate{31, 12, 2200};

// The date every empty date field opens on (the database's today); settable for tests.
Date& CalendarToday();

class MonthGridWidget final : public QWidget {
    Q_OBJECT
public:
    explicit MonthGridWidget(QWidget* parent = nullptr);
    void SetDate(const Date& d);
    const Date& Selected() const { return grid_.Selected(); }
    const MonthGrid& Grid() const { return grid_; }
    QRect CellRect(int cell) const;
    // Text colour a cell is drawn with.
    QColor CellColour(int cell) const;

Q_SIGNALS:
    void dateChanged();
    void entered();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void Choose(const Date& d);
    MonthGrid grid_;
};

class CCalendarDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CCalendarDlg(QLineEdit* edit, QWidget* parent = nullptr);
    MonthGridWidget* Grid() const { return grid_; }
    void ShowDate(const Date& d);
    // "Ввести" and "Сброс".
    void Enter();
    void Reset();

private:
    void Step(Date (*op)(const Date&));
    QLineEdit* edit_;
    MonthGridWidget* grid_;
};

// The place the calendar takes: below the control's bottom-left corner, moved to stay
// inside the screen's available area.
QPoint CalendarPosition(const QRect& control, const QSize& dialog, const QRect& screen);

class CDateEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit CDateEdit(QWidget* parent = nullptr);
    void OpenCalendar();
    int opened = 0;  // tests
    // Tests: runs the calendar instead of exec().
    static std::function<void(CCalendarDlg&)> runner;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
};

}  // namespace tarvix::fields::ui
