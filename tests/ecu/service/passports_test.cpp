// The passport text builders and the equipment list from reply bytes.
#include <gtest/gtest.h>

#include "ecu/link/LinkRig.h"
#include "ecu/service/Equipment.h"
#include "ecu/service/Passports.h"
#include "ecu/tables/EcuTypes.h"

namespace tarvix::ecu::service {
namespace {

using ecu::testing::Bytes;
using ecu::testing::EscapedData;
using ecu::testing::EscapedReply;
using ecu::testing::LinkRig;

// Expected texts are UTF-8 while the fields hold DOS bytes, so 80, 9F and A0 come out as А, Я and
// а. A leading FF empties the text even when letters follow it, and an empty field gives an empty
// text rather than a read past its end.
TEST(PassportText, BuildsFromFixedFields) {
    struct Case {
        Bytes field;
        std::string text;
    };
    const Case cases[] = {
        {{0xFF, 'A', 'B', 0}, ""},                                  // an empty slot
        {{'A', 'B', 0, 'C', 'D', 0, 0, 0}, "AB"},                    // up to the first zero
        {Bytes(16, 'Z'), std::string(16, 'Z')},                       // no zero: the field's end
        {{0x80, 0x9F, 0xA0, '-', '1', 0}, "АЯа-1"},                   // DOS Cyrillic
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PassportText(c.field), c.text);
}

// The four bytes are century, year, month and day in packed decimal, and the text turns them
// round: 20 04 03 15 becomes 15-03-2004.
TEST(BcdDate, DayMonthYearAndUnprogrammedEmpty) {
    EXPECT_EQ(BcdDate(Bytes{0x20, 0x04, 0x03, 0x15}), "15-03-2004");
    EXPECT_EQ(BcdDate(Bytes{0x19, 0x99, 0x12, 0x31}), "31-12-1999");
    EXPECT_EQ(BcdDate(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "");
    // The low half of 0A is no decimal digit, so the whole date is dropped rather than shown in
    // part.
    EXPECT_EQ(BcdDate(Bytes{0x20, 0x0A, 0x03, 0x15}), "");
    // Two bytes are too few for a date, and that also gives the empty text.
    EXPECT_EQ(BcdDate(Bytes{0x20, 0x04}), "");
}

TEST(PassportLayout, TemplatesByTypeAndTypesWithout) {
    const std::pair<int, int> templates[] = {{0, 3048}, {6, 3048}, {11, 3048}, {1, 3068},
                                             {2, 3069}, {7, 3069}, {10, 3069}, {4, 3070},
                                             {9, 3082}};
    for (auto [type, id] : templates) {
        // The fatal check comes first because the next line dereferences the pointer.
        ASSERT_NE(PassportLayoutFor(type), nullptr) << type;
        EXPECT_EQ(PassportLayoutFor(type)->templateId, id) << type;
    }
    // These types have no passport layout, and the lookup reports that with a null pointer.
    for (int type : {3, 5, 8}) EXPECT_EQ(PassportLayoutFor(type), nullptr);
    EXPECT_EQ(PassportLayoutFor(1)->fields.size(), 9u);
    EXPECT_EQ(PassportLayoutFor(0)->fields.back().id, 4038);
    // The group of the last field is an empty C string and not null, so it can be compared as
    // text.
    EXPECT_STREQ(PassportLayoutFor(0)->fields.back().group, "");
}

TEST(Passports, Type5SaysNotWrittenAndShowsNoWindow) {
    LinkRig rig(5);
    rig.Open();
    const PassportLayout* layout = nullptr;
    PassportTexts t;
    // Type 5 has no layout, so the call returns 0 and the message is the last thing the prompter
    // shows.
    EXPECT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, t), 0);
    EXPECT_EQ(rig.prompter.Last(), "Не написано!");
}

TEST(Passports, EcuStringWithoutAZeroEndsAtTheRowSize) {
    // 't' is 16 bytes; the reply is 16 letters and nothing after them is read.
    const auto p = EcuType(0).params;
    LinkRig rig(0, std::vector<ParamDesc>(p.begin(), p.end()));
    // Only the read of 't' is answered; an empty result stands for an ECU that stays silent.
    rig.Open([](const Bytes& f) -> Bytes {
        const Bytes d = EscapedData(f);
        if (d.size() == 2 && d[0] == 'a' && d[1] == 't') return EscapedReply(Bytes(16, 'Q'));
        return {};
    });
    std::string text;
    ASSERT_EQ(rig.link->ReadEcuString('t', text), 1);
    EXPECT_EQ(text, std::string(16, 'Q'));
}

TEST(Equipment, Type0ListsFlagsInBitOrderThenTheFollowingCodes) {
    const auto p = EcuType(0).params;
    LinkRig rig(0, std::vector<ParamDesc>(p.begin(), p.end()));
    // The index is the code asked for, so entry 0 is a filler. Code 1 has bits 0 and 1 set, code 3
    // has bit 2 and code 6 has bit 7: four set bits, four rows. Counting bits from code 1, the
    // last is 5 × 8 + 7 = 47, which is TYP47.
    const std::uint8_t codes[7] = {0, 0x03, 0x00, 0x04, 0x00, 0x00, 0x80};
    rig.Open([&codes](const Bytes& f) -> Bytes {
        const Bytes d = EscapedData(f);
        if (d.size() == 2 && d[0] == 'a' && d[1] >= 1 && d[1] <= 6) return EscapedReply({codes[d[1]]});
        return {};
    });
    std::vector<EquipmentRow> rows;
    ASSERT_EQ(ReadEquipment(*rig.link, rows), 1) << rig.link->LastError();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].code, "TYPBAT");
    EXPECT_EQ(rows[1].code, "TYPLAM");
    EXPECT_EQ(rows[1].name, "Флаг комплектации L-зондом");
    EXPECT_EQ(rows[2].code, "TYPIMMOB");
    EXPECT_EQ(rows[3].code, "TYP47");
}

}  // namespace
}  // namespace tarvix::ecu::service
