// The handheld tester in place of the ECU: what the import reads from it.
#include <gtest/gtest.h>

#include "SimRig.h"
#include "ecu/catalogue/Catalogue.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/sim/SimHandheld.h"
#include "ecu/tables/Decode.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Leaves the version at 0 unless a test forces one, as the 0x0202 case below does.
SimConfig Tester(int version = 0) {
    SimConfig c;
    c.handheld = true;
    c.handheldVersion = version;
    return c;
}

// Undoes the escaped framing: 40 00 becomes 40, and 40 with another second byte becomes 0D. The
// loop stops before the last byte, which drops the end of frame, and the checksum is popped only
// after unescaping because it may itself be a two-byte pair. For example, 40 00 05 40 01 CS 0D
// gives 40 05 0D. Replies of no or one byte give an empty result.
Bytes Unescape(const Bytes& r) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        const bool pair = r[i] == 0x40;
        out.push_back(pair ? (r[i + 1] == 0 ? 0x40 : 0x0D) : r[i]);
        i += pair ? 1 : 0;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

struct HandheldRig : SimRig {
    explicit HandheldRig(int type, int version = 0) : SimRig(type, Tester(version)) {
        // Runs after the base has set its own line rate and replaces it; at the base's 10400 Bd
        // the tester does not answer.
        SerialLine line;
        line.baud = 9600;
        port->SetLine(line);
    }
    Bytes Ask(const Bytes& data) {
        // The framing is Escaped whatever the ECU type, since the tester and not the ECU is being
        // asked. What comes back starts with the echo of the request, so wire.size() bytes are cut
        // off before unescaping, and an echo alone counts as no reply.
        const Bytes wire = WrapFrame(SimFraming::Escaped, ecu->Type(), data);
        Bytes all = Exchange(wire);
        return all.size() > wire.size() ? Unescape(Bytes(all.begin() + static_cast<std::ptrdiff_t>(wire.size()), all.end()))
                                        : Bytes{};
    }
};

TEST(SimHandheld, IdentificationNamesTheEcuCodeAndVersion) {
    struct Case { int type, code, minor; };
    for (Case c : {Case{5, 0, 1}, Case{1, 1, 2}, Case{6, 2, 2}, Case{2, 3, 2}, Case{9, 4, 2},
                   Case{8, 5, 2}, Case{7, 9, 2}, Case{11, 11, 2}, Case{4, 12, 2}}) {
        HandheldRig rig(c.type);
        EXPECT_EQ(rig.Ask({0x80}), (Bytes{0x80, static_cast<std::uint8_t>(c.code), 0x01,
                                          static_cast<std::uint8_t>(c.minor), 0x02}))
            << "type " << c.type;
    }
    HandheldRig other(5, 0x0202);
    EXPECT_EQ(other.Ask({0x80})[3], 0x02);  // a firmware the import must refuse for code 0
}

TEST(SimHandheld, TesterIsNotHeardAtTheEcuLineRate) {
    SimRig rig(2, Tester());  // the rig sets 10400 Bd
    EXPECT_EQ(rig.Reply({0x80}).size(), 0u);
}

class RecordingOfEveryType : public ::testing::TestWithParam<int> {};

TEST_P(RecordingOfEveryType, FramesDecodeInListOrderToAnIdlingEngine) {
    const int type = GetParam();
    HandheldRig rig(type);
    // The reply is the command byte, the first and last frame numbers with the low byte first,
    // then the count of listed values.
    const Bytes range = rig.Ask({0x81});
    ASSERT_EQ(range.size(), 6u);
    const int first = range[1] | range[2] << 8, last = range[3] | range[4] << 8;
    EXPECT_LT(first, last);
    EXPECT_LT(last - first, 1200);
    const Bytes list = rig.Ask({0x82});
    ASSERT_EQ(list.size(), 1u + range[5]);
    ASSERT_GE(list.size(), 3u) << "at least rpm and coolant";

    const TesterSetup setup = TesterSetupFor(type);
    const auto params = CatalogueParams(type);
    // Frames are 100 ms apart, so 100 frames make the ten seconds.
    const int f = first + 100;  // ten seconds in: started, idling, still cold
    const Bytes frame = rig.Ask({0x83, static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(f >> 8)});
    ASSERT_GE(frame.size(), 4u);
    EXPECT_EQ(frame[1] | frame[2] << 8, f);
    EXPECT_EQ(frame[3], 10);  // 100 ms to the next frame
    DecodeContext ctx;
    ctx.type = type;
    ctx.handheld = true;
    // Values start after the command byte, the two-byte frame number and the step byte.
    // DecodeValue moves pos on by each value's size, so the list must be walked in order.
    int pos = 4;
    bool sawRpm = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
        // With an empty map the listed number is the catalogue code itself, with mask 0; otherwise
        // it is an index into the map.
        const TesterMapEntry e = setup.map.empty() ? TesterMapEntry{list[i], 0} : setup.map[list[i]];
        const ParamDesc* row = FindRow(params, e.code, e.mask);
        ASSERT_TRUE(row) << "tester number " << int(list[i]);
        double v = 0;
        ASSERT_TRUE(DecodeValue(ctx, frame, static_cast<int>(frame.size()), *row, pos, v));
        // The engine speed row has a different code by type: 23, 10, 16 or 13 for types 5, 8, 9
        // and 1, else 12. Types 0, 6 and 11 may list it as 41 instead.
        if (row->code == (type == 5 ? 23 : type == 8 ? 10 : type == 9 ? 16 : type == 1 ? 13 : 12) ||
            ((type == 0 || type == 6 || type == 11) && row->code == 41)) {
            EXPECT_GT(v, 1000) << row->shortName;
            EXPECT_LT(v, 1300) << row->shortName;
            sawRpm = true;
        }
    }
    EXPECT_TRUE(sawRpm);
    EXPECT_EQ(pos, static_cast<int>(frame.size()));  // every byte belongs to a listed value
}

INSTANTIATE_TEST_SUITE_P(Sim, RecordingOfEveryType, ::testing::Values(0, 1, 2, 5, 6, 7, 8, 9, 10, 11));

}  // namespace
}  // namespace tarvix::ecu::sim::testing
