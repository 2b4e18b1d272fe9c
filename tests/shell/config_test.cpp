/*
 * Exercises the text configuration file on real files in a temporary directory: one key per line,
 * its name, a space, then hex bytes or free text, ended by CR LF. The tests write a starting file,
 * call ConfigFile and compare the result byte for byte, so lines that were not addressed must
 * survive unchanged. A call returns 1 on success and 0 otherwise, and a read that finds no key
 * still stores the caller's value as the default.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "support/ScriptedPrompter.h"
#include "shell/Config.h"
#include "support/TempDir.h"

namespace tarvix::shell {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;


class ConfigKeys : public ::testing::Test {
protected:
    // Declared before cfg, whose initializer takes its path from here.
    TempDir tmp;
    ConfigFile cfg{tmp.File("tarvix.cfg")};
};

TEST_F(ConfigKeys, PvarAndMpvarAreIndependentKeys) {
    // MPVAR contains PVAR and stands first, so a search for the bare text would read 11 instead of
    // 22.
    std::string mp = "MPVAR";
    for (int i = 0; i < 56; ++i) mp += " 11";
    std::string p = "PVAR";
    for (int i = 0; i < 56; ++i) p += " 22";
    WriteFileBytes(cfg.Path(), mp + "\r\n" + p + "\r\n");
    unsigned char buf[56] = {};
    ASSERT_EQ(cfg.ReadHexKey("PVAR", buf, 56), 1);
    EXPECT_EQ(buf[0], 0x22);
    EXPECT_EQ(buf[55], 0x22);
    for (auto& b : buf) b = 0x33;
    ASSERT_EQ(cfg.WriteHexKey("PVAR", buf, 56), 1);
    const std::string after = ReadFileBytes(cfg.Path());
    EXPECT_EQ(after.substr(0, mp.size() + 2), mp + "\r\n");
    EXPECT_EQ(after.substr(mp.size() + 2, 8), "PVAR 33 ");
}

TEST_F(ConfigKeys, WriteKeepsOneLineAtThePlaceOfTheFirstOfItsLength) {
    WriteFileBytes(cfg.Path(),
                   "A 1\r\nCOMPORT 01 00 00 00\r\nB 2\r\nCOMPORT 03 00 00 00\r\nCOMPORT 07\r\n");
    // The first COMPORT line of the new line's length is replaced and the other of that length
    // removed; the shorter "COMPORT 07" stays. The number is stored low byte first, so 4 becomes
    // 04 00 00 00.
    ASSERT_EQ(cfg.WriteHexInt("COMPORT", 4), 1);
    EXPECT_EQ(ReadFileBytes(cfg.Path()),
              "A 1\r\nCOMPORT 04 00 00 00\r\nB 2\r\nCOMPORT 07\r\n");
    std::int32_t port = 0;
    ASSERT_EQ(cfg.ReadHexInt("COMPORT", port), 1);
    EXPECT_EQ(port, 4);
}

TEST_F(ConfigKeys, KeyMustStartALine) {
    WriteFileBytes(cfg.Path(), "XCOMPORT 09 00 00 00\r\n");
    std::int32_t port = 2;
    EXPECT_EQ(cfg.ReadHexInt("COMPORT", port), 0);
    EXPECT_EQ(port, 2);
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "XCOMPORT 09 00 00 00\r\nCOMPORT 02 00 00 00\r\n");
}

TEST_F(ConfigKeys, TextKeyTakesTheRestOfTheLineAndWritesItsDefaultWhenMissing) {
    WriteFileBytes(cfg.Path(), "IP_PORTS 1\r\nBACKUP_FOLDER D:\\old copies\\\r\n");
    std::string folder = "unused";
    ASSERT_EQ(cfg.ReadTextKey("BACKUP_FOLDER", folder), 1);
    EXPECT_EQ(folder, "D:\\old copies\\");
    std::string port = "4412";
    EXPECT_EQ(cfg.ReadTextKey("IP_PORT", port), 0);  // "IP_PORTS" is another key
    EXPECT_EQ(ReadFileBytes(cfg.Path()),
              "IP_PORTS 1\r\nBACKUP_FOLDER D:\\old copies\\\r\nIP_PORT 4412\r\n");
    // An empty value keeps the key, with the space after it.
    ASSERT_EQ(cfg.WriteTextKey("BACKUP_FOLDER", ""), 1);
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "IP_PORTS 1\r\nBACKUP_FOLDER \r\nIP_PORT 4412\r\n");
}

TEST_F(ConfigKeys, TextValueWithALineEndCannotSmuggleInAnotherKey) {
    WriteFileBytes(cfg.Path(), "COMPORT 01 00 00 00\r\n");
    // Refused as a whole: written out, the text after the line break would become a COMPORT line
    // of its own.
    EXPECT_EQ(cfg.WriteTextKey("BACKUP_FOLDER", "x\r\nCOMPORT 04 00 00 00"), 0);
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "COMPORT 01 00 00 00\r\n");
}

TEST_F(ConfigKeys, UnwritablePlaceGivesZeroAndNoThrow) {
    // The parent directories do not exist, so the default cannot be stored either, and v keeps its
    // 5.
    ConfigFile nowhere(tmp.File("no/such/dir/tarvix.cfg"));
    std::int32_t v = 5;
    EXPECT_EQ(nowhere.ReadHexInt("COMPORT", v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(nowhere.WriteHexInt("COMPORT", 1), 0);
    EXPECT_EQ(nowhere.WriteTextKey("IP_PORT", "1"), 0);
}

}  // namespace
}  // namespace tarvix::shell
