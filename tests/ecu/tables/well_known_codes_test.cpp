// Every role of every type finds the row that plays it: the short name of the row each
// well-known code (with its mask) reaches, or the unit in brackets for a row of the
// catalogue that has no name; "-" where the type has no such parameter.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"

namespace tarvix::ecu {
namespace {

using Roles = std::array<const char*, 12>;

// rpm, probe, fine rpm, injection, air flow, coolant, engine state, throttle, battery,
// external command, idle valve, idle set-point
const Roles kExpected[kEcuTypeCount] = {
    Roles{"FREQ", "JTKT256", "FREQX", "INJ", "JAIR", "TWAT", "-", "THR", "UACC", "EXCL", "SSM", "JUFRXX"},
    Roles{"FREQ", "JGBCIN", "FREQX", "INJ", "JAIR", "TWAT", "BITSTP", "THR", "NUACC", "EXCL", "SSM", "JUFRXX"},
    Roles{"FREQ", "INJ", "FREQX", "INJ", "JAIR", "TWAT", "BITSTP", "THR", "UACC", "-", "SSM", "-"},
    Roles{"FREQ", "FREQ", "-", "-", "-", "TWAT", "-", "-", "UACC", "-", "-", "-"},
    Roles{"FREQ", "FREQ", "-", "INJ", "JAIR", "TWAT", "-", "THR", "UACC", "-", "SSM", "-"},
    Roles{"ОборКлв", "ОборКлв", "ОборКлв", "ДлИмпВпр", "РасхВозд", "ТОхлЖ", "НормОпИм", "УДроЗасл", "БортНапр", "-", "ПолРегХХ", "-"},
    Roles{"FREQ", "()", "(об/мин)", "(мсек)", "(кг/час)", "TWAT", "-", "(%)", "UACC", "EXCL", "(шаг)", "JUFRXX"},
    Roles{"FREQ", "UO2SENS", "FREQX", "INJ", "JAIR", "TWAT", "BITSTP", "THR", "UACC", "-", "SSM", "-"},
    Roles{"ОборКлв", "ОборКлв", "ОборКлв", "ДлИмпВпр", "-", "ТОхлЖ", "ДвигРаб", "УДроЗасл", "БортНапр", "-", "ПолРегХХ", "-"},
    Roles{"N40", "N40", "N10", "TE1", "ML", "TMOT", "-", "DKPOT", "UB", "-", "MOMPOS", "-"},
    Roles{"FREQ", "UO2SENS", "FREQX", "INJ", "JAIR", "TWAT", "BITSTP", "THR", "UACC", "-", "SSM", "-"},
    Roles{"FREQ", "JTKT256", "FREQX", "INJ", "JAIR", "TWAT", "-", "THR", "UACC", "EXCL", "SSM", "UFRXX"},
};

std::string WhatPlays(const EcuTypeInfo& info, std::int32_t code, std::int32_t mask) {
    if (code == kNoCode) return "-";
    const int row = FindParam(info.params, code, mask, false);
    if (row < 0) return "missing";
    const ParamDesc& p = info.params[static_cast<std::size_t>(row)];
    const auto name = cp1251::FixedText(p.shortName, sizeof p.shortName);
    if (!name.empty()) return cp1251::ToUtf8(name);
    return "(" + cp1251::ToUtf8(cp1251::FixedText(p.unit, sizeof p.unit)) + ")";
}

TEST(WellKnownCodes, EveryRoleOfEveryTypeReachesTheRowThatPlaysIt) {
    for (int t = 0; t < kEcuTypeCount; ++t) {
        const EcuTypeInfo& info = EcuType(t);
        const WellKnownCodes& c = info.codes;
        const std::array<std::pair<std::int32_t, std::int32_t>, 12> roles = {{
            {c.rpm, 0}, {c.probe, 0}, {c.fineRpm, 0}, {c.injection, 0}, {c.airflow, 0},
            {c.coolant, 0}, {c.engineState, c.engineStateMask}, {c.throttle, 0},
            {c.battery, 0}, {c.externalCommand, 0}, {c.idleValve, 0}, {c.idleSetPoint, 0},
        }};
        for (std::size_t r = 0; r < roles.size(); ++r)
            EXPECT_EQ(WhatPlays(info, roles[r].first, roles[r].second), kExpected[t][r])
                << "type " << t << ", role " << r;
    }
}

}  // namespace
}  // namespace tarvix::ecu
