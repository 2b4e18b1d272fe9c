#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "support/ScriptedPrompter.h"
#include "shell/AppContext.h"
#include "shell/Config.h"
#include "shell/Startup.h"
#include "support/TempDir.h"

namespace tarvix::shell {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

const char kFirstRun[] =
    "CURGROUP 00 00 00 00\r\n"
    "CURSET 00 00 00 00\r\n"
    "ECUType 03 00 00 00\r\n"
    "ScreenTime 00 44 95 08\r\n"
    "COMPORT 02 00 00 00\r\n"
    "NOTEBOOK 00 00 00 00\r\n"
    "SHOWMINMAX 01 00 00 00\r\n";

// A complete file with the given ECUType, ScreenTime and COMPORT lines.
std::string FileWith(const std::string& ecu, const std::string& screen, const std::string& port) {
    return "CURGROUP 07 00 00 00\r\nCURSET 09 00 00 00\r\n" + ecu + "\r\n" + screen + "\r\n" +
           port + "\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n";
}

struct LoadCase {
    const char* name;
    const char* file;  // null = no file yet
    int ecuType;
    std::int32_t port;
    std::int32_t screenTime;
    bool portDialog;
    bool typeReset;        // the link closed and the sets synchronised before the type
    const char* fileAfter;  // null = unchanged
};

class LoadConfigCases : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadConfigCases, SettingsDialogAndFileAfterStartUp) {
    const LoadCase& c = GetParam();
    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    AppContext app(clock, &prompter, tmp.Path());
    std::vector<std::string> calls;
    app.hooks.closeLink = [&] { calls.push_back("close"); };
    app.hooks.syncStandardSets = [&] { calls.push_back("sync"); };
    app.hooks.choosePort = [&](AppContext&) { calls.push_back("port dialog"); };
    if (c.file) WriteFileBytes(app.ConfigPath(), c.file);

    ASSERT_NO_THROW(LoadConfig(app));

    const Settings& s = app.GetSettings();
    EXPECT_EQ(s.ecuType, c.ecuType);
    EXPECT_EQ(app.Ecu().Type(), c.ecuType);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.screenTime, c.screenTime);
    std::vector<std::string> expected;
    if (c.typeReset) expected = {"close", "sync"};
    if (c.portDialog) expected.push_back("port dialog");
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()), c.fileAfter ? c.fileAfter : c.file);
}

const std::string kType11 = FileWith("ECUType 0B 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00");
const std::string kType12 = FileWith("ECUType 0C 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00");
const std::string kThreeGroups = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 05 00 00");
const std::string kThreeGroupsAfter = kThreeGroups + "COMPORT 02 00 00 00\r\n";
const std::string kPort5 = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 05 00 00 00");
const std::string kShortTime = FileWith("ECUType 03 00 00 00", "ScreenTime 00 00 01 00", "COMPORT 01 00 00 00");
const std::string kNegativeTime = FileWith("ECUType 03 00 00 00", "ScreenTime FF FF FF FF", "COMPORT 01 00 00 00");
const std::string kLongTime4 = FileWith("ECUType 04 00 00 00", "ScreenTime FF FF FF 7F", "COMPORT 01 00 00 00");
const std::string kLongTime11 = FileWith("ECUType 0B 00 00 00", "ScreenTime 00 44 95 08", "COMPORT 01 00 00 00");
const std::string kForeign =
    "; workstation 3, by the lift\r\nIP_ADDRESS 10.0.0.5\r\n" +
    FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00") +
    "ECUType 0B 00\r\nBACKUP_FOLDER D:\\copies\r\n";
const std::string kDamaged = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00")
                                 .replace(0, 20, "CURGROUP 0G 00 00 00");
const std::string kDamagedAfter = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00")
                                      .replace(0, 20, "CURGROUP 00 00 00 00");
const char kNoLineEnd[] = "IP_PORT 4412";
const char kNoLineEndAfter[] =
    "IP_PORT 4412\r\n"
    "CURGROUP 00 00 00 00\r\nCURSET 00 00 00 00\r\nECUType 03 00 00 00\r\n"
    "ScreenTime 00 44 95 08\r\nCOMPORT 02 00 00 00\r\nNOTEBOOK 00 00 00 00\r\n"
    "SHOWMINMAX 01 00 00 00\r\n";
const char kBareLf[] =
    "CURGROUP 00 00 00 00\nCURSET 00 00 00 00\nECUType 05 00 00 00\nScreenTime 80 84 1E 00\n"
    "COMPORT 04 00 00 00\nNOTEBOOK 00 00 00 00\nSHOWMINMAX 01 00 00 00\n";

INSTANTIATE_TEST_SUITE_P(
    StartUp, LoadConfigCases,
    ::testing::Values(
        LoadCase{"FirstRunWritesTheSevenKeysInOrder", nullptr, 3, 2, 144000000, true, false, kFirstRun},
        LoadCase{"ECUType0BSelectsType11", kType11.c_str(), 11, 1, 2000000, false, false, nullptr},
        LoadCase{"ECUType0CSelectsType3WithoutFatalError", kType12.c_str(), 3, 1, 2000000, false, true, nullptr},
        LoadCase{"ComportWithThreeGroupsIsRewrittenAndOpensTheDialog", kThreeGroups.c_str(), 3, 2, 2000000, true, false, kThreeGroupsAfter.c_str()},
        LoadCase{"PortOutsideOneToFourOpensTheDialog", kPort5.c_str(), 3, 5, 2000000, true, false, nullptr},
        LoadCase{"ShortScreenTimeIsRaised", kShortTime.c_str(), 3, 1, 1000000, false, false, nullptr},
        LoadCase{"NegativeScreenTimeIsRaised", kNegativeTime.c_str(), 3, 1, 1000000, false, false, nullptr},
        LoadCase{"LongScreenTimeOfType4IsLowered", kLongTime4.c_str(), 4, 1, 360000000, false, false, nullptr},
        LoadCase{"ScreenTimeFollowsThePollPeriodOfTheSelectedType", kLongTime11.c_str(), 11, 1, 57600000, false, false, nullptr},
        LoadCase{"ForeignAndWrongLengthLinesStayUntouched", kForeign.c_str(), 3, 1, 2000000, false, false, nullptr},
        LoadCase{"DamagedHexDigitsFallBackAndAreReplacedInPlace", kDamaged.c_str(), 3, 1, 2000000, false, false, kDamagedAfter.c_str()},
        LoadCase{"LastLineWithoutLineEndIsNotGluedToANewKey", kNoLineEnd, 3, 2, 144000000, true, false, kNoLineEndAfter},
        LoadCase{"BareLineFeedsEndLinesToo", kBareLf, 5, 4, 2000000, false, false, nullptr}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST(SaveConfig, DoesNothingWhilePortIsZero) {
    TempDir tmp;
    VirtualClock clock;
    AppContext app(clock, nullptr, tmp.Path());
    app.GetSettings().port = 0;
    SaveConfig(app);
    EXPECT_FALSE(files::FileExists(app.ConfigPath()));
}

TEST(SaveConfig, GroupAndSetOnlyTogetherAndNoScreenTimeOfALoadedRecord) {
    TempDir tmp;
    VirtualClock clock;
    AppContext app(clock, nullptr, tmp.Path());
    Settings& s = app.GetSettings();
    s = Settings{3, 1, 0, 5000000, 9, 12, 0};
    app.hooks.showsLoadedRecord = [] { return true; };
    SaveConfig(app);
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()),
              "COMPORT 03 00 00 00\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n"
              "ECUType 09 00 00 00\r\n");
    s.curSet = 0x0102;
    app.hooks.showsLoadedRecord = nullptr;
    SaveConfig(app);
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()),
              "COMPORT 03 00 00 00\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n"
              "ECUType 09 00 00 00\r\nCURGROUP 0C 00 00 00\r\nCURSET 02 01 00 00\r\n"
              "ScreenTime 40 4B 4C 00\r\n");
}

class ConfigKeys : public ::testing::Test {
protected:
    TempDir tmp;
    ConfigFile cfg{tmp.File("tarvix.cfg")};
};

TEST_F(ConfigKeys, PvarAndMpvarAreIndependentKeys) {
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
    ASSERT_EQ(cfg.WriteTextKey("BACKUP_FOLDER", ""), 1);
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "IP_PORTS 1\r\nBACKUP_FOLDER \r\nIP_PORT 4412\r\n");
}

TEST_F(ConfigKeys, TextValueWithALineEndCannotSmuggleInAnotherKey) {
    WriteFileBytes(cfg.Path(), "COMPORT 01 00 00 00\r\n");
    EXPECT_EQ(cfg.WriteTextKey("BACKUP_FOLDER", "x\r\nCOMPORT 04 00 00 00"), 0);
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "COMPORT 01 00 00 00\r\n");
}

TEST_F(ConfigKeys, UnwritablePlaceGivesZeroAndNoThrow) {
    ConfigFile nowhere(tmp.File("no/such/dir/tarvix.cfg"));
    std::int32_t v = 5;
    EXPECT_EQ(nowhere.ReadHexInt("COMPORT", v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(nowhere.WriteHexInt("COMPORT", 1), 0);
    EXPECT_EQ(nowhere.WriteTextKey("IP_PORT", "1"), 0);
}

}  // namespace
}  // namespace tarvix::shell
