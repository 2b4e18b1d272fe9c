#pragma once
// Lookups in a parameter table by (code, mask): linear scans from row 0 to the end row.
// A row index is what parameter sets and records store, so it only means something
// together with the ECU type whose table it was taken from.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ecu/tables/ParamDesc.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::ecu {

inline constexpr int kNotFound = -1;

// Thrown by a raising lookup of a pair the table does not have; what() is the UTF-8 text
// "Нет в массиве параметра %d-%d".
class ParamNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first row whose code equals code and whose mask byte equals the low byte of mask.
// Not found: kNotFound when raise is false; when true, the text is shown (information
// box) through prompter when one is given and ParamNotFound is thrown.
int FindParam(std::span<const ParamDesc> table, std::int32_t code, std::int32_t mask,
              bool raise, Prompter* prompter = nullptr);

// The first row whose short name is shortName (CP1251, exact); kNotFound when none or
// when shortName is empty.
// Standard sets and sensor rows name parameters this way.
int FindParamByShortName(std::span<const ParamDesc> table, std::string_view shortName);

// The row's full name as UTF-8; raises like FindParam.
std::string ParamName(std::span<const ParamDesc> table, std::int32_t code,
                      std::int32_t mask, Prompter* prompter = nullptr);

// The row's full name as UTF-8, or "Неизвестный параметр N%d-%02X" (code, mask).
std::string ParamNameOrPlaceholder(std::span<const ParamDesc> table, std::int32_t code,
                                   std::int32_t mask);

}  // namespace tarvix::ecu
