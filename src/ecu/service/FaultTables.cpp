/*
 * Gives the fault-reading code access to constant tables compiled in from the included data,
 * selected by ECU type or searched by code. Lookups scan linearly and return pointers into the
 * tables, so nothing is copied or freed.
 */
#include "ecu/service/FaultTables.h"

namespace tarvix::ecu::service {
namespace {
#include "ecu/service/FaultData.inc"
}  // namespace

std::span<const char* const> EscapedFaultTexts() { return kEscapedFaultTexts; }
std::span<const NumberedFault> Type1Faults() { return kType1Faults; }

// Types without a table get an empty span, so a loop over it simply does nothing.
std::span<const FaultNumber> FaultNumbers(int type) {
    if (type == 3) return kType3Numbers;
    if (type == 4) return kType4Numbers;
    return {};
}

std::span<const TroubleCodeMapRow> TroubleCodeMap(int type) {
    if (type == 2) return kType2Map;
    if (type == 7 || type == 10) return kType7Map;  // the two types share their tables
    return {};
}

std::span<const NumberedFault> Type9Texts() { return kType9Texts; }
std::span<const FreezeMapRow> Type9FreezeMap() { return kType9FreezeMap; }
std::span<const FreezeVariable> Type9FreezeVariables() { return kType9FreezeVars; }

// The first matching row wins; an empty map, as TroubleCodeMap returns for other types, yields
// null.
const TroubleCodeMapRow* FindTroubleCode(std::span<const TroubleCodeMapRow> map,
                                         std::int32_t code) {
    for (const auto& r : map)
        if (r.code == code) return &r;
    return nullptr;
}

const char* Type9Text(std::int32_t code) {
    for (const auto& r : kType9Texts)
        if (r.number == code) return r.text;
    return nullptr;
}

const FreezeMapRow* FindFreezeMap(std::int32_t code) {
    for (const auto& r : kType9FreezeMap)
        if (r.code == code) return &r;
    return nullptr;
}

const FreezeVariable& FreezeVariableOf(std::int32_t number) {
    // Entry 0 doubles as the fallback: -1 or 12 both select it, so the reference is valid for
    // every number as long as the table keeps at least 12 entries.
    if (number < 0 || number > 11) number = 0;
    return kType9FreezeVars[number];
}

}  // namespace tarvix::ecu::service
