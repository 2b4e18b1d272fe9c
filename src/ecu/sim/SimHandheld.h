#pragma once
// The handheld engine tester PLK2 in place of the ECU: it holds a recording made at an ECU
// of the configured type and hands it over in the escaped framing at 9600 Bd, whatever
// the type (identification 80, range 81, parameter list 82, frames 83 lo hi). The
// recording is a canned drive of the engine model (start, idle, a blip of the pedal),
// its values encoded through the type's rows as the tester stores them.
#include <cstdint>
#include <span>
#include <vector>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

struct TesterMapEntry {
    std::int32_t code;
    std::int32_t mask;
};

// What the tester reports for a recording of an ECU type: its ECU code, firmware version
// (major × 256 + minor) and the map from its parameter numbers to rows (empty: the
// numbers are the codes). Types the tester cannot record report the unknown code 12.
struct TesterSetup {
    int ecuCode;
    int version;
    std::vector<TesterMapEntry> map;
};
TesterSetup TesterSetupFor(int type);

class TesterRecording {
public:
    TesterRecording(int type, std::span<const ParamDesc> params, int frames = 300);
    std::int16_t First() const { return first_; }
    std::int16_t Last() const { return static_cast<std::int16_t>(first_ + frames_.size() - 1); }
    const std::vector<std::uint8_t>& Numbers() const { return numbers_; }
    // Step (10 ms units) and packed values of frame f; empty when f is outside the range.
    const std::vector<std::uint8_t>* Frame(int f) const;

private:
    std::int16_t first_ = 1;
    std::vector<std::uint8_t> numbers_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

}  // namespace tarvix::ecu::sim
