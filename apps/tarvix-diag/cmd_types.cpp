// types: the twelve ECU types, "N<TAB>name", names in UTF-8.
#include <ostream>

#include "DiagCommand.h"
#include "ecu/tables/EcuTypes.h"

namespace tarvix::diag {
namespace {

int CmdTypes(DiagEnv& env) {
    if (!env.args.empty()) return kExitUsage;
    const int count = ecu::CountEcuTypes();
    for (int i = 0; i < count; ++i) env.out << i << '\t' << ecu::TypeNameUtf8(i) << '\n';
    return kExitOk;
}

const DiagCommandRegistrar reg("types", "types: list the ECU types (N<TAB>name)", CmdTypes);

}  // namespace
}  // namespace tarvix::diag
