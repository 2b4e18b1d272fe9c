// The simulated ECU served on a pseudo-terminal and reached through the real tty port.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimRig.h"
#include "ecu/sim/PtyServer.h"
#include "platform/PosixSerialPort.h"
#include "platform/Pty.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Runs the simulated ECU in a server thread on one end of a pseudo-terminal and opens the other
// end as an ordinary serial port.
struct Served {
    explicit Served(int type) {
        int error = 0;
        pty = Pty::Open(error);
        EXPECT_TRUE(pty) << error;
        SimConfig c;
        c.type = type;
        ecu = std::make_unique<SimEcu>(c, clock);
        server = std::make_unique<PtyServer>(*ecu, *pty);
        // Started only once the ECU and server exist, and before the port opens, so that the ECU
        // side is already being served when the first bytes arrive. The thread captures this.
        thread = std::thread([this] { server->Run(stop); });
        bool denied = false;
        port = factory.Open(pty->SlavePath(), error, denied);
        EXPECT_TRUE(port) << error;
        SerialLine line;
        line.baud = LineRateFor(type);
        EXPECT_TRUE(port->SetLine(line));
        SerialTimeouts t{60, 60, 300, 20, 100};
        EXPECT_TRUE(port->SetTimeouts(t));
    }
    ~Served() {
        port.reset();
        // The thread uses the server and the stop flag, so it must be joined before the members
        // go; destroying a joinable std::thread would end the program.
        stop = true;
        thread.join();
    }
    // Reads the echo on its own first, so the reply starts at index 0. The result is cut to the
    // bytes that arrived, so replySize may be larger than the reply.
    Bytes Exchange(const Bytes& wire, std::size_t replySize) {
        std::size_t n = 0;
        port->PurgeReceive();
        EXPECT_TRUE(port->Write(wire.data(), wire.size(), n));
        Bytes echo(wire.size());
        EXPECT_TRUE(port->Read(echo.data(), echo.size(), n));
        EXPECT_EQ(echo, wire);
        Bytes reply(replySize);
        EXPECT_TRUE(port->Read(reply.data(), reply.size(), n));
        reply.resize(n);
        return reply;
    }

    RealClock clock;
    std::unique_ptr<Pty> pty;
    std::unique_ptr<SimEcu> ecu;
    std::unique_ptr<PtyServer> server;
    std::atomic<bool> stop{false};
    std::thread thread;
    PosixSerialPortFactory factory;
    std::unique_ptr<SerialPort> port;
};

TEST(SimOverPty, KwpWakeUpAndFrameCrossTheTerminalUnchanged) {
    Served s(2);
    // The last byte is the sum of the others modulo 256: 81+10+F1+81 = 203 gives 03. This request
    // must come first, as 21 01 gets no answer without a session.
    EXPECT_EQ(s.Exchange({0x81, 0x10, 0xF1, 0x81, 0x03}, 7),
              (Bytes{0x83, 0xF1, 0x10, 0xC1, 0x6B, 0x8F, 0x3F}));
    const Bytes frame = s.Exchange(WrapRequest(2, Bytes{0x21, 0x01}), 38);
    ASSERT_EQ(frame.size(), 38u);
    EXPECT_EQ(frame[3], 0x61);
    EXPECT_GE(s.ecu->Stats().purges, 2);  // the port's purges reach the ECU
    EXPECT_EQ(s.ecu->Stats().lineRate, 10400u);
}

TEST(SimOverPty, EscapedEndOfFrameIsNotTranslated) {
    Served s(0);
    // A terminal in its usual line mode would turn the received 0D into 0A.
    const Bytes r = s.Exchange({0x61, 0x29, 0x76, 0x0D}, 8);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r.back(), 0x0D);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
