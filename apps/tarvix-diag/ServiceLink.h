#pragma once
// The link of the service commands (faults, freeze, clear, actuate, adjust): wired as the
// workstation wires it, the simulated ECU behind "SIM", and a prompter that remembers the
// last text shown (a failure already on the screen is not printed twice) and answers the
// questions Yes only when the command was told to.
#include <memory>
#include <ostream>
#include <string>

#include "DiagCommand.h"
#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuSelection.h"

namespace tarvix::diag {

class ServicePrompter final : public Prompter {
public:
    explicit ServicePrompter(Prompter* inner) : inner_(inner) {}
    void Message(std::string_view text, MsgIcon icon, std::string_view caption, bool beep,
                 bool systemModal) override {
        last = std::string(text);
        if (inner_) inner_->Message(text, icon, caption, beep, systemModal);
    }
    bool AskYesNo(std::string_view text, std::string_view caption) override {
        if (answerYes) {
            last = std::string(text);
            return true;
        }
        return inner_ && inner_->AskYesNo(text, caption);
    }
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override {
        return inner_ && inner_->WaitForLink(text, probe, periodMs);
    }
    std::string last;
    bool answerYes = false;

private:
    Prompter* inner_;
};

struct ServiceLink {
    explicit ServiceLink(DiagEnv& env)
        : app(env.app),
          prompter(env.app.GetPrompter()),
          sim(env.app.GetClock(), [&a = env.app] { return a.Ecu().Type(); }),
          timer(&env.app.GetClock()) {
        app.PortMapping().SetSimulated(&sim);
        ecu::LinkServices s;
        s.clock = &app.GetClock();
        s.prompter = &prompter;
        s.ports = &app.Ports();
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        s.pollPeriodChanged = [&a = env.app](int ms) { a.Ecu().SetPollPeriodMs(ms); };
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&app.Ecu().Info());
        link->SetConfiguredPort(app.GetSettings().port);
    }
    ~ServiceLink() {
        link->ClosePort();
        timer.Stop();
        app.PortMapping().SetSimulated(nullptr);
    }
    int Open() { return link->OpenPort(app.GetSettings().port, false); }
    // Prints the link's last error unless the prompter has shown it; returns 1.
    int Failed(std::ostream& err) const {
        const std::string text = link->LastError();
        if (!text.empty() && text != prompter.last) err << text << '\n';
        return kExitFailed;
    }

    shell::AppContext& app;
    ServicePrompter prompter;
    ecu::sim::SimSerialPortFactory sim;
    ecu::ThreadLinkTimer timer;
    std::unique_ptr<ecu::CEcuLink> link;
};

// JSON string literal of a UTF-8 text.
inline std::string JsonText(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            o += "\\u00";
            o += hex[c >> 4];
            o += hex[c & 15];
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

}  // namespace tarvix::diag
