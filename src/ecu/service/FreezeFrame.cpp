/*
 * Requests the freeze frame of one trouble code and turns its fixed 30 bytes into texts, icon
 * numbers and up to four timed records. The code selects three variables through the freeze-frame
 * map; FreezeColumns names them and DecodeFreezeFrame scales the record bytes with them, so both
 * must be given the same code.
 */
#include "ecu/service/FreezeFrame.h"

#include <algorithm>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/service/FaultTables.h"
#include "ecu/tables/Decode.h"

namespace tarvix::ecu::service {

namespace {

// Set bits are packed to the front, lowest first: 0x05 gives 3079, 3081 and then six times
// kIconNoStatus.
std::array<int, 8> Icons(std::uint8_t bits) {
    std::array<int, 8> icons{};
    std::size_t n = 0;
    for (int b = 0; b < 8; ++b)
        if (bits >> b & 1u) icons[n++] = kIconFirstStatus + b;
    for (; n < icons.size(); ++n) icons[n] = kIconNoStatus;
    return icons;
}

// Bit 4 selects the unit of the low four bits: 0x13 is 1.5 seconds, 0x03 is 3 cycles.
std::string Delay(std::uint8_t b) {
    if (b & 0x10) return FixedDecimals((b & 0x0F) * 0.5, 1) + " сек";
    return std::to_string(b & 0x0F) + " цикл.";
}

}  // namespace

std::string FreezeCaption(std::int32_t code) {
    const char* text = Type9Text(code);
    char b[160];
    std::snprintf(b, sizeof b, "Ошибка %04X - %s", static_cast<unsigned>(code) & 0xFFFFu,
                  text ? text : "?");
    return b;
}

bool FreezeColumns(std::int32_t code, std::array<std::string, 4>& titles) {
    const FreezeMapRow* m = FindFreezeMap(code);
    if (!m) return false;
    titles[0] = "Время,ч:м";
    for (int i = 0; i < 3; ++i) {
        const FreezeVariable& v = FreezeVariableOf(m->vars[i]);
        titles[static_cast<std::size_t>(i) + 1] = std::string(v.name) + ", " + v.unit;
    }
    return true;
}

FreezeFrame DecodeFreezeFrame(std::int32_t code, const std::uint8_t* r) {
    FreezeFrame f;
    f.currentIcons = Icons(r[3]);
    f.storedIcons = Icons(r[4]);
    f.flc = Delay(r[5]);
    f.hlc = Delay(r[7]);
    f.dlc = std::to_string(r[8]);
    f.hz = std::to_string(r[9]);
    f.tsf = FixedDecimals(r[6] * 0.5, 1) + " сек";
    const FreezeMapRow* m = FindFreezeMap(code);
    // Records of five bytes start at 10, 15, 20 and 25; the last ends at byte 29, the end of the
    // reply.
    for (int at = 10; at <= 25; at += 5) {
        if (r[at + 3] == 0xFE) break;  // an empty record ends them
        FreezeRecord rec;
        // The count is low byte first, in steps of six minutes: 25 gives 150 minutes, "02:30 ".
        const int t = (r[at + 3] | r[at + 4] << 8) * 6;
        char b[32];
        std::snprintf(b, sizeof b, "%02d:%02d ", t / 60, t % 60);
        rec.time = b;
        for (int i = 0; i < 3; ++i) {
            // A code without a map row falls back to variable 0.
            const FreezeVariable& v = FreezeVariableOf(m ? m->vars[i] : 0);
            rec.values[static_cast<std::size_t>(i)] = FixedDecimals(r[at + i] * v.scale + v.offset, 1);
        }
        f.records.push_back(std::move(rec));
    }
    return f;
}

int ReadFreezeFrame(CEcuLink& link, std::int32_t code,
                    std::array<std::uint8_t, kFreezeReplySize>& reply, bool showErrors) {
    const std::uint8_t req[] = {0x17, static_cast<std::uint8_t>(code >> 8),
                                static_cast<std::uint8_t>(code)};
    std::array<std::uint8_t, 64> buf{};
    int n = kFreezeReplySize;
    if (!link.Request(req, sizeof req, buf.data(), n, showErrors, true)) return 0;
    // On failure the caller's array stays untouched.
    std::copy_n(buf.begin(), kFreezeReplySize, reply.begin());
    return 1;
}

}  // namespace tarvix::ecu::service
