#pragma once
// Parameters named on tarvix-diag's command line, shared by the link and live commands.
#include <string>
#include <vector>

#include "DiagCommand.h"
#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/ParamDesc.h"

namespace tarvix::diag {

bool ParseNumber(const std::string& s, int& v);
// A short name, CODE/MASK, #ROW or a role (rpm, coolant, throttle, battery, injection,
// airflow); -1 with the reason in error.
int ResolveParam(const ecu::EcuSelection& sel, const std::string& p, std::string& error);
// Rows of names; false (reason on env.err) at the first unknown one.
bool ResolveAll(DiagEnv& env, const std::vector<std::string>& names, std::vector<int>& rows);
// The row's short name (UTF-8), "#ROW" for a nameless one.
std::string ShortOf(const ecu::ParamDesc& r, int row);
// The short names of the type's first standard set.
std::vector<std::string> FirstStandardSet(const ecu::EcuSelection& sel);

}  // namespace tarvix::diag
