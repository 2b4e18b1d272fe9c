#pragma once
// The passport window's core: the identification texts of the ECU (program, calibration,
// control unit and vehicle passports) in the fifteen fields 4024..4038, the layout each
// type's template gives them, and the text builders.
//
// Threads: the user-interface thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "ecu/service/ServiceTypes.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr int kFirstPassportField = 4024;
inline constexpr int kPassportFieldCount = 15;

struct PassportField {
    int id;             // 4024..4038
    const char* group;  // group box caption; empty for a field outside any group
    const char* label;
};

struct PassportLayout {
    int templateId;     // 3048, 3068, 3069, 3070, 3082
    const char* caption;
    std::span<const PassportField> fields;  // the shown fields, in template order
};

// The layout of the type's template; null for the types without a passport window.
const PassportLayout* PassportLayoutFor(int type);

struct PassportTexts {
    std::array<std::string, kPassportFieldCount> text;  // UTF-8, by id - 4024
    std::string& operator[](int id) { return text[static_cast<std::size_t>(id - kFirstPassportField)]; }
    const std::string& operator[](int id) const {
        return text[static_cast<std::size_t>(id - kFirstPassportField)];
    }
};

// A fixed-length identification field as text: empty when its first byte is 0xFF, else up
// to the first zero byte or the field's end, DOS Cyrillic converted; UTF-8.
std::string PassportText(std::span<const std::uint8_t> field);
// Four BCD bytes (year hundreds, year units, month, day) as "%02d-%02d-%04d" (day, month,
// year); empty when a nibble is above 9 (an unprogrammed FF FF FF FF).
std::string BcdDate(std::span<const std::uint8_t> bytes);

// Reads the texts (step 3 of ShowPassports) on an open link; the first failed exchange
// ends it with 0 (the link's text shown).
int ReadPassports(CEcuLink& link, PassportTexts& texts);

// ShowPassports up to the window: OpenPort, the wait for low speed, "Не написано!" for
// the types without a window, the reading (a failure closes the link). 1 = show the window
// with layout and texts; type 9 has closed the link already.
int ShowPassports(CEcuLink& link, Prompter* prompter, const LowSpeedWait& waitLowSpeed,
                  const PassportLayout*& layout, PassportTexts& texts);

}  // namespace tarvix::ecu::service
