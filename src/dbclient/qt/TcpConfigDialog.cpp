/*
 * Builds the address form and lets it close with OK only on input that passes CheckDialog.
 * DialogAddressUi::Ask runs it modally and turns the outcome into an address or nullopt. The field
 * validators only limit what can be typed; the real check is in accept.
 */
#include "dbclient/qt/TcpConfigDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "platform/Prompter.h"

namespace tarvix::dbclient::qt {

TcpConfigDialog::TcpConfigDialog(const ServerAddress& preset, Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter), result_(preset) {
    setWindowTitle(QStringLiteral("TCP configuration"));
    setObjectName(QStringLiteral("TcpConfiguration"));
    address_ = new QLineEdit(QString::fromStdString(preset.address), this);
    address_->setObjectName(QStringLiteral("address"));
    address_->setMaxLength(15);
    address_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,15}")), address_));
    port_ = new QLineEdit(QString::number(preset.port), this);
    port_->setObjectName(QStringLiteral("port"));
    port_->setMaxLength(5);
    // Wider than the accepted range, so a port such as 80 can be entered and gets the message
    // instead of a dead key.
    port_->setValidator(new QIntValidator(0, 99999, port_));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Server &Address"), address_);
    form->addRow(QStringLiteral("&Port"), port_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Ввод"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("IDCANCEL"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    address_->setFocus();
}

// The OK button's signal reaches this override through the virtual QDialog::accept; the base
// version is called only at the end, as it closes the dialog.
void TcpConfigDialog::accept() {
    bool ok = false;
    const int port = port_->text().toInt(&ok);
    const std::string address = address_->text().toStdString();
    // An empty port field does not convert, and -1 then fails the range check.
    const std::string error = CheckDialog(address, ok ? port : -1);
    if (!error.empty()) {
        prompter_.Message(error, MsgIcon::Warning);
        address_->setFocus();
        return;  // stays open
    }
    // The port fits 16 bits because CheckDialog has limited it to 65535. result_ changes only
    // here.
    result_ = ServerAddress{address, static_cast<std::uint16_t>(port)};
    QDialog::accept();
}

std::optional<ServerAddress> DialogAddressUi::Ask(const ServerAddress& preset) {
    TcpConfigDialog d(preset, prompter_);
    // Cancel gives nullopt, which ConnectToServer answers with the fatal error.
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.Address();
}

}  // namespace tarvix::dbclient::qt
