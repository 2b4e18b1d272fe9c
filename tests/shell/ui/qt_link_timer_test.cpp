#include "shell/ui/QtLinkTimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "platform/Clock.h"

#include "UiTestSupport.h"

namespace tarvix::shell::ui {
namespace {

// A zero period fires on the next pass of the event loop: no waiting in real time.
TEST(QtLinkTimer, StopFromInsideTheTickEndsTicksWithoutDestroyingTheRunningCallback) {
    testing::App();
    VirtualClock clock(5000);
    QtLinkTimer timer(&clock);
    int ticks = 0;
    std::uint32_t seen = 0;
    std::string big(200, 'x');  // a capture that lives in the callback's own storage
    timer.Start(0, [&, big](std::uint32_t tick) {
        ++ticks;
        seen = tick;
        timer.Stop();
        EXPECT_EQ(big.size(), 200u);  // still alive after Stop cleared the timer's copy
    });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(seen, 5000u);
    EXPECT_FALSE(timer.Running());
}

TEST(QtLinkTimer, StartAndStopFromAnotherThreadAreCarriedOverToTheInterfaceThread) {
    testing::App();
    VirtualClock clock;
    QtLinkTimer timer(&clock);
    int ticks = 0;  // changed on the interface thread only
    int ticksWhenStopped = -1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        timer.Start(0, [&](std::uint32_t) { ++ticks; });
        EXPECT_TRUE(timer.Running());
        timer.Stop();
        ticksWhenStopped = ticks;  // Stop waited for the interface thread
        done = true;
        QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);  // wake the loop
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ticks, ticksWhenStopped) << "no tick after Stop returned";
    EXPECT_FALSE(timer.Running());
}

}  // namespace
}  // namespace tarvix::shell::ui
