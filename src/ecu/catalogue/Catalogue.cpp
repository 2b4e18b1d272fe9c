/*
 * Looks up an ECU type's parameter rows, actuator rows and control image size in tables compiled
 * in through the include; every lookup goes through Table, which checks the type before it indexes
 * kTables.
 */
#include "ecu/catalogue/Catalogue.h"

#include <stdexcept>

namespace tarvix::ecu {
namespace {

// Declared before the include because the data there uses it.
struct CatalogueTable {
    const ParamDesc* params;
    int paramCount;
    const ActuatorDesc* actuators;
    int actuatorCount;
    int controlImageSize;
};

#include "ecu/catalogue/CatalogueData.inc"

const CatalogueTable& Table(int type) {
    if (type < 0 || type >= 12) throw std::out_of_range("ECU type outside 0..11");
    return kTables[type];
}

}  // namespace

std::span<const ParamDesc> CatalogueParams(int type) {
    const CatalogueTable& t = Table(type);
    return {t.params, static_cast<std::size_t>(t.paramCount)};
}

std::span<const ActuatorDesc> CatalogueActuators(int type) {
    const CatalogueTable& t = Table(type);
    return {t.actuators, static_cast<std::size_t>(t.actuatorCount)};
}

int CatalogueControlImageSize(int type) { return Table(type).controlImageSize; }

}  // namespace tarvix::ecu
