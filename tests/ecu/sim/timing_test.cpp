// Time on the simulated line: waits advance the virtual clock, never the real one.
#include <gtest/gtest.h>

#include "SimRig.h"

namespace tarvix::ecu::sim::testing {
namespace {

SerialTimeouts Total(std::uint32_t constant, std::uint32_t multiplier = 0, std::uint32_t interval = 0) {
    SerialTimeouts t;
    t.readTotalConstant = constant;
    t.readTotalMultiplier = multiplier;
    t.readInterval = interval;
    return t;
}

std::size_t ReadN(SimRig& rig, std::size_t n, const SerialTimeouts& t) {
    rig.port->SetTimeouts(t);
    Bytes buf(n);
    std::size_t got = 0;
    rig.port->Read(buf.data(), n, got);
    return got;
}

void WriteFrame(SimRig& rig, const Bytes& data) {
    const Bytes wire = WrapRequest(rig.ecu->Type(), data);
    std::size_t written = 0;
    rig.port->Write(wire.data(), wire.size(), written);
}

TEST(SimTiming, ReadThatGetsNothingAdvancesByTheTotalTimeout) {
    SimRig rig(2);  // no session: 21 01 is not answered
    WriteFrame(rig, {0x21, 0x01});
    EXPECT_EQ(ReadN(rig, 6, Total(100)), 6u);  // the echo is there at once
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_EQ(ReadN(rig, 1, Total(300, 60)), 0u);
    EXPECT_EQ(rig.clock.TickMs() - t0, 360u);
}

TEST(SimTiming, ReplyComesAfterTheModelledDelay) {
    SimConfig c;
    c.replyDelayMs = 25;
    SimRig rig(2, c);
    const std::uint32_t t0 = rig.clock.TickMs();
    WriteFrame(rig, {0x81});
    EXPECT_EQ(ReadN(rig, 5, Total(100)), 5u);
    EXPECT_EQ(rig.clock.TickMs(), t0);
    EXPECT_EQ(ReadN(rig, 7, Total(1000)), 7u);
    EXPECT_EQ(rig.clock.TickMs() - t0, 25u);
}

TEST(SimTiming, WireSpeedTakesTenBitsPerByteAtTheLineRate) {
    SimConfig c;
    c.wireSpeed = true;
    c.replyDelayMs = 15;
    SimRig rig(2, c);
    rig.Connect();
    const std::uint32_t t0 = rig.clock.TickMs();
    WriteFrame(rig, {0x21, 0x01});
    EXPECT_EQ(ReadN(rig, 6, Total(1000)), 6u);
    EXPECT_EQ(rig.clock.TickMs() - t0, 6u);  // 6 × 0.96 ms
    EXPECT_EQ(ReadN(rig, 38, Total(2000)), 38u);
    // (6 + 38) bytes × 10 bits / 10400 Bd + 15 ms, rounded up to whole ticks
    EXPECT_NEAR(static_cast<double>(rig.clock.TickMs() - t0), 44 * 10000.0 / 10400 / 1 + 15, 1.0);
}

TEST(SimTiming, IntervalAloneEndsAShortReadOneIntervalAfterTheLastByte) {
    SimConfig c;
    c.replyDelayMs = 10;
    SimRig rig(2, c);
    WriteFrame(rig, {0x81});
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_EQ(ReadN(rig, 20, Total(0, 0, 60)), 5u + 7u);  // asked for more than comes
    EXPECT_EQ(rig.clock.TickMs() - t0, 10u + 60u);
}

TEST(SimTiming, IntervalTimeoutDoesNotCutAReplyAtWireSpeed) {
    SimConfig c;
    c.wireSpeed = true;
    SimRig rig(0, c);
    WriteFrame(rig, {'a', 41});
    EXPECT_EQ(ReadN(rig, 4, Total(180, 20, 30)), 4u);
    // The escaped framing reads byte by byte; each byte is within the interval.
    std::size_t n = 0;
    while (ReadN(rig, 1, Total(120, 20, 30)) == 1) ++n;
    EXPECT_GE(n, 3u);
}

TEST(SimTiming, NewRequestAbandonsAReplyStillBeingSent) {
    SimConfig c;
    c.wireSpeed = true;
    SimRig rig(2, c);
    rig.Connect();
    WriteFrame(rig, {0x21, 0x01});
    rig.clock.Advance(30);  // the reply has started, not finished
    rig.port->PurgeReceive();
    WriteFrame(rig, {0x81});
    rig.clock.Advance(500);
    const Bytes rest = rig.Collect(1);
    // Only the new echo and the new reply: none of the abandoned frame's tail.
    EXPECT_EQ(rest.size(), 5u + 7u);
}

// All of the simulator's time comes from its clock: on a virtual clock a wait of minutes
// passes at once, and a reply that straddles the 32-bit wrap of the tick count still comes
// at its modelled moment.
TEST(SimTiming, WaitsOnAVirtualClockCostNoRealTimeAlsoAcrossTheTickWrap) {
    VirtualClock clock(0xFFFFFFFFu - 10);
    SimConfig c;
    c.type = 2;
    c.wireSpeed = true;
    c.replyDelayMs = 15;
    auto ecu = std::make_shared<SimEcu>(c, clock);
    SimSerialPort port(ecu);
    SerialLine line;
    line.baud = LineRateFor(2);
    port.SetLine(line);
    RealClock wall;
    const std::int64_t wall0 = wall.MonotonicUs();
    const std::int64_t v0 = clock.MonotonicUs();

    const Bytes start{0x81};
    const Bytes wire = WrapRequest(2, start);
    std::size_t n = 0;
    port.Write(wire.data(), wire.size(), n);
    port.SetTimeouts(Total(1000));
    Bytes got(12);
    port.Read(got.data(), got.size(), n);
    EXPECT_EQ(n, 12u);  // echo and the StartCommunication reply
    EXPECT_EQ(got[5], 0x83);
    // 12 bytes × 10 bits at 10400 Bd and the 15 ms think time, in whole ticks.
    EXPECT_NEAR(static_cast<double>(clock.MonotonicUs() - v0) / 1000, 12 * 10000.0 / 10400 + 15, 1.0);
    EXPECT_LT(clock.TickMs(), 100u) << "the tick count wrapped meanwhile";

    const std::int64_t v1 = clock.MonotonicUs();
    port.SetTimeouts(Total(600000));  // ten minutes with nothing to read
    port.Read(got.data(), 1, n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(clock.MonotonicUs() - v1, 600000 * 1000);
    EXPECT_LT(wall.MonotonicUs() - wall0, 5'000'000) << "a wait slept in real time";
}

TEST(SimPortFactory, OneOpenerAtATimeAndTheEcuOutlivesThePort) {
    VirtualClock clock;
    int type = 4;
    SimSerialPortFactory factory(clock, [&type] { return type; });
    int error = 0;
    bool denied = false;
    auto first = factory.Open("SIM", error, denied);
    ASSERT_TRUE(first);
    EXPECT_FALSE(factory.Open("SIM", error, denied));
    EXPECT_TRUE(denied);
    auto ecu = factory.Ecu();
    first.reset();
    auto second = factory.Open("SIM", error, denied);
    ASSERT_TRUE(second);
    EXPECT_EQ(factory.Ecu(), ecu);
    second.reset();
    type = 9;
    ASSERT_TRUE(factory.Open("SIM", error, denied));
    EXPECT_EQ(factory.Ecu()->Type(), 9);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
