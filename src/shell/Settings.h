#pragma once
// The process-wide workstation settings kept in the configuration file. The ECU type
// (ECUType) is the station's selection, not a setting of its own.
#include <cstdint>

namespace tarvix::shell {

inline constexpr std::int32_t kDefaultPort = 2;
inline constexpr std::int32_t kDefaultEcuType = 3;
inline constexpr std::int32_t kMinScreenTime = 1000000;
// The screen time spans this many poll periods at most (stamp units per ms).
inline constexpr std::int32_t kScreenTimePerPollMs = 1440000;

struct Settings {
    std::int32_t port = kDefaultPort;   // COMPORT: 1..4; 0 = nothing is saved
    std::int32_t notebook = 0;          // NOTEBOOK: 1 = white on black
    std::int32_t showMinMax = 1;        // SHOWMINMAX
    std::int32_t screenTime = 0;        // ScreenTime, stamp units (microseconds)
    // The first two fields of the live parameter set: the current sensor group and set.
    std::int32_t curGroup = 0;          // CURGROUP
    std::int32_t curSet = 0;            // CURSET
};

}  // namespace tarvix::shell
