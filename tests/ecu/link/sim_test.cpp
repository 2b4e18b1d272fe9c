// The whole link against the in-process simulated ECU, in virtual time.
#include <gtest/gtest.h>

#include <memory>

#include "ecu/link/EcuLink.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::ecu {
namespace {

// Puts a complete CEcuLink on top of the simulated ECU: the simulator takes the place of the
// serial ports, and link, prompter and simulator share one virtual clock. Keep-alive ticks come
// only when a test fires the timer.
struct SimRig {
    explicit SimRig(int type)
        : sim(clock, [type] { return type; }) {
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
    sim::SimEcu& Ecu() { return *sim.Ecu(); }
    // Finds the table row of a parameter code in the link's current type, because the same code
    // can sit in different rows for different types. A negative result means the type has no such
    // row.
    int Row(std::int32_t code) { return FindParam(EcuType(link->Type()).params, code, 0, false); }

    // Declared ahead of sim, whose constructor takes it. The link stays last because it holds
    // pointers to the members above and so must be destroyed first.
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    sim::SimSerialPortFactory sim;
    ManualLinkTimer timer;
    std::unique_ptr<CEcuLink> link;
};

class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, ConnectsAndReadsAPlausibleWarmIdle) {
    SimRig rig(GetParam());
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    const WellKnownCodes& c = EcuType(GetParam()).codes;
    // Each type has its own codes for engine speed and coolant temperature, so the rows are looked
    // up through the type's table.
    const int rows[] = {rig.Row(c.rpm), rig.Row(c.coolant)};
    ASSERT_GE(rows[0], 0);
    ASSERT_GE(rows[1], 0);
    ASSERT_EQ(rig.link->SetupParamList(rows), 1) << rig.link->LastError();
    for (int i = 0; i < 5; ++i) {
        std::uint32_t stamp = 0;
        double v[2] = {};
        ASSERT_EQ(rig.link->ReadFrame(rows, stamp, v), 1) << rig.link->LastError();
        EXPECT_GT(v[0], 600);
        EXPECT_LT(v[0], 1000);
        EXPECT_GT(v[1], 60);
        EXPECT_LT(v[1], 100);
        // Steps by the link's own poll period, so the frames are spaced as in live reading.
        rig.clock.Advance(static_cast<std::uint32_t>(rig.link->PollPeriodMs()));
    }
    EXPECT_TRUE(rig.prompter.shown.empty());
}

// The live window opens on the first standard set: every value of it must come out inside
// its row's graph limits, and the ignition advance must not sit at zero on a running engine.
TEST_P(EveryType, FirstStandardSetReadsInsideItsGraphLimits) {
    SimRig rig(GetParam());
    const EcuTypeInfo& info = EcuType(GetParam());
    ASSERT_FALSE(info.standardSets.empty());
    std::vector<int> rows;
    for (const auto& slot : info.standardSets.front().slots) {
        // Slots are fixed-width CP1251 fields, so the text is cut to the field before use. An
        // empty slot is an unused place in the set, not an error.
        const auto name = cp1251::FixedText(slot, sizeof slot);
        if (name.empty()) continue;
        const int found = FindParamByShortName(info.params, name);
        ASSERT_GE(found, 0) << cp1251::ToUtf8(name);
        rows.push_back(found);
    }
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    ASSERT_EQ(rig.link->SetupParamList(rows), 1) << rig.link->LastError();
    std::uint32_t stamp = 0;
    std::vector<double> v(rows.size());
    ASSERT_EQ(rig.link->ReadFrame(rows, stamp, v), 1) << rig.link->LastError();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ParamDesc& r = info.params[static_cast<std::size_t>(rows[i])];
        const std::string name = cp1251::ToUtf8(cp1251::FixedText(r.shortName, sizeof r.shortName));
        EXPECT_GE(v[i], r.minimum) << name;
        EXPECT_LE(v[i], r.maximum) << name;
        // The ignition advance goes by different short names, in Latin or Cyrillic letters,
        // depending on the table. A type whose first set has none of them gets only the limit
        // checks.
        if (name == "UOZ" || name == "УОЗ" || name == "ZWOUT") {
            EXPECT_GT(v[i], 5.0) << name;
        }
    }
}

// The end of Range is exclusive, so this covers types 0 to 11.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::Range(0, 12));

// One failure to provoke: which type to connect, how to break its ECU, and the exact text the link
// must then report.
struct FaultCase {
    const char* name;
    int type;
    std::function<void(sim::SimFaults&)> inject;
    const char* text;
};

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, GivesItsText) {
    const FaultCase& c = GetParam();
    SimRig rig(c.type);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    // Injected after the port is open, so the connection itself succeeds and the fault meets the
    // read below.
    rig.Ecu().EditFaults(c.inject);
    double v = 0;
    const int row = rig.Row(EcuType(c.type).codes.rpm);
    // The last argument turns the error dialogs and the waiting off. A wait would repeat the
    // request, and a fault that strikes once would be gone by then.
    EXPECT_EQ(rig.link->ReadParam(row, v, false), 0);
    EXPECT_EQ(rig.link->LastError(), c.text);
}

// The first value is how often the fault strikes: 1 here, 3 for the busy ECU below, kAlways for no
// end.
sim::FaultShot Once() { return {1, 0}; }

// The cases cover each framing the types use, since every one checks its replies in its own way.
// headerFault picks the header byte to spoil, and so which of the header texts is due. Code 0x33
// in the negative reply is the KWP code for denied security access.
const FaultCase kFaults[] = {
    {"Unpowered", 0, [](sim::SimFaults& f) { f.unpowered = true; }, "Не включен адаптер."},
    {"KwpSilence", 2, [](sim::SimFaults& f) { f.silence = Once(); }, "Нет ответа."},
    {"KwpTruncated", 2, [](sim::SimFaults& f) { f.truncate = Once(); }, "Пакет принят не полностью."},
    {"KwpChecksum", 9, [](sim::SimFaults& f) { f.badChecksum = Once(); }, "Ошибка контрольной суммы пакета"},
    {"KwpFormat", 2, [](sim::SimFaults& f) { f.badHeader = Once(); f.headerFault = sim::HeaderFault::Format; }, "Неверный заголовок (тип) пакета."},
    {"KwpTarget", 7, [](sim::SimFaults& f) { f.badHeader = Once(); f.headerFault = sim::HeaderFault::Target; }, "Неверный заголовок (флаг) пакета."},
    {"KwpSource", 9, [](sim::SimFaults& f) { f.badHeader = Once(); f.headerFault = sim::HeaderFault::Source; }, "Неверный заголовок (источник) пакета."},
    {"KwpNegative", 2, [](sim::SimFaults& f) { f.negative = Once(); f.negativeCode = 0x33; }, "нет доступа"},
    {"AldlSilence", 5, [](sim::SimFaults& f) { f.silence = Once(); }, "Нет ответа."},
    {"AldlHeader", 8, [](sim::SimFaults& f) { f.badHeader = Once(); f.headerFault = sim::HeaderFault::Target; }, "Неверный заголовок (флаг) пакета."},
    {"AldlLength", 5, [](sim::SimFaults& f) { f.badHeader = Once(); f.headerFault = sim::HeaderFault::Length; }, "Неверный заголовок (длина) пакета."},
    {"AldlTruncated", 5, [](sim::SimFaults& f) { f.truncate = Once(); }, "Пакет принят не полностью."},
    {"AldlChecksum", 8, [](sim::SimFaults& f) { f.badChecksum = Once(); }, "Ошибка контрольной суммы пакета"},
    {"RawSilence", 4, [](sim::SimFaults& f) { f.silence = Once(); }, "Нет ответа."},
    {"RawTruncated", 4, [](sim::SimFaults& f) { f.truncate = Once(); }, "Ошибка формата"},
    {"EscapedSilence", 0, [](sim::SimFaults& f) { f.silence = Once(); }, "Нет ответа."},
    {"EscapedTruncated", 11, [](sim::SimFaults& f) { f.truncate = Once(); }, "Ожидалось 1, пришло 2 байт"},
    {"EscapedChecksum", 6, [](sim::SimFaults& f) { f.badChecksum = Once(); }, "Ошибка контрольной суммы пакета"},
    {"EscapedPrefix", 0, [](sim::SimFaults& f) { f.badHeader = Once(); }, "Ошибка префикса 40."},
};

// The case name becomes part of the test name, so it must be unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Sim, InjectedFault, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SimSession, BusyEcuIsWaitedOut) {
    SimRig rig(10);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    // Three busy answers to service 0x21 come before the real one. They must be waited out inside
    // a single ReadParam, and the 600 ms checked below is at least 200 ms for each on average.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.busy = {3, 0x21}; });
    double v = 0;
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_EQ(rig.link->ReadParam(rig.Row(12), v, false), 1) << rig.link->LastError();
    EXPECT_GE(rig.clock.TickMs() - t0, 600u);
}

TEST(SimSession, WrongKeyBytesRefuseTheConnection) {
    SimRig rig(2);
    // Set before opening, because the key bytes arrive in the reply to the start request; kAlways
    // keeps any repeated start from succeeding.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.wrongKeyBytes = {sim::kAlways, 0}; });
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_EQ(rig.link->LastError(), "Неизвестный тип блока");
}

TEST(SimSession, StaleSessionOfType2IsStoppedAndReconnected) {
    SimRig rig(2);
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.staleSession = true; });
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    // The old session has been stopped by now, so an open one must be the session the link started
    // itself.
    EXPECT_TRUE(rig.Ecu().SessionOpen());
}

TEST(SimSession, KeepAliveHoldsTheSessionThroughSilence) {
    SimRig rig(9);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    EXPECT_EQ(rig.link->PollPeriodMs(), 100);  // timing request accepted
    // Five steps of 2000 ms make 10 s without a request from the test, so only the fired ticks can
    // keep the session open.
    for (int i = 0; i < 5; ++i) {
        rig.clock.Advance(2000);
        rig.timer.Fire(rig.clock.TickMs());
    }
    EXPECT_TRUE(rig.Ecu().SessionOpen());
    double v = 0;
    EXPECT_EQ(rig.link->ReadParam(rig.Row(16), v, false), 1) << rig.link->LastError();
}

TEST(SimSession, DroppedSessionIsRecoveredByFastInit) {
    SimRig rig(2);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    rig.clock.Advance(6000);  // no keep-alive: the ECU drops the tester
    double v = 0;
    // This read has to fail: without dialogs ReadParam does not start a new session by itself.
    EXPECT_EQ(rig.link->ReadParam(rig.Row(12), v, false), 0);
    // The port is still open, so a new fast init is enough and OpenPort is not needed.
    EXPECT_EQ(rig.link->FastInit(), 1) << rig.link->LastError();
    EXPECT_EQ(rig.link->ReadParam(rig.Row(12), v, false), 1) << rig.link->LastError();
}

TEST(SimSession, WaitForLinkRecoversWhenTheAdapterIsPoweredAgain) {
    SimRig rig(0);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
    const std::uint32_t back = rig.clock.TickMs() + 3000;
    // 50 probes at 300 ms are 15 s, so the wait outlasts the 3 s without power.
    rig.prompter.maxProbes = 50;
    double v = 0;
    // The adapter is powered again 3 s later, while the dialog probes every 300 ms.
    struct Restore : Clock {
        Restore(VirtualClock& c, sim::SimEcu& e, std::uint32_t at) : c_(c), e_(e), at_(at) {}
        std::uint32_t TickMs() override { return c_.TickMs(); }
        // Time passes here while the dialog waits between probes. Once the virtual clock reaches
        // at_, the power is restored; doing so again on later sleeps changes nothing.
        void SleepMs(std::uint32_t ms) override {
            c_.SleepMs(ms);
            if (c_.TickMs() >= at_) e_.EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
        }
        LocalTime Now() override { return c_.Now(); }
        VirtualClock& c_;
        sim::SimEcu& e_;
        std::uint32_t at_;
    } restore(rig.clock, rig.Ecu(), back);
    // Only the prompter gets this clock. It forwards to rig.clock, so the link and the simulator
    // still see the same time.
    rig.prompter.clock = &restore;
    EXPECT_EQ(rig.link->ReadParam(rig.Row(41), v, true), 1) << rig.link->LastError();
    EXPECT_EQ(rig.prompter.waitTexts.size(), 1u);
    EXPECT_EQ(rig.prompter.waitTexts[0], "Не включен адаптер.");
    // Allows one probe period of 300 ms plus the exchanges that follow it.
    EXPECT_LT(rig.clock.TickMs() - back, 1000u);
}

}  // namespace
}  // namespace tarvix::ecu
