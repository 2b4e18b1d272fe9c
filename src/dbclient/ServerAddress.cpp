/*
 * Turns configuration text and dialog input into a checked server address. Both roads share
 * ParseAddress; they differ in the port range they take and in how a refusal is told.
 */
#include "dbclient/ServerAddress.h"

namespace tarvix::dbclient {

namespace {
// A decimal number of at most `digits` digits without a leading zero; -1 when not.
long Decimal(std::string_view s, std::size_t digits) {
    // The digit limit also bounds the value, at most 99999 for a port, so the sum below cannot
    // overflow.
    if (s.empty() || s.size() > digits || (s.size() > 1 && s[0] == '0')) return -1;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}
}  // namespace

std::optional<std::uint32_t> ParseAddress(std::string_view text) {
    std::uint32_t addr = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all the remaining text, so "1.2.3.4.5" leaves "4.5", which Decimal
        // refuses for its dot.
        const std::size_t dot = part < 3 ? text.find('.', pos) : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const long v = Decimal(text.substr(pos, dot - pos), 3);
        if (v < 0 || v > 255) return std::nullopt;
        addr = addr << 8 | static_cast<std::uint32_t>(v);
        pos = dot + 1;
    }
    if (addr == 0 || addr == 0xFFFFFFFFu) return std::nullopt;
    return addr;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    const long v = Decimal(text, 5);
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

FirstAttempt FromConfiguration(std::string_view ipAddress, std::string_view ipPort) {
    FirstAttempt a;
    a.preset.address = std::string(ipAddress);
    const auto port = ParsePort(ipPort);
    if (port) a.preset.port = *port;
    a.ask = !(ParseAddress(ipAddress) && port);
    if (!port) a.preset.port = kDefaultPort;
    return a;
}

std::string CheckDialog(std::string_view address, int port) {
    if (!ParseAddress(address) || port < kDialogPortMin || port > kDialogPortMax) return kWrongAddress;
    return {};
}

}  // namespace tarvix::dbclient
