#pragma once
// The inverse of the workstation's decoding: a physical value written into reply bytes so
// that decoding them by the same ParamDesc row gives the value back (to the row's
// resolution). Generic over the row: scale/offset, size, signedness, flag masks, the
// reciprocal display types 6..10 and the flag types 13/14.
#include <cstdint>
#include <span>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu::sim {

// Two-byte values of types 4, 5, 8 and 9 travel high byte first; every other value low
// byte first.
bool HighByteFirst(int type);

// Writes phys at out (the row's own position). A flag row (mask set) sets or clears its bits
// in out[0] and touches nothing else. Returns false, writing nothing, for a row that cannot
// carry a value (scale 0, size 0 or above 4).
bool EncodeValue(const ParamDesc& row, double phys, bool highByteFirst, std::uint8_t* out);

// The raw integer EncodeValue would write (before byte order), for tests and logs.
bool RawForValue(const ParamDesc& row, double phys, std::int64_t& raw);

// The first row with this code and mask, or null.
const ParamDesc* FindRow(std::span<const ParamDesc> rows, std::int32_t code, std::int32_t mask);

}  // namespace tarvix::ecu::sim
