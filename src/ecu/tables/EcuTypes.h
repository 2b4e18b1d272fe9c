#pragma once
// The twelve ECU types: per-type constant tables and the current-type selection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu {

inline constexpr int kEcuTypeCount = 12;

enum class Framing { Kwp, Aldl, Raw, Escaped };

// Parameter codes other subsystems look up by role; kNoCode (99) = the type has none.
inline constexpr std::int32_t kNoCode = 99;
struct WellKnownCodes {
    std::int32_t rpm;
    std::int32_t probe;
    std::int32_t fineRpm;
    std::int32_t injection;
    std::int32_t airflow;
    std::int32_t coolant;
    std::int32_t engineState;      // with engineStateMask
    std::int32_t engineStateMask;
    std::int32_t throttle;
    std::int32_t battery;
    std::int32_t externalCommand;
    std::int32_t idleValve;
    std::int32_t idleSetPoint;
};

// Everything constant about one ECU type. Spans exclude the end row; params.data()[size()]
// is the end row (code -1), and likewise for actuators (reg -1).
struct EcuTypeInfo {
    int index;
    Framing framing;
    std::span<const ParamDesc> params;
    std::span<const StandardSetDesc> standardSets;
    std::span<const ActuatorDesc> actuators;
    int controlImageSize;     // bytes of the control image, the spare byte not included
    int pollPeriodMs;
    WellKnownCodes codes;
};

// Type name table (41-byte zero-padded CP1251 names, index order, ends at the first empty).
const char* TypeNameCp1251(int index);  // null outside 0..11
std::string TypeNameUtf8(int index);     // empty outside 0..11
inline constexpr std::size_t kTypeNameSize = 41;
// The number of ECU types: the leading non-empty names of the table.
int CountEcuTypes();

// The constant description of a type; outside 0..11 the fatal error "Неизвестный тип %d".
// Types 7 and 10 share every table (the same spans).
const EcuTypeInfo& EcuType(int index);

// The fatal error's text for an index outside 0..11.
std::string UnknownTypeText(int index);

}  // namespace tarvix::ecu
