#pragma once
// Where the workstation finds its database server: the configuration keys IP_ADDRESS and
// IP_PORT, and the checks of the "TCP configuration" dialog.
//
// An address is four decimal numbers 0..255 joined by dots, written plainly: no short
// forms ("10.1"), no leading zeros (which other parsers read as octal), and neither
// 0.0.0.0 nor 255.255.255.255. A configured port is a decimal number 1..65535; anything
// else counts as missing. The dialog takes ports 1024..65535.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix::dbclient {

inline constexpr std::uint16_t kDefaultPort = 4412;
inline constexpr int kDialogPortMin = 1024;
inline constexpr int kDialogPortMax = 65535;
inline constexpr const char* kWrongAddress = "Wrong address!";

struct ServerAddress {
    std::string address;  // dotted decimal
    std::uint16_t port = kDefaultPort;
};

// The address as a host-order number; nullopt when it is not a usable server address.
std::optional<std::uint32_t> ParseAddress(std::string_view text);
// A configured IP_PORT; nullopt when missing or not a number in 1..65535.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// The first attempt: the configured address when both keys are usable (no question);
// otherwise the dialog opens preset with what there is and port 4412 when it has none.
struct FirstAttempt {
    ServerAddress preset;
    bool ask = true;
};
FirstAttempt FromConfiguration(std::string_view ipAddress, std::string_view ipPort);

// The dialog's check on confirmation: empty when acceptable, else "Wrong address!".
std::string CheckDialog(std::string_view address, int port);

}  // namespace tarvix::dbclient
