// The acquisition against the simulated ECU of every type, in virtual time: the threads'
// turns are driven here one by one, so no thread runs (the real-thread cases are in
// acquisition_threads_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "live/Acquisition.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::live {
namespace {

struct CountingSink final : LiveSink {
    void Wake() override { ++wakes; }
    int wakes = 0;
};

struct Rig {
    explicit Rig(int type, ecu::sim::SimConfig base = {}, std::uint32_t start = 50000)
        : clock(start), sim(clock, [type] { return type; }, base) {
        prompter.clock = &clock;
        ecu::LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        s.keepAliveTimer = &timer;
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&ecu::EcuType(type));
        link->SetConfiguredPort(2);
        acq = std::make_unique<LiveAcquisition>(*link, clock, ring);
        acq->SetSink(&sink);
        // The turns run on this thread, which plays the acquisition thread: it may not
        // show anything.
        link->SetUiThread(std::thread::id());
        const ecu::EcuTypeInfo& info = ecu::EcuType(type);
        for (const auto& slot : info.standardSets.front().slots) {
            const auto name = cp1251::FixedText(slot, sizeof slot);
            if (!name.empty()) rows.push_back(ecu::FindParamByShortName(info.params, name));
        }
        SetOfRows(set, info.params, rows);
    }
    bool Setup() { return link->SetupParamList(rows) == 1; }
    // Both threads' turns, each followed by its own sleep until its next turn is due (the
    // earlier of the two wakes first), for ms of virtual time.
    void RunFor(std::uint32_t ms) {
        const std::uint32_t end = clock.TickMs() + ms;
        std::uint32_t dataAt = clock.TickMs(), viewAt = clock.TickMs();
        while (static_cast<std::int32_t>(end - clock.TickMs()) > 0) {
            if (static_cast<std::int32_t>(clock.TickMs() - dataAt) >= 0) {
                acq->Data().DataTurn({});
                dataAt = clock.TickMs() + acq->Data().SleepAfterTurn();
            }
            if (static_cast<std::int32_t>(clock.TickMs() - viewAt) >= 0) {
                acq->View().ViewTurn();
                viewAt = clock.TickMs() + acq->View().SleepAfterTurn();
            }
            const auto wait = [this](std::uint32_t at) { return static_cast<std::int32_t>(at - clock.TickMs()); };
            clock.Advance(static_cast<std::uint32_t>(std::max(1, std::min(wait(dataAt), wait(viewAt)))));
        }
    }
    void Collect() {
        LiveEvents e = acq->TakeEvents();
        for (auto& n : e.notices) notices.push_back(n);
        if (e.statusChanged) statuses.push_back(e.status);
        reopen = reopen || e.reopen;
    }
    ecu::sim::SimEcu& Ecu() { return *sim.Ecu(); }

    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::sim::SimSerialPortFactory sim;
    ecu::ManualLinkTimer timer;
    std::unique_ptr<ecu::CEcuLink> link;
    SampleRing ring;
    CountingSink sink;
    std::unique_ptr<LiveAcquisition> acq;
    std::vector<int> rows;
    ParamSet set{};
    std::vector<RecoveryNotice> notices;
    std::vector<std::string> statuses;
    bool reopen = false;
};

class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, FramesComeAtThePollPeriodInStampOrder) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.Setup()) << rig.link->LastError();
    rig.acq->Arm(rig.set);
    rig.RunFor(3000);
    const auto poll = static_cast<std::uint32_t>(rig.link->PollPeriodMs());
    const int frames = rig.acq->Data().Frames();
    EXPECT_EQ(rig.acq->Data().Successes(), frames) << rig.link->LastError();
    EXPECT_GE(frames, static_cast<int>(3000 / poll) * 8 / 10);
    EXPECT_LE(frames, static_cast<int>(3000 / poll) + 1);
    Snapshot snap;
    rig.ring.CopyTo(snap);
    const int first = snap.FirstFilled();
    ASSERT_EQ(kRingFrames - first, frames);
    for (int i = first + 1; i < kRingFrames; ++i) {
        const std::uint32_t d = StampSpan(snap.frames[static_cast<std::size_t>(i - 1)].stamp,
                                          snap.frames[static_cast<std::size_t>(i)].stamp);
        // Each stamp is taken after its exchange, whose length varies a little.
        EXPECT_GE(d, poll * 1000 / 2) << i;
        for (std::size_t k = 0; k < rig.rows.size(); ++k)
            EXPECT_NE(snap.frames[static_cast<std::size_t>(i)].values[k], kNoValue);
    }
    // The mean over the newer half: the first exchanges of the KWP types after the list's
    // set-up take longer (165 ms falling to 15 ms), so their stamps come closer together.
    const int from = first + (kRingFrames - first) / 2;
    const std::uint32_t span = StampSpan(snap.frames[static_cast<std::size_t>(from)].stamp,
                                         snap.frames[kNewest].stamp);
    const double mean = span / 1000.0 / (kNewest - from);
    EXPECT_GE(mean, poll * 0.95);
    EXPECT_LE(mean, poll * 1.25);
    // The pacing thread ticked about every 30 ms (here it waits for each exchange, which
    // on a thread of its own it would not).
    LiveEvents e = rig.acq->TakeEvents();
    EXPECT_GE(e.ticks, 3000u / kViewTickMs * 3 / 4);
    EXPECT_LE(e.ticks, 3000u / kViewTickMs + 1);
    EXPECT_TRUE(rig.prompter.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::Range(0, ecu::kEcuTypeCount));

struct SilentCase {
    int type;
    int stepByte;       // the recovery's request byte counted in the simulator; -1 none
    std::uint32_t timeoutMs;
};

class SilentEcu : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentEcu, RecoversOncePerLinkTimeoutQuietlyWithTheErrorInTheStatus) {
    const SilentCase c = GetParam();
    Rig rig(c.type);
    ASSERT_TRUE(rig.Setup()) << rig.link->LastError();
    rig.acq->Arm(rig.set);
    EXPECT_EQ(rig.acq->Data().LinkTimeoutMs(), c.timeoutMs);
    rig.RunFor(500);
    const int before = c.stepByte < 0 ? 0 : rig.Ecu().Stats().byFirstByte[static_cast<std::uint8_t>(c.stepByte)];
    rig.Ecu().EditFaults([](ecu::sim::SimFaults& f) { f.silence = {ecu::sim::kAlways, 0}; });
    const std::uint32_t silentFrom = rig.clock.TickMs();
    rig.RunFor(20000);
    rig.Collect();
    ASSERT_FALSE(rig.statuses.empty());
    EXPECT_FALSE(rig.statuses.back().empty());
    EXPECT_TRUE(rig.prompter.shown.empty());
    const int recoveries = rig.acq->Data().Recoveries();
    if (c.stepByte < 0) {
        EXPECT_EQ(recoveries, 0);
        EXPECT_TRUE(rig.notices.empty());
        return;
    }
    const int sent = rig.Ecu().Stats().byFirstByte[static_cast<std::uint8_t>(c.stepByte)] - before;
    ASSERT_GE(recoveries, 1);
    EXPECT_GE(sent, recoveries);  // type 9 makes up to ten attempts per step
    ASSERT_EQ(static_cast<int>(rig.notices.size()), recoveries);
    EXPECT_GE(rig.notices.front().atMs - silentFrom, c.timeoutMs);
    for (std::size_t i = 1; i < rig.notices.size(); ++i)
        EXPECT_GT(rig.notices[i].atMs - rig.notices[i - 1].atMs, c.timeoutMs) << i;
    // No step is skipped while the ECU stays silent: about one per time-out period (plus
    // what the step itself takes).
    if (c.type != 9 && c.type != 2 && c.type != 7 && c.type != 10) {
        EXPECT_GE(recoveries, static_cast<int>(20000 / (c.timeoutMs + 1000)));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, SilentEcu,
                         ::testing::Values(SilentCase{0, 'd', 6000}, SilentCase{6, 'd', 6000},
                                           SilentCase{11, 'd', 6000}, SilentCase{2, 0x81, 6000},
                                           SilentCase{7, 0x81, 6000}, SilentCase{10, 0x81, 6000},
                                           SilentCase{9, 0x81, 500}, SilentCase{4, 0xE1, 1000},
                                           SilentCase{1, -1, 6000}, SilentCase{3, -1, 6000},
                                           SilentCase{5, -1, 6000}, SilentCase{8, -1, 6000}));

class ReservedLink : public ::testing::TestWithParam<SilentCase> {};

// Another thread's reservation (an engine test's stream) far beyond the link time-out: the
// reads are refused as "not now": no frame, no status, no recovery, nothing on the wire.
// After it the time-out runs from the release: an ECU gone silent meanwhile is recovered
// only a whole time-out later, not at the first failed read.
TEST_P(ReservedLink, RefusedReadsAreQuietAndTheTimeOutRunsFromTheRelease) {
    const SilentCase c = GetParam();
    Rig rig(c.type);
    ASSERT_TRUE(rig.Setup()) << rig.link->LastError();
    rig.acq->Arm(rig.set);
    rig.RunFor(500);
    ASSERT_GT(rig.ring.Stored(), 0u);
    rig.Collect();
    rig.statuses.clear();
    std::thread([&] { rig.link->Reserve(); }).join();
    const std::uint64_t stored = rig.ring.Stored();
    const int requests = rig.Ecu().Stats().requests;
    rig.RunFor(3 * c.timeoutMs);
    rig.Ecu().EditFaults([](ecu::sim::SimFaults& f) { f.silence = {ecu::sim::kAlways, 0}; });
    rig.RunFor(c.timeoutMs);
    rig.Collect();
    EXPECT_EQ(rig.ring.Stored(), stored);
    EXPECT_EQ(rig.Ecu().Stats().requests, requests);
    EXPECT_TRUE(rig.statuses.empty()) << rig.statuses.front();
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_EQ(rig.acq->Data().Recoveries(), 0);
    EXPECT_GT(rig.acq->Data().Refused(), 0);

    const auto step = static_cast<std::uint8_t>(c.stepByte);
    const int stepsBefore = rig.Ecu().Stats().byFirstByte[step];
    rig.link->Release();
    const std::uint32_t freeAt = rig.clock.TickMs();
    rig.RunFor(3 * c.timeoutMs);
    rig.Collect();
    EXPECT_GT(rig.ring.Stored(), stored);  // failed frames are stored again
    ASSERT_FALSE(rig.statuses.empty());
    ASSERT_FALSE(rig.notices.empty());
    EXPECT_GE(rig.notices.front().atMs - freeAt, c.timeoutMs);
    EXPECT_GT(rig.Ecu().Stats().byFirstByte[step], stepsBefore);  // the step reached the ECU
    EXPECT_TRUE(rig.prompter.shown.empty());
}

// One type of each recovery step.
INSTANTIATE_TEST_SUITE_P(Types, ReservedLink,
                         ::testing::Values(SilentCase{0, 'd', 6000}, SilentCase{2, 0x81, 6000},
                                           SilentCase{4, 0xE1, 1000}));

class IgnitionCycle : public ::testing::TestWithParam<int> {};

TEST_P(IgnitionCycle, ValuesComeBackAfterTheIgnitionIsSwitchedOffAndOn) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.Setup()) << rig.link->LastError();
    rig.acq->Arm(rig.set);
    rig.RunFor(1000);
    rig.Ecu().EditInputs([](ecu::sim::EngineInputs& in) { in.ignition = false; });
    rig.RunFor(8000);
    rig.Ecu().EditInputs([](ecu::sim::EngineInputs& in) { in.ignition = true; });
    rig.RunFor(1000);
    const int lateBefore = rig.acq->Data().Successes();
    rig.RunFor(12000);
    rig.Collect();
    EXPECT_GT(rig.acq->Data().Successes(), lateBefore + 10) << rig.link->LastError();
    Frame f;
    ASSERT_TRUE(rig.ring.Newest(f));
    EXPECT_NE(f.values[0], kNoValue);
    ASSERT_FALSE(rig.notices.empty());
    EXPECT_EQ(rig.notices.back().text, "ok");
}

INSTANTIATE_TEST_SUITE_P(Types, IgnitionCycle, ::testing::Values(0, 4, 2, 9));

TEST(AcquisitionTest, AFailureBeforeAnyExchangeIsStampedWithTheAttemptsTime) {
    // The port is closed: ReadFrame fails before it writes anything.
    Rig rig(5);
    rig.acq->Arm(rig.set);
    const std::uint32_t t = rig.clock.TickMs();
    rig.acq->Data().ReadOneFrame({});
    Frame f;
    ASSERT_TRUE(rig.ring.Newest(f));
    EXPECT_EQ(f.stamp, StampOfTick(t));
    EXPECT_EQ(f.values[0], kNoValue);
}

TEST(AcquisitionTest, AFrameWhoseRealStampIsZeroIsStillAFrame) {
    // 536870912 ms × 1000 is 2^39: 0 in 32 bits.
    Rig rig(0, {}, 536870912u);
    ASSERT_EQ(StampOfTick(rig.clock.TickMs()), 0u);
    rig.acq->Arm(rig.set);
    rig.acq->Data().ReadOneFrame({});
    Frame f;
    ASSERT_TRUE(rig.ring.Newest(f));
    EXPECT_EQ(f.stamp, 1u);
}

TEST(AcquisitionTest, APortClosedElsewhereIsReopenedByTheUserInterfaceThreadOnly) {
    Rig rig(0);
    ASSERT_TRUE(rig.Setup());
    rig.acq->Arm(rig.set);
    rig.RunFor(500);
    rig.link->ClosePort();  // another window closed it
    rig.RunFor(7000);
    rig.Collect();
    EXPECT_FALSE(rig.link->IsOpen());  // the worker never opens it
    ASSERT_TRUE(rig.reopen);
    EXPECT_EQ(rig.acq->Reopen(), 1) << rig.link->LastError();
    rig.Collect();
    const int before = rig.acq->Data().Successes();
    rig.RunFor(1000);
    EXPECT_GT(rig.acq->Data().Successes(), before);
    EXPECT_EQ(rig.notices.back().step, "reopen");
    EXPECT_TRUE(rig.prompter.shown.empty());
}

TEST(AcquisitionTest, CrankingAldlTypesKeepTheirPollPeriod) {
    for (int type : {5, 8}) {
        ecu::sim::SimConfig base;
        base.start = ecu::sim::EngineStart::Stopped;
        base.inputs.starter = true;
        base.inputs.wontStart = true;
        Rig rig(type, base);
        const int rpm = ecu::FindParam(ecu::EcuType(type).params, ecu::EcuType(type).codes.rpm, 0, false);
        rig.rows = {rpm};
        SetOfRows(rig.set, ecu::EcuType(type).params, rig.rows);
        ASSERT_TRUE(rig.Setup()) << rig.link->LastError();
        rig.acq->Arm(rig.set);
        rig.RunFor(500);
        const int before = rig.acq->Data().Frames();
        rig.RunFor(2000);
        const int poll = rig.link->PollPeriodMs();
        EXPECT_GE(rig.acq->Data().Frames() - before, 2000 / poll - 1) << type;
        EXPECT_EQ(rig.acq->Data().Successes(), rig.acq->Data().Frames()) << type;
        Frame f;
        ASSERT_TRUE(rig.ring.Newest(f));
        EXPECT_GE(f.values[0], 150) << type;
        EXPECT_LE(f.values[0], 250) << type;
    }
}

TEST(LiveChannelTest, WakesOnceUntilTaken) {
    LiveChannel ch;
    CountingSink sink;
    ch.SetSink(&sink);
    ch.PostTick();
    ch.PostTick();
    ch.PostFrame(false, "Нет ответа");
    ch.PostFrame(false, "Нет ответа");
    EXPECT_EQ(sink.wakes, 1);
    LiveEvents e = ch.Take();
    EXPECT_EQ(e.ticks, 2u);
    EXPECT_TRUE(e.statusChanged);
    EXPECT_EQ(e.status, "Нет ответа");
    ch.PostFrame(false, "Нет ответа");  // the same text again: no change to show
    EXPECT_EQ(sink.wakes, 2);
    e = ch.Take();
    EXPECT_FALSE(e.statusChanged);
    ch.PostFrame(true, {});
    e = ch.Take();
    EXPECT_TRUE(e.statusChanged);
    EXPECT_EQ(e.status, "");
}

TEST(RepaintPacerTest, SkipCountFollowsTheLastRepaintsDuration) {
    const std::pair<std::uint32_t, int> cases[] = {{0, 0}, {22, 0}, {23, 1}, {52, 1}, {53, 2}, {100, 3}};
    for (auto [d, k] : cases) {
        RepaintPacer p;
        p.SetLastDuration(d);
        EXPECT_EQ(p.SkipCount(), k) << d;
    }
    RepaintPacer p;  // first repaint: 100 ms assumed, every fourth tick
    int due = 0;
    for (int i = 0; i < 12; ++i) due += p.OnTicks(1, true, false) ? 1 : 0;
    EXPECT_EQ(due, 3);
    EXPECT_FALSE(p.OnTicks(1, true, true));   // a repaint in progress holds it back
    EXPECT_FALSE(p.OnTicks(5, false, false)); // stopped: only resets
}

}  // namespace
}  // namespace tarvix::live
