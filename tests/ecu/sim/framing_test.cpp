// The bytes on the wire for each framing, as the workstation must see them.
#include <gtest/gtest.h>

#include "Rows.h"
#include "SimRig.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Compares the bytes on the simulated line with what the KWP, ALDL, escaped and raw framings
// should carry. Exchange sends ready-made bytes and keeps the echo in the result, while Reply
// frames the data for the type and drops the echo. KWP data requests are answered only after
// Connect; the other framings answer at once. Hand-made rows replace the catalogue where the
// escaped values must be known.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Covers from up to but not including to, and keeps the low eight bits. In KWP the sum of the
// bytes before the checksum equals it; in ALDL the sum including the checksum is 0.
std::uint8_t Sum(const Bytes& b, std::size_t from, std::size_t to) {
    unsigned s = 0;
    for (std::size_t i = from; i < to; ++i) s += b[i];
    return static_cast<std::uint8_t>(s);
}

struct WireCase {
    const char* name;
    int type;
    Bytes request;   // as the tester writes it
    Bytes reply;     // what follows the echo
};

class ExactWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ExactWire, EchoThenReply) {
    const WireCase& c = GetParam();
    SimRig rig(c.type);
    EXPECT_EQ(rig.Exchange(c.request), Cat(c.request, c.reply));
}

// The ignored requests each fail for one reason. 81 + 11 + F1 + 81 = 204 matches its checksum 04,
// so the address alone keeps type 2 silent; the escaped case ends in 77 where 61 + 29 needs 76 to
// reach 100.
INSTANTIATE_TEST_SUITE_P(
    Sim, ExactWire,
    ::testing::Values(
        WireCase{"StartCommunicationType2", 2, {0x81, 0x10, 0xF1, 0x81, 0x03},
                 {0x83, 0xF1, 0x10, 0xC1, 0x6B, 0x8F, 0x3F}},
        WireCase{"StartCommunicationType9", 9, {0x81, 0x11, 0xF1, 0x81, 0x04},
                 {0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4}},
        WireCase{"RequestWithBadChecksumIsIgnored", 2, {0x81, 0x10, 0xF1, 0x81, 0x04}, {}},
        WireCase{"RequestForAnotherEcuIsIgnored", 2, {0x81, 0x11, 0xF1, 0x81, 0x04}, {}},
        WireCase{"NoSessionNoAnswerToFrameRequest", 2, {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5}, {}},
        WireCase{"EscapedRequestWithBadChecksumIsIgnored", 0, {0x61, 0x29, 0x77, 0x0D}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimFraming, KwpFrameReplyCarriesLocalIdAndTypeLength) {
    for (int type : {2, 7, 9, 10}) {
        SimRig rig(type);
        rig.Connect();
        const Bytes r = rig.Reply({0x21, 0x01});
        // The local identifier counts as data and the service byte does not, so type 2 sends 3 + 1
        // + 33 + 1 = 38 bytes with format byte A2.
        const std::size_t data = type == 2 ? 33 : type == 9 ? 37 : 35;
        ASSERT_EQ(r.size(), 3 + 1 + data + 1) << "type " << type;
        EXPECT_EQ(r[0], 0x80 + 1 + data);
        EXPECT_EQ(r[1], 0xF1);
        EXPECT_EQ(r[2], type == 9 ? 0x11 : 0x10);
        EXPECT_EQ(r[3], 0x61);
        EXPECT_EQ(r[4], 0x01);  // the local identifier echoed at offset 0
        EXPECT_EQ(Sum(r, 0, r.size() - 1), r.back());
    }
}

TEST(SimFraming, AldlFrameSumsToZero) {
    for (int type : {5, 8}) {
        SimRig rig(type);
        // 57 is 55 plus two data bytes, and B4 brings the sum to 200 hex, whose low byte is 0.
        const Bytes request = {0xF4, 0x57, 0x01, 0x00, 0xB4};
        Bytes all = rig.Exchange(request);
        ASSERT_GT(all.size(), request.size());
        const Bytes r(all.begin() + 5, all.end());
        const std::size_t data = type == 5 ? 64 : 66;
        ASSERT_EQ(r.size(), 2 + data + 1) << "type " << type;
        EXPECT_EQ(r[0], 0xF4);
        EXPECT_EQ(r[1], 0x55 + data);
        EXPECT_EQ(Sum(r, 0, r.size()), 0);
    }
    SimRig eight(8);
    EXPECT_EQ(eight.Reply({0x01}).size(), 2u + 66 + 1);  // type 8's own frame request
    SimRig five(5);
    EXPECT_TRUE(five.Reply({0x01}).empty());  // type 5 needs the message number
}

TEST(SimFraming, EscapedReplyHasNoCommandEchoAndEscapesItsChecksum) {
    SimConfig c;
    const auto rows = Table({Row(5, 0, 1, 1), Row(41, 0, 1, 40)});
    c.params = rows;
    c.start = EngineStart::Stopped;
    SimRig rig(0, c);
    // rpm 0 of a stopped engine: value 00, checksum 00, end of frame.
    EXPECT_EQ(rig.Exchange({0x61, 0x29, 0x76, 0x0D}), (Bytes{0x61, 0x29, 0x76, 0x0D, 0x00, 0x00, 0x0D}));
    // A stored F3 has the checksum 0D, which travels as 40 CD.
    EXPECT_EQ(rig.Reply({'b', 0x05, 0xF3}), (Bytes{0x00, 0x00, 0x0D}));
    // F3 + 0D = 100, so the checksum equals the end-of-frame byte and would end the reply early if
    // sent as it is.
    EXPECT_EQ(rig.Reply({'a', 0x05}), (Bytes{0xF3, 0x40, 0xCD, 0x0D}));
}

TEST(SimFraming, EscapedFramePacksTheListedValuesInOrder) {
    SimConfig c;
    const auto rows = Table({Row(38, 0, 1, 1), Row(41, 0, 1, 40), Row(44, 0, 2, 1)});
    c.params = rows;
    SimRig rig(0, c);
    // 'd' stores the list that 'c' later answers from, in the order given and with the repeat
    // kept.
    EXPECT_EQ(rig.Reply({'d', 41, 38, 44, 41}), (Bytes{0x00, 0x00, 0x0D}));
    const Bytes r = rig.Reply({'c'});
    ASSERT_EQ(r.size(), 1u + 1 + 2 + 1 + 1 + 1);  // four values (one repeated), checksum, 0D
    EXPECT_EQ(r[0], r[4]);                         // rpm twice
    // The word comes low byte first. The coarse row counts in steps of 40, so the two may differ
    // by up to one step.
    EXPECT_NEAR(r[0] * 40, r[2] + 256 * r[3], 40);  // coarse and fine rpm agree
}

TEST(SimFraming, RawType3AnswersReadsOnlyAndStoresWrites) {
    SimRig rig(3);
    EXPECT_EQ(rig.Reply({'r', 0x00, 0x7E}), (Bytes{0x81}));  // the default fault bits: 14, and a bit without a number
    // The write gets no reply, so the read that follows is what proves it was stored.
    EXPECT_TRUE(rig.Reply({'w', 0x00, 0x7E, 0x00}).empty());
    EXPECT_EQ(rig.Reply({'r', 0x00, 0x7E}), (Bytes{0x00}));
}

TEST(SimFraming, RawType4FrameAndIdentification) {
    SimRig rig(4);
    const Bytes frame = rig.Reply({0x11});
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(frame[17], 0x11);
    EXPECT_EQ(rig.Reply({0xE1}).size(), 40u);
    EXPECT_TRUE(rig.Reply({0xEC}).empty());
}

TEST(SimFraming, WrongLineRateGetsOnlyTheEcho) {
    SimRig rig(2);
    SerialLine line;
    line.baud = 9600;
    rig.port->SetLine(line);
    const Bytes request = {0x81, 0x10, 0xF1, 0x81, 0x03};
    // The request is a valid StartCommunication, so the line rate is the only reason for the
    // silence.
    EXPECT_EQ(rig.Exchange(request), request);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
