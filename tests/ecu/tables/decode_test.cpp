/*
 * Checks how raw reply bytes become numbers and how numbers become display text. A row built by
 * hand tells DecodeValue where and how to read, and FormatValue how to print, so no catalogue is
 * needed. The position argument is both input and output: packed replies carry it from value to
 * value, while fixed-offset types take the row's code as the offset. Data that is too short is
 * reported by a false return, whereas an impossible row throws FatalError.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>

#include "ecu/tables/Decode.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {
namespace {

// Fields not passed in stay zero. The name "X" matters, because the zero-scale error message
// quotes it.
ParamDesc Row(std::int32_t code, int size, double scale, int display, int mask = 0,
              int isSigned = 0, double offset = 0) {
    ParamDesc p{};
    p.code = code;
    std::strcpy(p.name, "X");
    p.size = size;
    p.scale = scale;
    p.display = display;
    p.mask = mask;
    p.isSigned = isSigned;
    p.offset = offset;
    return p;
}

struct FormatCase {
    int display;
    int size;
    double value;
    const char* text;
};

// Halves round to the even neighbour, so 799.5 and 800.5 both print 800. Display 12 prints eight
// bits for each byte of size, and 15 splits seconds: 3725 = 1·3600 + 2·60 + 5. Displays 16 and 17
// print each hex digit as a decimal number, so 0xABCD reads 10 11 12 13.
TEST(FormatValue, EveryDisplayType) {
    const FormatCase cases[] = {
        {0, 1, 5, ""},          {11, 1, 5, ""},       {18, 1, 5, ""},
        {1, 1, 799.5, "800"},   {1, 1, 800.5, "800"}, {6, 1, 982.6, "983"},
        {2, 1, 13.5, "13.5"},   {2, 1, -0.04, "-0.0"}, {3, 1, 1.005, "1.00"},
        {4, 1, 2.0, "2.000"},   {5, 1, 0.12345, "0.1235"}, {10, 1, 1.0 / 3, "0.3333"},
        {12, 1, 5, "00000101"}, {12, 2, 0x8001, "1000000000000001"},
        {13, 1, 2, "да"},       {14, 1, 0, "нет"},
        {15, 4, 3725, "01:02:05"}, {15, 4, 0, "00:00:00"},
        {16, 1, 0x3A, " 3  10"}, {17, 2, 0x0102, "0102"}, {17, 2, 0xABCD, "10111213"},
    };
    for (const FormatCase& c : cases) {
        const ParamDesc r = Row(0, c.size, 1, c.display);
        EXPECT_EQ(FormatValue(r, c.value), c.text) << c.display << " " << c.value;
    }
}

TEST(FormatValue, RussianLocaleKeepsTheDecimalPoint) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that old points to.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8") && !std::setlocale(LC_ALL, "ru_RU.utf8"))
        GTEST_SKIP() << "no Russian locale installed";
    const std::string text = FormatValue(Row(0, 1, 1, 3), 14.25);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "14.25");
}

TEST(FormatValue, HugeAndNonFiniteValuesDoNotCrash) {
    // Both values lie beyond the signed 64-bit range, about 9.22e18, and must end in the same
    // text.
    EXPECT_EQ(FormatValue(Row(0, 4, 1, 15), 1e300), FormatValue(Row(0, 4, 1, 15), 9.3e18));
    EXPECT_EQ(FormatValue(Row(0, 1, 1, 12), std::nan("")), "00000000");
    EXPECT_EQ(FormatValue(Row(0, 1, 1, 6), 1.0 / 0.0), "inf");
}

TEST(DosToWinChar, CyrillicRangesMoveAndOthersStay) {
    // 80..AF move up by 40 hex and E0..EF by 10 hex; the numero sign FC has a place of its own at
    // B9.
    const std::pair<int, int> cases[] = {{0x80, 0xC0}, {0xAF, 0xEF}, {0xE0, 0xF0}, {0xEF, 0xFF},
                                         {0xFC, 0xB9}, {0xF1, 0xF1}, {0x41, 0x41}, {0xB0, 0xB0}};
    for (auto [in, out] : cases)
        EXPECT_EQ(DosToWinChar(static_cast<std::uint8_t>(in)), out) << in;
}

using B = std::vector<std::uint8_t>;

// Takes pos by value, so the advance is lost; tests of the carried position call DecodeValue
// directly. The start value -1 shows up if nothing was written.
double Decode(int type, const B& reply, const ParamDesc& r, int pos = 0, bool handheld = false) {
    double v = -1;
    EXPECT_TRUE(DecodeValue({type, handheld}, reply, static_cast<int>(reply.size()), r, pos, v));
    return v;
}

TEST(DecodeValue, ByteOrderAndSignByType) {
    B r33(33, 0);
    r33[5] = 0x34;
    r33[6] = 0x12;
    EXPECT_EQ(Decode(2, r33, Row(5, 2, 1, 1)), 0x1234);            // low byte first
    B r18(18, 0);
    r18[1] = 0x03;
    r18[2] = 0x20;
    EXPECT_EQ(Decode(4, r18, Row(1, 2, 1, 1)), 800);               // high byte first
    // Type 0 reads at pos and not at the code: code 38 works here on a one-byte reply.
    EXPECT_EQ(Decode(0, B{0x80}, Row(38, 1, 0.7, 2, 0, 1)), -128 * 0.7);
    EXPECT_EQ(Decode(0, B{0xFF, 0xFF}, Row(1, 2, 1, 1, 0, 1)), -1);
    EXPECT_EQ(Decode(0, B{0xFF, 0xFF, 0xFF, 0xFF}, Row(1, 4, 1, 1, 0, 1)), -1);
    EXPECT_EQ(Decode(0, B{0x0A}, Row(1, 1, 2, 1, 0, 0, -40)), -20);  // offset after scale
}

TEST(DecodeValue, FlagsMasksAndReciprocals) {
    EXPECT_EQ(Decode(0, B{0x04}, Row(1, 1, 1, 0, 0x04)), 1.0);
    EXPECT_EQ(Decode(0, B{0x03}, Row(1, 1, 1, 0, 0x04)), 0.0);
    EXPECT_EQ(Decode(0, B{0x00, 0x02}, Row(1, 2, 1, 13)), 1.0);   // bytes OR-ed
    // Display 14 inverts the flag, so a non-zero byte decodes to 0.
    EXPECT_EQ(Decode(0, B{0x05}, Row(1, 1, 1, 14)), 0.0);
    B r64(64, 0);
    r64[41] = 0x10;
    // Bytes 10 00 read high byte first give 4096; times the scale that is 2.5, and display 8
    // returns the reciprocal, 0.4.
    EXPECT_NEAR(Decode(5, r64, Row(41, 2, 0.0006103515625, 8)), 1638.4 / 4096, 1e-12);
}

TEST(DecodeValue, EscapedPositionCarriesFromValueToValue) {
    const B reply{1, 2, 3};
    int pos = 0;
    double a = 0, b = 0;
    ASSERT_TRUE(DecodeValue({0, false}, reply, 3, Row(9, 1, 1, 1), pos, a));
    ASSERT_TRUE(DecodeValue({0, false}, reply, 3, Row(9, 2, 1, 1), pos, b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(pos, 3);
    // In handheld mode even a fixed-offset type packs its values.
    pos = 1;
    // Code 40 would lie outside these three bytes if it were still used as an offset.
    ASSERT_TRUE(DecodeValue({5, true}, reply, 3, Row(40, 2, 1, 1), pos, a));
    EXPECT_EQ(a, 0x0203);
    EXPECT_EQ(pos, 3);
}

TEST(DecodeValue, ShortReplyAndOddSignedSizeFail) {
    double v = 0;
    int pos = 0;
    EXPECT_FALSE(DecodeValue({0, false}, B{1}, 1, Row(1, 2, 1, 1), pos, v));
    pos = 0;
    // Enough bytes are present here; a signed value of three bytes is what fails.
    EXPECT_FALSE(DecodeValue({0, false}, B{1, 2, 3}, 3, Row(1, 3, 1, 1, 0, 1), pos, v));
    pos = 0;
    // The logical length ends before the physical buffer does.
    EXPECT_FALSE(DecodeValue({0, false}, B{1, 2}, 1, Row(1, 2, 1, 1), pos, v));
}

TEST(DecodeValue, ImpossibleRowsAreFatal) {
    double v = 0;
    int pos = 0;
    // Offset 33 is one past the end of a 33-byte reply. For a fixed-offset type that is a wrong
    // row, hence the exception.
    EXPECT_THROW(DecodeValue({2, false}, B(33, 0), 33, Row(33, 1, 1, 1), pos, v), FatalError);
    EXPECT_THROW(DecodeValue({4, false}, B(18, 0), 18, Row(1, 5, 1, 1), pos, v), FatalError);
    try {
        pos = 0;
        DecodeValue({0, false}, B{1}, 1, Row(1, 1, 0, 1), pos, v);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Шкала X = 0!");
    }
}

}  // namespace
}  // namespace tarvix::ecu
