// Raw values forced onto rows: what a broken sensor or an odd ECU reads (a zero crankshaft
// period of type 5, a value outside the row's limits), whatever the engine does.
#include "ecu/sim/ParamEncoder.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {
namespace {
void PutRaw(std::uint8_t* out, int size, std::int64_t raw, bool highFirst) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (highFirst ? size - 1 - i : i);
        out[i] = static_cast<std::uint8_t>((static_cast<std::uint64_t>(raw) >> shift) & 0xFF);
    }
}
}  // namespace

void ApplyForcedRaw(SimContext& ecu, std::uint8_t* buf, int len, int base) {
    // The values the tester holds first; a forced value wins over them.
    for (const auto* values : {&ecu.act.mirror, &ecu.forcedRaw})
    for (const auto& [code, raw] : *values) {
        const ParamDesc* row = FindRow(ecu.params, code, 0);
        if (!row) continue;
        const int at = row->code - base;
        const int size = std::max(1, row->size);
        if (at < 0 || at + size > len) continue;
        PutRaw(buf + at, size, raw, HighByteFirst(ecu.type));
    }
}

bool ForcedRawBytes(SimContext& ecu, int code, std::vector<std::uint8_t>& bytes) {
    auto it = ecu.forcedRaw.find(code);
    if (it == ecu.forcedRaw.end()) {
        it = ecu.act.mirror.find(code);
        if (it == ecu.act.mirror.end()) return false;
    }
    PutRaw(bytes.data(), static_cast<int>(bytes.size()), it->second, HighByteFirst(ecu.type));
    return true;
}

void SimEcu::ForceRaw(int code, std::int64_t raw) {
    std::lock_guard lock(mu_);
    ctx_->forcedRaw[code] = raw;
}

void SimEcu::ClearRaw(int code) {
    std::lock_guard lock(mu_);
    ctx_->forcedRaw.erase(code);
}

}  // namespace tarvix::ecu::sim
