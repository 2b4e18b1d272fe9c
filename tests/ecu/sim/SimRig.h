#pragma once
// A tester at the simulated adapter: writes frames and collects what comes back, all in
// virtual time.
#include <cstdint>
#include <memory>
#include <vector>

#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimFrames.h"
#include "platform/Clock.h"

namespace tarvix::ecu::sim::testing {

using Bytes = std::vector<std::uint8_t>;

struct SimRig {
    explicit SimRig(int type, SimConfig config = {}) {
        config.type = type;
        ecu = std::make_shared<SimEcu>(config, clock);
        port = std::make_unique<SimSerialPort>(ecu);
        SerialLine line;
        line.baud = LineRateFor(type);
        port->SetLine(line);
    }

    // Writes raw bytes and returns what arrives (echo first) until waitMs pass without a
    // first byte or 20 ms without a next one.
    Bytes Exchange(const Bytes& wire, std::uint32_t waitMs = 1000) {
        port->PurgeReceive();
        std::size_t written = 0;
        port->Write(wire.data(), wire.size(), written);
        return Collect(waitMs);
    }
    Bytes Collect(std::uint32_t waitMs) {
        SerialTimeouts t;
        t.readTotalConstant = waitMs;
        t.readInterval = 20;
        port->SetTimeouts(t);
        Bytes got(4096);
        std::size_t n = 0;
        port->Read(got.data(), got.size(), n);
        got.resize(n);
        return got;
    }
    // The reply part of an exchange of request data framed for the type.
    Bytes Reply(const Bytes& data, std::uint32_t waitMs = 1000) {
        const Bytes wire = WrapRequest(ecu->Type(), data);
        Bytes all = Exchange(wire, waitMs);
        if (all.size() < wire.size()) return {};
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(wire.size()), all.end());
    }
    // KWP: StartCommunication, so that later requests are heard.
    void Connect() { Reply({0x81}); }

    VirtualClock clock{5000};
    std::shared_ptr<SimEcu> ecu;
    std::unique_ptr<SimSerialPort> port;
};

}  // namespace tarvix::ecu::sim::testing
