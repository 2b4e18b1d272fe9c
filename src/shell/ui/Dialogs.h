#pragma once
// The dialogs of the workstation window: the ECU type (3067), the port (3088), the
// appearance (3087) and the about dialog (2002). Each one is a plain form; what
// confirming it changes is done by the Choose* operations of Workstation.h.
// Threads: the user-interface thread only.
#include <QDialog>
#include <QString>
#include <array>
#include <string>

class QBoxLayout;
class QRadioButton;
class QCheckBox;
class QLabel;

namespace tarvix::shell::ui {

// Twelve radio buttons with the full type names; the current type checked and focused.
class EcuTypeDialog final : public QDialog {
    Q_OBJECT
public:
    EcuTypeDialog(int currentType, const std::array<QString, 12>& names,
                  QWidget* parent = nullptr);
    // The checked type; 3 when none is checked.
    int ChosenType() const;

private:
    std::array<QRadioButton*, 12> buttons_{};
};

// "COM &1" .. "COM &4", each with the device it maps to, and the simulated ECU offered
// for the checked port.
class PortDialog final : public QDialog {
    Q_OBJECT
public:
    // devices[n-1]: what COM n resolves to now (a device path or "SIM").
    PortDialog(int currentPort, const std::array<std::string, 4>& devices,
               QWidget* parent = nullptr);
    // The checked port, 0 when none is checked.
    int ChosenPort() const;
    // Whether the simulated ECU was asked for on the chosen port.
    bool SimulatorChosen() const;

private:
    void Refresh();

    std::array<QRadioButton*, 4> buttons_{};
    std::array<QLabel*, 4> deviceLabels_{};
    std::array<std::string, 4> devices_;
    QCheckBox* simulator_ = nullptr;
};

class AppearanceDialog final : public QDialog {
    Q_OBJECT
public:
    AppearanceDialog(int notebook, int showMinMax, QWidget* parent = nullptr);
    int Notebook() const;    // 1 when "Черным по белому" is not checked
    int ShowMinMax() const;  // the state of the check box

private:
    QRadioButton* blackOnWhite_ = nullptr;
    QRadioButton* whiteOnBlack_ = nullptr;
    QCheckBox* showLimits_ = nullptr;
};

// The program's version resource, as the build gives it.
struct VersionInfo {
    QString fileDescription;
    QString productName;
    QString productVersion;  // "Версия  " followed by the version
    QString companyName;
    QString specialBuild;
};
VersionInfo ReadVersionInfo();

class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

// Confirm and cancel buttons of every dialog here ("&Ввод", "&Отмена"), objectNames 1
// and 2; Enter confirms, Esc cancels.
void AddConfirmCancel(QDialog* dialog, QBoxLayout* layout);

}  // namespace tarvix::shell::ui
