/*
 * Checks conversion between UTF-8 and code page 1251 in both directions, upper-casing on the code
 * page's own bytes, and the reading of fixed-size text areas. Input that has no counterpart turns
 * into question marks instead of an error.
 */
#include <gtest/gtest.h>

#include "platform/Cp1251.h"

namespace tarvix {
namespace {

TEST(Cp1251, RoundTripsEveryAssignedByte) {
    for (int b = 1; b < 256; ++b) {
        // 0x98 has no character in code page 1251, so it cannot make the round trip.
        if (b == 0x98) continue;
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(cp1251::FromUtf8(cp1251::ToUtf8(one)), one) << "byte " << b;
    }
}

TEST(Cp1251, KnownLettersAndSigns) {
    EXPECT_EQ(cp1251::ToUtf8("\xD2\xC0\xD0\xC2\xC8\xCA\xD1"), "ТАРВИКС");
    EXPECT_EQ(cp1251::FromUtf8("ёЁ№°"), "\xB8\xA8\xB9\xB0");
    EXPECT_EQ(cp1251::FromUtf8("€"), "\x88");
}

TEST(Cp1251, UnmappableAndMalformedBecomeQuestionMarks) {
    // The three bytes form one character and so give one mark, not three.
    EXPECT_EQ(cp1251::FromUtf8("a\xE4\xB8\xADz"), "a?z");  // a CJK letter
    EXPECT_EQ(cp1251::FromUtf8("a\xC3"), "a?");            // cut sequence
    EXPECT_EQ(cp1251::FromUtf8("\x80"), "?");              // stray continuation byte
}

TEST(Cp1251, UpperCaseFollowsTheCodePage) {
    EXPECT_EQ(cp1251::Upper(cp1251::FromUtf8("иванов ё-a1")), cp1251::FromUtf8("ИВАНОВ Ё-A1"));
    EXPECT_EQ(cp1251::Upper(static_cast<std::uint8_t>(0xFF)), 0xDF);  // я → Я
    EXPECT_EQ(cp1251::Upper(static_cast<std::uint8_t>(0xB9)), 0xB9);  // № stays
}

TEST(Cp1251, FixedTextStopsAtNulOrAreaEnd) {
    const char area[4] = {'a', 'b', 0, 'c'};
    // The NUL at index 2 ends the text, which hides the 'c' behind it.
    EXPECT_EQ(cp1251::FixedText(area, 4), "ab");
    const char full[3] = {'x', 'y', 'z'};
    EXPECT_EQ(cp1251::FixedText(full, 3), "xyz");
}

}  // namespace
}  // namespace tarvix
