#pragma once
// The link against the in-process simulated ECU of one type, in virtual time, with a
// scripted prompter: what the service functions see in the workstation.
#include <cstdint>
#include <memory>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Clock.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::ecu::service::testing {

struct ServiceRig {
    // linkPrompter: what the link shows through (default: the scripted prompter).
    explicit ServiceRig(int type, sim::SimConfig base = {}, Prompter* linkPrompter = nullptr)
        : sim(clock, [type] { return type; }, base) {
        prompter.clock = &clock;
        LinkServices s;
        s.clock = &clock;
        s.prompter = linkPrompter ? linkPrompter : &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        link = std::make_unique<CEcuLink>(s);
        link->SetEcuType(&EcuType(type));
        link->SetConfiguredPort(2);
    }
    bool Open() { return link->OpenPort(2, false) == 1; }
    sim::SimEcu& Ecu() { return *sim.Ecu(); }
    int Requests() { return Ecu().Stats().requests; }

    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    sim::SimSerialPortFactory sim;
    ManualLinkTimer timer;
    std::unique_ptr<CEcuLink> link;
};

}  // namespace tarvix::ecu::service::testing
