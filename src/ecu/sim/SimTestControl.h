#pragma once
// Control lines of the engine tests' car (tarvix-ecusim --control, tarvix-diag --sim):
//   stall                       the engine stops; the ignition stays on
//   cold C                      engine, coolant and air at C °C
//   battery ok|weak|flat        weak: lower cranking voltage and speed; flat: never starts
//   hard-start S|off            catches only after S seconds of cranking
//   power F                     a weak cylinder (F < 1): slower rise, lower top speed
//   losses F                    more friction (F > 1): faster coast-down
//   thermostat ok|open          open: warms slowly and levels at 70 °C
//   coolant-lag S               the coolant sensor follows with time constant S seconds
//   idle-high RPM|off           an air leak holds the idle at RPM
//   idle-valve ok|slow|stuck    the idle air valve under external control
//   write-refused [on|off]      escaped 'b' writes answer 01
//   stream-stop N|off           the test stream goes silent after N frames
//   period-zero [on|off]        type 5: the crankshaft period reads 0 while stopped
//   frame-end [on|off]          type 4: the frame's last byte is not 11
#include <string>
#include <vector>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

// handled = false for a line that is none of the above (the caller tries its own).
// Returns false with a reason for a line of these commands with bad arguments.
bool ApplyTestControl(SimEcu& ecu, const std::vector<std::string>& words, bool& handled,
                      std::string& error);

}  // namespace tarvix::ecu::sim
