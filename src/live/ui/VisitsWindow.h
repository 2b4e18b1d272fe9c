#pragma once
// The visits list as a window: CVisitsView on the list "Записи" (3031) with "&Показать"
// (Space), "П&росмотр", "&Фильтр" (Alt+A), the popup "П&ечать" (the work report's print,
// preview and options), "Экспорт записи..." and the list's own record commands; the filter
// dialog 3077 "Фильтр записей"; the read-only view of a visit.
//
// Opened by the panel's "&1. Из файлов" (every client, on the current client's first row)
// and by the clients list's "&Данные" (bound to that client); a second opening raises the
// open list. While it is open the clients list has no "&Данные".
//
// Showing a recording, the work report and the record export are other windows' code: they
// come in through VisitsWindowHooks; a missing hook shows an information box.
// Every control carries its number as its objectName. Threads: the user-interface thread.
#include <QDialog>
#include <cstdint>
#include <functional>

#include "live/VisitsList.h"
#include "tables/ui/LatView.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tarvix::shell::ui {
class Workstation;
}
namespace tarvix::station {
class Station;
}
namespace tarvix::tables::ui {
class CRefCombo;
}
namespace tarvix::fields::ui {
class CDateEdit;
}

namespace tarvix::live::ui {


// What the list's commands call in other windows' code (parent: the list's frame).
struct VisitsWindowHooks {
    std::function<void(QWidget* parent, tables::Database& db, std::uint32_t visit)> showRecord;
    std::function<void(QWidget* parent, tables::Database& db, std::uint32_t visit, bool preview)> printReport;
    std::function<void(QWidget* parent, tables::Database& db, std::uint32_t visit)> reportOptions;
    std::function<void(QWidget* parent, tables::Database& db, std::uint32_t visit)> exportRecord;
};
VisitsWindowHooks& TheVisitsWindowHooks();

class CVisitsView final : public tables::ui::CAcView {
    Q_OBJECT
public:
    explicit CVisitsView(tables::ListAC& ac, QWidget* parent = nullptr);
    ~CVisitsView() override;
    VisitsAC& Visits() const;

    // After the frame exists: the list's own commands and its title.
    void Decorate();
    void UpdateExtraCommands();
    void UpdateTitle();

    void OnRowActivated(int row) override;  // "&Показать"
    void OpenEditor(int row) override;       // the visit form with the bound client kept
    void ShowRecord(int row);
    void ViewRow(int row);
    void RunFilter();
    void PrintReport(bool preview);
    void ReportOptions();
    void ExportRecord();

private:
    // The visit of a real row, 0 for the blank row or none.
    std::uint32_t VisitOf(int row);
    void NotYet(const char* what);
};

// The filter dialog (3077) over a filter; OK copies the accepted filter back.
class CVisitFilterDialog final : public QDialog {
    Q_OBJECT
public:
    CVisitFilterDialog(tables::Database& db, QMdiArea* area, const VisitFilter& f, QWidget* parent = nullptr);
    void accept() override;
    const VisitFilter& Filter() const { return f_; }
    QWidget* Control(int id) const;
    // The pick of a client or a car as the user's choice (the rules of the dialog follow).
    void ChooseClient(std::uint32_t client);
    void ChooseCar(std::uint32_t car);

private:
    tables::Database& db_;
    QMdiArea* area_;
    VisitFilter f_;
    std::uint32_t client_ = 0, car_ = 0;
    tables::ui::CRefCombo* client_combo_ = nullptr;
    tables::ui::CRefCombo* car_combo_ = nullptr;
    QComboBox* ecu_ = nullptr;
};

// The read-only view of a visit (form 3065 titled "Просмотр").
class CVisitViewDialog final : public QDialog {
    Q_OBJECT
public:
    CVisitViewDialog(const VisitListRow& v, QWidget* parent = nullptr);
    QWidget* Control(int id) const;
};

// Opens the visits list on area, or raises the open one. boundClient 0: every client, the
// current client's first row current; else that client's visits only.
CVisitsView* OpenVisitsWindow(QMdiArea* area, tables::Database& db, std::uint32_t boundClient);

// The list class and its window (what tests need without a workstation).
void RegisterVisitsLists(const std::string& programDir);
// Also the panel's "&1. Из файлов" and the clients list's "&Данные".
void RegisterVisitsWindows(shell::ui::Workstation& ws, station::Station& st);

}  // namespace tarvix::live::ui
