#pragma once
// The built-in standard parameter sets of every type, as stored (CP1251, 151-byte
// records). The standard set synchronisation turns them into the workshop database's
// standard groups and sets.
#include <span>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu {

// At most this many slots of a set may be filled.
inline constexpr int kMaxSetSlots = 7;

// The sets of a type, the end record (empty name) excluded but stored right after the
// last. Types 7 and 10 give the same records. type must be 0..11.
std::span<const StandardSetDesc> StandardSetsOf(int type);

}  // namespace tarvix::ecu
