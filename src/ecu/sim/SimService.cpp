#include "ecu/sim/SimService.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {
namespace {

bool Escaped256(int type) { return type == 0 || type == 6 || type == 11; }

// Type 1 keeps each table as eight 32-byte parts: 51..58 and, with the adsorber, 59..60.
constexpr int kType1First = 0x51, kType1Last = 0x60;
constexpr int kEscapedFirst = 0x49, kEscapedLast = 0x4C;

std::uint8_t LearnedCell(int table, int k) {
    const int r = k / 16, c = k % 16;
    // 128 is 1.0; a learned table leans a few percent either way, never flat.
    return static_cast<std::uint8_t>(128 + ((r * 7 + c * 5 + table * 3) % 23) - 11);
}

void ClearLearned(SimContext& ecu) {
    for (auto& [code, bytes] : ecu.service.learned) std::fill(bytes.begin(), bytes.end(), 128);
}

// Reply offsets of the ADC rows the workstation takes from the parameter-list reply.
std::vector<int> AdcReplyBytes(int type) {
    switch (type) {
        case 2: return {9, 11, 23, 24};
        case 7: case 10: return {9, 11, 25, 26};
        case 9: return {11, 14, 25};
        default: return {};
    }
}

std::string Dos(const char* utf8Cyrillic);

}  // namespace

void InitService(SimContext& ecu) {
    if (Escaped256(ecu.type))
        for (int code = kEscapedFirst; code <= kEscapedLast; ++code) {
            auto& t = ecu.service.learned[code];
            t.resize(256);
            for (int k = 0; k < 256; ++k) t[static_cast<std::size_t>(k)] = LearnedCell(code, k);
        }
    if (ecu.type == 1)
        for (int code = kType1First; code <= kType1Last; ++code) {
            auto& t = ecu.service.learned[code];
            t.resize(32);
            const int part = (code - kType1First) % 8, table = (code - kType1First) / 8;
            for (int k = 0; k < 32; ++k)
                t[static_cast<std::size_t>(k)] = LearnedCell(table, part * 32 + k);
        }
}

std::optional<std::vector<std::uint8_t>> LearnedValue(SimContext& ecu, int code) {
    const auto it = ecu.service.learned.find(code);
    if (it == ecu.service.learned.end()) return std::nullopt;
    if (ecu.service.sensorsUnplugged) return std::vector<std::uint8_t>(it->second.size(), 0);
    return it->second;
}

void ServiceWrite(SimContext& ecu, std::uint8_t code, std::uint8_t value) {
    // The program register (type 1: 07) also holds the fault clear and the adjustment
    // bits; only 10 clears the learned tables.
    const std::uint8_t program = ecu.type == 1 ? 0x07 : 0x0E;
    if (code == program && (value & 0x10)) ClearLearned(ecu);
}

bool ServiceDeaf(SimContext& ecu, std::int64_t atMs) {
    if (ecu.type == 4 && ecu.selfTest) return true;
    return ecu.service.deafUntilMs >= 0 && atMs < ecu.service.deafUntilMs;
}

void ServiceBlock(SimContext& ecu, std::uint8_t* buf, int len, int base) {
    if (ecu.service.sensorsUnplugged)
        for (int at : AdcReplyBytes(ecu.type))
            if (at - base >= 0 && at - base < len) buf[at - base] = 0;
    // Type 9's idle air adaptation (QADP, 0.1 kg/h): learned +1.2 until 11 90.
    constexpr int kQadp = 22;
    if (ecu.type == 9 && kQadp - base >= 0 && kQadp - base < len)
        buf[kQadp - base] = ecu.service.learnedNeutral ? 0 : 12;
}

void SimEcuReset(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    const std::uint8_t mode = req.size() > 1 ? req[1] : 0;
    if (mode != 0x01 && !(ecu.type == 9 && mode == 0x90)) {
        r.Set({0x7F, 0x11, 0x12});
        return;
    }
    r.Set({0x51});
    ++ecu.stats.resets;
    ecu.session = false;
    ecu.relays.clear();
    ecu.sliders.clear();
    ecu.engine.SetExternalIdle(-1);
    ecu.service.deafUntilMs = ecu.lastFrameMs + kResetDeafMs;
    if (mode == 0x90) ecu.service.learnedNeutral = true;
}

void SimKwpIdentification(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 2 || req[1] != 0x80) {
        r.Set({0x7F, 0x1A, 0x12});
        return;
    }
    struct Field {
        std::string bytes;
        int width;
    };
    // Zero padded; the serial number fills its field without a zero; the program code
    // holds letters, a zero and more letters; the model is in DOS Cyrillic.
    std::vector<Field> fields;
    if (ecu.type == 9) {
        const std::string date = ecu.service.unprogrammedDate ? std::string(4, '\xFF')
                                                              : std::string("\x20\x04\x03\x15", 4);
        fields = {{Dos("ВАЗ-21124"), 17}, {"0261S01009", 12}, {"1234567890", 10},
                  {std::string("MP7\0OLD", 7), 10}, {"MP7.0", 6}, {date, 4}, {"1", 1}};
    } else {
        fields = {{Dos("ВАЗ-21102"), 19}, {"0123456789ABCDEF", 16}, {"M1.5.4N", 10},
                  {std::string("J5V\0OLD05", 9), 10}, {"1.5i 8V", 15}, {"2111", 7},
                  {"15.03.04", 10}, {"SIM", 8}};
    }
    r.send = true;
    r.data = {0x5A, 0x80};
    for (auto& [bytes, width] : fields) {
        std::string t = bytes;
        t.resize(static_cast<std::size_t>(width), '\0');
        r.data.insert(r.data.end(), t.begin(), t.end());
    }
}

void SimEscPassport(SimContext&, std::span<const std::uint8_t> req, SimReply& r) {
    r.send = true;
    r.data.assign(16, 0);
    std::string text;
    switch (req[0]) {
        case 0x51: text = Dos("МИКАС-7.1"); break;
        case 0x52: text = std::string("J7V05\0OLD", 9); break;       // letters, zero, letters
        case 0x53: text = "2112-1411020-41R"; break;                  // 16 bytes, no zero
        case 0x54: text = Dos("М7.9.7"); break;
        case 0x55: text = "2111-1411020"; break;
        case 0x56: text = "K5R01"; break;
        case 0x57: text = "12.03.2004"; break;
        default: r.data[0] = 0xFF; return;                            // empty slot
    }
    std::memcpy(r.data.data(), text.data(), std::min<std::size_t>(text.size(), 16));
}

namespace {

// DOS Cyrillic (code page 866) of the capital letters the simulator's texts use; other
// characters pass as they are.
std::string Dos(const char* utf8) {
    static const char* const kCapitals[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К",
                                            "Л", "М", "Н", "О", "П", "Р", "С", "Т", "У", "Ф", "Х",
                                            "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я"};
    std::string out;
    for (const char* p = utf8; *p;) {
        bool matched = false;
        for (int i = 0; i < 32; ++i) {
            const std::size_t n = std::strlen(kCapitals[i]);
            if (std::strncmp(p, kCapitals[i], n) == 0) {
                out += static_cast<char>(0x80 + i);
                p += n;
                matched = true;
                break;
            }
        }
        if (!matched) out += *p++;
    }
    return out;
}

}  // namespace

}  // namespace tarvix::ecu::sim
