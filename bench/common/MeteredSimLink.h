#pragma once
// The link of the link, fault, service and import benchmarks: the simulated ECU of one type
// behind the wire meter, on the benchmark's clock. The caller sets the type and opens the port.
#include "common/CountingPorts.h"
#include "ecu/link/EcuLink.h"
#include "ecu/sim/SimEcu.h"
#include "platform/Clock.h"

namespace tarvix::bench {

struct MeteredSimLink {
    MeteredSimLink(Clock& clock, int type, const ecu::sim::SimConfig& cfg)
        : sim(clock, [type] { return type; }, cfg), ports(sim, counts), link(Services(clock, ports)) {}

    ecu::sim::SimSerialPortFactory sim;
    Counts counts;
    CountingPorts ports;
    ecu::CEcuLink link;

private:
    static ecu::LinkServices Services(Clock& clock, SerialPortFactory& ports) {
        ecu::LinkServices s;
        s.clock = &clock;
        s.ports = &ports;
        return s;
    }
};

}  // namespace tarvix::bench
