#pragma once
// The constant fault tables of the ECU types, generated from data/*.tsv (gen_faults.py
// checks their counts, their text sizes and the trouble code maps against the catalogue).
// Texts are UTF-8. Every span stays valid for the life of the program; any thread may read.
#include <cstdint>
#include <span>

namespace tarvix::ecu::service {

struct NumberedFault {
    std::int32_t number;  // fault number (type 1) or trouble code (type 9)
    const char* text;
};
struct FaultNumber {
    std::int32_t number;     // shown "%02d"
    std::int32_t paramCode;  // the flag row (paramCode, mask) naming it
    std::int32_t mask;
};
struct TroubleCodeMapRow {
    std::int32_t code;       // shown "%04X"
    std::int32_t paramCode;  // the flag row (paramCode, mask) naming it
    std::int32_t mask;
};
struct FreezeMapRow {
    std::int32_t code;
    std::int32_t vars[3];    // freeze-frame variable numbers; above 11 counts as 0
};
struct FreezeVariable {
    const char* name;
    const char* unit;
    double offset;
    double scale;
};

// Types 0, 6, 11: the text of every fault number 0..255.
std::span<const char* const> EscapedFaultTexts();
// Type 1: 32 rows in bit order.
std::span<const NumberedFault> Type1Faults();
// Types 3 and 4: the fault numbers of the fault bits; empty for other types.
std::span<const FaultNumber> FaultNumbers(int type);
// Types 2, 7, 10: the trouble code map; empty for other types.
std::span<const TroubleCodeMapRow> TroubleCodeMap(int type);
// Type 9: trouble code texts, the freeze-frame map and its variables.
std::span<const NumberedFault> Type9Texts();
std::span<const FreezeMapRow> Type9FreezeMap();
std::span<const FreezeVariable> Type9FreezeVariables();

// Lookups; null when absent.
const TroubleCodeMapRow* FindTroubleCode(std::span<const TroubleCodeMapRow> map,
                                         std::int32_t code);
const char* Type9Text(std::int32_t code);
const FreezeMapRow* FindFreezeMap(std::int32_t code);
// The variable of a number, 0 ("нет данных") for numbers outside 0..11.
const FreezeVariable& FreezeVariableOf(std::int32_t number);

}  // namespace tarvix::ecu::service
