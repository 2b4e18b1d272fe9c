#pragma once
// "TCP configuration": the server's address and port, asked at start when the
// configuration has none or the server was not found there. OK checks both
// ("Wrong address!" keeps the dialog open).
#include <QDialog>
#include <optional>

#include "dbclient/ServerConnect.h"

class QLineEdit;

namespace tarvix {
class Prompter;
}

namespace tarvix::dbclient::qt {

class TcpConfigDialog final : public QDialog {
public:
    TcpConfigDialog(const ServerAddress& preset, Prompter& prompter, QWidget* parent = nullptr);
    ServerAddress Address() const { return result_; }
    void accept() override;

    QLineEdit* AddressEdit() const { return address_; }
    QLineEdit* PortEdit() const { return port_; }

private:
    Prompter& prompter_;
    QLineEdit* address_;
    QLineEdit* port_;
    ServerAddress result_;
};

// The dialog as the start's AddressUi.
class DialogAddressUi final : public AddressUi {
public:
    explicit DialogAddressUi(Prompter& prompter) : prompter_(prompter) {}
    std::optional<ServerAddress> Ask(const ServerAddress& preset) override;

private:
    Prompter& prompter_;
};

}  // namespace tarvix::dbclient::qt
