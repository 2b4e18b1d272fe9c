// The fault memory of the simulated ECU beyond the request handlers: what each type holds
// at power-up, the clearing by the ALDL 8 message pair, the freeze-frame records of type 9,
// and the operator's "dtc" lines.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

void SeedFaults(SimContext& ecu) {
    switch (ecu.type) {
    case 1:
        // Current: bit 11 (mask byte 2, code 9); counters: bit 11 once, bit 13 repeated.
        ecu.stored[8] = {0x00};
        ecu.stored[9] = {0x08};
        ecu.stored[10] = {0x00};
        ecu.stored[99] = {0x00};
        ecu.stored[98].assign(32, 0);
        ecu.stored[98][11] = 0x01;
        ecu.stored[98][13] = 0xFF;
        break;
    case 2: case 7: case 10:
        // The current bit agrees with the stored list: 0102 is ERR2 bit 64.
        ecu.memory.erase(5);
        ecu.memory[6] = 0x40;
        ecu.storedFaults = {{0x0102, 0x01}, {0x0201, 0x00}, {0x0300, 0x00},
                            {0x9999, 0x00}, {0x8888, 0x00}};
        // 1620 shares its flag row with 0601 on types 7 and 10.
        if (ecu.type != 2) ecu.storedFaults.insert(ecu.storedFaults.begin() + 3, {0x1620, 0x00});
        break;
    case 3:
        ecu.memory[0x7E] = 0x81;  // fault 14, and bit 0, which has no fault number
        break;
    case 5:
        ecu.memory[11] = 0x20;    // a stored fault that is no longer present
        break;
    case 8:
        ecu.memory[4] = 0x01;     // a stored fault the clearing pair removes
        break;
    default: break;
    }
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> StillPresentFaults(const SimContext& ecu) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
    for (auto [code, status] : ecu.storedFaults) {
        if (ecu.type == 9 ? (status & 0x40) : code == 0x0102)
            out.emplace_back(code, ecu.type == 9 ? status : std::uint8_t{0x01});
    }
    return out;
}

void NoteAldlMode4(SimContext& ecu, std::span<const std::uint8_t> req) {
    if (ecu.type != 8 || req.size() < 4) return;
    // Byte 3 = 40, then the same message with 00: the stored faults go, the present stays.
    if (req[3] == 0x40) {
        ecu.aldlClearArmed = true;
    } else if (ecu.aldlClearArmed) {
        ecu.aldlClearArmed = false;
        ecu.memory.erase(4);
        ecu.memory.erase(5);
    }
    // The clearing bit is no output; the other bits of byte 3 are.
    if (auto it = ecu.memory.find(103); it != ecu.memory.end()) {
        it->second &= static_cast<std::uint8_t>(~0x40u);
        if (it->second == 0) ecu.memory.erase(it);
    }
}

void FillFreezeRecords(const SimContext& ecu, std::uint16_t code, std::uint8_t* f) {
    (void)ecu;
    // Three variable bytes of the map, then the time (× 6 min) low byte first.
    auto record = [f](int at, std::uint8_t a, std::uint8_t b, std::uint8_t c, int time) {
        f[at] = a;
        f[at + 1] = b;
        f[at + 2] = c;
        f[at + 3] = static_cast<std::uint8_t>(time & 0xFF);
        f[at + 4] = static_cast<std::uint8_t>(time >> 8);
    };
    if (code == 0x0102) {
        // Four records: 800 rpm, coolant, throttle angle.
        record(10, 20, 0xB4, 0x08, 10);
        record(15, 22, 0xB8, 0x0A, 11);
        record(20, 25, 0xBC, 0x10, 12);
        record(25, 30, 0xC0, 0x14, 300);
    } else {
        record(10, 0x80, 0xB4, 0x70, 10);  // the second is empty
    }
}

bool ApplyDtcControl(SimContext& ecu, const std::vector<std::string>& w, std::string& error,
                     std::string& output) {
    // dtc add CODE [STATUS] | dtc remove CODE | dtc clear | dtc list
    auto hex = [](const std::string& s, int& v) {
        char* end = nullptr;
        v = static_cast<int>(std::strtol(s.c_str(), &end, 16));
        return !s.empty() && end && *end == 0 && v >= 0 && v <= 0xFFFF;
    };
    const std::string sub = w.size() > 1 ? w[1] : "";
    if (sub == "list" && w.size() == 2) {
        std::ostringstream o;
        if (ecu.framing == SimFraming::Escaped) {
            for (auto [n, fl] : ecu.faultList) o << static_cast<int>(n) << ' ' << std::hex << static_cast<int>(fl) << std::dec << '\n';
        } else {
            for (auto [c, st] : ecu.storedFaults) {
                char b[16];
                std::snprintf(b, sizeof b, "%04X %02X\n", c, st);
                o << b;
            }
        }
        output = o.str();
        return true;
    }
    if (sub == "clear" && w.size() == 2) {
        ecu.storedFaults.clear();
        ecu.faultList.clear();
        return true;
    }
    int code = 0, status = 0;
    if ((sub == "add" && (w.size() == 3 || w.size() == 4)) || (sub == "remove" && w.size() == 3)) {
        if (!hex(w[2], code) || (w.size() == 4 && !hex(w[3], status)))
            return error = "dtc add CODE-HEX [STATUS-HEX] | remove CODE-HEX", false;
        if (ecu.framing == SimFraming::Escaped) {
            std::erase_if(ecu.faultList, [code](const auto& f) { return f.first == code; });
            if (sub == "add")
                ecu.faultList.emplace_back(static_cast<std::uint8_t>(code),
                                           static_cast<std::uint8_t>(w.size() == 4 ? status : 0x80));
        } else {
            std::erase_if(ecu.storedFaults, [code](const auto& f) { return f.first == code; });
            if (sub == "add")
                ecu.storedFaults.emplace_back(static_cast<std::uint16_t>(code),
                                              static_cast<std::uint8_t>(w.size() == 4 ? status : 0x20));
        }
        return true;
    }
    return error = "dtc add|remove CODE | dtc clear | dtc list", false;
}

}  // namespace tarvix::ecu::sim
