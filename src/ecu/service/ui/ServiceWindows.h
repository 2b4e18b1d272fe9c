#pragma once
// The windows of the ECU service functions: the table window (templates 3056 for a fuel
// table, 3084 for the ADC channels), the passport window (3048, 3068, 3069, 3070, 3082) and
// the equipment list (3049); and the panel operations that open them and run the resets
// and the internal test. The logic is in ecu/service; these only draw and route keys.
//
// Threads: the user-interface thread only.
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

#include "ecu/service/Equipment.h"
#include "ecu/service/Passports.h"
#include "ecu/service/Resets.h"
#include "ecu/service/TableWindow.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tarvix {
class Prompter;
}
namespace tarvix::shell::ui {
class Workstation;
}

namespace tarvix::ecu::service::ui {

inline constexpr int kTableList = 4018;
inline constexpr int kTableNote = 4016;
inline constexpr int kTableReset = 57032;   // "Сброс (Enter)"
inline constexpr int kTableClose = 2;       // "Закрыть (Esc)"
inline constexpr int kEquipmentList = 4018;
inline constexpr int kCloseButton = 2;      // "Закрыть" of the passport and equipment windows

// The table window. Exec() runs the window's initialisation (the first refresh under the
// wait cursor); a failed first refresh ends it as cancelled before it is seen.
class TableWindow final : public QDialog {
    Q_OBJECT
public:
    TableWindow(CEcuLink& link, Prompter* prompter, TableLayout shape, QWidget* parent = nullptr);
    ~TableWindow() override;
    // Initialisation, then the modal loop; QDialog::Rejected when the first refresh failed.
    int Exec();
    // Sets up columns and rows and runs the first refresh; false = it failed.
    bool Initialise();
    // One tick of timer 152 (public for tests).
    void Tick();
    // "Сброс (Enter)" pressed.
    void ClearLearned();
    const TableModel& Model() const { return *model_; }
    QTreeWidget* List() const { return list_; }
    int Redraws() const { return redraws_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowCells();
    // The fuel grid's value columns share the list's client width less a scroll bar.
    void SizeValueColumns();

    Prompter* prompter_;
    std::unique_ptr<TableModel> model_;
    QTreeWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* reset_ = nullptr;
    QTimer* timer_ = nullptr;
    int shownWrites_ = -1;
    int redraws_ = 0;
    bool enterPressedHere_ = false;  // a fresh Enter press reached this window
};

// The passport window of a layout, its fields filled from texts.
class PassportWindow final : public QDialog {
    Q_OBJECT
public:
    PassportWindow(const PassportLayout& layout, const PassportTexts& texts, QWidget* parent = nullptr);
};

// The equipment list 3049.
class EquipmentWindow final : public QDialog {
    Q_OBJECT
public:
    EquipmentWindow(const std::vector<EquipmentRow>& rows, QWidget* parent = nullptr);
    QTreeWidget* List() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* list_ = nullptr;
};

// The internal test's ten seconds: a local message loop that runs for ms while mouse and
// keyboard input is swallowed (the window stays painted, nothing can be pressed).
void BlockInputFor(std::uint32_t ms);

// The command operations of the service windows, one per panel item:
// TableWindow1..4, EcuReset, EcuResetInit, EcuSelfTest, Passports, Equipment.
void RegisterServiceWindows(shell::ui::Workstation& ws, CEcuLink& link, Prompter& prompter);

// The operations themselves (owner = the main window).
void OpenTableWindow(CEcuLink& link, Prompter& prompter, QWidget* owner, int tableNumber);
void ShowPassportsWindow(CEcuLink& link, Prompter& prompter, QWidget* owner);
void ShowEquipmentWindow(CEcuLink& link, Prompter& prompter, QWidget* owner);

}  // namespace tarvix::ecu::service::ui
