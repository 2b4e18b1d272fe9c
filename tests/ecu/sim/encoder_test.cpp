// Encoding is the exact inverse of the workstation's decoding, row by row.
#include <gtest/gtest.h>

#include "Rows.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/tables/Decode.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Turns physical values into raw bytes with EncodeValue and checks them, either by reading them
// back with DecodeValue or by looking at the bytes. Hand-made rows set the size, scale, offset,
// sign, mask and display of each case. In the round trip the ECU type settles the byte order
// through HighByteFirst.
struct EncodeCase {
    const char* name;
    int type;
    ParamDesc row;
    double value;
    double tolerance;
};

class RoundTrip : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(RoundTrip, DecodesBackToTheValue) {
    const EncodeCase& c = GetParam();
    std::vector<std::uint8_t> reply(70, 0);
    ASSERT_TRUE(EncodeValue(c.row, c.value, HighByteFirst(c.type), reply.data() + c.row.code));
    DecodeContext ctx;
    ctx.type = c.type;
    // For types 0 and 3 decoding starts at pos; for the other types here the row's code gives the
    // place, and pos stays 0.
    int pos = c.type == 0 || c.type == 3 ? c.row.code : 0;
    double v = 0;
    ASSERT_TRUE(DecodeValue(ctx, reply, 66, c.row, pos, v));
    EXPECT_NEAR(v, c.value, c.tolerance);
}

// The tolerance allows for rounding to a raw step: 88 °C gives (88 + 273) / 2 = 180.5, which is
// stored as 180 or 181 and reads back as 87 or 89, 1.0 off.
INSTANTIATE_TEST_SUITE_P(
    Sim, RoundTrip,
    ::testing::Values(
        EncodeCase{"ScaledByte", 4, Row(12, 0, 1, 0.1, 0, 0, 2), 13.5, 0.05},
        EncodeCase{"OffsetTemperature", 4, Row(8, 0, 1, 2, -273, 0, 1), 88, 1.0},
        EncodeCase{"HighByteFirstWord", 4, Row(1, 0, 2, 1), 800, 0.5},
        EncodeCase{"LowByteFirstWord", 2, Row(21, 0, 2, 0.004, 0, 0, 3), 3.1, 0.002},
        EncodeCase{"SignedAngle", 3, Row(10, 0, 1, 0.7, 0, 1, 2), -12.6, 0.35},
        EncodeCase{"ReciprocalPeriod", 5, Row(23, 0, 2, 2.54317031611607e-07, 0, 0, 6), 983, 1.0},
        EncodeCase{"ReciprocalRatio", 5, Row(41, 0, 2, 0.0006103515625, 0, 0, 8), 14.7, 0.07},
        EncodeCase{"FlagBitSet", 2, Row(3, 2, 1, 1, 0, 0, 13), 1, 0},
        EncodeCase{"FourByteValue", 0, Row(5, 0, 4, 1), 100000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParamEncoder, OutOfRangeValuesClampInsteadOfWrapping) {
    std::uint8_t b[2] = {};
    // Wrapping would store 300 - 256 = 44.
    EncodeValue(Row(0, 0, 1, 1), 300, false, b);
    EXPECT_EQ(b[0], 255);
    EncodeValue(Row(0, 0, 1, 1, 0, 1), -300, false, b);
    EXPECT_EQ(b[0], 0x80);
    // A stopped engine's period count: the longest period, never a division by zero.
    EncodeValue(Row(0, 0, 2, 2.54317031611607e-07, 0, 0, 6), 0, true, b);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
}

TEST(ParamEncoder, FlagRowTouchesOnlyItsBits) {
    // Setting 02 turns F0 into F2, then clearing 10 gives E2.
    std::uint8_t b = 0xF0;
    EncodeValue(Row(0, 0x02, 1, 1), 1, false, &b);
    EXPECT_EQ(b, 0xF2);
    EncodeValue(Row(0, 0x10, 1, 1), 0, false, &b);
    EXPECT_EQ(b, 0xE2);
}

TEST(ParamEncoder, RowsThatCarryNoValueAreRefused) {
    std::uint8_t b = 0x5A;
    EXPECT_FALSE(EncodeValue(Row(0, 0, 1, 0), 1, false, &b));   // scale 0: row 0
    EXPECT_FALSE(EncodeValue(Row(0, 0, 256, 1), 1, false, &b));  // a memory block
    // The refusal comes before any write: a 256-byte block would run past this single byte.
    EXPECT_EQ(b, 0x5A);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
