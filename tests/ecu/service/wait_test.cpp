// Waiting for low speed and for the engine to stop, against the simulated ECU.
#include <gtest/gtest.h>

#include <vector>

#include "ServiceRig.h"
#include "ecu/service/WaitCondition.h"

namespace tarvix::ecu::service {
namespace {

using testing::ServiceRig;

// A WaitUi that must never be shown.
class NoDialog final : public WaitUi {
public:
    // Counts the call and cancels without taking a sample. An unexpected dialog therefore shows up
    // twice: in the count and as a wait that did not succeed.
    Outcome Run(const WaitRequest&, const WaitSample&, const std::function<WaitSample()>&) override {
        ++shown;
        return Outcome::Cancel;
    }
    int shown = 0;
};

// The rig is not opened here, so a link that is still closed afterwards proves that nothing was
// read.
TEST(WaitLowSpeed, TypesThatDoNotWaitReturnAtOnceWithoutReading) {
    for (int type : {1, 2, 3, 4, 5, 8, 9}) {
        ServiceRig rig(type);
        NoDialog ui;
        EXPECT_EQ(WaitForLowSpeed(*rig.link, ui), 1) << type;
        EXPECT_EQ(ui.shown, 0);
        EXPECT_FALSE(rig.link->IsOpen()) << type;
    }
}

// Again the test does not open the link, but this time it is open afterwards: these types really
// do take a reading, and it already satisfies the condition.
TEST(WaitLowSpeed, AtIdleTheConditionHoldsAndNoDialogIsShown) {
    for (int type : {0, 6, 11}) {
        ServiceRig rig(type);
        NoDialog ui;
        EXPECT_EQ(WaitForLowSpeed(*rig.link, ui), 1) << rig.link->LastError();
        EXPECT_EQ(ui.shown, 0);
        EXPECT_TRUE(rig.link->IsOpen());
    }
}

TEST(WaitLowSpeed, HighSpeedShowsTheDialogUntilTheSpeedFalls) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.throttle = 100; });
    // The simulated engine needs time to speed up; without this the first reading could still be
    // low and no dialog would appear.
    rig.clock.Advance(3000);
    std::vector<WaitSample> seen;
    // The hook sees the samples as they come. On the third it releases the throttle, so the speed
    // falls while the wait is still running.
    ClockWaitUi ui(rig.clock, 60000, [&](const WaitSample& s) {
        seen.push_back(s);
        if (seen.size() == 3)
            rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.throttle = 0; });
    });
    bool cancelled = false;
    EXPECT_EQ(WaitForLowSpeed(*rig.link, ui, &cancelled), 1);
    EXPECT_FALSE(cancelled);
    // The throttle is released on the third sample, so the condition can hold on the fourth at the
    // earliest.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front().state, ConditionState::NotYet);
    EXPECT_GT(seen.front().speed, 1500);
    // The speed text is a whole number, with no decimal point.
    EXPECT_EQ(seen.front().speedText.find('.'), std::string::npos);
    EXPECT_EQ(seen.back().state, ConditionState::Holds);
    // With the check on the first sample this brackets the limit: above 1500 waits, 1500 or less
    // is accepted.
    EXPECT_LE(seen.back().speed, 1500);
}

TEST(WaitLowSpeed, TimeLimitCancels) {
    ServiceRig rig(11);
    ASSERT_TRUE(rig.Open());
    rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.throttle = 100; });
    rig.clock.Advance(3000);
    // The limit of 1500 ms at 300 ms a tick gives 1500 / 300 = 5 ticks, and the throttle stays
    // open, so only the limit can end the wait.
    ClockWaitUi ui(rig.clock, 1500);
    bool cancelled = false;
    EXPECT_EQ(WaitForLowSpeed(*rig.link, ui, &cancelled), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ui.Ticks(), 5);  // 300 ms apart
}

// Both failures return 0; the cancelled flag tells them apart. It stays false when no dialog was
// reached and is set when a running wait breaks off.
TEST(WaitLowSpeed, AFailedFirstReadFailsWithoutCancelAndAFailedTickCancels) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
    NoDialog none;
    bool cancelled = false;
    EXPECT_EQ(WaitForLowSpeed(*rig.link, none, &cancelled), 0);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(none.shown, 0);

    // Power returns and the engine is sped up, so the second wait gets a good first reading and
    // opens its dialog.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
    rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.throttle = 100; });
    rig.clock.Advance(3000);
    // Cuts the power from inside the wait, so that a later reading fails and not the first.
    ClockWaitUi ui(rig.clock, 60000, [&](const WaitSample&) {
        rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
    });
    EXPECT_EQ(WaitForLowSpeed(*rig.link, ui, &cancelled), 0);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ui.Ticks(), 1);
}

TEST(WaitCondition, EngineStopModeReadsTheFlagTheWayItsTypeMeansIt) {
    // 2: the flag is set while stopped; 5: set while running; 0: no flag, speed 0.
    for (int type : {0, 2, 5, 8}) {
        sim::SimConfig stopped;
        stopped.start = sim::EngineStart::Stopped;
        ServiceRig rig(type, stopped);
        ASSERT_TRUE(rig.Open()) << type << rig.link->LastError();
        WaitRequest shape;
        shape.mode = WaitMode::EngineStopped;
        EXPECT_EQ(WaitCondition(*rig.link, shape).Test().state, ConditionState::Holds) << type;

        // The same request against a unit with the default start, where the engine runs. Testing
        // both states catches a flag read the wrong way round, which one state alone could miss.
        ServiceRig running(type);
        ASSERT_TRUE(running.Open());
        EXPECT_EQ(WaitCondition(*running.link, shape).Test().state, ConditionState::NotYet)
            << type;
    }
}

// One unchanged speed is tested against two limits: it is below 2000 and not below 500. The
// condition is built anew each time, so it takes the changed threshold.
TEST(WaitCondition, SpeedAtLeastMode) {
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    WaitRequest shape;
    shape.mode = WaitMode::SpeedAtLeast;
    shape.threshold = 2000;
    EXPECT_EQ(WaitCondition(*rig.link, shape).Test().state, ConditionState::NotYet);
    shape.threshold = 500;
    EXPECT_EQ(WaitCondition(*rig.link, shape).Test().state, ConditionState::Holds);
}

}  // namespace
}  // namespace tarvix::ecu::service
