/*
 * Builds one table of twelve rows, indexed by ECU type, that tells the service windows what a type
 * offers and how to read it. Builder functions fill the rows that several types share, while types
 * 4 and 9 are set field by field over the defaults. ServiceType hands out references into this
 * table, and the rows point at the constant channel arrays instead of copying them.
 */
#include "ecu/service/ServiceTypes.h"

#include "ecu/tables/Decode.h"

namespace tarvix::ecu::service {
namespace {

using F = AdcFrom;

constexpr const char* kMaf = "Датчика массового расхода воздуха, В";
constexpr const char* kAir = "   Расход воздуха, кг/ч";
constexpr const char* kCoolantV = "Датчик температуры охлаждающей жидкости, В,";
constexpr const char* kCoolant = "   Температура охлаждающей жидкости, C";
constexpr const char* kTpsV = "Датчик положения дроссельной заслонки, В";
constexpr const char* kTps = "   Положение дроссельной заслонки, %";
constexpr const char* kBattery = "Бортовое напряжение, В";
constexpr const char* kO2 = "Датчик кислорода, В";
constexpr const char* kCoPot = "Потенциометр CO, В";
constexpr const char* kKnock = "Датчик детонации, В";
// Equals 5/256, so raw 128 shows 2.500 and raw 255 shows 4.980.
constexpr double kV = 0.01953125;

// A shown value is raw * scale + offset: coolant raw 100 gives 0.75 * 100 - 48 = 27.000. The
// position in the array is the grid row, so reordering entries reorders the window.
constexpr AdcChannel kAdc9[kAdcRows] = {
    {kMaf, kV, 0, F::Memory, 3},         {kAir, 0.25, 0, F::ReplyByte, 25},
    {kCoolantV, kV, 0, F::Memory, 2},    {kCoolant, 0.75, -48, F::ReplyByte, 11},
    {kTpsV, kV, 0, F::Memory, 4},        {kTps, 0.390625, 0, F::ReplyByte, 14},
    {kBattery, 0.09534, 0, F::Memory, 0}, {kO2, 0.004495, 0, F::Memory, 5},
    {kKnock, kV, 0, F::Memory, 7},
};
// The row with an empty text is a placeholder that keeps the knock sensor in the last of the nine
// rows; its value cell stays blank.
constexpr AdcChannel kAdc2[kAdcRows] = {
    {kMaf, kV, 0, F::Local03, 3},        {kAir, 0.1, 0, F::ReplyWordLe, 23},
    {kCoolantV, kV, 0, F::Local03, 2},   {kCoolant, 1.0, -40, F::ReplyByte, 9},
    {kTpsV, kV, 0, F::Local03, 6},       {kTps, 1.0, 0, F::ReplyByte, 11},
    {"", 19.53125 / 287, 0, F::Never, 4}, {kCoPot, 0.0048828125, 0, F::Local03, 5},
    {kKnock, kV, 0, F::Local03, 1},
};
// Differs from kAdc2 in the air flow offset (25, not 23), a visible battery row and an oxygen
// sensor in place of the CO potentiometer. Battery raw 200 gives 13.611.
constexpr AdcChannel kAdc10[kAdcRows] = {
    {kMaf, kV, 0, F::Local03, 3},        {kAir, 0.1, 0, F::ReplyWordLe, 25},
    {kCoolantV, kV, 0, F::Local03, 2},   {kCoolant, 1.0, -40, F::ReplyByte, 9},
    {kTpsV, kV, 0, F::Local03, 6},       {kTps, 1.0, 0, F::ReplyByte, 11},
    {kBattery, 19.53125 / 287, 0, F::Local03, 4}, {kO2, 0.0048828125, 0, F::Local03, 5},
    {kKnock, kV, 0, F::Local03, 1},
};
// Matches kAdc10 except for the battery scale: raw 150 gives 13.626 here.
constexpr AdcChannel kAdc7[kAdcRows] = {
    {kMaf, kV, 0, F::Local03, 3},        {kAir, 0.1, 0, F::ReplyWordLe, 25},
    {kCoolantV, kV, 0, F::Local03, 2},   {kCoolant, 1.0, -40, F::ReplyByte, 9},
    {kTpsV, kV, 0, F::Local03, 6},       {kTps, 1.0, 0, F::ReplyByte, 11},
    {kBattery, 3.90625 / 43, 0, F::Local03, 4}, {kO2, 0.0048828125, 0, F::Local03, 5},
    {kKnock, kV, 0, F::Local03, 1},
};

constexpr const char* kNoteIndex =
    " где B(отн.ед.) - расход;  F(отн.ед.) - частота вращения коленвала";
constexpr const char* kNoteType1 =
    " где B(мг/т) - расход;  F(об/мин) - частота вращения коленвала";

ServiceTypeInfo FuelEscaped() {
    ServiceTypeInfo s;
    s.table = TableKind::FuelBlock;
    s.tableCodes = {'I', 'J', 'K', 'L'};
    s.clearRequest = {'b', 0x0E, 0x10};
    s.note = kNoteIndex;
    s.lowSpeedWait = true;
    s.passport = PassportKind::Escaped;
    s.equipment = EquipmentKind::EscapedCodes;
    return s;
}

ServiceTypeInfo Type1() {
    ServiceTypeInfo s;
    s.table = TableKind::FuelQuarters;
    // Each code starts a run of eight that ReadFuel requests, so 'Q' covers 'Q' to 'X' and the
    // next table begins at 'Y'. Tables 2 and 4 repeat the codes of 1 and 3.
    s.tableCodes = {'Q', 'Q', 'Y', 'Y'};
    s.singleChannel = {false, true, false, true};
    s.clearRequest = {'b', 0x07, 0x10};
    s.headings = GridHeadings::SpeedAndLoad;
    s.note = kNoteType1;
    s.passport = PassportKind::EscapedShort;
    return s;
}

// The span is stored, not its elements, so adc must refer to an array that outlives the rows.
ServiceTypeInfo Kwp(std::span<const AdcChannel> adc, int equipmentLength) {
    ServiceTypeInfo s;
    s.table = TableKind::AdcLocal03;
    s.tableCodes = {2, 2, 2, 2};
    s.adc = adc;
    s.passport = PassportKind::Kwp;
    s.equipment = EquipmentKind::KwpWord;
    s.equipmentReplyLength = equipmentLength;
    s.reset = true;
    return s;
}

struct Rows {
    std::array<ServiceTypeInfo, 12> byType;
    ServiceTypeInfo none;
    // Types 3, 5 and 8 are not assigned here and keep the defaults, which offer nothing.
    Rows() {
        byType[0] = byType[6] = byType[11] = FuelEscaped();
        byType[1] = Type1();
        byType[2] = Kwp(kAdc2, 33);
        byType[7] = Kwp(kAdc7, 35);
        byType[10] = Kwp(kAdc10, 35);
        ServiceTypeInfo& t9 = byType[9];
        t9.table = TableKind::AdcMemory;
        t9.tableCodes = {2, 2, 2, 2};
        t9.adc = kAdc9;
        t9.passport = PassportKind::Kwp9;
        t9.reset = true;
        t9.resetInit = true;
        ServiceTypeInfo& t4 = byType[4];
        t4.passport = PassportKind::Raw;
        t4.selfTest = true;
    }
};

}  // namespace

const ServiceTypeInfo& ServiceType(int type) {
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static const Rows rows;
    if (type < 0 || type >= 12) return rows.none;
    return rows.byType[static_cast<std::size_t>(type)];
}

std::string Fixed3(double v) { return FixedDecimals(v, 3); }

}  // namespace tarvix::ecu::service
