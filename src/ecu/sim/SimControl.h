#pragma once
// The operator's commands to a running simulated ECU, one line each (tarvix-ecusim reads
// them from its standard input; scripts and end-to-end tests drive the car with them):
//   ignition on|off      starter on|off      throttle P      ambient C
//   wontstart on|off     warmup SCALE        unpowered on|off
//   stale on|off         session-timeout MS
//   unplugged on|off     (ADC channels and fuel tables read zeros)
//   unprogrammed-date on|off   (type 9's ROM date FF FF FF FF)
//   FAULT [N|always|off] [SERVICE-HEX]   FAULT: silence late gap truncate checksum
//                                               header negative busy keybytes length
//                                               refused-write frame-tail
//   late-ms MS   gap-ms MS   header-byte format|target|source|length   negative-code HEX
//   length-by BYTES
//   raw CODE VALUE|off   the row of CODE reads the raw VALUE (off: the engine's again)
//   + | -                the pedal 10 % further down or up
//   held                 every output under tester control, one a line ("none")
//   dtc add CODE [STATUS] | dtc remove CODE | dtc clear | dtc list   (hex; escaped
//                        types: fault number and flags)
//   and the engine tests' car: SimTestControl.h
// Empty lines and lines starting with # do nothing.
#include <string>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

// Applies one command line; false with a reason for a line it does not understand.
bool ApplyControl(SimEcu& ecu, const std::string& line, std::string& error);
// The same; output receives what a line prints for the operator ("held", "dtc list").
bool ApplyControl(SimEcu& ecu, const std::string& line, std::string& error, std::string& output);

}  // namespace tarvix::ecu::sim
