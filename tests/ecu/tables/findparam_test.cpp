/*
 * Checks the lookup of catalogue rows by code and mask, or by short name, in the table of the
 * selected ECU type. Select must come first, since the lookups work on the table it chose. A
 * search returns the row's index, and a miss ends in kNotFound, an exception or a placeholder
 * text, depending on the call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::ecu {
namespace {

class FindParamType4 : public ::testing::Test {
protected:
    void SetUp() override { sel.Select(4); }
    EcuSelection sel;
    tarvix::testing::ScriptedPrompter prompter;
};

TEST_F(FindParamType4, FindsTheRowOfTheCodeAndMask) {
    // The result is an index and only happens to equal the code here: code 13 with mask 0 is at
    // row 10.
    EXPECT_EQ(sel.FindParam(1, 0, false), 1);
    EXPECT_EQ(cp1251::FixedText(sel.Params()[1].shortName, 16), "FREQ");
    EXPECT_EQ(sel.FindParam(13, 4, false), 13);
    EXPECT_EQ(sel.ParamName(13, 4), "Не подключен датчик ТОЖ");
    // The whole byte of the flags is a row of its own (mask 0).
    EXPECT_EQ(sel.FindParam(13, 0, false), 10);
}

TEST_F(FindParamType4, ShortNameLookupIsExactAndCaseSensitive) {
    EXPECT_EQ(FindParamByShortName(sel.Params(), "FREQ"), 1);
    EXPECT_EQ(FindParamByShortName(sel.Params(), "freq"), kNotFound);
    EXPECT_EQ(FindParamByShortName(sel.Params(), "FRE"), kNotFound);
    EXPECT_EQ(FindParamByShortName(sel.Params(), ""), kNotFound);  // nameless rows are not matched
}

TEST_F(FindParamType4, MissingPairShowsTheCodeAndMaskAndThrows) {
    // With the third argument false a miss stays silent even though a prompter is given; with true
    // the same text is shown once and then thrown.
    EXPECT_EQ(sel.FindParam(2, 0, false, &prompter), kNotFound);
    EXPECT_TRUE(prompter.shown.empty());
    try {
        sel.FindParam(2, 0, true, &prompter);
        FAIL();
    } catch (const ParamNotFound& e) {
        EXPECT_STREQ(e.what(), "Нет в массиве параметра 2-0");
    }
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "Нет в массиве параметра 2-0");
    EXPECT_THROW(sel.ParamName(13, 3), ParamNotFound);
}

TEST_F(FindParamType4, PlaceholderNamesAnUnknownPairInHex) {
    // The code is printed in decimal and the mask as two hex digits.
    EXPECT_EQ(sel.ParamNameOrPlaceholder(99, 8), "Неизвестный параметр N99-08");
    EXPECT_EQ(sel.ParamNameOrPlaceholder(13, 4), "Не подключен датчик ТОЖ");
}

TEST(FindParam, OnlyTheLowByteOfTheMaskCounts) {
    EcuSelection sel;
    sel.Select(4);
    // 0x104 & 0xFF is 4, so this finds the same row as mask 4.
    EXPECT_EQ(sel.FindParam(13, 0x104, false), 13);
}

TEST(FindParam, RowZeroIsNamelessExceptTheThrottleOfType4) {
    EcuSelection sel;
    sel.Select(0);
    // Refers to type 0's table, so it is read only before the next Select.
    const ParamDesc& r0 = sel.Params()[0];
    EXPECT_EQ(r0.code, 0);
    EXPECT_EQ(r0.mask, 0);
    EXPECT_EQ(r0.size, 1);
    EXPECT_EQ(r0.name[0], '\0');
    EXPECT_EQ(r0.scale, 0.0);
    EXPECT_EQ(r0.maximum, 10.0);
    sel.Select(4);
    EXPECT_EQ(cp1251::FixedText(sel.Params()[0].shortName, 16), "THR");
    EXPECT_EQ(sel.Params()[0].code, 0);
}

}  // namespace
}  // namespace tarvix::ecu
