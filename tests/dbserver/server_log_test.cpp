#include <gtest/gtest.h>

#include "dbserver/ServerLog.h"
#include "support/TempDir.h"

namespace tarvix::dbserver {
namespace {

TEST(ServerLogTest, LinesCarryDateAndTimeAndTheSeparatorCutsAtALineStart) {
    tarvix::testing::TempDir dir;
    VirtualClock clock;
    clock.SetNow(LocalTime{2026, 12, 24, 21, 5, 9, 0, 4});
    FileSystem fs;
    ServerLog log(dir.Path() + "tarvix-dbserver.log", clock, fs);
    log.Line("started", true);
    std::string text;
    ASSERT_TRUE(fs.ReadAll(log.Path(), &text));
    EXPECT_EQ(text, "12/24/26  -------------------\r\n12/24/26 21:05:09 started\r\n");

    // Grow the file past twice the kept size with lines of 100 bytes, then separate.
    const std::string line(80, 'x');
    for (int i = 0; i < 1100; ++i) log.Line(line);
    log.Line("again", true);
    ASSERT_TRUE(fs.ReadAll(log.Path(), &text));
    EXPECT_LE(text.size(), kLogKeptBytes + 200);
    EXPECT_EQ(text.compare(0, 9, "12/24/26 "), 0);  // whole lines from the first byte on
    EXPECT_NE(text.find("12/24/26  -------------------\r\n12/24/26 21:05:09 again\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvix::dbserver
