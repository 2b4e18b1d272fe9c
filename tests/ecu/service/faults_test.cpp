// Fault codes: the decoding of every family from exact replies, and read / clear / read
// again against the simulated ECU of every type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceRig.h"
#include "ecu/link/LinkRig.h"
#include "ecu/service/FaultTables.h"
#include "ecu/service/Faults.h"

namespace tarvix::ecu::service {
namespace {

using ecu::testing::Bytes;
using ecu::testing::LinkRig;

std::vector<ParamDesc> CatalogueRows(int type) {
    const auto p = EcuType(type).params;
    return {p.begin(), p.end()};
}

// One character for each flag in index order. A current fault gives "+..." and a stored KWP code
// "...+", so a row that is both reads "+..+".
std::string Flags(const FaultRow& r) {
    std::string s;
    for (int f = 0; f < kFlagCount; ++f) s += r.flags[f] ? '+' : '.';
    return s;
}

// A line whose ECU answers the fault request with the given data (escaped types).
struct EscapedFaultRig {
    explicit EscapedFaultRig(int type) : rig(type, CatalogueRows(type)) {}
    // The port is opened at the first call only, and the reader lives as long as the rig. Later
    // calls are therefore compared with the list read before, which is what Changed and Unchanged
    // depend on.
    FaultReader::Pass Read(const Bytes& reply) {
        if (!opened) { EXPECT_EQ(rig.Open(), 1); opened = true; }
        // The reply is captured by value because the handler stays installed in the line after
        // Read has returned. Requests other than 0x02 get an empty answer.
        rig.line().ecu = [reply](const Bytes& f) {
            const Bytes d = ecu::testing::EscapedData(f);
            if (!d.empty() && d[0] == 0x02) return ecu::testing::EscapedReply(reply);
            return Bytes{};
        };
        return reader.Refresh();
    }
    LinkRig rig;
    // Built from the link, so it must stay declared after rig: members are initialised in the
    // order of their declaration.
    FaultReader reader{*rig.link, false};
    bool opened = false;
};

TEST(EscapedFaultList, PairsGiveRowsWithTheirFlagsAndTexts) {
    EscapedFaultRig r(0);
    // The first byte is the count, followed by pairs of code and flags. Code 5 with 0x80 sets the
    // first flag, and 0x12, which is 18, with 0x40 sets the second.
    ASSERT_EQ(r.Read({0x02, 0x05, 0x80, 0x12, 0x40}), FaultReader::Pass::Changed);
    const auto& rows = r.reader.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].code, "5");
    EXPECT_EQ(Flags(rows[0]), "+...");
    EXPECT_EQ(rows[0].name, "5  нет");
    EXPECT_EQ(rows[1].code, "18");
    EXPECT_EQ(Flags(rows[1]), ".+..");
    EXPECT_EQ(rows[1].name, "высокий уровень сигнала датчика температуры воздуха");
}

TEST(EscapedFaultList, CountBeyondThePairsFailsThePass) {
    EscapedFaultRig r(11);
    // The count promises three pairs but only two follow. The pass must fail as a whole instead of
    // showing the two that arrived. An empty reply, without even a count, fails as well.
    EXPECT_EQ(r.Read({0x03, 0x05, 0x80, 0x12, 0x40}), FaultReader::Pass::Failed);
    EXPECT_EQ(r.Read({}), FaultReader::Pass::Failed);
}

TEST(EscapedFaultList, SameFaultsInAnotherOrderAreUnchangedButRepeatsCount) {
    EscapedFaultRig r(6);
    ASSERT_EQ(r.Read({0x02, 19, 0xA0, 24, 0x40}), FaultReader::Pass::Changed);
    EXPECT_EQ(r.Read({0x02, 24, 0x40, 19, 0xA0}), FaultReader::Pass::Unchanged);
    // A multiset: (19,A0) twice is not the list (19,A0),(24,40).
    EXPECT_EQ(r.Read({0x02, 19, 0xA0, 19, 0xA0}), FaultReader::Pass::Changed);
    EXPECT_EQ(r.reader.Rows().size(), 2u);
    // Each pass is compared with the one just before it, so returning to the first list after the
    // repeated pair is a change again.
    EXPECT_EQ(r.Read({0x02, 19, 0xA0, 24, 0x40}), FaultReader::Pass::Changed);
}

TEST(FaultTables, EscapedTextsReserveAndNone) {
    const auto t = EscapedFaultTexts();
    // The table has an entry for every value of a byte, so a code read from the ECU can index it
    // directly.
    ASSERT_EQ(t.size(), 256u);
    EXPECT_STREQ(t[39], "резерв");
    EXPECT_STREQ(t[255], "резерв");
    EXPECT_STREQ(t[0], "0  нет");
    EXPECT_STREQ(t[100], "100  нет");
    EXPECT_STREQ(t[253], "короткое замыкание на массу цепи прожига датчика МРВ");
    EXPECT_EQ(Type1Faults().size(), 32u);
    // The 32 faults are not numbered without gaps: the last index is 31 but its number is 35. The
    // index must not be used as the number.
    EXPECT_EQ(Type1Faults()[31].number, 35);
    EXPECT_EQ(TroubleCodeMap(2).size(), 56u);
    EXPECT_EQ(TroubleCodeMap(7).size(), 73u);
    // The same pointer, not just equal contents: types 7 and 10 share one table, and an edit for
    // one changes the other.
    EXPECT_EQ(TroubleCodeMap(10).data(), TroubleCodeMap(7).data());
    EXPECT_EQ(FaultNumbers(4).size(), 32u);
    EXPECT_EQ(Type9Texts().size(), 65u);
    EXPECT_EQ(Type9FreezeMap().size(), 64u);
    EXPECT_STREQ(FreezeVariableOf(11).unit, "км/ч");
    EXPECT_STREQ(FreezeVariableOf(12).name, "нет");
}

// KWP types 2, 7, 10: the frame's current bits and the stored list.
struct KwpFaultRig {
    explicit KwpFaultRig(int type) : type(type), rig(type, CatalogueRows(type)) {
        // A frame of zeros means no current faults, and a test sets only the bits it needs. The
        // first byte is what follows 0x61 in the reply.
        frame.assign(static_cast<std::size_t>(FixedReplyLength(type)), 0);
        frame[0] = 0x01;
    }
    FaultReader::Pass Read() {
        if (!opened) { EXPECT_EQ(rig.Open(), 1); opened = true; }
        // This handler reads frame and stored through the rig, so a test can change them between
        // calls and the next read answers with the new values.
        rig.line().ecu = [this](const Bytes& f) {
            const Bytes d = ecu::testing::KwpData(f);
            if (d.size() >= 2 && d[0] == 0x21) {
                Bytes r{0x61};
                r.insert(r.end(), frame.begin(), frame.end());
                return ecu::testing::KwpReply(type, r);
            }
            if (!d.empty() && d[0] == 0x18) {
                // The list is a count followed by three bytes per code: high byte, low byte and a
                // third that is left at 0. A stored 0x0201 goes out as 02 01 00.
                Bytes r{0x58, static_cast<std::uint8_t>(stored.size())};
                for (auto c : stored) {
                    r.push_back(static_cast<std::uint8_t>(c >> 8));
                    r.push_back(static_cast<std::uint8_t>(c));
                    r.push_back(0);
                }
                return ecu::testing::KwpReply(type, r);
            }
            return Bytes{};
        };
        return reader.Refresh();
    }
    int type;
    LinkRig rig;
    Bytes frame;
    std::vector<int> stored;
    FaultReader reader{*rig.link, false};
    bool opened = false;
};

TEST(KwpMappedFaults, CurrentBitWithoutStoredCodeShowsItsCode) {
    KwpFaultRig r(2);
    // Index 6 of the frame with mask 64 is parameter 6, mask 64 in the catalogue, and the expected
    // name below is looked up by the same pair. The stored list is empty, so the code 0102 can
    // come only from the mapping of this bit.
    r.frame[6] = 64;  // ERR2 bit 64
    ASSERT_EQ(r.Read(), FaultReader::Pass::Changed);
    ASSERT_EQ(r.reader.Rows().size(), 1u);
    EXPECT_EQ(r.reader.Rows()[0].code, "0102");
    EXPECT_EQ(Flags(r.reader.Rows()[0]), "+...");
    EXPECT_EQ(r.reader.Rows()[0].name, ParamNameOrPlaceholder(EcuType(2).params, 6, 64));
}

TEST(KwpMappedFaults, EveryUnmappedCodeKeepsItsOwnLastRow) {
    KwpFaultRig r(2);
    // Known codes come first in the order of the table, not as sent, so 0102 stands before 0201.
    // Unknown ones follow in the order received. 0102 is both stored and current through bit 64,
    // and must give one row with both flags, not two rows.
    r.stored = {0x0201, 0x9999, 0x0102, 0x8888};
    r.frame[6] = 64;
    ASSERT_EQ(r.Read(), FaultReader::Pass::Changed);
    const auto& rows = r.reader.Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].code, "0102");
    EXPECT_EQ(Flags(rows[0]), "+..+");
    EXPECT_EQ(rows[1].code, "0201");
    EXPECT_EQ(Flags(rows[1]), "...+");
    EXPECT_EQ(rows[2].code, "9999");
    EXPECT_EQ(rows[2].name, "Неизвестный код ошибки 9999");
    EXPECT_EQ(rows[3].code, "8888");
    EXPECT_EQ(rows[3].name, "Неизвестный код ошибки 8888");
    // A changed unmapped code is a changed image.
    r.stored = {0x0201, 0x9999, 0x0102, 0x7777};
    EXPECT_EQ(r.Read(), FaultReader::Pass::Changed);
    EXPECT_EQ(r.reader.Rows()[3].code, "7777");
    EXPECT_EQ(r.Read(), FaultReader::Pass::Unchanged);
}

TEST(KwpMappedFaults, PairedCodesOfOneFlagRowShowTheCodeSentARowEach) {
    KwpFaultRig r(7);
    // The code shown must be the one received, even where a flag row stands for two codes. With
    // three codes sent there is a row for each, and 1620 before 1410 shows that they are not
    // sorted by number.
    r.stored = {0x1620};
    ASSERT_EQ(r.Read(), FaultReader::Pass::Changed);
    ASSERT_EQ(r.reader.Rows().size(), 1u);
    EXPECT_EQ(r.reader.Rows()[0].code, "1620");
    r.stored = {0x0601, 0x1620, 0x1410};
    ASSERT_EQ(r.Read(), FaultReader::Pass::Changed);
    ASSERT_EQ(r.reader.Rows().size(), 3u);
    EXPECT_EQ(r.reader.Rows()[0].code, "0601");
    EXPECT_EQ(r.reader.Rows()[1].code, "1620");
    EXPECT_EQ(r.reader.Rows()[2].code, "1410");
}

TEST(KwpMappedFaults, ShortStoredListFailsThePass) {
    KwpFaultRig r(10);
    // The first pass reports Changed although no bit is set and no code is stored, because there
    // was no earlier list to compare with.
    ASSERT_EQ(r.Read(), FaultReader::Pass::Changed);
    r.rig.line().ecu = [](const Bytes& f) {
        const Bytes d = ecu::testing::KwpData(f);
        if (d.size() >= 2 && d[0] == 0x21) {
            Bytes b(36, 0);
            b[0] = 0x61;
            b[1] = 0x01;
            return ecu::testing::KwpReply(10, b);
        }
        // The count says two codes, but only the three bytes of one follow.
        return ecu::testing::KwpReply(10, {0x58, 0x02, 0x01, 0x02, 0x00});
    };
    // Refresh is called directly because Read would install the rig's own well-formed handler
    // again.
    EXPECT_EQ(r.reader.Refresh(), FaultReader::Pass::Failed);
}

TEST(RawFrameFaults, ByteSeventeenOtherThan11IsAFormatError) {
    LinkRig rig(4, CatalogueRows(4));
    ASSERT_EQ(rig.Open([](const Bytes& f) {
        if (f[0] != 0x11) return Bytes{};
        Bytes r(18, 0);
        r[13] = 0x02;
        r[17] = 0x12;
        return r;
    }), 1);
    FaultReader reader(*rig.link, true);
    EXPECT_EQ(reader.Refresh(), FaultReader::Pass::Failed);
    EXPECT_EQ(rig.prompter.Last(), "Ошибка формата");
}

// --- against the simulated ECU ---

TEST(RawFrameFaults, TheSimulatedFrameTailFailsThePassWithItsText) {
    testing::ServiceRig rig(4);
    ASSERT_TRUE(rig.Open());
    // The fault applies to a single answer, so the second Refresh below succeeds. It reports
    // Changed, since the failed pass left no list to compare with.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.badFrameTail = {1, 0x11}; });
    FaultReader reader(*rig.link);
    EXPECT_EQ(reader.Refresh(), FaultReader::Pass::Failed);
    EXPECT_EQ(rig.prompter.Last(), "Ошибка формата");
    EXPECT_EQ(reader.Refresh(), FaultReader::Pass::Changed);
}

class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, ReadClearReadAgainKeepsOnlyTheCurrentFaults) {
    const int type = GetParam();
    testing::ServiceRig rig(type);
    ASSERT_TRUE(rig.Open()) << rig.link->LastError();
    FaultReader reader(*rig.link);
    ASSERT_EQ(reader.Refresh(), FaultReader::Pass::Changed) << rig.link->LastError();
    // Taken as a copy, because the next Refresh gives the reader new rows and the two sizes are
    // compared afterwards.
    const auto before = reader.Rows();
    ASSERT_FALSE(before.empty()) << type;
    // Type 3's catalogue leaves the rows of the bits without a fault number unnamed.
    for (const auto& r : before) {
        if (!(type == 3 && r.code.empty())) {
            EXPECT_FALSE(r.name.empty()) << type << r.code;
        }
    }
    const ClearResult cleared = ClearFaults(*rig.link);
    // Type 4 has no clearing, so the case ends here once that is reported as NotOffered and not as
    // a failure.
    if (type == 4) {
        EXPECT_EQ(cleared, ClearResult::NotOffered);
        return;
    }
    ASSERT_EQ(cleared, ClearResult::Cleared) << rig.link->LastError();
    rig.clock.Advance(300);
    ASSERT_NE(reader.Refresh(), FaultReader::Pass::Failed) << rig.link->LastError();
    const auto& after = reader.Rows();
    EXPECT_LT(after.size(), before.size()) << type;
    const auto& layout = FaultLayoutFor(type);
    // Some layouts have no column for current faults. For those the flag says nothing, and only
    // the drop in the number of rows is checked.
    const bool hasCurrent = std::any_of(layout.flags.begin(), layout.flags.end(),
                                        [](const FaultColumn& c) { return c.flag == kFlagCurrent; });
    for (const auto& r : after) {
        if (hasCurrent) {
            EXPECT_TRUE(r.flags[kFlagCurrent]) << type << " " << r.code;
        }
    }
    EXPECT_TRUE(rig.prompter.shown.empty()) << rig.prompter.Last();
}

// The upper end is excluded, so this runs types 0 to 11. A further type needs the bound raised.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::Range(0, 12));

TEST(ClearFaults, ClearingOfTypeEightSendsTwoModeFourMessages100msApart) {
    testing::ServiceRig rig(8);
    ASSERT_TRUE(rig.Open());
    const std::uint32_t t0 = rig.clock.TickMs();
    ASSERT_EQ(ClearFaults(*rig.link), ClearResult::Cleared);
    const auto reqs = rig.Ecu().Stats().lastRequests;
    ASSERT_GE(reqs.size(), 2u);
    const auto& a = reqs[reqs.size() - 2];
    const auto& b = reqs.back();
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[0], 0x04);
    // The clearing bit is set in the first message and taken away in the second. The time is
    // measured on the rig's clock, so the pause must be made through that clock to be seen here.
    EXPECT_EQ(a[3], 0x40);
    EXPECT_EQ(b[3], 0x00);
    EXPECT_GE(rig.clock.TickMs() - t0, 100u);
}

TEST(ClearFaults, ARefusedClearSaysSo) {
    testing::ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    rig.Ecu().EditFaults([](sim::SimFaults& f) {
        // One negative answer to service 0x14, the clearing request, with code 0x22. The result
        // must be Failed, which unlike NotOffered comes with a message to the user.
        f.negative = {1, 0x14};
        f.negativeCode = 0x22;
    });
    EXPECT_EQ(ClearFaults(*rig.link), ClearResult::Failed);
    EXPECT_EQ(rig.prompter.Last(), "Ошибка сброса");
}

}  // namespace
}  // namespace tarvix::ecu::service
