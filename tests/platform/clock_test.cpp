/*
 * Checks the virtual clock's tick wrap and calendar steps, and that the real clock's ticks
 * advance.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace tarvix {
namespace {

TEST(VirtualClock, SleepAdvancesTicksAndStampWraps) {
    VirtualClock c(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10, so Stamp gives 16000.
    c.SleepMs(0x20);
    EXPECT_EQ(c.TickMs(), 0x10u);
    EXPECT_EQ(c.Stamp(), 0x10u * 1000u);
}

TEST(VirtualClock, NowCrossesMonthAndLeapDay) {
    VirtualClock c;
    c.SetNow({2024, 2, 28, 23, 59, 59, 500, 3});
    // From 23:59:59.500 one second reaches the leap day, with the 500 ms kept.
    c.Advance(1000);
    LocalTime t = c.Now();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.millisecond, 500);
    EXPECT_EQ(t.weekday, 4);  // Thursday
    c.Advance(24u * 3600u * 1000u);
    EXPECT_EQ(c.Now().month, 3);
    EXPECT_EQ(c.Now().day, 1);
}

TEST(RealClock, TicksMoveForward) {
    RealClock c;
    auto a = c.TickMs();
    c.SleepMs(2);
    EXPECT_GE(static_cast<std::uint32_t>(c.TickMs() - a), 2u);
}

}  // namespace
}  // namespace tarvix
