/*
 * Builds the modal dialogs for the control unit type, the port and the appearance, and the about
 * box. A constructor names and titles the dialog through PrepareDialog, creates the widgets and,
 * where there is a choice, adds the confirm row and selects the current value. The dialogs store
 * no settings themselves: the caller reads the result from the query methods, which look at the
 * state of the widgets. Those methods give an answer after a cancel too, so the caller has to look
 * at the dialog's result first.
 */
#include "shell/ui/Dialogs.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "shell/PortMap.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/Icons.h"
#include "shell/ui/Resources.h"

#ifndef TARVIX_VERSION
// Used when the build defines no version; the about box then shows this one.
#define TARVIX_VERSION "0.0.0"
#endif

namespace tarvix::shell::ui {

// Call it after the dialog's other widgets are in the layout, because the row is appended at the
// end. The stretch in front pushes both buttons to the right.
void AddConfirmCancel(QDialog* dialog, QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(QStringLiteral("&Ввод"), dialog);
    ok->setObjectName(IdName(kIdOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Отмена"), dialog);
    cancel->setObjectName(IdName(kIdCancel));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
}

namespace {

void PrepareDialog(QDialog* d, int id, const char* caption) {
    d->setObjectName(IdName(id));
    d->setWindowTitle(QString::fromUtf8(caption));
    d->setFont(DialogFont());
    d->setModal(true);
}

}  // namespace

// ---------------------------------------------------------------------------------------

EcuTypeDialog::EcuTypeDialog(int currentType, const std::array<QString, 12>& names,
                             QWidget* parent)
    : QDialog(parent) {
    PrepareDialog(this, kDlgEcuType, "Тип блока управления");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QButtonGroup(this);
    // t is the type number and indexes names, buttons_ and kEcuTypeButton alike, so the three must
    // keep the same order.
    for (int t = 0; t < 12; ++t) {
        buttons_[t] = new QRadioButton(names[t], this);
        buttons_[t]->setObjectName(IdName(kEcuTypeButton[t]));
        group->addButton(buttons_[t], t);
    }
    // The buttons exist in type order but are placed in the order of this list of control numbers.
    // The inner loop finds the type that belongs to a number; a type whose number is not listed
    // would get no place in the layout.
    for (int id : kEcuTypeButtonOrder)
        for (int t = 0; t < 12; ++t)
            if (kEcuTypeButton[t] == id) layout->addWidget(buttons_[t]);
    AddConfirmCancel(this, layout);
    if (currentType >= 0 && currentType < 12) {
        buttons_[currentType]->setChecked(true);
        buttons_[currentType]->setFocus(Qt::OtherFocusReason);
    }
}

int EcuTypeDialog::ChosenType() const {
    for (int t = 0; t < 12; ++t)
        if (buttons_[t]->isChecked()) return t;
    // Reached when the dialog was opened with a type outside 0 to 11 and none was picked. It is
    // the same type whose menu CMainPanel starts with.
    return 3;
}

// ---------------------------------------------------------------------------------------

namespace {

QString DeviceText(const std::string& device) {
    if (device == kSimulatedPort) return QStringLiteral("имитатор ЭБУ");
    return QString::fromStdString(device);
}

}  // namespace

PortDialog::PortDialog(int currentPort, const std::array<std::string, 4>& devices,
                       QWidget* parent)
    : QDialog(parent), devices_(devices) {
    PrepareDialog(this, kDlgPort, "Порт");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* group = new QButtonGroup(this);
    // Ports count from 1 and the arrays from 0, hence n - 1 throughout; port 4 uses index 3.
    for (int n = 1; n <= 4; ++n) {
        auto* b = new QRadioButton(QStringLiteral("COM &%1").arg(n), this);
        b->setObjectName(IdName(kFirstPortButton + n - 1));
        group->addButton(b, n);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("device%1").arg(n));
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        grid->addWidget(b, n - 1, 0);
        grid->addWidget(label, n - 1, 1);
        buttons_[n - 1] = b;
        deviceLabels_[n - 1] = label;
        // Changing the port toggles two buttons, the old one off and the new one on, so Refresh
        // runs twice. That does no harm, because it works out everything from devices_ and the
        // checked button.
        connect(b, &QRadioButton::toggled, this, [this] { Refresh(); });
    }
    layout->addLayout(grid);
    simulator_ = new QCheckBox(QStringLiteral("&Имитатор ЭБУ на этом порту"), this);
    simulator_->setObjectName(IdName(kPortSimulator));
    connect(simulator_, &QCheckBox::toggled, this, [this] {
        // Only the label changes here; devices_ keeps what the caller passed. If port 2 came in as
        // the simulator and the box is unticked, its own entry would still name the simulator, so
        // the default device of port 2 is shown instead.
        const int n = ChosenPort();
        if (n == 0) return;
        deviceLabels_[n - 1]->setText(
            QStringLiteral("→ ") +
            DeviceText(simulator_->isChecked()
                           ? std::string(kSimulatedPort)
                           : (devices_[n - 1] == kSimulatedPort ? DefaultPortDevice(n)
                                                                : devices_[n - 1])));
    });
    layout->addWidget(simulator_);
    AddConfirmCancel(this, layout);

    // The selection comes last: checking a button runs Refresh through the toggled signal, and
    // that needs simulator_ and all the labels. A port outside 1 to 4 becomes 2.
    if (currentPort < 1 || currentPort > 4) currentPort = 2;
    buttons_[currentPort - 1]->setChecked(true);
    buttons_[currentPort - 1]->setFocus(Qt::OtherFocusReason);
    Refresh();
}

void PortDialog::Refresh() {
    // All labels go back to devices_, so a tick made for one port is dropped when another is
    // chosen.
    for (int n = 1; n <= 4; ++n)
        deviceLabels_[n - 1]->setText(QStringLiteral("→ ") + DeviceText(devices_[n - 1]));
    const int n = ChosenPort();
    simulator_->setEnabled(n != 0);
    // The box is set to match devices_ here, not clicked by the user, so its handler is kept from
    // running until the function ends.
    const QSignalBlocker block(simulator_);
    simulator_->setChecked(n != 0 && devices_[n - 1] == kSimulatedPort);
}

int PortDialog::ChosenPort() const {
    for (int n = 1; n <= 4; ++n)
        if (buttons_[n - 1]->isChecked()) return n;
    return 0;
}

bool PortDialog::SimulatorChosen() const { return ChosenPort() != 0 && simulator_->isChecked(); }

// ---------------------------------------------------------------------------------------

AppearanceDialog::AppearanceDialog(int notebook, int showMinMax, QWidget* parent)
    : QDialog(parent) {
    PrepareDialog(this, kDlgAppearance, "Оформление");
    auto* layout = new QVBoxLayout(this);
    blackOnWhite_ = new QRadioButton(QStringLiteral("Черным по белому"), this);
    blackOnWhite_->setObjectName(IdName(kAppearanceBlackOnWhite));
    whiteOnBlack_ = new QRadioButton(QStringLiteral("Белым по черному (Notebook)"), this);
    whiteOnBlack_->setObjectName(IdName(kAppearanceNotebook));
    showLimits_ = new QCheckBox(QStringLiteral("Показывать пределы шкал"), this);
    showLimits_->setObjectName(IdName(kAppearanceShowLimits));
    layout->addWidget(blackOnWhite_);
    layout->addWidget(whiteOnBlack_);
    layout->addWidget(showLimits_);
    AddConfirmCancel(this, layout);
    // Any value but 0 selects white on black, and Notebook() gives it back as 1. The two buttons
    // exclude each other because they share a parent, so no button group is needed.
    QRadioButton* checked = notebook ? whiteOnBlack_ : blackOnWhite_;
    checked->setChecked(true);
    checked->setFocus(Qt::OtherFocusReason);
    showLimits_->setChecked(showMinMax != 0);
}

int AppearanceDialog::Notebook() const { return blackOnWhite_->isChecked() ? 0 : 1; }
int AppearanceDialog::ShowMinMax() const { return showLimits_->isChecked() ? 1 : 0; }

// ---------------------------------------------------------------------------------------

VersionInfo ReadVersionInfo() {
    VersionInfo v;
    v.fileDescription = QStringLiteral("Диагностическая станция");
    v.productName = QString::fromUtf8(kAppCaption);
    // TARVIX_VERSION has to be a quoted string literal, as QStringLiteral accepts nothing else.
    v.productVersion = QStringLiteral("Версия  ") + QStringLiteral(TARVIX_VERSION);
    v.companyName = QString::fromUtf8(kMakerName);
    return v;
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    PrepareDialog(this, kDlgAbout, "О программе");
    const VersionInfo v = ReadVersionInfo();
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(IdName(kIconProgram));
    icon->setPixmap(ResourceIcon(kIconProgram));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    // Lines appear in the order of the calls below; each label gets its control number as its
    // name.
    auto line = [this, lines](int id, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(IdName(id));
        l->setAlignment(Qt::AlignHCenter);
        lines->addWidget(l);
    };
    line(kAboutDescription, v.fileDescription);
    line(kAboutProductName, v.productName);
    line(kAboutVersion, v.productVersion);
    top->addLayout(lines, 1);
    layout->addLayout(top);
    auto* maker = new QGroupBox(QString::fromUtf8(kMakerName), this);
    auto* makerLayout = new QVBoxLayout(maker);
    makerLayout->addWidget(new QLabel(
        QStringLiteral("Отдел сопровождения диагностического оборудования\n"
                       "Обращения принимаются через сервисную службу вашей станции."),
        maker));
    layout->addWidget(maker);
    auto* row = new QHBoxLayout;
    // A stretch on either side keeps the button in the middle.
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    // The only button carries the confirm number and accepts the dialog. Escape rejects it as in
    // any QDialog, and as there is nothing to choose, both mean the same.
    close->setObjectName(IdName(kIdOk));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    row->addStretch();
    layout->addLayout(row);
}

}  // namespace tarvix::shell::ui
