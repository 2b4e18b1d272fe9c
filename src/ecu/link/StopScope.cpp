/*
 * Keeps one stop token per thread, which scopes swap in and restore and which the sliced sleep
 * polls between slices.
 */
#include "ecu/link/StopScope.h"

#include <algorithm>

namespace tarvix::ecu {
namespace {
thread_local std::stop_token tCurrent;
constexpr std::uint32_t kSliceMs = 10;
}  // namespace

StopScope::StopScope(std::stop_token token) : previous_(tCurrent) { tCurrent = std::move(token); }

StopScope::~StopScope() { tCurrent = previous_; }

bool StopRequested() { return tCurrent.stop_requested(); }

bool SleepUnlessStopped(Clock& clock, std::uint32_t ms) {
    while (ms > 0) {
        if (StopRequested()) return false;
        // The last slice is the remainder: 25 ms sleeps 10, 10 and 5.
        const std::uint32_t slice = std::min(ms, kSliceMs);
        clock.SleepMs(slice);
        ms -= slice;
    }
    return !StopRequested();
}

}  // namespace tarvix::ecu
