// Stored faults and identification as the service windows will read them.
#include <gtest/gtest.h>

#include "SimRig.h"

namespace tarvix::ecu::sim::testing {
namespace {

// KWP reply data after the header and before the checksum.
Bytes KwpData(const Bytes& r) {
    const std::size_t head = (r[0] & 0x3F) ? 3 : 4;
    return Bytes(r.begin() + static_cast<std::ptrdiff_t>(head), r.end() - 1);
}

TEST(SimServices, KwpClearLeavesOnlyTheFaultStillPresent) {
    SimRig rig(2);
    rig.Connect();
    EXPECT_EQ(KwpData(rig.Reply({0x18, 0x00, 0xFF, 0x00}))[1], 5);  // two of them unmapped
    EXPECT_EQ(KwpData(rig.Reply({0x14, 0xFF, 0x00})), (Bytes{0x54, 0xFF, 0x00}));
    EXPECT_EQ(KwpData(rig.Reply({0x18, 0x00, 0xFF, 0x00})), (Bytes{0x58, 1, 0x01, 0x02, 0x01}));
}

TEST(SimServices, KwpPassportHasTheLengthOfItsType) {
    for (auto [type, length] : {std::pair{2, 96}, {7, 96}, {9, 61}}) {
        SimRig rig(type);
        rig.Connect();
        const Bytes d = KwpData(rig.Reply({0x1A, 0x80}));
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0], 0x5A);
        EXPECT_EQ(static_cast<int>(d.size()) - 1, length) << "type " << type;
    }
}

TEST(SimServices, EscapedIdentificationTextIsDosCyrillicInItsRowSize) {
    SimRig rig(0);
    const Bytes r = rig.Reply({'a', 't'});
    ASSERT_EQ(r.size(), 16u + 2);  // the catalogue row's 16 bytes, checksum, end of frame
    EXPECT_EQ(r[0], 0x8C);         // М in the DOS code page
    EXPECT_EQ(r[9], 0x00);         // zero-padded
}

TEST(SimServices, AldlClearDropsStoredButNotCurrentFaults) {
    SimRig rig(5);
    Bytes f = rig.Reply({0x01, 0x00});
    ASSERT_EQ(f.size(), 67u);
    EXPECT_EQ(f[2 + 3] & 0x01, 0x01);
    EXPECT_EQ(f[2 + 10] & 0x01, 0x01);
    EXPECT_FALSE(rig.Reply({0x0A}).empty());
    f = rig.Reply({0x01, 0x00});
    EXPECT_EQ(f[2 + 3] & 0x01, 0x01);
    EXPECT_EQ(f[2 + 10] & 0x01, 0x00);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing

namespace tarvix::ecu::sim::testing {
namespace {

// Escaped reply data without escapes, checksum and end of frame.
Bytes EscData(const Bytes& r) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        const bool pair = r[i] == 0x40;
        out.push_back(pair ? (r[i + 1] == 0 ? 0x40 : 0x0D) : r[i]);
        i += pair ? 1 : 0;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(SimServices, EscapedFaultClearKeepsOnlyTheCurrentFault) {
    SimRig rig(0);
    EXPECT_EQ(EscData(rig.Reply({0x02})), (Bytes{3, 19, 0xA0, 24, 0x40, 35, 0x20}));
    EXPECT_EQ(EscData(rig.Reply({'b', 0x0E, 0x08})), (Bytes{0x00}));
    EXPECT_EQ(EscData(rig.Reply({0x02})), (Bytes{1, 19, 0x80}));
}

// The escaped reads of the service windows get exactly the bytes they ask for: a read
// naming several codes answers them one after the other.
TEST(SimServices, EscapedReadAnswersEveryCodeItNamesInTheLengthAsked) {
    struct Case {
        int type;
        Bytes request;
        std::size_t length;
    };
    for (const Case& c : {Case{1, {'a', 'b'}, 32},                    // fault counters
                          Case{1, {'a', 0x51, 0x52, 0x53, 0x54}, 128},  // fuel table, half
                          Case{1, {'a', 0x15}, 2},                      // link probe
                          Case{0, {'a', 0x49}, 256},                    // fuel table
                          Case{0, {'a', 0x15}, 1}}) {
        SimRig rig(c.type);
        EXPECT_EQ(EscData(rig.Reply(c.request)).size(), c.length)
            << "type " << c.type << " code " << int(c.request[1]);
    }
}

TEST(SimServices, ExternalIdleValveControlSetsTheSpeedAndReleaseGivesItBack) {
    SimRig rig(0);
    // Take over the valve (EXCL bit EXCSSM) at 60 steps and the idle set-point.
    EXPECT_EQ(EscData(rig.Reply({'b', 0x0B, 0x60, 0x5B, 60, 0x2E, 0xFF})), (Bytes{0x00}));
    rig.clock.Advance(5000);
    EXPECT_NEAR(rig.ecu->Engine().rpm, 900, 30);
    EXPECT_EQ(EscData(rig.Reply({'a', 0x5B})), (Bytes{60}));
    EXPECT_EQ(EscData(rig.Reply({'b', 0x5B, 0xFF})), (Bytes{0x00}));
    rig.clock.Advance(4000);
    EXPECT_NEAR(rig.ecu->Engine().rpm, 2850, 60);
    EXPECT_EQ(EscData(rig.Reply({'b', 0x0B, 0x00})), (Bytes{0x00}));
    rig.clock.Advance(10000);
    EXPECT_NEAR(rig.ecu->Engine().rpm, 820, 40);
    EXPECT_NE(EscData(rig.Reply({'a', 0x5B})), (Bytes{0xFF}));  // the ECU's own value again
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing

namespace tarvix::ecu::sim::testing {
namespace {

TEST(SimServices, TestStreamSendsFramesEveryTenMillisecondsUntilAPurge) {
    SimRig rig(0);
    const Bytes wire = WrapRequest(0, Bytes{0x71, 41, 26});
    std::size_t n = 0;
    rig.port->Write(wire.data(), wire.size(), n);
    SerialTimeouts t;
    t.readTotalConstant = 1;
    rig.port->SetTimeouts(t);
    Bytes echo(wire.size());
    rig.port->Read(echo.data(), echo.size(), n);
    ASSERT_EQ(n, wire.size());
    rig.clock.Advance(100);
    const Bytes frames = rig.Collect(1);
    // rpm and coolant (a byte each), checksum, end of frame: ten frames in 100 ms
    ASSERT_GE(frames.size(), 4u * 9);
    ASSERT_LE(frames.size(), 4u * 11);
    EXPECT_EQ(frames[3], 0x0D);
    rig.port->PurgeReceive();
    rig.clock.Advance(100);
    EXPECT_TRUE(rig.Collect(1).empty());
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing

namespace tarvix::ecu::sim::testing {
namespace {

struct KwpService {
    int type;
    Bytes request;
    Bytes replyStart;   // reply data from the service byte on
    std::size_t count;  // data bytes after the service byte, as the workstation counts them
};

class KwpServices : public ::testing::TestWithParam<KwpService> {};

TEST_P(KwpServices, ReplyHasItsServiceAndLength) {
    const KwpService& c = GetParam();
    SimRig rig(c.type);
    rig.Connect();
    const Bytes d = KwpData(rig.Reply(c.request));
    ASSERT_GE(d.size(), c.replyStart.size());
    EXPECT_EQ(Bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(c.replyStart.size())), c.replyStart);
    EXPECT_EQ(d.size() - 1, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, KwpServices,
    ::testing::Values(
        KwpService{2, {0x21, 0x03}, {0x61, 0x03}, 11},
        KwpService{10, {0x21, 0xA3}, {0x61, 0xA3}, 11},
        KwpService{2, {0x30, 0x0A, 0x01}, {0x70, 0x0A, 0x01}, 3},
        KwpService{7, {0x30, 0x0A, 0x06, 0x01}, {0x70, 0x0A, 0x06, 0x01}, 3},
        KwpService{2, {0x30, 0x09, 0x06, 0x01}, {0x7F, 0x30, 0x22}, 2},  // pump while running
        KwpService{2, {0x30, 0x41, 0x07, 0x50}, {0x70, 0x41, 0x07, 0x50}, 6},
        KwpService{2, {0x30, 0x41, 0x00}, {0x70, 0x41, 0x00}, 6},
        KwpService{2, {0x30, 0x0A, 0x00}, {0x70, 0x0A, 0x00}, 3},
        KwpService{9, {0x23, 0x40, 0x00, 0x03, 0x01}, {0x63}, 1},
        KwpService{9, {0x30, 0x70, 0x01, 0x00}, {0x70, 0x70, 0x01, 0}, 3},  // no raise of the idle speed yet
        KwpService{9, {0x30, 0x31, 0x06, 0x00}, {0x70, 0x31, 0x06}, 2},
        KwpService{9, {0x31, 0x10, 0x17}, {0x71, 0x10}, 1},
        KwpService{9, {0x32, 0x10}, {0x72, 0x10}, 1},
        KwpService{9, {0x17, 0x01, 0x02}, {0x57, 0x01, 0x02}, 30},
        KwpService{2, {0x11, 0x01}, {0x51}, 0},
        KwpService{2, {0x85}, {0x7F, 0x85, 0x11}, 2}));

TEST(SimServices, RelaySwitchedWhileStoppedReadsBackAndIsReleased) {
    SimConfig c;
    c.start = EngineStart::Stopped;
    SimRig rig(2, c);
    rig.Connect();
    EXPECT_EQ(KwpData(rig.Reply({0x30, 0x09, 0x06, 0x01})), (Bytes{0x70, 0x09, 0x06, 0x01}));
    EXPECT_EQ(KwpData(rig.Reply({0x30, 0x09, 0x01})), (Bytes{0x70, 0x09, 0x01, 0x01}));
    rig.Reply({0x30, 0x09, 0x00});
    EXPECT_EQ(KwpData(rig.Reply({0x30, 0x09, 0x01})), (Bytes{0x70, 0x09, 0x01, 0x00}));
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
