/*
 * Translates between the parameter names a user types and rows of the selected ECU type's table.
 * ResolveParam tries the row, code and mask, role and short name forms in that order, and
 * ResolveAll applies it to a list, stopping at the first failure. Text is UTF-8 outside and CP1251
 * in the tables, so names are converted on the way in and out.
 */
#include "DiagParams.h"

#include <charconv>
#include <ostream>

#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"

namespace tarvix::diag {

// The whole text must be a number: "12a" is refused, though v has then already become 12. A
// leading plus or space is refused too.
bool ParseNumber(const std::string& s, int& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A parameter named on the command line: a short name, CODE/MASK, #ROW or a role.
int ResolveParam(const ecu::EcuSelection& sel, const std::string& p, std::string& error) {
    const auto table = sel.Params();
    // A lone "#" is not a row reference and falls through to the short name search.
    if (p.size() > 1 && p[0] == '#') {
        int row = -1;
        if (ParseNumber(p.substr(1), row) && row >= 0 && static_cast<std::size_t>(row) < table.size())
            return row;
        error = "no row " + p.substr(1);
        return -1;
    }
    if (auto slash = p.find('/'); slash != std::string::npos) {
        int code = 0, mask = 0;
        // With "65/0" this looks for code 65 and mask 0; a failed search ends here and is not
        // retried as a short name.
        if (ParseNumber(p.substr(0, slash), code) && ParseNumber(p.substr(slash + 1), mask)) {
            const int row = ecu::FindParam(table, code, mask, false);
            if (row >= 0) return row;
            error = "no parameter " + p;
            return -1;
        }
        // Not two numbers: a short name with a slash in it ("Возд/Топл").
    }
    const ecu::WellKnownCodes& c = sel.Codes();
    const std::pair<const char*, std::int32_t> roles[] = {
        {"rpm", c.rpm},         {"coolant", c.coolant},     {"throttle", c.throttle},
        {"battery", c.battery}, {"injection", c.injection}, {"airflow", c.airflow},
    };
    for (auto [name, code] : roles) {
        if (p != name) continue;
        // A role the type lacks carries kNoCode, which must not be searched for as if it were a
        // real code.
        const int row = code == ecu::kNoCode ? -1 : ecu::FindParam(table, code, 0, false);
        if (row < 0) error = "this ECU type has no " + p;
        return row;
    }
    const int row = ecu::FindParamByShortName(table, cp1251::FromUtf8(p));
    if (row < 0) error = "no parameter " + p;
    return row;
}

std::string ShortOf(const ecu::ParamDesc& r, int row) {
    const auto s = cp1251::FixedText(r.shortName, sizeof r.shortName);
    return s.empty() ? "#" + std::to_string(row) : cp1251::ToUtf8(s);
}

bool ResolveAll(DiagEnv& env, const std::vector<std::string>& names, std::vector<int>& rows) {
    for (const std::string& p : names) {
        std::string error;
        const int row = ResolveParam(env.station.Ecu(), p, error);
        if (row < 0) {
            env.err << "tarvix-diag: " << error << '\n';
            return false;
        }
        // Rows are appended, so those found before a failing name stay in the vector.
        rows.push_back(row);
    }
    return true;
}

std::vector<std::string> FirstStandardSet(const ecu::EcuSelection& sel) {
    std::vector<std::string> names;
    const auto sets = sel.StandardSets();
    if (sets.empty()) return names;
    for (const auto& slot : sets.front().slots) {
        // Slots are fixed-size text fields; blank ones are skipped, so the result can be shorter
        // than the set.
        const auto name = cp1251::FixedText(slot, sizeof slot);
        if (!name.empty()) names.push_back(cp1251::ToUtf8(name));
    }
    return names;
}

}  // namespace tarvix::diag
