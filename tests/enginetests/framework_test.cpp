// The framework's faults: the start that has not started, streams sent to types that poll,
// the idle valve left under external control, damaged settings, a wait that gives up on a
// powered-down ECU, an infinite speed, a runner closed mid-measure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "TestRig.h"
#include "support/TempDir.h"

namespace tarvix::enginetests {
namespace {

using testing::Number;
using testing::TestRig;

double ReadCode(TestRig& rig, int code, int mask = 0) {
    double v = -1;
    if (!rig.link->IsOpen()) rig.link->OpenPort(2, false);
    EXPECT_EQ(rig.link->ReadParamByCode(code, v, mask, false), 1) << rig.link->LastError();
    return v;
}

TEST(StartTest, OnOwnCountersEndsOnlyAfterThisStartNotOnAnEarlierOnesCounters) {
    for (int type : {0, 6, 11}) {
        SCOPED_TRACE(type);
        TestRig rig(type);
        rig.Sim("hard-start 2.5");
        // The running engine's counters hold its earlier start (0.8 s): the flag reads 0
        // before the starter turns, and that must not end the test.
        ASSERT_NEAR(ReadCode(rig, 22), 0.8, 0.05);
        const TestOutcome out = rig.Run(TestKind::Start);
        ASSERT_TRUE(out.sheet);
        EXPECT_NEAR(Number(*out.sheet, "Время пуска двигателя"), 2.5, 0.15);
        EXPECT_GT(out.sheet->samples, 100);
    }
}

TEST(StartTest, AnEngineThatDoesNotCatchGivesNoSheet) {
    for (const char* fault : {"wontstart on", "battery flat"}) {
        SCOPED_TRACE(fault);
        TestRig rig(0);
        rig.Sim(fault);
        const TestOutcome out = rig.Run(TestKind::Start);
        EXPECT_FALSE(out.sheet);
        EXPECT_EQ(out.end, TestEnd::Stopped);
        ASSERT_EQ(rig.host->warnings.size(), 1u);
        EXPECT_EQ(rig.host->warnings[0], kNoStartText);
        EXPECT_TRUE(rig.host->sheets.empty());
    }
}

TEST(CrankingTest, TypesThatPollSendNoStreamRequest) {
    for (int type : {2, 4, 5, 7, 8, 10}) {
        SCOPED_TRACE(type);
        TestRig rig(type);
        ASSERT_EQ(rig.link->OpenPort(2, false), 1);  // the KWP wake-up has its own break
        const int breaks = rig.Ecu().Stats().breaks;
        const TestOutcome out = rig.Run(TestKind::Cranking);
        ASSERT_TRUE(out.sheet) << (rig.host->linkErrors.empty() ? "" : rig.host->linkErrors[0]);
        const ecu::sim::SimStats st = rig.Ecu().Stats();
        EXPECT_EQ(st.streamStarts, 0);
        EXPECT_EQ(st.breaks, breaks);  // no line break without a stream
        ASSERT_FALSE(st.lastRequests.empty());
        const auto& last = st.lastRequests.back();
        if (type == 5 || type == 8) {
            EXPECT_EQ(last, (std::vector<std::uint8_t>{0x01, 0x00}));
        }
        EXPECT_GT(out.sheet->samples, 10);
    }
    TestRig streaming(0);
    ASSERT_TRUE(streaming.Run(TestKind::Cranking).sheet);
    EXPECT_EQ(streaming.Ecu().Stats().streamStarts, 1);
    EXPECT_EQ(streaming.Ecu().Stats().breaks, 1);
}

TEST(CrankingTest, AType4FrameWithAWrongEndFailsWithItsTextShownOnce) {
    TestRig rig(4);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    // Spoiled as the measurement begins (its prompt comes before the worker starts): the
    // waits before it read single values of the same frame and would fail first.
    rig.host->onPrompt = [&](const std::string& text) {
        if (text.rfind("Продолжайте прокрутку", 0) == 0) rig.Sim("frame-end on");
    };
    const TestOutcome out = rig.Run(TestKind::Cranking);
    EXPECT_EQ(out.end, TestEnd::Link);
    EXPECT_FALSE(out.sheet);
    ASSERT_EQ(rig.host->linkErrors.size(), 1u);
    EXPECT_EQ(rig.host->linkErrors[0], "Ошибка формата");
    EXPECT_TRUE(rig.host->offThread.empty());
    EXPECT_FALSE(rig.link->IsOpen());
}

TEST(CrankingTest, StopWhileWaitingForTheStarterGivesNoSheet) {
    TestRig rig(0);
    rig.host->operatorOn = false;  // nobody turns the key
    rig.Sim("stall");
    rig.host->stopAfterMs = 3000;
    const TestOutcome out = rig.Run(TestKind::Cranking);
    EXPECT_EQ(out.end, TestEnd::Stopped);
    EXPECT_FALSE(out.sheet);
    EXPECT_TRUE(rig.host->sheets.empty());
    EXPECT_TRUE(rig.host->linkErrors.empty());
}

// The idle air valve is given back after every take-over, whatever ends the test.
TEST(IdleAccelerationTest, ReleasesTheIdleValveOnEveryExit) {
    struct Exit {
        const char* name;
        const char* sim;
        std::uint32_t stopAfterMs;
        TestEnd end;
    };
    const Exit exits[] = {
        {"finished", "", 120'000, TestEnd::Finished},
        {"stop while settling", "", 5'000, TestEnd::Stopped},
        {"stop while accelerating", "idle-valve stuck", 30'000, TestEnd::Stopped},
        {"warning", "idle-high 1300", 120'000, TestEnd::Stopped},
        {"refused take-over", "write-refused", 120'000, TestEnd::Stopped},
        {"silent stream", "stream-stop 3", 120'000, TestEnd::Stopped},
    };
    for (const Exit& e : exits) {
        SCOPED_TRACE(e.name);
        TestRig rig(0);
        if (*e.sim) rig.Sim(e.sim);
        rig.host->stopAfterMs = e.stopAfterMs;
        const TestOutcome out = rig.Run(TestKind::IdleAcceleration);
        EXPECT_EQ(out.end, e.end);
        bool released = false;
        for (const auto& r : rig.Ecu().Stats().lastRequests)
            if (r == std::vector<std::uint8_t>{'b', 0x0B, 0x00}) released = true;
        EXPECT_TRUE(released);
        rig.Sim("write-refused off");
        EXPECT_EQ(ReadCode(rig, 11), 0);  // EXCL
        EXPECT_TRUE(rig.host->offThread.empty());
    }
}

TEST(Settings, DefaultsAreStoredGoldenAndDamagedSlotsTakeTheirDefault) {
    TestRig rig(0);
    ASSERT_TRUE(rig.Run(TestKind::Cranking).sheet);
    const std::string cfg = tarvix::testing::ReadFileBytes(rig.dir.File("tarvix.cfg"));
    EXPECT_NE(cfg.find("ROLLVAR 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00 00 00 00 00 10 40"),
              std::string::npos)
        << cfg;

    // A NaN in the time slot (an edited file): the default 4 s, not a loop that never ends.
    TestSettings damaged = DefaultSettings(TestKind::Cranking);
    damaged[6] = std::nan("");
    rig.config.WriteHexKey("ROLLVAR", damaged.data(), kSettingsBytes);
    EXPECT_EQ(LoadSettings(rig.config, TestKind::Cranking)[6], 4.0);
    damaged[6] = 1e300;
    rig.config.WriteHexKey("ROLLVAR", damaged.data(), kSettingsBytes);
    EXPECT_EQ(LoadSettings(rig.config, TestKind::Cranking)[6], 4.0);
    // Bounds the wrong way round: the pair's defaults.
    TestSettings crossed = DefaultSettings(TestKind::Acceleration);
    crossed[1] = 5000;
    rig.config.WriteHexKey("RVAR", crossed.data(), kSettingsBytes);
    const TestSettings back = LoadSettings(rig.config, TestKind::Acceleration);
    EXPECT_EQ(back[0], 4360);
    EXPECT_EQ(back[1], 2000);
}

TEST(Settings, OutOfRangeAndCrossedBoundsAreRefused) {
    TestSettings s = DefaultSettings(TestKind::Cranking);
    EXPECT_EQ(CheckSettings(TestKind::Cranking, s), "");
    s[6] = 40;
    EXPECT_EQ(CheckSettings(TestKind::Cranking, s), "Введите целое число от 0 до 30.");
    s = DefaultSettings(TestKind::IdleAcceleration);
    s[3] = 256;
    EXPECT_EQ(CheckSettings(TestKind::IdleAcceleration, s), "Введите целое число от 0 до 255.");
    s = DefaultSettings(TestKind::MechanicalLosses);
    s[1] = s[0];
    EXPECT_EQ(CheckSettings(TestKind::MechanicalLosses, s), kMinBelowMax);
    s = DefaultSettings(TestKind::WarmUp);
    s[5] = 70;
    EXPECT_EQ(CheckSettings(TestKind::WarmUp, s), kMinBelowMax);

    // Through the test: the refused dialog ends it without touching the key.
    TestRig rig(0);
    rig.host->overrides = {{6, 40}};
    EXPECT_EQ(rig.Run(TestKind::Cranking).end, TestEnd::Stopped);
    EXPECT_EQ(rig.host->settingsRefusal, "Введите целое число от 0 до 30.");
}

TEST(ResultSheet, RepeatRunsTheTestAgainFromItsSettings) {
    TestRig rig(0);
    rig.host->repeats = 1;
    const TestOutcome out = rig.Run(TestKind::Acceleration);
    EXPECT_EQ(out.end, TestEnd::Finished);
    EXPECT_EQ(out.runs, 2);
    EXPECT_EQ(rig.host->settingsShown, 2);
    EXPECT_EQ(rig.host->sheets.size(), 2u);
}

TEST(WarmUpTest, AnEngineAlreadyWarmIsRefusedWithTheTemperatures) {
    TestRig rig(0);
    rig.Sim("cold 25");
    const TestOutcome out = rig.Run(TestKind::WarmUp);
    EXPECT_EQ(out.end, TestEnd::Refused);
    EXPECT_EQ(rig.host->currentShown, "25");
    ASSERT_EQ(rig.host->warnings.size(), 1u);
    EXPECT_EQ(rig.host->warnings[0], "Текущая температура 25.0\nуже выше минимума 20.0.\n\n\tТест отменяется.");
    EXPECT_EQ(out.runs, 0);
}

// Stopping the engine may power the ECU down: the dialog keeps probing until it answers.
TEST(StopEngineWait, KeepsProbingThroughAPoweredDownEcu) {
    TestRig rig(0);
    rig.host->operatorOn = false;
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    int ticks = 0;
    rig.host->onWaitTick = [&] {
        if (++ticks == 2) rig.Sim("ignition off");
        if (ticks == 8) {
            rig.Sim("ignition on");
            rig.host->operatorOn = true;
        }
    };
    const TestOutcome out = rig.Run(TestKind::Start);
    EXPECT_GE(ticks, 8);
    ASSERT_TRUE(out.sheet);  // the mechanic then started the engine
    EXPECT_TRUE(rig.host->linkErrors.empty());
}

TEST(Frames, AReciprocalRowsRawZeroIsZeroRpm) {
    TestRig rig(5);
    rig.Sim("stall;period-zero");
    rig.clock.Advance(3000);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    TestContext ctx(*rig.link, rig.clock, 5);
    FrameSource frames(ctx, {{23, 0}}, false);
    ASSERT_EQ(frames.Start(), 1);
    double v[1] = {-1};
    ASSERT_EQ(frames.Next(v), 1);
    EXPECT_EQ(v[0], 0.0);
    double single = -1;
    EXPECT_TRUE(ReadValue(ctx, 23, 0, single));
    EXPECT_EQ(single, 0.0);
}

TEST(Frames, AStreamReservesTheLinkAgainstOtherThreads) {
    TestRig rig(0);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    TestContext ctx(*rig.link, rig.clock, 0);
    FrameSource frames(ctx, {{41, 0}}, true);
    ASSERT_EQ(frames.Start(), 1);
    const int before = rig.Ecu().Stats().requests;
    int other = -1;
    std::thread([&] {
        double v = 0;
        other = rig.link->ReadParamByCode(41, v, 0, false);
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(rig.Ecu().Stats().requests, before);  // nothing was sent
    {
        // The stream's worker holds the link lock while a frame comes in: the other reader
        // is refused at once, not queued on the lock for the rest of the stream.
        std::unique_lock held(rig.link->LinkLock());
        auto read = std::async(std::launch::async, [&] {
            double x = 0;
            return rig.link->ReadParamByCode(41, x, 0, false);
        });
        const bool atOnce = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        held.unlock();
        EXPECT_TRUE(atOnce);
        EXPECT_EQ(read.get(), 0);
    }
    double v[1] = {};
    EXPECT_EQ(frames.Next(v), 1);
    EXPECT_GT(v[0], 600);
    frames.Stop();
    EXPECT_EQ(rig.Ecu().Stats().breaks, 1);
    std::thread([&] {
        double x = 0;
        other = rig.link->ReadParamByCode(41, x, 0, false);
    }).join();
    EXPECT_EQ(other, 1);
}

// A reader of another thread already waiting for the link lock when the stream starts
// looks again once it has the lock: it sends nothing into the stream. Both ways in: a
// frame read (the live window's) and a plain request.
TEST(Frames, AReaderWaitingForTheLockWhenTheStreamStartsSendsNothing) {
    TestRig rig(0);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    const int row = rig.link->FindRow(41, 0);
    ASSERT_GE(row, 0);
    const std::pair<const char*, std::function<int()>> readers[] = {
        {"frame", [&] {
             const int rows[] = {row};
             std::uint32_t stamp = 0;
             double v[1] = {};
             return rig.link->ReadFrame(rows, stamp, v);
         }},
        {"request", [&] {
             const std::uint8_t req[] = {'a', 41};
             std::uint8_t buf[16] = {};
             int n = 2;
             return rig.link->Request(req, sizeof req, buf, n, false, false);
         }},
    };
    for (const auto& [name, reader] : readers) {
        SCOPED_TRACE(name);
        TestContext ctx(*rig.link, rig.clock, 0);
        FrameSource frames(ctx, {{41, 0}}, true);
        const int before = rig.Ecu().Stats().requests;
        std::future<int> read;
        {
            std::unique_lock held(rig.link->LinkLock());  // another exchange under way
            read = std::async(std::launch::async, reader);
            // Time for the reader to pass the first look and queue on the lock (without
            // it the reader is merely refused earlier and the test still holds).
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(frames.Start(), 1);
        }
        EXPECT_EQ(read.get(), 0);
        EXPECT_EQ(rig.Ecu().Stats().requests, before + 1);  // the stream's own request only
        double v[1] = {};
        EXPECT_EQ(frames.Next(v), 1);  // the stream still runs
        EXPECT_GT(v[0], 600);
    }
}

TEST(Runner, ClosedMidMeasureJoinsItsWorkerAndBreaksTheStream) {
    TestRig rig(0);
    rig.Sim("cold 15;thermostat open");
    ASSERT_EQ(rig.link->OpenPort(2, false), 1);
    TestContext ctx(*rig.link, rig.clock, 0);
    ctx.settings = DefaultSettings(TestKind::WarmUp);
    ctx.settings[5] = 10;  // measures at once and never reaches 80 °C
    ctx.settings[4] = 80;
    auto test = MakeEngineTest(TestKind::WarmUp);
    auto runner = std::make_unique<TestRunner>(*test, ctx, *rig.host);
    for (int i = 0; i < 5 && !runner->Measuring(); ++i) runner->Tick();
    ASSERT_TRUE(runner->Measuring());
    EXPECT_FALSE(runner->WaitWorker(20));
    runner.reset();
    EXPECT_EQ(rig.Ecu().Stats().breaks, 1);
    EXPECT_GT(ctx.Snapshot().count, 0);
}

}  // namespace
}  // namespace tarvix::enginetests
