// Every service window's core against the simulated ECU of each type its menu offers, in
// virtual time.
#include <gtest/gtest.h>

#include <charconv>

#include <cstdlib>
#include <memory>
#include <string>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/service/Equipment.h"
#include "ecu/service/Passports.h"
#include "ecu/service/Resets.h"
#include "ecu/service/TableWindow.h"
#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::ecu::service {
namespace {

// Joins a real CEcuLink to a simulated ECU through the serial port factory, with the clock,
// prompter and keep-alive timer replaced by test ones. Time moves only when something advances the
// virtual clock.
struct SimRig {
    explicit SimRig(int type) : sim(clock, [type] { return type; }) {
        prompter.clock = &clock;
        LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        link = std::make_unique<CEcuLink>(s);
        link->SetEcuType(&EcuType(type));
        link->SetConfiguredPort(2);
    }
    // Tests send control lines before any port is opened, so the simulated ECU must already exist
    // once the factory is built.
    sim::SimEcu& Ecu() { return *sim.Ecu(); }
    void Control(const std::string& line) {
        std::string error;
        // A fatal check in a helper leaves only the helper; the test itself goes on with the
        // failure recorded.
        ASSERT_TRUE(sim::ApplyControl(Ecu(), line, error)) << error;
    }
    // Counts matching entries in the simulator's request list. Earlier rounds of a test count too,
    // so compare the number before and after a step.
    int Sent(std::initializer_list<std::uint8_t> data) {
        int n = 0;
        for (const auto& r : Ecu().Stats().lastRequests) n += r == std::vector<std::uint8_t>(data);
        return n;
    }

    // Member order matters. The clock comes before the simulator that is built on it, and the link
    // comes last so that it is destroyed first, while the services it was given still exist.
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    sim::SimSerialPortFactory sim;
    ManualLinkTimer timer;
    std::unique_ptr<CEcuLink> link;
};

// The cell's number with a decimal point, whatever the locale the suite runs under.
double Value(const TableModel& m, int r, int c) {
    // The text is kept in a local because from_chars works on pointers into it. A cell with no
    // number leaves v at 0, so blank cells have to be checked as text instead.
    const std::string text = m.Cell(r, c);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

class FuelTypes : public ::testing::TestWithParam<int> {};

// Values sit in columns 1 to 16, since column 0 holds the row headings.
TEST_P(FuelTypes, LearnedTableVariesAroundOneAndClearsToOne) {
    SimRig rig(GetParam());
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 1, {}, shape), 1) << rig.link->LastError();
    TableModel m(*rig.link, shape);
    ASSERT_EQ(m.RefreshTable(), 1) << rig.link->LastError();
    // A flat table of ones would pass the tolerance check as well, so at least one cell must
    // differ from the first.
    bool varies = false;
    for (int r = 0; r < 16; ++r)
        for (int c = 1; c <= 16; ++c) {
            EXPECT_NEAR(Value(m, r, c), 1.0, 0.1);
            varies = varies || m.Cell(r, c) != m.Cell(0, 1);
        }
    EXPECT_TRUE(varies);
    ASSERT_EQ(m.ClearLearned(&rig.prompter), 1);
    // The cells change only on a refresh, so the tick after the clear is what brings in the
    // neutral table, 1.000 in every cell.
    ASSERT_EQ(m.Tick(), 1);
    for (int r = 0; r < 16; ++r)
        for (int c = 1; c <= 16; ++c) ASSERT_EQ(m.Cell(r, c), "1.000");
}

// Zeros must be written on the first refresh and not be taken for an unchanged reading. Table 3 is
// used because type 1 has it too, while a request for table 2 there falls back to table 1.
TEST_P(FuelTypes, UnpluggedTableReadsZerosOnTheFirstRefresh) {
    SimRig rig(GetParam());
    rig.Control("unplugged on");
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 3, {}, shape), 1);
    TableModel m(*rig.link, shape);
    ASSERT_EQ(m.RefreshTable(), 1);
    EXPECT_EQ(m.Cell(0, 1), "0.000");
    EXPECT_EQ(m.Cell(15, 16), "0.000");
}

INSTANTIATE_TEST_SUITE_P(Sim, FuelTypes, ::testing::Values(0, 1, 6, 11));

TEST(FuelTables, ClearingLeavesTheStoredFaultsAndTheFaultClearLeavesTheTable) {
    SimRig rig(0);
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 1, {}, shape), 1);
    TableModel m(*rig.link, shape);
    ASSERT_EQ(m.RefreshTable(), 1);
    const std::string before = m.Cell(3, 4);
    // The command is the same 'b' 0E that clears the learned tables, with bit 08 in place of 10;
    // the two bits must not be mixed up.
    const std::uint8_t clearFaults[3] = {'b', 0x0E, 0x08};
    std::uint8_t ack[4] = {};
    int n = 1;
    ASSERT_EQ(rig.link->Request(clearFaults, 3, ack, n, true, true), 1);
    // The table is read from the ECU again, so the comparison does not rest on cells left over
    // from before the clear.
    ASSERT_EQ(m.RefreshTable(), 1);
    EXPECT_EQ(m.Cell(3, 4), before);
}

class AdcTypes : public ::testing::TestWithParam<int> {};

// Rows 1, 3 and 5 hold the scaled air flow, coolant temperature and throttle; row 6 is the battery
// voltage and row 7 the oxygen sensor, or the CO potentiometer on type 2.
TEST_P(AdcTypes, IdleReadingsArePlausibleAndUnpluggedOnesStillShow) {
    SimRig rig(GetParam());
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 1, {}, shape), 1) << rig.link->LastError();
    {
        // This model ends with the block, so the one for the unplugged readings starts with no
        // earlier cells and must fill them all itself.
        TableModel m(*rig.link, shape);
        ASSERT_EQ(m.RefreshTable(), 1) << rig.link->LastError();
        EXPECT_NEAR(Value(m, 1, 1), 10, 3);    // kg/h at idle
        EXPECT_NEAR(Value(m, 3, 1), 90, 5);    // warm coolant
        EXPECT_NEAR(Value(m, 5, 1), 0, 0.5);   // throttle closed
        if (GetParam() == 2) {
            // Type 2 leaves the battery row blank. It is compared as text because Value would turn
            // a blank into 0.
            EXPECT_EQ(m.Cell(6, 1), "");
        } else {
            EXPECT_NEAR(Value(m, 6, 1), 14, 0.6);
        }
        EXPECT_GT(Value(m, 7, 1), 0.05);
        EXPECT_LT(Value(m, 7, 1), 1.0);
        for (int r = 0; r < kAdcRows; ++r)
            EXPECT_TRUE((GetParam() == 2 && r == 6) || !m.Cell(r, 1).empty()) << r;
    }
    rig.Control("unplugged on");
    TableModel m(*rig.link, shape);
    ASSERT_EQ(m.RefreshTable(), 1);
    // A raw zero is not zero degrees: the scale of type 9 starts at -48, that of the other types
    // here at -40.
    const std::string coolant = GetParam() == 9 ? "-48.000" : "-40.000";
    for (int r = 0; r < kAdcRows; ++r) {
        const std::string want = GetParam() == 2 && r == 6 ? "" : r == 3 ? coolant : "0.000";
        EXPECT_EQ(m.Cell(r, 1), want) << r;
    }
}

TEST(Type9AirFlow, TheLiveRowAndTheAdcWindowShowTheSameKgPerHour) {
    SimRig rig(9);
    TableLayout shape;
    ASSERT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 1, {}, shape), 1);
    TableModel m(*rig.link, shape);
    ASSERT_EQ(m.RefreshTable(), 1);
    double ml = 0;
    // The same air flow is read along two paths, as live parameter 25 and as row 1 of the ADC
    // window, and the two scales must agree.
    ASSERT_EQ(rig.link->ReadParamByCode(25, ml, 0, true), 1);
    EXPECT_NEAR(ml, Value(m, 1, 1), 0.5);
    // Keeps the comparison from passing on two zeros.
    EXPECT_GT(ml, 5);
}

INSTANTIATE_TEST_SUITE_P(Sim, AdcTypes, ::testing::Values(2, 7, 9, 10));

class ResetTypes : public ::testing::TestWithParam<int> {};

// One rig goes through an accepted, a refused and an unanswered reset in turn. Each round asks its
// question again and uses up one of the three scripted answers.
TEST_P(ResetTypes, ResetEndsTheSessionOnceAndARefusalOrALossClaimsNothing) {
    SimRig rig(GetParam());
    rig.prompter.answers = {true, true, true};
    rig.prompter.maxProbes = 3;
    EXPECT_EQ(EcuReset(*rig.link, rig.prompter, false), 1) << rig.link->LastError();
    EXPECT_EQ(rig.Ecu().Stats().resets, 1);
    EXPECT_EQ(rig.prompter.Last(), kResetDone);
    EXPECT_FALSE(rig.Ecu().SessionOpen());
    rig.clock.Advance(1000);

    rig.Control("negative 1 11");
    // The done message of the first round must go, or the checks of this round could find it.
    rig.prompter.shown.clear();
    EXPECT_EQ(EcuReset(*rig.link, rig.prompter, false), 0);
    // The count stays at the 1 of the first round, since a refused request resets nothing.
    EXPECT_EQ(rig.Ecu().Stats().resets, 1);
    EXPECT_NE(rig.prompter.Last().find("условия неверны"), std::string::npos) << rig.prompter.Last();
    rig.clock.Advance(1000);

    rig.Control("silence 1 11");
    rig.prompter.shown.clear();
    // The earlier rounds sent the same 11 01, so only the difference shows whether this one was
    // repeated after the loss.
    const int before = rig.Sent({0x11, 0x01});
    EXPECT_EQ(EcuReset(*rig.link, rig.prompter, false), 0);
    EXPECT_EQ(rig.Sent({0x11, 0x01}) - before, 1);
    // Every message is checked, because a lost reply may bring up others before or after the point
    // of interest.
    for (const auto& s : rig.prompter.shown) EXPECT_NE(s.text, kResetDone);
}

INSTANTIATE_TEST_SUITE_P(Sim, ResetTypes, ::testing::Values(2, 7, 9, 10));

TEST(Type9Init, ResetWithInitialisationReturnsTheLearnedValueToNeutral) {
    SimRig rig(9);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    double qadp = 0;
    ASSERT_EQ(rig.link->ReadParamByCode(22, qadp, 0, true), 1);
    // The starting value has to be away from neutral, or the final 0.0 would prove nothing about
    // the initialisation.
    EXPECT_NEAR(qadp, 1.2, 0.01);
    rig.prompter.answers = {true};
    ASSERT_EQ(EcuReset(*rig.link, rig.prompter, true), 1);
    rig.clock.Advance(1000);
    // The reset closes the link, so the value can be read again only after the port is reopened.
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    ASSERT_EQ(rig.link->ReadParamByCode(22, qadp, 0, true), 1);
    EXPECT_NEAR(qadp, 0.0, 0.01);
}

// After the self-test an attempt to connect fails until the ignition has been off and on again.
TEST(Type4SelfTest, TheEcuGoesQuietUntilTheIgnitionIsOff) {
    SimRig rig(4);
    rig.prompter.answers = {true};
    ASSERT_EQ(EcuSelfTest(*rig.link, rig.prompter, [&](std::uint32_t ms) { rig.clock.Advance(ms); }), 1);
    EXPECT_EQ(rig.prompter.Last(), kSelfTestDone);
    rig.prompter.maxProbes = 0;
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    rig.Control("ignition off");
    // The result is left unchecked; only the attempt after the ignition is back on has to succeed.
    rig.link->OpenPort(2, false);
    rig.Control("ignition on");
    EXPECT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
}

class PassportTypes : public ::testing::TestWithParam<int> {};

// Texts are looked up by field id. Types with the same layout share their expectations.
TEST_P(PassportTypes, ReadsTheSimulatorsTexts) {
    SimRig rig(GetParam());
    const PassportLayout* layout = nullptr;
    PassportTexts t;
    ASSERT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, t), 1) << rig.link->LastError();
    ASSERT_NE(layout, nullptr);
    switch (GetParam()) {
        case 0: case 6: case 11:
            EXPECT_EQ(t[4024], "МИКАС-7.1");
            EXPECT_EQ(t[4025], "J7V05");
            EXPECT_EQ(t[4026], "2112-1411020-41R");
            EXPECT_EQ(t[4027], "МИКАС 7.1");
            EXPECT_EQ(t[4034], "");
            EXPECT_EQ(t[4038], "18");
            // The escaped types keep the link open after the passport is read; type 9 closes it,
            // as its own case checks.
            EXPECT_TRUE(rig.link->IsOpen());
            break;
        case 1:
            EXPECT_EQ(t[4024], "МИКАС-7.1");
            EXPECT_EQ(t[4027], "");
            break;
        case 2: case 7: case 10:
            EXPECT_EQ(t[4027], "ВАЗ-21102");
            EXPECT_EQ(t[4028], "0123456789ABCDEF");
            EXPECT_EQ(t[4025], "J5V");
            EXPECT_EQ(t[4035], "2111123");
            EXPECT_EQ(t[4036], "1234567");
            EXPECT_EQ(t[4037], "15.03.2004");
            break;
        case 4:
            // The trailing spaces belong to the text: it ends at a zero or at the end of the field
            // and is not trimmed.
            EXPECT_EQ(t[4027], "AVTRON M1.5.4   ");
            break;
        case 9:
            // Type 9 gives its date with the hyphens of BcdDate, while types 2, 7 and 10 show
            // dots.
            EXPECT_EQ(t[4029], "15-03-2004");
            EXPECT_EQ(t[4027], "ВАЗ-21124");
            EXPECT_FALSE(rig.link->IsOpen());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, PassportTypes, ::testing::Values(0, 1, 2, 4, 6, 7, 9, 10, 11));

TEST(Type9Passport, UnprogrammedDateIsEmpty) {
    SimRig rig(9);
    rig.Control("unprogrammed-date on");
    const PassportLayout* layout = nullptr;
    PassportTexts t;
    // A date that was never programmed is no error: the window still opens and the field stays
    // empty.
    ASSERT_EQ(ShowPassports(*rig.link, &rig.prompter, {}, layout, t), 1);
    EXPECT_EQ(t[4029], "");
}

TEST(EquipmentList, ListsTheSimulatorsFlags) {
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"TYPLAM", "TYPDET", "TYPTAI", "TYPFAZ", "TYPIMMOB", "TYPPOM", "TYPADS", "TYPKON", "TYPFAN"}},
        {2, {"CSENO2", "CADS", "CREC", "CDET", "CTAIR"}},
        {7, {"CSENO2", "CADS", "CREC", "CDET", "CTAIR"}},
        {10, {"CSENO2", "CADS", "CREC", "CDET", "CTAIR"}},
        {6, {"TYPLAM", "TYPDET", "TYPTAI", "TYPFAZ", "TYPIMMOB", "TYPPOM", "TYPADS", "TYPKON", "TYPFAN"}},
        {11, {"TYPLAM", "TYPDET", "TYPTAI", "TYPFAZ", "TYPIMMOB", "TYPPOM", "TYPADS", "TYPKON", "TYPFAN"}},
    };
    // The order of the codes is part of the check, since whole lists are compared.
    for (const auto& [type, codes] : cases) {
        SimRig rig(type);
        std::vector<EquipmentRow> rows;
        ASSERT_EQ(ShowEquipment(*rig.link, &rig.prompter, {}, rows), 1) << rig.link->LastError();
        std::vector<std::string> got;
        for (const auto& r : rows) got.push_back(r.code);
        EXPECT_EQ(got, codes) << type;
        const bool escaped = type == 0 || type == 6 || type == 11;
        // One full name is checked for each family: TYPLAM stands first on the escaped types, CADS
        // second on the KWP ones.
        EXPECT_EQ(rows[escaped ? 0 : 1].name, escaped ? "Флаг комплектации L-зондом" : "Адсорбер");
    }
}

TEST(WaitForLowSpeed, ACancelledWaitEndsTheCommandBeforeAnyReading) {
    SimRig rig(0);
    int asked = 0;
    TableLayout shape;
    // The callback stands for the wait for low speed. Its 0 cancels the command, which then
    // returns 0.
    EXPECT_EQ(PrepareTableWindow(*rig.link, &rig.prompter, 1, [&] { ++asked; return 0; }, shape), 0);
    EXPECT_EQ(asked, 1);
    SimRig kwp(2);
    EXPECT_EQ(PrepareTableWindow(*kwp.link, &kwp.prompter, 1, [&] { ++asked; return 0; }, shape), 1);
    // Still 1: the KWP type opens its window without calling the wait at all, though the callback
    // would have cancelled it.
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tarvix::ecu::service
