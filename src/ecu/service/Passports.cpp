/*
 * Reads the identification texts of an ECU and pairs them with the layout that displays them.
 * ShowPassports drives the sequence: it opens the port, waits if the type needs it, picks the
 * layout and lets ReadPassports fill the texts. Layouts and texts are joined only by the field ids
 * from 4024 to 4038, so an id filled by a reader must mean the same field in the layout of that
 * passport kind.
 */
#include "ecu/service/Passports.h"

#include <array>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"

namespace tarvix::ecu::service {
namespace {

constexpr const char* kProgram = "Паспорт программы";
constexpr const char* kUnit = "Паспорт блока управления";
constexpr const char* kCalibration = "Паспорт калибровок";
constexpr const char* kVehicle = "Паспорт автомобиля";

constexpr PassportField k3048[] = {
    {4024, kProgram, "Тип блока управления"}, {4025, kProgram, "Имя программы"},
    {4026, kProgram, "Таблица ссылок"},       {4027, kUnit, "Модификация"},
    {4028, kUnit, "Серийный номер"},          {4029, kUnit, "Дата изготовления"},
    {4030, kCalibration, "Тип блока управления"}, {4031, kCalibration, "Таблица ссылок"},
    {4032, kCalibration, "Калибровка"},       {4033, kCalibration, "Дата"},
    {4034, kCalibration, "Двигатель"},        {4035, kVehicle, "Двигатель"},
    {4036, kVehicle, "Кузов"},                {4037, kVehicle, "Дата изготовления"},
    {4038, "", "Версия монитора"},
};
// Leaves out the ids 4027 to 4029 and 4035 to 4037, which ReadPassports does not request for the
// short kind.
constexpr PassportField k3068[] = {
    {4024, kProgram, "Тип блока управления"}, {4025, kProgram, "Имя программы"},
    {4026, kProgram, "Таблица ссылок"},
    {4030, kCalibration, "Тип блока управления"}, {4031, kCalibration, "Таблица ссылок"},
    {4032, kCalibration, "Калибровка"},       {4033, kCalibration, "Дата"},
    {4034, kCalibration, "Двигатель"},        {4038, "", "Версия монитора"},
};
// The same id can carry another caption than in k3048: 4024 is the unit type there and the unit
// code here.
constexpr PassportField k3069[] = {
    {4027, kUnit, "Модель автомобиля"},   {4028, kUnit, "Серийный номер"},
    {4024, kUnit, "Код блока управления"}, {4025, kUnit, "Код программы"},
    {4034, kUnit, "Система или двигатель"}, {4031, kUnit, "Код запчастей"},
    {4029, kUnit, "Дата подготовки ПЗУ"}, {4030, kUnit, "Идентификатор"},
    {4035, kVehicle, "Двигатель"},        {4036, kVehicle, "Кузов"},
    {4037, kVehicle, "Дата изготовления"},
};
constexpr PassportField k3070[] = {
    {4027, kUnit, "Название"}, {4029, kUnit, "Версия"}, {4030, kUnit, "Изготовитель и дата"},
};
constexpr PassportField k3082[] = {
    {4027, kUnit, "Модель автомобиля"},   {4028, kUnit, "Серийный номер"},
    {4024, kUnit, "Код блока управления"}, {4025, kUnit, "Код программы"},
    {4034, kUnit, "Система или двигатель"}, {4029, kUnit, "Дата подготовки ПЗУ"},
};

constexpr PassportLayout kLayout3048{3048, "Паспорта", k3048};
constexpr PassportLayout kLayout3068{3068, "Паспорта", k3068};
constexpr PassportLayout kLayout3069{3069, "Паспорта", k3069};
constexpr PassportLayout kLayout3070{3070, "Паспорта", k3070};
constexpr PassportLayout kLayout3082{3082, "Паспорт", k3082};

// One field of a reply. Offsets are not stored: each field starts where the one before it ends, so
// changing the order or a length moves all that follow. In kKwpSplit, 4027 takes bytes 1 to 19 and
// 4028 starts at 20.
struct Split {
    int id;
    int length;
};
// KWP identification (types 2, 7, 10), from data byte 1.
constexpr Split kKwpSplit[] = {{4027, 19}, {4028, 16}, {4024, 10}, {4025, 10},
                               {4034, 15}, {4031, 7},  {4029, 10}, {4030, 8}};
// Type 9, from data byte 1; 4029 is the BCD date.
constexpr Split kKwp9Split[] = {{4027, 17}, {4024, 12}, {4028, 10}, {4025, 10},
                                {4034, 6},  {4029, 4},  {4030, 1}};
// Type 4, from byte 0.
constexpr Split kRawSplit[] = {{4027, 16}, {4029, 12}, {4030, 12}};

// Takes at most four request bytes, the size of the local array. The reply must have exactly the
// expected length, and errors are shown.
int Exchange(CEcuLink& link, std::initializer_list<std::uint8_t> req, std::uint8_t* buf,
             int expected) {
    const std::array<std::uint8_t, 4> r = [&] {
        std::array<std::uint8_t, 4> a{};
        std::size_t i = 0;
        for (auto b : req) a[i++] = b;
        return a;
    }();
    int n = expected;
    return link.Request(r.data(), req.size(), buf, n, true, true);
}

// The data must hold pos plus the sum of all lengths. The callers' reply sizes match this: 1 + 95
// = 96 for kKwpSplit, 1 + 60 = 61 for kKwp9Split and 40 for kRawSplit.
void SplitFields(std::span<const Split> split, const std::uint8_t* data, int pos,
                 PassportTexts& t, bool bcdDate) {
    for (const Split& s : split) {
        const std::span<const std::uint8_t> field(data + pos, static_cast<std::size_t>(s.length));
        t[s.id] = bcdDate && s.id == 4029 ? BcdDate(field) : PassportText(field);
        pos += s.length;
    }
}

}  // namespace

const PassportLayout* PassportLayoutFor(int type) {
    switch (ServiceType(type).passport) {
        case PassportKind::Escaped: return &kLayout3048;
        case PassportKind::EscapedShort: return &kLayout3068;
        case PassportKind::Kwp: return &kLayout3069;
        case PassportKind::Raw: return &kLayout3070;
        case PassportKind::Kwp9: return &kLayout3082;
        case PassportKind::None: break;
    }
    return nullptr;
}

std::string PassportText(std::span<const std::uint8_t> field) {
    // A first byte of 0xFF marks the field as blank; otherwise the text ends at the first zero
    // byte or at the field's end.
    if (field.empty() || field[0] == 0xFF) return {};
    std::string cp;
    for (std::uint8_t b : field) {
        if (b == 0) break;
        cp += static_cast<char>(DosToWinChar(b));
    }
    return cp1251::ToUtf8(cp);
}

// The bytes are century, year, month and day, two decimal digits each: 20 03 11 25 in hex gives
// "25-11-2003". A digit above 9, as in a field full of 0xFF, gives an empty text; the month and
// day ranges are not checked.
std::string BcdDate(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return {};
    int v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const int hi = bytes[i] >> 4, lo = bytes[i] & 0x0F;
        if (hi > 9 || lo > 9) return {};
        v[i] = hi * 10 + lo;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", v[3], v[2], 100 * v[0] + v[1]);
    return text;
}

// Stops at the first failed exchange and returns 0; texts read before that stay in t.
int ReadPassports(CEcuLink& link, PassportTexts& t) {
    std::array<std::uint8_t, kReplyBufferSize> buf{};
    switch (ServiceType(link.Type()).passport) {
        case PassportKind::Escaped:
        case PassportKind::EscapedShort: {
            if (!Exchange(link, {0x01}, buf.data(), 1)) return 0;
            t[4038] = std::to_string(buf[0]);
            if (ServiceType(link.Type()).passport == PassportKind::Escaped) {
                const std::pair<char, int> strings[] = {{'t', 4027}, {'u', 4028}, {'v', 4029},
                                                        {'y', 4035}, {'z', 4036}, {'{', 4037}};
                for (auto [letter, id] : strings)
                    if (!link.ReadEcuString(letter, t[id])) return 0;
            }
            // Fields 0x51 to 0x53 go to ids 4024 to 4026 and 0x54 to 0x58 to 4030 to 4034. The
            // jump skips 4027 to 4029, which the strings above fill for the full kind.
            for (int i = 0; i < 8; ++i)
                if (!link.ReadPassportField(static_cast<std::uint8_t>(0x51 + i), t[4024 + (i < 3 ? i : i + 3)]))
                    return 0;
            return 1;
        }
        case PassportKind::Kwp: {
            if (!Exchange(link, {0x1A, 0x80}, buf.data(), 96)) return 0;
            SplitFields(kKwpSplit, buf.data(), 1, t, false);
            // Each length counts the whole reply, including the first byte, which is not text: id
            // 4035 gets 7 characters at most out of 8 bytes.
            const std::pair<std::uint8_t, std::pair<int, int>> vehicle[] = {
                {0xA1, {4035, 8}}, {0xA2, {4036, 8}}, {0xA3, {4037, 11}}};
            for (auto [id, field] : vehicle) {
                // Clears the longer identification reply so that none of its bytes remain behind
                // the shorter ones.
                buf.fill(0);
                if (!Exchange(link, {0x21, id}, buf.data(), field.second)) return 0;
                t[field.first] = PassportText({buf.data() + 1, static_cast<std::size_t>(field.second - 1)});
            }
            return 1;
        }
        case PassportKind::Kwp9:
            if (!Exchange(link, {0x1A, 0x80}, buf.data(), 61)) return 0;
            SplitFields(kKwp9Split, buf.data(), 1, t, true);
            return 1;
        case PassportKind::Raw:
            if (!Exchange(link, {0xE1}, buf.data(), 40)) return 0;
            SplitFields(kRawSplit, buf.data(), 0, t, false);
            return 1;
        case PassportKind::None: break;
    }
    return 0;
}

int ShowPassports(CEcuLink& link, Prompter* prompter, const LowSpeedWait& waitLowSpeed,
                  const PassportLayout*& layout, PassportTexts& texts) {
    if (!link.OpenPort(link.ConfiguredPort(), false)) return 0;
    // The wait applies only to types marked for it and only if a callback was given; a false
    // result ends the call before anything is read.
    if (ServiceType(link.Type()).lowSpeedWait && waitLowSpeed && !waitLowSpeed()) return 0;
    layout = PassportLayoutFor(link.Type());
    if (!layout) {
        if (prompter) prompter->Message(kNotWritten, MsgIcon::Information);
        return 0;
    }
    // Starts from empty texts, so values of an earlier ECU cannot remain in fields this one does
    // not fill.
    texts = PassportTexts{};
    int ok = 0;
    {
        WaitCursor busy(prompter);
        ok = ReadPassports(link, texts);
    }
    // After a success the port stays open, except for the Kwp9 kind, which closes it in either
    // case.
    if (!ok || ServiceType(link.Type()).passport == PassportKind::Kwp9) link.ClosePort();
    return ok;
}

}  // namespace tarvix::ecu::service
