#pragma once
// The complete parameter and actuator tables of the twelve ECU types, compiled in.
// Row order is fixed forever: row indexes are stored in records and sensor sets.
#include <span>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu {

// Rows of a type's parameter table, row 0 first, the end row excluded; the end row
// (code -1) is stored right after the last one. type must be 0..11; any other
// value throws std::out_of_range.
std::span<const ParamDesc> CatalogueParams(int type);

// Rows of a type's actuator table, the end row (reg -1) excluded but stored after it.
std::span<const ActuatorDesc> CatalogueActuators(int type);

// Bytes of the type's control image (the common spare byte not included).
int CatalogueControlImageSize(int type);

}  // namespace tarvix::ecu
