// Each injected fault changes the wire exactly as the workstation's checks expect.
#include <gtest/gtest.h>

#include <algorithm>

#include "Rows.h"
#include "SimRig.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Injects faults into the simulated ECU through EditFaults, sends requests through SimRig and
// checks what comes back in virtual time. A fault carries a count and may carry a service: {1}
// touches one reply, {2, 0x81} two replies to service 81, and kAlways does not run out. Several
// tests compare with GoodFrameReply, taken from a second rig without faults, which works only
// while both engines stand still. KWP data requests need Connect first.
const Bytes kFrameRequest = {0x21, 0x01};

// A stopped engine keeps every value still, so replies compare byte for byte.
SimConfig Still() {
    SimConfig c;
    c.start = EngineStart::Stopped;
    return c;
}

// The good reply of a connected type 2 ECU to 21 01, for comparison.
Bytes GoodFrameReply() {
    SimRig rig(2, Still());
    rig.Connect();
    return rig.Reply(kFrameRequest);
}

TEST(SimFaults, UnpoweredAdapterEchoesNothing) {
    SimRig rig(2);
    rig.ecu->EditFaults([](SimFaults& f) { f.unpowered = true; });
    // Exchange is used because Reply gives an empty result both for an echo alone and for no echo.
    EXPECT_TRUE(rig.Exchange({0x81, 0x10, 0xF1, 0x81, 0x03}).empty());
}

TEST(SimFaults, SilenceLeavesOnlyTheEchoForTheGivenTimes) {
    SimRig rig(2);
    rig.ecu->EditFaults([](SimFaults& f) { f.silence = {2, 0x81}; });
    EXPECT_TRUE(rig.Reply({0x81}).empty());
    EXPECT_TRUE(rig.Reply({0x81}).empty());
    EXPECT_FALSE(rig.Reply({0x81}).empty());
}

TEST(SimFaults, LateFirstByteArrivesAfterTheDelay) {
    SimRig rig(2, Still());
    rig.Connect();
    rig.ecu->EditFaults([](SimFaults& f) {
        f.lateFirstByte = {1};
        f.lateFirstByteMs = 800;
    });
    EXPECT_TRUE(rig.Reply(kFrameRequest, 500).empty());  // nothing within the time-out
    // Collect reads on without writing. Another Reply would purge the receive side and send a
    // second request, and the one late reply is spent by then.
    const Bytes later = rig.Collect(1000);
    EXPECT_EQ(later, GoodFrameReply());
}

TEST(SimFaults, GapInTheMiddleEndsAnIntervalRead) {
    SimRig rig(2);
    rig.Connect();
    rig.ecu->EditFaults([](SimFaults& f) {
        f.gap = {1};
        f.gapMs = 200;
    });
    const Bytes wire = WrapRequest(2, kFrameRequest);
    rig.Exchange(wire, 1);  // the echo only: the reply is still being thought about
    SerialTimeouts t;
    // The 60 ms interval has to end the read: the total allows 300 + 60 * 38 = 2580 ms and would
    // sit through the 200 ms pause.
    t.readInterval = 60;
    t.readTotalMultiplier = 60;
    t.readTotalConstant = 300;
    rig.port->SetTimeouts(t);
    Bytes buf(64);
    std::size_t got = 0;
    const std::uint32_t before = rig.clock.TickMs();
    rig.port->Read(buf.data(), 38, got);
    EXPECT_EQ(got, 38u / 2);  // the pause comes half way through the 38-byte frame
    EXPECT_LT(rig.clock.TickMs() - before, 200u);
}

// One fault and the test of its effect. Both are plain function pointers, so the lambdas in the
// table capture nothing.
struct ShapeCase {
    const char* name;
    void (*inject)(SimFaults&);
    bool (*check)(const Bytes& good, const Bytes& bad);
};

class ReplyShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShape, Type2FrameReply) {
    SimRig rig(2, Still());
    rig.Connect();
    // Set after Connect, since a fault with a count of 1 could otherwise be spent on the reply to
    // StartCommunication.
    rig.ecu->EditFaults(GetParam().inject);
    const Bytes bad = rig.Reply(kFrameRequest);
    EXPECT_TRUE(GetParam().check(GoodFrameReply(), bad)) << ::testing::PrintToString(bad);
    EXPECT_EQ(rig.Reply(kFrameRequest), GoodFrameReply()) << "a one-shot fault stays once";
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ReplyShape,
    ::testing::Values(
        ShapeCase{"Truncated", [](SimFaults& f) { f.truncate = {1}; },
                  [](const Bytes& g, const Bytes& b) { return b == Bytes(g.begin(), g.end() - 1); }},
        ShapeCase{"BadChecksum", [](SimFaults& f) { f.badChecksum = {1}; },
                  [](const Bytes& g, const Bytes& b) {
                      // The cast brings the sum back to one byte, so a good checksum of FF is
                      // expected to become 00.
                      return b.size() == g.size() && b.back() == static_cast<std::uint8_t>(g.back() + 1);
                  }},
        ShapeCase{"BadFormatByte",
                  [](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Format; },
                  [](const Bytes&, const Bytes& b) { return (b[0] & 0xC0) != 0x80; }},
        ShapeCase{"BadTargetByte",
                  [](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Target; },
                  [](const Bytes&, const Bytes& b) { return b[0] >= 0x80 && b[1] != 0xF1; }},
        ShapeCase{"BadSourceByte",
                  [](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Source; },
                  [](const Bytes&, const Bytes& b) { return b[1] == 0xF1 && b[2] != 0x10; }},
        ShapeCase{"ZeroLengthByte",
                  [](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Length; },
                  [](const Bytes&, const Bytes& b) { return b[0] == 0x80 && b[3] == 0x00; }},
        ShapeCase{"Negative",
                  [](SimFaults& f) { f.negative = {1}; f.negativeCode = 0x22; },
                  [](const Bytes&, const Bytes& b) {
                      // A refusal is 7F, the service and the code, in a frame with a valid
                      // checksum: the six bytes before it add up to 246 hex, so 46 closes it.
                      return b == Bytes{0x83, 0xF1, 0x10, 0x7F, 0x21, 0x22, 0x46};
                  }},
        ShapeCase{"Busy", [](SimFaults& f) { f.busy = {1}; },
                  [](const Bytes&, const Bytes& b) {
                      return b == Bytes{0x83, 0xF1, 0x10, 0x7F, 0x21, 0x21, 0x45};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimFaults, WrongLengthIsAWellFramedLongerOrShorterReply) {
    SimRig rig(2, Still());
    rig.Connect();
    rig.ecu->EditFaults([](SimFaults& f) { f.wrongLength = {1}; });  // 35 bytes: like type 7/10
    const Bytes longer = rig.Reply(kFrameRequest);
    const Bytes good = GoodFrameReply();
    ASSERT_EQ(longer.size(), good.size() + 2);
    EXPECT_EQ(longer[0], good[0] + 2);
    // The format byte carries the length and the checksum covers the added bytes, so only what
    // lies between header and checksum is compared.
    EXPECT_TRUE(std::equal(good.begin() + 3, good.end() - 1, longer.begin() + 3));
    // Taking 100 bytes off a 34-byte payload stops at the service byte: format 81 announces one
    // byte, and 81 + F1 + 10 + 61 = 1E3 leaves E3.
    rig.ecu->EditFaults([](SimFaults& f) {
        f.wrongLength = {1};
        f.wrongLengthBy = -100;
    });
    EXPECT_EQ(rig.Reply(kFrameRequest), (Bytes{0x81, 0xF1, 0x10, 0x61, 0xE3}));  // the service byte stays
}

TEST(SimFaults, BusyRepliesRepeatUntilSpent) {
    SimRig rig(2);
    rig.Connect();
    rig.ecu->EditFaults([](SimFaults& f) { f.busy = {3}; });
    // Index 3 is the service byte after the three-byte header: 7F for a refusal, 61 (21 + 40) for
    // a good reply.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.Reply(kFrameRequest)[3], 0x7F);
    EXPECT_EQ(rig.Reply(kFrameRequest)[3], 0x61);
}

TEST(SimFaults, FaultLimitedToOneServiceSparesOthers) {
    SimRig rig(2);
    // Service 20 is refused for good, so the old session has to be closed by StopCommunication
    // instead.
    rig.ecu->EditFaults([](SimFaults& f) {
        f.negative = {kAlways, 0x20};
        f.negativeCode = 0x10;
        f.staleSession = true;
    });
    EXPECT_TRUE(rig.Reply({0x81}).empty());  // the old session does not hear a wake-up
    EXPECT_EQ(rig.Reply({0x20}), (Bytes{0x83, 0xF1, 0x10, 0x7F, 0x20, 0x10, 0x33}));
    EXPECT_EQ(rig.Reply({0x82})[3], 0xC2);   // StopCommunication ends the old session
    EXPECT_EQ(rig.Reply({0x81})[3], 0xC1);
}

TEST(SimFaults, WrongKeyBytes) {
    SimRig rig(9);
    rig.ecu->EditFaults([](SimFaults& f) { f.wrongKeyBytes = {1}; });
    const Bytes r = rig.Reply({0x81});
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[4], 0xEF);
    // Only the second key byte is spoilt; a good reply of type 9 has EF 8F.
    EXPECT_NE(r[5], 0x8F);
}

TEST(SimFaults, StaleSessionIgnoresWakeUpUntilStopDiagnosticSession) {
    SimRig rig(2);
    rig.ecu->EditFaults([](SimFaults& f) { f.staleSession = true; });
    EXPECT_TRUE(rig.Reply({0x81}).empty());
    EXPECT_EQ(rig.Reply({0x20}).size(), 3u + 4 + 1);  // 60 and three bytes
    EXPECT_EQ(rig.Reply({0x81})[3], 0xC1);
}

TEST(SimFaults, SessionDropsAfterFiveSecondsWithoutTraffic) {
    SimRig rig(2);
    rig.Connect();
    // The two waits lie 100 ms on either side of the five-second limit.
    rig.clock.Advance(4900);
    EXPECT_FALSE(rig.Reply(kFrameRequest).empty());
    rig.clock.Advance(5100);
    EXPECT_TRUE(rig.Reply(kFrameRequest).empty());  // only StartCommunication is heard now
    EXPECT_FALSE(rig.ecu->SessionOpen());
    rig.Connect();
    EXPECT_FALSE(rig.Reply(kFrameRequest).empty());
}

TEST(SimFaults, SilentTesterPresentKeepsTheSessionAndGetsNoReply) {
    SimRig rig(2);
    rig.Connect();
    // Five waits of 2 s make 10 s, twice the limit, so the session lives only if TesterPresent
    // restarts the count.
    for (int i = 0; i < 5; ++i) {
        rig.clock.Advance(2000);
        EXPECT_TRUE(rig.Reply({0x3E, 0x02}).empty());
    }
    EXPECT_FALSE(rig.Reply(kFrameRequest).empty());
    SimRig nine(9);
    nine.Connect();
    EXPECT_EQ(nine.Reply({0x3E}), (Bytes{0x81, 0xF1, 0x11, 0x7E, 0x01}));
}

TEST(SimFaults, EscapedTruncationDropsTheEndOfFrame) {
    SimRig rig(0);
    rig.ecu->EditFaults([](SimFaults& f) { f.truncate = {1}; f.badHeader = {1}; });
    const Bytes r = rig.Reply({'a', 41});
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], 0x40);
    EXPECT_EQ(r[1], 0x41);  // a prefix 40 with neither 00 nor CD after it
    EXPECT_NE(r.back(), 0x0D);
}

TEST(SimFaults, AldlBadHeaderSpoilsTheFlagOrTheLength) {
    SimRig rig(5);
    rig.ecu->EditFaults([](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Target; });
    // This framing has no target byte, so the fault lands on the leading F4.
    EXPECT_EQ(rig.Reply({0x01, 0x00})[0], 0xF5);
    rig.ecu->EditFaults([](SimFaults& f) { f.badHeader = {1}; f.headerFault = HeaderFault::Length; });
    // The second byte is 55 plus the data length, 95 for 64 bytes; below 55 it would mean a
    // negative length.
    EXPECT_LT(rig.Reply({0x01, 0x00})[1], 0x55);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
