#pragma once
// Hand-made parameter rows, so that byte-exact tests do not depend on catalogue choices.
#include <cstring>
#include <vector>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu::sim::testing {

inline ParamDesc Row(int code, int mask, int size, double scale, double offset = 0,
                     int isSigned = 0, int display = 1, const char* shortName = "") {
    ParamDesc r{};
    r.code = code;
    std::strncpy(r.shortName, shortName, sizeof r.shortName - 1);
    r.size = size;
    r.mask = mask;
    r.scale = scale;
    r.offset = offset;
    r.isSigned = isSigned;
    r.display = display;
    r.maximum = 10000;
    return r;
}

// Row 0 first and the end row after the last, as the catalogue stores them.
inline std::vector<ParamDesc> Table(std::vector<ParamDesc> rows) {
    rows.insert(rows.begin(), Row(0, 0, 1, 0, 0, 0, 0));
    ParamDesc end{};
    end.code = -1;
    rows.push_back(end);
    return rows;
}

}  // namespace tarvix::ecu::sim::testing
