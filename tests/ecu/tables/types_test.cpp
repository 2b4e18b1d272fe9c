/*
 * Pins the ECU tables and the selection built on them to known values. Most tests fetch a type
 * through EcuType and compare it with literal rows, so a deliberate table change has to be
 * repeated here. Others check one table against another, looking up well-known codes and set slots
 * in the same type's parameters. The two EcuSelection tests each build their own object and depend
 * on call order, because later expectations rest on what the earlier Select calls left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ecu/tables/EcuSelection.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "ecu/tables/StandardSets.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::ecu {
namespace {

// The size is the declared width of the fixed area, 21 for a set name and 13 for a slot in the
// calls below. Converting to UTF-8 lets the result compare with this file's literals.
std::string Utf8(const char* area, std::size_t size) {
    return cp1251::ToUtf8(cp1251::FixedText(area, size));
}

TEST(TypeNames, TwelveNamesInIndexOrderStoredAsCp1251) {
    EXPECT_EQ(CountEcuTypes(), 12);
    EXPECT_EQ(TypeNameUtf8(0), "Микас М1.5.4, Автрон-СО - ГАЗ");
    EXPECT_EQ(TypeNameUtf8(3), "МКД 105 - ГАЗ");
    EXPECT_EQ(TypeNameUtf8(11), "Микас 7.1, Микас 7.2 - ГАЗ,УАЗ");
    // The stored form is single-byte: "МКД" is three bytes, not six.
    EXPECT_EQ(std::strlen(TypeNameCp1251(3)), std::string("xxx 105 - xxx").size());
    // Valid indices are 0 to 11. One step past either end gives a null pointer here, whereas
    // EcuType(12) throws.
    EXPECT_EQ(TypeNameCp1251(12), nullptr);
    EXPECT_EQ(TypeNameCp1251(-1), nullptr);
}

// Expected values for one type. The three sizes count real rows and leave out the end row stored
// after each table.
struct TypeRow {
    int type;
    Framing framing;
    std::size_t params, sets, actuators;
    int pollMs;
};

TEST(EcuType, EveryTypeHasItsFramingTablesAndPollPeriod) {
    const TypeRow rows[] = {
        {0, Framing::Escaped, 254, 9, 42, 40},  {1, Framing::Escaped, 175, 9, 42, 100},
        {2, Framing::Kwp, 146, 9, 10, 200},     {3, Framing::Raw, 24, 2, 5, 100},
        {4, Framing::Raw, 47, 2, 1, 250},       {5, Framing::Aldl, 306, 9, 19, 100},
        {6, Framing::Escaped, 254, 4, 3, 40},   {7, Framing::Kwp, 155, 9, 12, 200},
        {8, Framing::Aldl, 240, 9, 16, 100},    {9, Framing::Kwp, 80, 9, 12, 100},
        {10, Framing::Kwp, 155, 9, 12, 200},    {11, Framing::Escaped, 312, 9, 42, 40},
    };
    for (const TypeRow& r : rows) {
        const EcuTypeInfo& t = EcuType(r.type);
        // Each entry carries its own index, so entries swapped or shifted in the type table fail
        // here.
        EXPECT_EQ(t.index, r.type);
        EXPECT_EQ(t.framing, r.framing) << r.type;
        EXPECT_EQ(t.params.size(), r.params) << r.type;
        EXPECT_EQ(t.standardSets.size(), r.sets) << r.type;
        EXPECT_EQ(t.actuators.size(), r.actuators) << r.type;
        EXPECT_EQ(t.pollPeriodMs, r.pollMs) << r.type;
        // The end rows sit right after the spans.
        EXPECT_EQ(t.params.data()[t.params.size()].code, -1) << r.type;
        // Position size() lies outside the span, so the row is reached through data(). For type 3
        // that is actuator row 5, after rows 0 to 4; the read needs the end row to be stored
        // directly behind the last real one.
        EXPECT_EQ(t.actuators.data()[t.actuators.size()].reg, -1) << r.type;
        EXPECT_EQ(t.standardSets.data()[t.standardSets.size()].name[0], '\0') << r.type;
    }
}

// The table checks compare addresses, so equal but separate copies would fail.
TEST(EcuType, SevenAndTenShareEveryTable) {
    const EcuTypeInfo& a = EcuType(7);
    const EcuTypeInfo& b = EcuType(10);
    EXPECT_EQ(a.params.data(), b.params.data());
    EXPECT_EQ(a.standardSets.data(), b.standardSets.data());
    EXPECT_EQ(a.actuators.data(), b.actuators.data());
    EXPECT_EQ(a.controlImageSize, b.controlImageSize);
    // The codes are held by value, so their bytes are compared instead of an address. A field
    // added to the struct is then covered without a change here.
    EXPECT_EQ(0, std::memcmp(&a.codes, &b.codes, sizeof a.codes));
}

TEST(EcuType, UnknownIndexIsTheFatalError) {
    try {
        EcuType(12);
        // Reached only if EcuType returns for 12, the first index past the table. An exception of
        // another type is not caught below and fails the test too.
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Неизвестный тип 12");
    }
}

// Every well-known code a type has must name a row of its own table: the connection
// probe, the tests and the adjustments look them up there.
TEST(WellKnownCodes, EveryCodeTheTypeHasIsInItsTable) {
    for (int type = 0; type < kEcuTypeCount; ++type) {
        const EcuTypeInfo& t = EcuType(type);
        const WellKnownCodes& c = t.codes;
        // engineState is kept out of this list because it is looked up with its own mask, such as
        // code 50 with mask 128 for type 8; these codes use mask 0.
        const std::int32_t plain[] = {c.rpm,      c.probe,    c.fineRpm,         c.injection,
                                      c.airflow,  c.coolant,  c.throttle,        c.battery,
                                      c.externalCommand,      c.idleValve,       c.idleSetPoint};
        for (std::int32_t code : plain) {
            if (code == kNoCode) continue;
            EXPECT_NE(FindParam(t.params, code, 0, false), kNotFound)
                << "type " << type << " code " << code;
        }
        if (c.engineState != kNoCode) {
            EXPECT_NE(FindParam(t.params, c.engineState, c.engineStateMask, false), kNotFound)
                << "type " << type << " engine state";
        }
    }
}

TEST(WellKnownCodes, RolesPerTypeColumn) {
    struct Row {
        int type;
        std::int32_t rpm, probe, coolant, battery, engineState, engineMask;
    };
    // An engine state of 99 with mask 0 is the "no such parameter" code. In types 3, 4, 5, 8 and 9
    // the probe is the rpm code itself.
    const Row rows[] = {
        {0, 41, 21, 26, 30, 99, 0},  {1, 13, 21, 36, 40, 69, 1}, {2, 12, 21, 9, 19, 3, 1},
        {3, 92, 92, 48, 47, 99, 0},  {4, 1, 1, 8, 12, 99, 0},    {5, 23, 23, 17, 36, 54, 4},
        {6, 41, 21, 26, 30, 99, 0},  {7, 12, 21, 9, 19, 3, 1},   {8, 10, 10, 6, 31, 50, 128},
        {9, 16, 16, 11, 10, 99, 0},  {10, 12, 21, 9, 19, 3, 1},  {11, 41, 21, 26, 30, 99, 0},
    };
    for (const Row& r : rows) {
        const WellKnownCodes& c = EcuType(r.type).codes;
        EXPECT_EQ(c.rpm, r.rpm) << r.type;
        EXPECT_EQ(c.probe, r.probe) << r.type;
        EXPECT_EQ(c.coolant, r.coolant) << r.type;
        EXPECT_EQ(c.battery, r.battery) << r.type;
        EXPECT_EQ(c.engineState, r.engineState) << r.type;
        EXPECT_EQ(c.engineStateMask, r.engineMask) << r.type;
    }
}

// The standard set synchronisation resolves every slot by short name in the type's own
// table and refuses a set with more than seven filled slots.
TEST(StandardSets, EverySlotNamesAParameterOfItsTypeAndAtMostSevenAreFilled) {
    for (int type = 0; type < kEcuTypeCount; ++type) {
        const EcuTypeInfo& t = EcuType(type);
        for (const StandardSetDesc& set : t.standardSets) {
            int filled = 0;
            for (int s = 0; s < 10; ++s) {
                // An empty slot is skipped and does not end the scan, so a filled slot after a gap
                // is still checked and counted among the ten.
                if (set.slots[s][0] == '\0') continue;
                ++filled;
                const std::string_view shortName = cp1251::FixedText(set.slots[s], 13);
                EXPECT_GE(FindParamByShortName(t.params, shortName), 0) << "type " << type << " set " << Utf8(set.name, 21) << " slot "
                                   << cp1251::ToUtf8(shortName);
            }
            EXPECT_LE(filled, kMaxSetSlots) << type;
        }
    }
}

TEST(StandardSets, NamesAndSlotsAreStoredInTheirFixedAreas) {
    auto sets = StandardSetsOf(5);
    ASSERT_EQ(sets.size(), 9u);
    EXPECT_EQ(Utf8(sets[0].name, 21), "1-й набор");
    EXPECT_EQ(Utf8(sets[0].slots[6], 13), "Возд/Топл");
    EXPECT_EQ(sets[4].slots[5][0], '\0');  // "5-й набор" has five slots
    EXPECT_EQ(Utf8(StandardSetsOf(9)[8].slots[6], 13), "MOMPOS");  // 9 repeats 1 and 5
    EXPECT_EQ(Utf8(StandardSetsOf(11)[8].slots[6], 13), "ALAM2");
}

TEST(EcuSelection, SelectInstallsTheTypeAndOutOfRangeChangesNothing) {
    EcuSelection sel;
    EXPECT_FALSE(sel.Selected());
    EXPECT_EQ(sel.PollPeriodMs(), kInitialPollPeriodMs);
    sel.Select(4);
    EXPECT_EQ(sel.Type(), 4);
    EXPECT_EQ(sel.PollPeriodMs(), 250);
    EXPECT_EQ(sel.Params().size(), 47u);
    // Replaces type 4's own 250 ms, so the check after the refused Select shows that a changed
    // period survives, not just a table value.
    sel.SetPollPeriodMs(100);  // the fast initialisation of type 9 does this
    tarvix::testing::ScriptedPrompter prompter;
    // The refusal does two things: it shows its text once through the prompter and then throws.
    EXPECT_THROW(sel.Select(12, &prompter), FatalError);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "Неизвестный тип 12");
    EXPECT_EQ(sel.Type(), 4);
    EXPECT_EQ(sel.PollPeriodMs(), 100);
    sel.Select(9);
    // This 100 is type 9's own table period, the same number as the override above. The rpm code
    // 16 tells the types apart, since type 4 has 1.
    EXPECT_EQ(sel.PollPeriodMs(), 100);
    EXPECT_EQ(sel.Codes().rpm, 16);
}

TEST(EcuSelection, ControlImageStartsAtZeroAndKeepsTheSpareByteApart) {
    EcuSelection sel;
    sel.Select(2);
    const int size = sel.Info().controlImageSize;
    ASSERT_GT(size, 0);
    sel.ControlByte(0) = 0x5A;
    sel.ControlByte(kSpareByte) = 0xFF;
    EXPECT_EQ(sel.ControlByte(0), 0x5A);
    // The image's valid indices end at size - 1, yet kSpareByte is accepted as an index of its
    // own.
    EXPECT_THROW(sel.ControlByte(size), FatalError);
    sel.Select(2);  // a new selection starts from a clear image
    EXPECT_EQ(sel.ControlByte(0), 0);
    EXPECT_EQ(sel.ControlByte(kSpareByte), 0);
}

}  // namespace
}  // namespace tarvix::ecu
