// Any file content: reading never overruns, and rewriting one key keeps every other line
// byte for byte and makes the key readable with exactly the value written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/Config.h"

namespace {

constexpr std::string_view kKeys[] = {"COMPORT", "PVAR", "MPVAR", "ECUType", "C"};

// The lines that are not lines of key (with rest length n), each with its line end.
std::string Others(std::string_view text, std::string_view key, std::size_t n) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find_first_of("\r\n", i);
        if (e == std::string_view::npos) e = text.size();
        std::string_view content = text.substr(i, e - i);
        std::size_t next = e < text.size() ? e + 1 : e;
        const bool mine = content.substr(0, key.size()) == key && content.size() - key.size() == n;
        if (mine && e < text.size() && text[e] == '\r' && next < text.size() && text[next] == '\n')
            ++next;
        if (!mine) out.append(text.substr(i, next - i));
        i = next;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view key = kKeys[data[0] % std::size(kKeys)];
    const std::size_t count = 1 + data[1] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    using namespace tarvix::shell::config_text;

    std::string_view rest;
    unsigned char value[8] = {0x5A, 0x00, 0xFF, 0x01, 0x80, 0x7F, 0x10, 0xEE};
    if (FindKeyLine(text, key, 3 * count, false, rest)) {
        unsigned char scratch[8];
        if (rest.size() != 3 * count) std::abort();
        DecodeHex(rest, scratch, count);
    }
    const std::string line = HexLine(key, value, count);
    const std::string out = ReplaceKeyLines(text, key, 3 * count, false, line);

    unsigned char back[8] = {};
    if (!FindKeyLine(out, key, 3 * count, false, rest) || !DecodeHex(rest, back, count))
        std::abort();
    for (std::size_t i = 0; i < count; ++i)
        if (back[i] != value[i]) std::abort();
    // Everything else is kept (a last line may gain the line end it lacked).
    std::string before = Others(text, key, 3 * count);
    std::string after = Others(out, key, 3 * count);
    if (after != before && after != before + "\r\n") std::abort();
    return 0;
}
