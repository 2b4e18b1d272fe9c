#pragma once
// The link of the service commands (faults, freeze, clear, actuate, adjust) and their
// JSON texts.
#include <memory>
#include <ostream>
#include <string>

#include "DiagCommand.h"
#include "ecu/link/EcuLink.h"

namespace tarvix::diag {

// The one link of the station, closed again when the command ends.
struct ServiceLink {
    explicit ServiceLink(DiagEnv& e) : env(e), link(&e.station.Link()) {}
    ~ServiceLink() { link->ClosePort(); }
    int Open() { return link->OpenPort(env.station.GetSettings().port, false); }
    // Prints the link's last error unless the prompter has printed it; returns 1.
    int Failed(std::ostream& err) const {
        const std::string text = link->LastError();
        if (!env.prompter.Printed(text)) err << text << '\n';
        return kExitFailed;
    }

    DiagEnv& env;
    ecu::CEcuLink* link;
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
