/*
 * Checks how the link turns parameter rows into requests and reply bytes back into scaled values,
 * strings and passport fields. A test supplies its own row table, opens the rig, then scripts the
 * ECU's data and compares both the values and the frames written. SetupParamList and ReadFrame
 * take sets of row indexes, and ReadParam takes one index, while ReadParamByCode, DecodeLastReply
 * and ReadEcuString take codes. For type 0 the list has to be set up before a frame is read,
 * because the reply holds bare values in list order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "LinkRig.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/FindParam.h"
#include "platform/FatalError.h"

namespace tarvix::ecu::testing {
namespace {

TEST(ParamList, Type0ListsCodesAndReadsValuesPackedInListOrder) {
    LinkRig rig(0, {Row(0, 1, 0, 0), Row(41, 1, 40, 1, "FREQ"), Row(21, 1), Row(38, 1, 0.5, 2, "UOZ")});
    ASSERT_EQ(rig.Open(), 1);
    // Row indexes, not codes: rows 1 and 3 are codes 41 and 38, which is what the 'd' request must
    // carry.
    const int rows[] = {1, 3};
    rig.line().ecu = [](const Bytes& f) {
        Bytes d = EscapedData(f);
        if (d[0] == 'd') return EscapedReply({0});
        if (d[0] == 'c') return EscapedReply({20, 30});
        return Bytes{};
    };
    ASSERT_EQ(rig.link->SetupParamList(rows), 1);
    EXPECT_EQ(EscapedData(rig.line().writes.back()), (Bytes{'d', 41, 38}));
    std::uint32_t stamp = 0;
    double v[2] = {};
    ASSERT_EQ(rig.link->ReadFrame(rows, stamp, v), 1) << rig.link->LastError();
    EXPECT_EQ(EscapedData(rig.line().writes.back()), (Bytes{'c'}));
    // One byte per listed row, in list order: 20 × 40 = 800 and 30 × 0.5 = 15.
    EXPECT_EQ(v[0], 800.0);
    EXPECT_EQ(v[1], 15.0);
    // The stamp is the millisecond tick times 1000 in 32 bits, so both sides wrap alike.
    EXPECT_EQ(stamp, rig.clock.TickMs() * 1000u);
}

TEST(ParamList, RowLongerThanTwoBytesStopsTheListWithItsNames) {
    LinkRig rig(0, {Row(0, 1, 0, 0), Row(41, 1, 40, 1, "FREQ"), Row(21, 1), Row(50, 3, 1, 1, "BIG")});
    ASSERT_EQ(rig.Open(), 1);
    const int rows[] = {1, 3};
    EXPECT_EQ(rig.link->SetupParamList(rows), 0);
    // BIG appears twice because Row() copies its one text into both the short and the full name.
    EXPECT_EQ(rig.link->LastError(), "Неверный параметр в списке:\nBIG\nBIG\nДлина 3");
}

// A 'd' request is accepted only by the answer 0 used in the test above; here 2 makes the setup
// fail although the frame itself is valid.
TEST(ParamList, EscapedListRefusedByNonZeroAnswer) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open([](const Bytes& f) {
        return EscapedData(f)[0] == 'd' ? EscapedReply({2}) : EscapedReply({7});
    }), 1);
    const int rows[] = {1};
    EXPECT_EQ(rig.link->SetupParamList(rows), 0);
}

// The port was already open, so silence may just mean a lost session: the link opens the device a
// second time, starts communication again and repeats the list without showing a message.
TEST(ParamList, KwpListReconnectsOnceWhenTheOpenPortLostTheEcu) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open(), 1);
    // The ECU dropped its session: only a new StartCommunication brings it back.
    bool session = false;
    auto good = GoodEcu(2);
    rig.line().ecu = [&](const Bytes& f) {
        Bytes d = KwpData(f);
        if (d[0] == 0x81) session = true;
        if (d[0] == 0x82) session = false;
        return session || d[0] == 0x81 ? good(f) : Bytes{};
    };
    const int rows[] = {1};
    EXPECT_EQ(rig.link->SetupParamList(rows), 1) << rig.link->LastError();
    EXPECT_EQ(rig.ports.devices.size(), 2u);
    EXPECT_TRUE(rig.prompter.shown.empty());
}

// The rig is not opened first, so SetupParamList opens the port itself. The connection step
// succeeds and only the 21h read stays silent; having just connected, the link does not try again
// and shows the error.
TEST(ParamList, KwpListOnAFreshPortFailsWithoutReconnect) {
    LinkRig rig(2);
    auto good = GoodEcu(2);
    rig.line().ecu = [&](const Bytes& f) {
        return KwpData(f)[0] == 0x21 ? Bytes{} : good(f);
    };
    const int rows[] = {1};
    EXPECT_EQ(rig.link->SetupParamList(rows), 0);
    EXPECT_EQ(rig.ports.devices.size(), 1u);
    ASSERT_FALSE(rig.prompter.shown.empty());
    EXPECT_EQ(rig.prompter.shown.back().text, "Нет ответа.");
}

// Builds the 18-byte raw reply from (index, value) pairs, the rest zero. Indexes must be 0 to 17
// and are not checked; the tail is stored last, so it wins over a pair for index 17.
Bytes Type4Reply(std::initializer_list<std::pair<int, int>> bytes, int tail = 0x11) {
    Bytes r(18, 0);
    for (auto [i, b] : bytes) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    r[17] = static_cast<std::uint8_t>(tail);
    return r;
}

// A row's code is its byte offset in the reply. Code 1 with size 2 takes 03 20, or 3 × 256 + 32 =
// 800; code 12 takes 135 × 0.1 = 13.5, compared with a tolerance since 0.1 has no exact binary
// form.
TEST(ReadParam, Type4ValuesAreHighByteFirstAtTheirCode) {
    LinkRig rig(4, {Row(0, 1, 1, 1, "THR"), Row(1, 2, 1, 1, "FREQ"), Row(12, 1, 0.1, 2, "UACC")});
    ASSERT_EQ(rig.Open([](const Bytes&) { return Type4Reply({{1, 0x03}, {2, 0x20}, {12, 135}}); }), 1);
    double v = 0;
    ASSERT_EQ(rig.link->ReadParam(1, v, true), 1) << rig.link->LastError();
    EXPECT_EQ(v, 800.0);
    ASSERT_EQ(rig.link->ReadParam(2, v, true), 1);
    EXPECT_NEAR(v, 13.5, 1e-9);
    EXPECT_EQ(FormatValue(rig.tt.rows[2], v), "13.5");
}

// The last byte must be 11h; with 12h both the single read and the frame read fail, even though
// the length is right.
TEST(ReadParam, Type4ReplyWithoutTrailerIsAFormatError) {
    LinkRig rig(4, {Row(0, 1, 1, 1, "THR"), Row(1, 2, 1, 1, "FREQ")});
    ASSERT_EQ(rig.Open([](const Bytes&) { return Type4Reply({}, 0x12); }), 1);
    double v = 0;
    EXPECT_EQ(rig.link->ReadParam(1, v, true), 0);
    EXPECT_EQ(rig.link->LastError(), "Ошибка формата");
    const int rows[] = {0, 1};
    std::uint32_t stamp = 0;
    double vals[2];
    EXPECT_EQ(rig.link->ReadFrame(rows, stamp, vals), 0);
}

TEST(ReadParam, Type2TwoByteValueIsLowByteFirst) {
    LinkRig rig(2, {Row(0, 1, 0, 0), Row(12, 1, 40, 1, "FREQ"), Row(21, 2, 1, 1, "INJ")});
    ASSERT_EQ(rig.Open([](const Bytes&) {
        Bytes r(34, 0);
        r[0] = 0x61;
        r[1] = 0x01;
        // The extra 1 skips the service byte: code 21 counts from the 01 that follows 61. Low byte
        // first, 34 12 gives 1234h, and raw receives the first byte alone.
        r[1 + 21] = 0x34;
        r[1 + 22] = 0x12;
        return KwpReply(2, r);
    }), 1);
    double v = 0;
    std::uint8_t raw = 0;
    ASSERT_EQ(rig.link->ReadParam(2, v, true, &raw), 1);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(raw, 0x34);
    // The same reply decoded again without an exchange.
    const std::size_t writes = rig.line().writes.size();
    double again = 0;
    // Takes the code 21, where ReadParam above took the row index 2.
    EXPECT_EQ(rig.link->DecodeLastReply(21, again, 0), 1);
    EXPECT_EQ(again, v);
    EXPECT_EQ(rig.line().writes.size(), writes);
}

// The two bytes, high first, hold a period, so the value is a reciprocal: 1 / (4000 × 2.54317e-07)
// is about 983.
TEST(ReadParam, Type5PeriodCountGivesRpm) {
    LinkRig rig(5, {Row(0, 1, 1, 0), Row(23, 2, 2.54317031611607e-07, 6, "RPM")});
    ASSERT_EQ(rig.Open([](const Bytes&) {
        Bytes r(64, 0);
        r[23] = 4000 >> 8;
        r[24] = 4000 & 0xFF;
        return AldlReply(r);
    }), 1);
    double v = 0;
    ASSERT_EQ(rig.link->ReadParamByCode(23, v, 0, true), 1);
    EXPECT_NEAR(v, 983.0, 0.1);
    EXPECT_EQ(FormatValue(rig.tt.rows[1], v), "983");
}

// A code missing from the table throws instead of returning 0, and does so without an open port.
// The text joins the code and the third argument, 2 and 0.
TEST(ReadParam, UnknownPairIsThrownWithItsText) {
    LinkRig rig(4);
    double v = 0;
    try {
        rig.link->ReadParamByCode(2, v, 0, true);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Нет в массиве параметра 2-0");
    }
}

// Each row costs its own request 'r', 0, address, sent in set order. The second row is signed, so
// 80h is -128 and -128 × 0.7 = -89.6; read as unsigned it would be 89.6.
TEST(ReadFrame, Type3ReadsEveryEntryByItsAddress) {
    LinkRig rig(3, {Row(0, 1, 0, 0), Row(92, 1, 25, 1, "FREQ"), Row(0x5D, 1, 0.7, 2, "UOZ", 0, 1)});
    ASSERT_EQ(rig.Open([](const Bytes& f) {
        if (f[0] != 'r') return Bytes{};
        return f[2] == 92 ? Bytes{32} : Bytes{0x80};
    }), 1);
    const int rows[] = {1, 2};
    std::uint32_t stamp = 0;
    double v[2];
    ASSERT_EQ(rig.link->ReadFrame(rows, stamp, v), 1) << rig.link->LastError();
    EXPECT_EQ(v[0], 800.0);
    EXPECT_NEAR(v[1], -89.6, 1e-9);
    const auto& w = rig.line().writes;
    EXPECT_EQ(w[w.size() - 2], (Bytes{'r', 0, 92}));
    EXPECT_EQ(w.back(), (Bytes{'r', 0, 0x5D}));
}

TEST(ReadFrame, EmptySetReadsNothing) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    const std::size_t writes = rig.line().writes.size();
    std::uint32_t stamp = 0;
    EXPECT_EQ(rig.link->ReadFrame({}, stamp, {}), 1);
    EXPECT_EQ(rig.line().writes.size(), writes);
}

TEST(ReadFrame, EscapedSetAbove128BytesIsFatal) {
    std::vector<ParamDesc> rows{Row(0, 1, 0, 0), Row(41, 1, 40), Row(21, 1)};
    // Seven rows of 20 bytes make 140, over the limit of 128; six would make 120. They land at
    // indexes 3 to 9, after the three rows above.
    for (int i = 0; i < 7; ++i) rows.push_back(Row(60 + i, 20, 1));
    LinkRig rig(0, rows);
    ASSERT_EQ(rig.Open(), 1);
    const int set[] = {3, 4, 5, 6, 7, 8, 9};
    std::uint32_t stamp = 0;
    double v[7];
    EXPECT_THROW(rig.link->ReadFrame(set, stamp, v), FatalError);
}

TEST(ReadFrame, FrameReadNeverOpensTheWaitDialog) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{}; }), 1);
    const int rows[] = {1};
    std::uint32_t stamp = 0;
    double v[1];
    rig.prompter.maxProbes = 3;
    EXPECT_EQ(rig.link->ReadFrame(rows, stamp, v), 0);
    // The stamp is filled in even though the read failed.
    EXPECT_NE(stamp, 0u);
    EXPECT_TRUE(rig.prompter.shown.empty());
    EXPECT_TRUE(rig.prompter.waitTexts.empty());
}

TEST(EcuString, TextUpToZeroThroughDosLetters) {
    std::vector<ParamDesc> rows = LinkRig::DefaultRows(0);
    rows.push_back(Row('t', 8, 1, 0, "NAMEBL"));
    LinkRig rig(0, rows);
    ASSERT_EQ(rig.Open([](const Bytes& f) {
        // The row's size, 8, is the reply length asked for. The bytes 8C A8 AA are Cyrillic
        // letters in code page 866, and the text ends at the zero, dropping the x padding.
        return EscapedData(f) == Bytes{'a', 't'}
                   ? EscapedReply({0x8C, 0xA8, 0xAA, 'A', 0, 'x', 'x', 'x'})
                   : Bytes{};
    }), 1);
    std::string text;
    ASSERT_EQ(rig.link->ReadEcuString('t', text), 1) << rig.link->LastError();
    EXPECT_EQ(text, "МикA");
    // No row has the code 'x', so the request is refused.
    EXPECT_EQ(rig.link->ReadEcuString('x', text), 0);
    EXPECT_EQ(rig.link->LastError(), "Неверный запрос.");
}

TEST(Passport, EmptyWhenFirstByteIsFFAndCodeRangeChecked) {
    LinkRig rig(0);
    Bytes field(16, 0xFF);
    ASSERT_EQ(rig.Open([&](const Bytes&) { return EscapedReply(field); }), 1);
    // Starts non-empty so that the test sees the text being cleared; a field beginning with FF
    // counts as a successful read of nothing.
    std::string text = "old";
    ASSERT_EQ(rig.link->ReadPassportField(0x51, text), 1) << rig.link->LastError();
    EXPECT_EQ(text, "");
    field = Bytes(16, 0);
    field[0] = 0xE0;
    field[1] = '1';
    ASSERT_EQ(rig.link->ReadPassportField(0x58, text), 1);
    EXPECT_EQ(text, "р1");
    // 58h is the last code accepted, so 59h is refused whatever the ECU would answer.
    EXPECT_EQ(rig.link->ReadPassportField(0x59, text), 0);
    EXPECT_EQ(rig.link->LastError(), "Неверный запрос1.");
}

}  // namespace
}  // namespace tarvix::ecu::testing
