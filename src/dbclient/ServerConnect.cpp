/*
 * Loops over connection attempts until one succeeds or the user gives up. The address variable
 * carries the latest choice through the loop: it is tried, named in the failure text and offered
 * again as the dialog's preset.
 */
#include "dbclient/ServerConnect.h"

#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::dbclient {

std::string ConnectFailedText(int sysErr, const ServerAddress& a) {
    return "Ошибка N" + std::to_string(sysErr) + "\n соединения с сервером по адресу " + a.address + ":" +
           std::to_string(a.port);
}

ServerAddress ConnectToServer(std::string_view ipAddress, std::string_view ipPort, AddressUi& ui,
                              Connector& connector, Prompter& prompter,
                              const std::function<void(const ServerAddress&)>& save) {
    const FirstAttempt first = FromConfiguration(ipAddress, ipPort);
    ServerAddress address = first.preset;
    auto ask = [&] {
        const std::optional<ServerAddress> got = ui.Ask(address);
        // RaiseFatal has to leave this function, since the next line reads got.
        if (!got) RaiseFatal(&prompter, kUnknownServer);
        address = *got;
        if (save) save(address);
    };
    if (first.ask) ask();
    for (;;) {
        int err = 0;
        if (connector.Connect(address, &err)) return address;
        const std::string text = ConnectFailedText(err, address);
        prompter.Message(text, MsgIcon::Warning, {}, true, true);
        // Declining another address ends with the same failure text that was just shown.
        if (!prompter.AskYesNo(kChangeAddress)) RaiseFatal(&prompter, text);
        ask();
    }
}

}  // namespace tarvix::dbclient
