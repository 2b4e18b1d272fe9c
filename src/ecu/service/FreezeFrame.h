#pragma once
// The freeze frame of a type 9 trouble code (dialog 3083): the request, and the decoding of
// its 30-byte reply into the dialog's texts and records.
//
// Threads: the user-interface thread (the read shows errors).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

inline constexpr int kFreezeReplySize = 30;
inline constexpr int kIconFirstStatus = 3079;  // 3079..3086: status bits 0..7
inline constexpr int kIconNoStatus = 3087;

struct FreezeRecord {
    std::string time;                    // "%02d:%02d "
    std::array<std::string, 3> values;   // "%.1f"
};

struct FreezeFrame {
    std::array<int, 8> currentIcons{};   // byte 3 (FTT), for controls 4093..4097, 4103..4105
    std::array<int, 8> storedIcons{};    // byte 4 (FTD), for controls 4098..4102, 4106..4108
    std::string flc, hlc;                // controls 4109, 4110
    std::string dlc, hz;                 // 4111, 4112
    std::string tsf;                     // 4114
    std::vector<FreezeRecord> records;   // up to four, to the first empty one
};

// "Ошибка %04X - %s" with the code's text ("?" when unknown).
std::string FreezeCaption(std::int32_t code);
// The four column titles: "Время,ч:м" and "%s, %s" of the code's variables. False when
// the code is not in the freeze-frame map (the dialog closes at once).
bool FreezeColumns(std::int32_t code, std::array<std::string, 4>& titles);
// Decodes a reply of kFreezeReplySize bytes for the code's variables.
FreezeFrame DecodeFreezeFrame(std::int32_t code, const std::uint8_t* reply);
// 0x17 hi lo, 30 bytes exact, errors shown. 1/0.
int ReadFreezeFrame(CEcuLink& link, std::int32_t code,
                    std::array<std::uint8_t, kFreezeReplySize>& reply, bool showErrors = true);

}  // namespace tarvix::ecu::service
