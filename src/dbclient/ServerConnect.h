#pragma once
// Finding and reaching the server at the workstation's start: the configured address, or
// the "TCP configuration" dialog when there is none (or it is refused); a failed connect
// is reported with its code and the address, and the user chooses between another address
// and the end of the program. An address that worked is written back to the configuration.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dbclient/ServerAddress.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::dbclient {

class AddressUi {
public:
    virtual ~AddressUi() = default;
    // The dialog preset with preset; nullopt = cancelled. It checks what it returns.
    virtual std::optional<ServerAddress> Ask(const ServerAddress& preset) = 0;
};

class Connector {
public:
    virtual ~Connector() = default;
    // false with *sysErr (errno).
    virtual bool Connect(const ServerAddress& address, int* sysErr) = 0;
};

// The texts of the start.
inline constexpr const char* kUnknownServer = "Неизвестный адрес (порт) сервера.";
inline constexpr const char* kChangeAddress = "Будете менять адрес для поиска сервера?";
std::string ConnectFailedText(int sysErr, const ServerAddress& a);

// Connects or raises the fatal error (through prompter). save is called with an address
// the dialog gave, before it is tried (the configuration keeps what the user typed).
ServerAddress ConnectToServer(std::string_view ipAddress, std::string_view ipPort, AddressUi& ui,
                              Connector& connector, Prompter& prompter,
                              const std::function<void(const ServerAddress&)>& save);

}  // namespace tarvix::dbclient
