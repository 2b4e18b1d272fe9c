#pragma once
// What the service functions of each ECU type do: which table the table window shows and
// how it is read, the ADC channel table, the passport layout, where the equipment flags
// come from, and which resets and tests the type offers. One row per type; the functions
// ask the row, never the type number.
//
// Threads: the rows are constant; any thread may read them.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarvix::ecu::service {

// How the table window reads its values.
enum class TableKind {
    None,          // the type has no table window
    FuelBlock,     // 'a' code: 256 bytes in one reply
    FuelQuarters,  // 'a' g g+1 g+2 g+3 twice (g = code, code + 4): 128 bytes each
    AdcLocal03,    // 21 03 (11 bytes), then the parameter-list reply
    AdcMemory,     // six one-byte memory reads 23 40 00 A 01, then the parameter-list reply
};

// Where the raw value of one ADC row comes from.
enum class AdcFrom {
    Local03,      // byte `at` of the 21 03 reply (byte 0 is the echoed local identifier)
    Memory,       // the one-byte memory read at 40 00 `at`
    ReplyByte,    // byte at reply offset `at` of the parameter-list reply
    ReplyWordLe,  // 16-bit little-endian word at reply offset `at`
    Never,        // the row is never written (type 2's row 6)
};

struct AdcChannel {
    const char* text;  // UTF-8; empty for a row without text
    double scale;
    int offset;
    AdcFrom from;
    int at;
};

inline constexpr int kAdcRows = 9;

// Fuel grid headings.
enum class GridHeadings { Index, SpeedAndLoad };

enum class PassportKind { None, Escaped, EscapedShort, Kwp, Kwp9, Raw };
enum class EquipmentKind { None, EscapedCodes, KwpWord };

struct ServiceTypeInfo {
    TableKind table = TableKind::None;
    // Parameter codes of tables 1..4 (the ADC window's code for the ADC kinds).
    std::array<std::int32_t, 4> tableCodes{};
    // Tables that first tell "В блоке %s только 1 канал." (and then show channel 1's).
    std::array<bool, 4> singleChannel{};
    std::array<std::uint8_t, 3> clearRequest{};  // clears the learned tables
    GridHeadings headings = GridHeadings::Index;
    const char* note = "";                        // the fuel window's note line
    std::span<const AdcChannel> adc;              // kAdcRows rows for the ADC kinds
    bool lowSpeedWait = false;                    // windows wait for rpm <= 1500 first
    PassportKind passport = PassportKind::None;
    EquipmentKind equipment = EquipmentKind::None;
    int equipmentReplyLength = 0;                 // KwpWord: the 21 01 reply's data bytes
    bool reset = false;                           // 11 01
    bool resetInit = false;                       // 11 90
    bool selfTest = false;                        // D1
};

// The row of ECU type 0..11; an empty row (nothing offered) for any other number.
const ServiceTypeInfo& ServiceType(int type);

// The windows' wait for low speed (rpm at or below 1500, "Сбросьте обороты"): 1 = go on,
// 0 = cancelled. An empty function goes on at once.
using LowSpeedWait = std::function<int()>;

// Texts the service functions show, exactly.
inline constexpr const char* kSingleChannel = "В блоке %s только 1 канал.";
inline constexpr const char* kClearFailed = "Ошибка сброса";
inline constexpr const char* kResetQuestion = "Сброс блока управления (как по включению).\n\tВы уверены?";
inline constexpr const char* kResetInitQuestion =
    "Сброс блока управления с инициализацией.\nОчистка данных обучения.\n\tВы уверены?";
inline constexpr const char* kResetDone = "Сброс блока произошёл.";
inline constexpr const char* kSelfTestQuestion = "Внутренний тест блока управления АВТРОН.\n\tВы уверены?";
inline constexpr const char* kSelfTestDone =
    "Внутренний тест блока прошёл.\nЧтобы вернуть блок в рабочее состояние -\nвыключите зажигание.";
inline constexpr const char* kNotWritten = "Не написано!";
inline constexpr const char* kAdcCaption = "Каналы АЦП";

// "%.3f" whatever the locale.
std::string Fixed3(double v);

}  // namespace tarvix::ecu::service
