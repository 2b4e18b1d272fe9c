// RefreshTable from reply bytes: the ADC channels of the KWP types and the fuel grids of
// the escaped types, on a scripted line in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ecu/link/LinkRig.h"
#include "ecu/service/TableWindow.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"

namespace tarvix::ecu::service {
namespace {

using ecu::testing::Bytes;
using ecu::testing::EscapedData;
using ecu::testing::EscapedReply;
using ecu::testing::KwpData;
using ecu::testing::KwpReply;
using ecu::testing::LinkRig;

// The rig takes a vector of its own, so the catalogue rows of the type are copied.
std::vector<ParamDesc> CatalogueRows(int type) {
    const auto p = EcuType(type).params;
    return {p.begin(), p.end()};
}

// An ECU of a KWP type that answers 21 03, 21 01 and the memory reads from given bytes.
struct AdcEcu {
    int type;
    Bytes local03;              // data after 61 03 (10 bytes: byte 1 .. byte 10)
    Bytes block;                // the 21 01 reply's data (offset 0 = 01)
    // An address that is not listed reads as 0, because looking it up in the map creates a zero
    // entry.
    std::map<int, std::uint8_t> memory;
    int requests = 0;
    Bytes operator()(const Bytes& f) {
        const Bytes d = KwpData(f);
        if (d.empty()) return {};
        ++requests;
        // This test must come before the general 21 branch, which would otherwise answer 21 03
        // with the block.
        if (d[0] == 0x21 && d.size() > 1 && d[1] == 0x03) {
            Bytes r{0x61, 0x03};
            r.insert(r.end(), local03.begin(), local03.end());
            return KwpReply(type, r);
        }
        if (d[0] == 0x21) {
            Bytes r{0x61};
            r.insert(r.end(), block.begin(), block.end());
            return KwpReply(type, r);
        }
        // The fourth byte of the five-byte memory read picks the cell; the reply is 63 and that
        // one byte.
        if (d[0] == 0x23 && d.size() == 5) return KwpReply(type, {0x63, memory[d[3]]});
        // Any other service gets a bare positive reply, its own number plus 40 hex, which is
        // enough for the connection to be set up.
        return KwpReply(type, {static_cast<std::uint8_t>(d[0] + 0x40)});
    }
};

struct AdcCase {
    int type;
    Bytes local03;
    // Offsets count from the 01 that follows 61, so they can be used as indexes into the block.
    std::vector<std::pair<int, std::uint8_t>> block;  // offset, byte
    std::map<int, std::uint8_t> memory;
    std::vector<std::string> text;   // column 0
    std::vector<std::string> value;  // column 1
};

AdcEcu EcuOf(const AdcCase& c) {
    // The block has the full reply length of the type and starts as zeros, so a case lists only
    // the bytes that matter to it.
    AdcEcu e{c.type, c.local03, Bytes(static_cast<std::size_t>(FixedReplyLength(c.type)), 0), c.memory};
    e.block[0] = 0x01;
    for (auto [at, b] : c.block) e.block[static_cast<std::size_t>(at)] = b;
    return e;
}

const std::vector<std::string> kTexts = {
    "Датчика массового расхода воздуха, В",        "   Расход воздуха, кг/ч",
    "Датчик температуры охлаждающей жидкости, В,", "   Температура охлаждающей жидкости, C",
    "Датчик положения дроссельной заслонки, В",    "   Положение дроссельной заслонки, %",
    "Бортовое напряжение, В",                      "Датчик кислорода, В",
    "Датчик детонации, В"};

std::vector<std::string> Type2Texts() {
    // Type 2 differs in two rows: the battery row is blank and the oxygen sensor row names the CO
    // potentiometer.
    auto t = kTexts;
    t[6] = "";
    t[7] = "Потенциометр CO, В";
    return t;
}

class AdcChannels : public ::testing::TestWithParam<AdcCase> {};

TEST_P(AdcChannels, NineRowsScaledFromTheirReplies) {
    const AdcCase& c = GetParam();
    LinkRig rig(c.type, CatalogueRows(c.type));
    ASSERT_EQ(rig.Open(EcuOf(c)), 1);
    // The layout is built after the link is open, and the model then takes the shape of its cells
    // from it.
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    EXPECT_EQ(m.Shape().caption, "Каналы АЦП");
    EXPECT_EQ(m.Shape().templateId, 3084);
    EXPECT_FALSE(m.Shape().resetButton);
    ASSERT_EQ(m.RefreshTable(), 1) << rig.link->LastError();
    for (int r = 0; r < kAdcRows; ++r) {
        EXPECT_EQ(m.Cell(r, 0), c.text[static_cast<std::size_t>(r)]) << "row " << r;
        EXPECT_EQ(m.Cell(r, 1), c.value[static_cast<std::size_t>(r)]) << "row " << r;
    }
}

// Byte k of the 21 03 reply: 1 knock, 2 coolant V, 3 MAF V, 4 battery, 5 O2/CO, 6 TPS V.
const Bytes kLocal = {31, 128, 64, 200, 92, 26, 0, 0, 0, 0};

// Sensor volts are byte × 5 / 256, so 64 gives 1.250 and 128 gives 2.500. Coolant is byte − 40
// (130 gives 90), but on type 9 byte × 0.75 − 48 (184 gives 90). The air flow of type 10 is a
// word, low byte first: 2C 01 is 300, in tenths 30.000. Throttle is the byte itself, but on type 9
// the byte × 100 / 256, so 64 gives 25.000.
INSTANTIATE_TEST_SUITE_P(
    Types, AdcChannels,
    ::testing::Values(
        AdcCase{2, kLocal, {{23, 100}, {24, 0}, {9, 130}, {11, 3}}, {}, Type2Texts(),
                {"1.250", "10.000", "2.500", "90.000", "0.508", "3.000", "", "0.449", "0.605"}},
        AdcCase{10, kLocal, {{25, 0x2C}, {26, 0x01}, {9, 130}, {11, 3}}, {}, kTexts,
                {"1.250", "30.000", "2.500", "90.000", "0.508", "3.000", "13.611", "0.449", "0.605"}},
        AdcCase{7, kLocal, {{25, 100}, {9, 130}, {11, 3}}, {}, kTexts,
                {"1.250", "10.000", "2.500", "90.000", "0.508", "3.000", "18.169", "0.449", "0.605"}},
        AdcCase{9, {}, {{25, 40}, {11, 184}, {14, 64}},
                {{3, 64}, {2, 128}, {4, 26}, {0, 150}, {5, 200}, {7, 31}}, kTexts,
                {"1.250", "10.000", "2.500", "90.000", "0.508", "25.000", "14.301", "0.899", "0.605"}}));

TEST(AdcChannels, Type9ReadsMemoryInTheOrderOfItsRows) {
    LinkRig rig(9, CatalogueRows(9));
    AdcCase c{9, {}, {}, {{3, 1}}, {}, {}};
    ASSERT_EQ(rig.Open(EcuOf(c)), 1);
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    // Drops what opening the link sent, so only the reads of the refresh are left to look at.
    rig.line().writes.clear();
    ASSERT_EQ(m.RefreshTable(), 1);
    std::vector<int> order;
    for (const Bytes& w : rig.line().writes)
        if (const Bytes d = KwpData(w); d.size() == 5 && d[0] == 0x23) order.push_back(d[3]);
    // The addresses belong to rows 0, 2, 4, 6, 7 and 8. Rows 1, 3 and 5 take their values from the
    // 21 01 block and need no memory read.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 0, 5, 7}));
}

TEST(TableRefresh, AllZeroFirstReadingFillsEveryCellAndAnUnchangedOneWritesNothing) {
    LinkRig rig(2, CatalogueRows(2));
    AdcCase zeros{2, Bytes(10, 0), {}, {}, {}, {}};
    AdcEcu ecu = EcuOf(zeros);
    // Passed by reference, so the change made to the bytes further down reaches the ECU the line
    // is using.
    ASSERT_EQ(rig.Open(std::ref(ecu)), 1);
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    ASSERT_EQ(m.RefreshTable(), 1);
    // Writes counts refreshes that changed something, not cells: the whole column was filled and
    // the count is 1.
    EXPECT_EQ(m.Writes(), 1);
    EXPECT_EQ(m.Cell(0, 1), "0.000");
    EXPECT_EQ(m.Cell(3, 1), "-40.000");
    EXPECT_EQ(m.Cell(6, 1), "");  // type 2's row 6 is never written
    ASSERT_EQ(m.RefreshTable(), 1);
    EXPECT_EQ(m.Writes(), 1);
    // Entry 2 is byte 3 of the reply because the list starts at byte 1. Its 64 becomes 64 × 5 /
    // 256 = 1.250.
    ecu.local03[2] = 64;  // byte 3: the air-flow sensor
    ASSERT_EQ(m.RefreshTable(), 1);
    EXPECT_EQ(m.Writes(), 2);
    EXPECT_EQ(m.Cell(0, 1), "1.250");
}

// An escaped ECU answering 'a' with bytes 16·r + c + base (fuel grids), counting the reads.
struct FuelEcu {
    int type = 0;
    int base = 0;
    int reads = 0;
    std::vector<Bytes> requests;
    // Called before the reply is returned, so the refresh that sent the request is still in
    // progress.
    std::function<void()> during;  // runs inside the exchange (a second timer tick)
    Bytes operator()(const Bytes& f) {
        const Bytes d = EscapedData(f);
        if (d.empty()) return {};
        if (d[0] == 'a' && d.size() == 2 && d[1] < 0x49) {
            // The connection step's reads: a value of the row's size.
            const int row = FindParam(EcuType(type).params, d[1], 0, false);
            const int size = row < 0 ? 1 : EcuType(type).params[static_cast<std::size_t>(row)].size;
            return EscapedReply(Bytes(static_cast<std::size_t>(size), 7));
        }
        // A zero after 'b' means the command was accepted.
        if (d[0] == 'b') return EscapedReply({0});
        if (d[0] != 'a') return {};
        ++reads;
        requests.push_back(d);
        if (during) during();
        // A request with one code gets the whole table of 256 bytes, one with four codes gets half
        // of it.
        const std::size_t n = d.size() == 2 ? 256 : 128;
        // Each table takes eight codes from 51 hex on, so a request that starts four codes in is
        // the second half. For 5D: 0C mod 8 = 4, and its bytes start at 128; for 59: 8 mod 8 = 0,
        // and they start at 0.
        const int first = d.size() == 5 && (d[1] - 0x51) % 8 == 4 ? 128 : 0;
        Bytes r(n);
        for (std::size_t k = 0; k < n; ++k) r[k] = static_cast<std::uint8_t>(base + first + static_cast<int>(k));
        return EscapedReply(r);
    }
};

TEST(FuelGrid, Type0ReadsTheTableInOneReplyUnderIndexHeadings) {
    LinkRig rig(0, CatalogueRows(0));
    FuelEcu ecu;
    ASSERT_EQ(rig.Open(std::ref(ecu)), 1);
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    EXPECT_EQ(m.Shape().caption, "Коэффициенты топливоподачи 1 канал");
    EXPECT_EQ(m.Shape().templateId, 3056);
    EXPECT_TRUE(m.Shape().resetButton);
    ASSERT_EQ(m.RefreshTable(), 1);
    ASSERT_EQ(ecu.requests.size(), 1u);
    EXPECT_EQ(ecu.requests[0], (Bytes{'a', 0x49}));
    // Column 0 carries the corner heading, which is why the headings of the values run from 0 in
    // column 1 to 15 in column 16.
    EXPECT_EQ(m.Shape().columns.front(), "B\\F");
    EXPECT_EQ(m.Shape().columns[16], "15");
    EXPECT_EQ(m.Cell(15, 0), "15");
    EXPECT_EQ(m.Cell(0, 1), "0.000");
    EXPECT_EQ(m.Cell(1, 1), "0.125");     // byte 16 × 1/128
    EXPECT_EQ(m.Cell(15, 16), "1.992");   // byte 255
    EXPECT_EQ(m.Shape().note, " где B(отн.ед.) - расход;  F(отн.ед.) - частота вращения коленвала");
}

TEST(FuelGrid, Type1ReadsTwoHalvesUnderSpeedAndLoadHeadings) {
    LinkRig rig(1, CatalogueRows(1));
    // The type is set so that the connection reads get values of the sizes in type 1's own
    // catalogue.
    FuelEcu ecu{1};
    rig.line().ecu = std::ref(ecu);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    ecu.requests.clear();
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 3, &rig.prompter));
    ASSERT_EQ(m.RefreshTable(), 1);
    ASSERT_EQ(ecu.requests.size(), 2u);
    // Four codes for 128 bytes, so each code stands for 32 bytes, or two rows of the grid.
    EXPECT_EQ(ecu.requests[0], (Bytes{'a', 0x59, 0x5A, 0x5B, 0x5C}));
    EXPECT_EQ(ecu.requests[1], (Bytes{'a', 0x5D, 0x5E, 0x5F, 0x60}));
    const auto& cols = m.Shape().columns;
    EXPECT_EQ(cols[1], "600");
    EXPECT_EQ(cols[8], "1950");
    EXPECT_EQ(cols[16], "7500");
    // The load headings rise in even steps of 28: 30, 58 and so on up to 30 + 15 × 28 = 450.
    EXPECT_EQ(m.Cell(0, 0), "30");
    EXPECT_EQ(m.Cell(1, 0), "58");
    EXPECT_EQ(m.Cell(15, 0), "450");
    EXPECT_EQ(m.Cell(8, 1), "1.000");     // byte 128: the second reply follows the first
    EXPECT_EQ(m.Cell(7, 16), "0.992");    // byte 127
    EXPECT_EQ(m.Shape().note, " где B(мг/т) - расход;  F(об/мин) - частота вращения коленвала");
}

// Asking for the second channel is not a failure: a message is shown, the call still returns 1 and
// the layout is that of table 1, with no channel number in its caption.
TEST(FuelGrid, Type1SecondChannelSaysItHasOneAndOpensChannelOne) {
    LinkRig rig(1, CatalogueRows(1));
    FuelEcu ecu{1};
    rig.line().ecu = std::ref(ecu);
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 2, {}, shape), 1);
    ASSERT_FALSE(rig.prompter.shown.empty());
    EXPECT_EQ(rig.prompter.shown.back().text, "В блоке T1 только 1 канал.");
    EXPECT_EQ(shape.code, 'Q');
    EXPECT_EQ(shape.caption, "Коэффициенты топливоподачи");
}

// The busy flag is shared by all models, so a refresh of one keeps another from putting its
// request into the middle of the exchange.
TEST(FuelGrid, ASecondTickDuringARefreshStartsNothing) {
    LinkRig rig(0, CatalogueRows(0));
    FuelEcu ecu;
    ASSERT_EQ(rig.Open(std::ref(ecu)), 1);
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    TableModel other(*rig.link, MakeTableLayout(*rig.link, 2, &rig.prompter));
    int nested = -1;
    bool once = false;
    ecu.during = [&] {
        // Only the first read makes the nested call; the second tick of m also comes through here
        // and must pass undisturbed.
        if (std::exchange(once, true)) return;
        EXPECT_TRUE(TableModel::Busy());
        nested = other.Tick();
        rig.clock.Advance(800);
    };
    EXPECT_EQ(m.Tick(), 1);
    // The skipped tick returns 1, so a timer that falls into a refresh is not reported as a
    // failure.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(ecu.reads, 1);
    EXPECT_EQ(other.Writes(), 0);
    EXPECT_FALSE(TableModel::Busy());
    // The flag has been released, so the next tick reads the table again.
    EXPECT_EQ(m.Tick(), 1);
    EXPECT_EQ(ecu.reads, 2);
}

TEST(FuelGrid, ClearSendsTheProgramBitAndARefusalSaysSo) {
    LinkRig rig(0, CatalogueRows(0));
    FuelEcu ecu;
    ASSERT_EQ(rig.Open(std::ref(ecu)), 1);
    TableModel m(*rig.link, MakeTableLayout(*rig.link, 1, &rig.prompter));
    rig.line().writes.clear();
    EXPECT_EQ(m.ClearLearned(&rig.prompter), 1);
    ASSERT_EQ(rig.line().writes.size(), 1u);
    // Bit 10 hex after 0E selects the learned tables, and the clear goes out as one single
    // request.
    EXPECT_EQ(EscapedData(rig.line().writes[0]), (Bytes{'b', 0x0E, 0x10}));
    // A status other than zero is a refusal, which must give 0 and an error message.
    rig.line().ecu = [](const Bytes&) { return EscapedReply({1}); };
    EXPECT_EQ(m.ClearLearned(&rig.prompter), 0);
    EXPECT_EQ(rig.prompter.Last(), "Ошибка сброса");
}

TEST(FuelGrid, ValueColumnsShareTheRestInEqualParts) {
    // The rest is 766 − 75 − 17 = 674, and 674 / 16 is 42 in whole numbers, so 2 units are left
    // over.
    EXPECT_EQ(FuelValueColumnWidth(766, 17), (766 - 75 - 17) / 16);
    // Here the rest would be negative, and the width stops at 0.
    EXPECT_EQ(FuelValueColumnWidth(50, 17), 0);
}

}  // namespace
}  // namespace tarvix::ecu::service
