/*
 * Checks how requests become wire bytes and how replies are verified and unwrapped in the KWP,
 * ALDL, raw and escaped framings. The first tests call the frame builders directly; the rest go
 * through a LinkRig, whose Open completes the connection step against a well-behaved ECU before a
 * scripted one takes over. Faults are therefore set after Open, or the connection step would meet
 * them first. Each exchange is judged by its return value, the link's last error text, and the
 * count and buffer it fills. Waits are measured on the virtual clock, so they can be asserted in
 * milliseconds.
 */
#include <gtest/gtest.h>

#include "LinkRig.h"

namespace tarvix::ecu::testing {
namespace {

// Up to 63 data bytes the length sits in the low six bits of the format byte: 0x80 | 63 = 0xBF. 64
// no longer fits there, so those bits stay zero and a fourth header byte carries 0x40, which makes
// the frame one byte longer than the data alone explains.
TEST(FrameBytes, KwpLengthByteOnlyFrom64DataBytes) {
    Bytes d63(63, 0x01), d64(64, 0x01);
    Bytes f63 = BuildKwpFrame(0x10, 0xF1, d63.data(), d63.size());
    Bytes f64 = BuildKwpFrame(0x10, 0xF1, d64.data(), d64.size());
    EXPECT_EQ(f63[0], 0xBF);
    EXPECT_EQ(f63.size(), 3u + 63 + 1);
    EXPECT_EQ(f64[0], 0x80);
    EXPECT_EQ(f64[3], 0x40);
    EXPECT_EQ(f64.size(), 4u + 64 + 1);
}

// The KWP checksum is the plain byte sum: 81+10+F1+81 = 203h, so 03. ALDL sends 55h plus the data
// length (57 for two bytes) and a checksum that brings the total to zero: F4+57+01 = 14Ch, so B4.
// The escaped checksum is taken over the unescaped data, 40+0D = 4Dh, so B3; only then do 40 and
// 0D become 40 00 and 40 CD, leaving a bare 0D to mark the end.
TEST(FrameBytes, KnownFramesOfEachFraming) {
    const Bytes start{0x81}, aldl{0x01, 0x00}, esc{0x40, 0x0D};
    EXPECT_EQ(BuildKwpFrame(0x10, 0xF1, start.data(), 1), (Bytes{0x81, 0x10, 0xF1, 0x81, 0x03}));
    EXPECT_EQ(BuildKwpFrame(0x11, 0xF1, start.data(), 1), (Bytes{0x81, 0x11, 0xF1, 0x81, 0x04}));
    EXPECT_EQ(BuildAldlFrame(aldl.data(), 2), (Bytes{0xF4, 0x57, 0x01, 0x00, 0xB4}));
    EXPECT_EQ(BuildEscapedFrame(esc.data(), 2), (Bytes{0x40, 0x00, 0x40, 0xCD, 0xB3, 0x0D}));
}

// One reply per case, checked against the request 21 01 (KWP), 01 00 (ALDL), 11 (raw) or
// 'a' 41 (escaped); the text is what the link reports.
struct ReplyCase {
    // Doubles as the generated test's name, so it must be unique and made of letters and digits;
    // the test body also compares it to choose the expected value.
    const char* name;
    int type;
    Bytes wire;
    const char* text;  // nullptr = accepted
};

class ReplyChecks : public ::testing::TestWithParam<ReplyCase> {};

// Appends the KWP checksum, the byte sum modulo 256, so that a case with a wrong header or service
// byte still has a correct sum and fails only for the reason it names.
Bytes WithSum(Bytes f) {
    std::uint8_t s = 0;
    for (auto b : f) s += b;
    f.push_back(s);
    return f;
}

// KWP replies to type 2 must come from address 10h and to type 9 from 11h, hence the same source
// byte passes in one and fails in the other. KwpChecksum sends 00 where the sum is E5. In the two
// accepted cases escaping matters: F3 needs checksum 0D, which travels as 40 CD, and the value 40
// travels as 40 00 with checksum C0.
const ReplyCase kReplyCases[] = {
    {"KwpSilence", 2, {}, "Нет ответа."},
    {"KwpFormatBitsWrong", 2, WithSum({0x42, 0xF1, 0x10, 0x61, 0x01}), "Неверный заголовок (тип) пакета."},
    {"KwpTargetNotTester", 2, WithSum({0x82, 0xF0, 0x10, 0x61, 0x01}), "Неверный заголовок (флаг) пакета."},
    {"KwpSourceNotEcu", 2, WithSum({0x82, 0xF1, 0x11, 0x61, 0x01}), "Неверный заголовок (источник) пакета."},
    {"KwpType9SourceIs11", 9, WithSum({0x82, 0xF1, 0x10, 0x61, 0x01}), "Неверный заголовок (источник) пакета."},
    {"KwpLengthByteZero", 2, {0x80, 0xF1, 0x10, 0x00}, "Неверный заголовок (длина) пакета."},
    {"KwpTruncated", 2, {0x83, 0xF1, 0x10, 0x61, 0x01}, "Пакет принят не полностью."},
    {"KwpChecksum", 2, {0x82, 0xF1, 0x10, 0x61, 0x01, 0x00}, "Ошибка контрольной суммы пакета"},
    {"KwpNegativeForOtherService", 2, WithSum({0x83, 0xF1, 0x10, 0x7F, 0x1A, 0x11}), "Ошибка формата (запрос)."},
    {"KwpNeitherPositiveNorNegative", 2, WithSum({0x82, 0xF1, 0x10, 0x55, 0x01}), "Ошибка формата ответа (7F)."},
    {"KwpNegativeConditions", 2, WithSum({0x83, 0xF1, 0x10, 0x7F, 0x21, 0x22}), "условия неверны"},
    {"KwpNegativeUnknownCode", 2, WithSum({0x83, 0xF1, 0x10, 0x7F, 0x21, 0x99}), "Неизвестный отказ ЭБУ."},
    {"KwpWrongLengthType9", 9, WithSum({0x83, 0xF1, 0x11, 0x61, 0x01, 0x02}), "Неверная длина ответа."},
    {"AldlSilence", 5, {}, "Нет ответа."},
    {"AldlHeaderNotF4", 5, {0xF5, 0x55, 0xB6}, "Неверный заголовок (флаг) пакета."},
    {"AldlLengthBelow55", 5, {0xF4, 0x54, 0xB8}, "Неверный заголовок (длина) пакета."},
    {"AldlTruncated", 5, {0xF4, 0x57, 0x01}, "Пакет принят не полностью."},
    {"AldlChecksum", 5, {0xF4, 0x56, 0x01, 0x00}, "Ошибка контрольной суммы пакета"},
    {"RawSilence", 4, {}, "Нет ответа."},
    {"EscapedSilence", 0, {}, "Нет ответа."},
    {"EscapedNoEndExact", 0, {0x07, 0xF9}, "Ожидалось 1, пришло 2 байт"},
    {"EscapedBadPrefix", 0, {0x40, 0x41, 0x7F, 0x0D}, "Ошибка префикса 40."},
    {"EscapedChecksum", 0, {0x07, 0x00, 0x0D}, "Ошибка контрольной суммы пакета"},
    {"EscapedWrongLength", 0, {0x07, 0x01, 0xF8, 0x0D}, "Неверная длина ответа."},
    {"EscapedChecksumIsCr", 0, {0xF3, 0x40, 0xCD, 0x0D}, nullptr},
    {"EscapedValueIsPrefix", 0, {0x40, 0x00, 0xC0, 0x0D}, nullptr},
};

TEST_P(ReplyChecks, TextOfFirstFailedCheck) {
    const ReplyCase& c = GetParam();
    LinkRig rig(c.type);
    ASSERT_EQ(rig.Open([&c](const Bytes&) { return c.wire; }), 1) << rig.link->LastError();
    Bytes req;
    int count = 0;
    switch (EcuType(c.type).framing) {
        case Framing::Kwp: req = {0x21, 0x01}; count = FixedReplyLength(c.type); break;
        case Framing::Aldl: req = {0x01, 0x00}; count = 1; break;
        // Raw replies carry no header or checksum, so the silent case is the one scripted for this
        // framing.
        case Framing::Raw: req = {0x11}; count = 18; break;
        case Framing::Escaped: req = {'a', 41}; count = 1; break;
    }
    std::vector<std::uint8_t> buf(64);
    bool negative = false;
    // count goes in as the expected length and comes back as the received one. The last argument
    // asks for an exact length; it is off for ALDL, whose count of 1 is only a placeholder because
    // its cases fail on earlier checks.
    const int ok = Transact(*rig.link, req.data(), req.size(), buf.data(), count, negative,
                            EcuType(c.type).framing != Framing::Aldl);
    if (c.text) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(rig.link->LastError(), c.text);
    } else {
        EXPECT_EQ(ok, 1) << rig.link->LastError();
        EXPECT_EQ(count, 1);
        EXPECT_EQ(buf[0], std::string(c.name) == "EscapedChecksumIsCr" ? 0xF3 : 0x40);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFramings, ReplyChecks, ::testing::ValuesIn(kReplyCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Same wire bytes as the EscapedNoEndExact case. Without the exact-length demand the missing 0D is
// reported itself, not as a count mismatch.
TEST(Framing, EscapedWithoutEndWhenNotExactSaysNoEnd) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{0x07, 0xF9}; }), 1);
    const Bytes req{'a', 41};
    std::uint8_t buf[8];
    int count = 1;
    bool negative = false;
    EXPECT_EQ(Transact(*rig.link, req.data(), req.size(), buf, count, negative, false), 0);
    EXPECT_EQ(rig.link->LastError(), "Нет признака конца пакета.");
}

TEST(Framing, BusyReplyIsRetriedEvery200msUntilAnswered) {
    LinkRig rig(2);
    int calls = 0;
    // The counter starts after the connection step, so calls counts only this exchange: two 7F 21
    // 21 refusals, then the answer, three writes in all.
    ASSERT_EQ(rig.Open([&](const Bytes&) {
        ++calls;
        if (calls <= 2) return KwpReply(2, {0x7F, 0x21, 0x21});
        return KwpReply(2, {0x61, 0x01, 0x02});
    }), 1);
    const Bytes req{0x21, 0x01};
    std::uint8_t buf[8];
    int count = 2;
    bool negative = false;
    EXPECT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, false), 1);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(negative);
    const auto& t = rig.line().writeTicks;
    ASSERT_GE(t.size(), 3u);
    EXPECT_GE(t[t.size() - 1] - t[t.size() - 2], 200u);
    // The service byte 61 is stripped before the data is stored, so the buffer starts with the 01
    // that follows it.
    EXPECT_EQ(buf[0], 0x01);
}

TEST(Framing, UnpoweredAdapterFailsBeforeAnyReplyIsAwaited) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    // The write still succeeds, but nothing is echoed and the ECU function is not called; the
    // missing echo is what tells the link that the adapter is off.
    rig.line().powered = false;
    // On the wire this is four bytes, 61 29 76 0D, with nothing to escape.
    const Bytes req{'a', 41};
    std::uint8_t buf[8];
    int count = 1;
    bool negative = false;
    const std::uint32_t before = rig.clock.TickMs();
    EXPECT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 0);
    EXPECT_EQ(rig.link->LastError(), "Не включен адаптер.");
    // Only the echo read waited (4 bytes: 20 ms × 4 + 100 ms), nothing for a reply.
    EXPECT_EQ(rig.clock.TickMs() - before, 180u);
}

TEST(Framing, PortFailuresGiveTheirTextsWithTheSystemError) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    const Bytes req{'a', 41};
    std::uint8_t buf[8];
    int count = 1;
    bool negative = false;
    rig.line().error = 0x1F;
    rig.line().failWrite = true;
    EXPECT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 0);
    EXPECT_EQ(rig.link->LastError(), "Ошибка записи в порт N1fh");
    rig.line().failWrite = false;
    // The flag is raised inside the write, so the next read, the one for the echo, is the first to
    // fail.
    rig.line().ecu = [&](const Bytes&) { rig.line().failRead = true; return Bytes{}; };
    // The echo read fails: no new text.
    rig.link->SetLastError("x");
    count = 1;
    EXPECT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 0);
    EXPECT_EQ(rig.link->LastError(), "x");
}

TEST(Framing, FailingReplyReadGivesReadText) {
    LinkRig rig(3);
    ASSERT_EQ(rig.Open(), 1);
    const Bytes req{'r', 0, 92};
    std::uint8_t buf[8];
    int count = 1;
    bool negative = false;
    rig.line().error = 0x5;
    // reads equals the number the next read will get. After n reads the echo is read n and the
    // reply read n + 1, which holds as long as the echo is fetched in a single read.
    rig.line().failReadAt = rig.line().reads + 1;  // the echo arrives, the reply read fails
    EXPECT_EQ(Transact(*rig.link, req.data(), 3, buf, count, negative, true), 0);
    EXPECT_EQ(rig.link->LastError(), "Ошибка N5h чтения порта");
}

TEST(Framing, OverlongRequestsAreRefusedWithTheirLength) {
    LinkRig kwp(2), aldl(5);
    ASSERT_EQ(kwp.Open(), 1);
    ASSERT_EQ(aldl.Open(), 1);
    // KWP's limit is on the data length itself, 256 here. ALDL's is on the length byte with its
    // 55h offset: 171 + 85 = 256, so 170 data bytes are the most that fit.
    Bytes big(256, 0x21), mid(171, 0x01);
    EXPECT_EQ(SendRequest(*kwp.link, big.data(), big.size()), 0);
    EXPECT_EQ(kwp.link->LastError(), "Длина пакета 256>255");
    EXPECT_EQ(SendRequest(*aldl.link, mid.data(), mid.size()), 0);
    EXPECT_EQ(aldl.link->LastError(), "Длина пакета 256>255");
}

TEST(Framing, KwpRequestWaitsForTheRequestGap) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open(), 1);
    const Bytes req{0x21, 0x01};
    std::uint8_t buf[64];
    bool negative = false;
    int count = 33;
    ASSERT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 1);
    // The first exchange overwrote count with the received length, so it is set again before the
    // second.
    count = 33;
    ASSERT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 1);
    const auto& t = rig.line().writeTicks;
    EXPECT_GE(t[t.size() - 1] - t[t.size() - 2], 150u);
}

TEST(Framing, WrongLengthOfType2WarnsOnceNamingTheLikelyType) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open([](const Bytes&) {
        // 36 bytes less the service byte give a count of 35 against the 33 asked for. Type 2
        // accepts the longer reply and only warns, while type 9 refuses a wrong length, so the
        // caller's buffer needs room beyond count.
        Bytes r(36, 0);
        r[0] = 0x61;
        r[1] = 0x01;
        return KwpReply(2, r);
    }), 1);
    const Bytes req{0x21, 0x01};
    std::uint8_t buf[64];
    bool negative = false;
    for (int i = 0; i < 2; ++i) {
        int count = 33;
        EXPECT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 1);
        EXPECT_EQ(count, 35);
    }
    ASSERT_EQ(rig.prompter.shown.size(), 1u);
    EXPECT_EQ(rig.prompter.shown[0].text,
              "Неверная длина пакета.\nВозможно, выбран неверный блок - T2.\n"
              "Больше похоже на T10 или T7.");
    EXPECT_EQ(rig.prompter.shown[0].icon, MsgIcon::Warning);
}

TEST(Framing, QueryLongerThanWorkAreaIsRefused) {
    LinkRig rig(3);
    ASSERT_EQ(rig.Open(), 1);
    const Bytes req{'r', 0, 92};
    // Larger than the requested count, so the refusal cannot come from the caller's buffer.
    std::vector<std::uint8_t> buf(5000);
    int count = 4094;
    bool negative = false;
    EXPECT_EQ(Transact(*rig.link, req.data(), 3, buf.data(), count, negative, true), 0);
    EXPECT_EQ(rig.link->LastError(), "query len error");
}

// Bytes 3 and 4 are masked into current[0] and current[1]: 04 & F3 = 0, 20 & A0 = 20. Byte 9
// arrives as FF and leaves as 01, which shows that it is overwritten and not merged.
TEST(Framing, Type5FaultSummaryReplacesByte9) {
    LinkRig rig(5);
    ASSERT_EQ(rig.Open([](const Bytes&) {
        Bytes r(64, 0);
        r[3] = 0x04;   // masked out by F3
        r[4] = 0x20;   // kept by A0
        r[9] = 0xFF;
        return AldlReply(r);
    }), 1);
    const Bytes req{0x01, 0x00};
    std::uint8_t buf[64];
    int count = 64;
    bool negative = false;
    ASSERT_EQ(Transact(*rig.link, req.data(), 2, buf, count, negative, true), 1);
    EXPECT_EQ(buf[9], 0x01);
    const AldlFaultSummary s = rig.link->FaultSummary();
    EXPECT_EQ(s.current[0], 0x00);
    EXPECT_EQ(s.current[1], 0x20);
    EXPECT_TRUE(s.anyCurrent);
    EXPECT_FALSE(s.anyStored);
}

// Only bit 0 of byte 33h follows the masked fault bytes. With 22 & DD = 0 the received 81 becomes
// 80, bit 7 untouched; with 01 & DD = 1 the result is 81.
TEST(Framing, Type8FaultSummarySetsAndClearsBit0OfByte33h) {
    LinkRig rig(8);
    int fault = 0x22;  // masked out by DD
    ASSERT_EQ(rig.Open([&](const Bytes&) {
        Bytes r(66, 0);
        r[4] = static_cast<std::uint8_t>(fault);
        r[0x33] = 0x81;
        return AldlReply(r);
    }), 1);
    const Bytes req{0x01};
    std::uint8_t buf[66];
    bool negative = false;
    int count = 66;
    ASSERT_EQ(Transact(*rig.link, req.data(), 1, buf, count, negative, true), 1);
    EXPECT_EQ(buf[0x33], 0x80);
    fault = 0x01;
    count = 66;
    ASSERT_EQ(Transact(*rig.link, req.data(), 1, buf, count, negative, true), 1);
    EXPECT_EQ(buf[0x33], 0x81);
}

}  // namespace
}  // namespace tarvix::ecu::testing
