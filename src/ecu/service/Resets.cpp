/*
 * Runs two service commands, each an opened port, one exchange, a message on success and a closed
 * port. EcuReset asks its question before the port is opened, EcuSelfTest only after it. Once an
 * exchange has been tried, both close the port whatever came of it.
 */
#include "ecu/service/Resets.h"

#include <array>

#include "ecu/link/EcuLink.h"
#include "ecu/service/ServiceTypes.h"
#include "platform/Prompter.h"

namespace tarvix::ecu::service {

int EcuReset(CEcuLink& link, Prompter& prompter, bool withInit, bool ask) {
    if (ask && !prompter.AskYesNo(withInit ? kResetInitQuestion : kResetQuestion)) return 0;
    if (!link.OpenPort(link.ConfiguredPort(), false)) return 0;
    const std::uint8_t req[2] = {0x11, static_cast<std::uint8_t>(withInit ? 0x90 : 0x01)};
    std::array<std::uint8_t, 8> buf{};
    int n = 0;
    const int ok = link.RequestOnce(req, 2, buf.data(), n, true);
    // The port closes on success and failure alike, before the message appears.
    link.ClosePort();
    if (ok) prompter.Message(kResetDone, MsgIcon::Information);
    return ok;
}

int EcuSelfTest(CEcuLink& link, Prompter& prompter, const BlockingWait& wait, bool ask) {
    if (!link.OpenPort(link.ConfiguredPort(), false)) return 0;
    if (ask && !prompter.AskYesNo(kSelfTestQuestion)) return 0;
    const std::uint8_t req = 0xD1;
    std::array<std::uint8_t, 8> buf{};
    int n = 0;
    const int ok = link.Request(&req, 1, buf.data(), n, true, true);
    if (ok) {
        {
            // The inner block destroys the cursor object before the message is shown; an empty
            // wait function skips the pause.
            WaitCursor busy(&prompter);
            if (wait) wait(kSelfTestWaitMs);
        }
        prompter.Message(kSelfTestDone, MsgIcon::Information);
    }
    link.ClosePort();
    return ok;
}

}  // namespace tarvix::ecu::service
