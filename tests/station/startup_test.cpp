// The station: start-up and saving of the configuration, the ECU type selection reaching
// the link and the listeners in one call, and live polling at the poll period.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ecu/link/LinkTimer.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "shell/CommandMenu.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::station {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

// Hears everything the station tells or asks, in order.
struct Recorder final : StationListener, LiveParts, PortChooser {
    // Holds a reference to the vector, not a copy, so the vector must outlive the recorder; the
    // fixture declares calls ahead of recorder for that reason.
    explicit Recorder(std::vector<std::string>& c) : calls(c) {}
    void EcuTypeSelected(int type) override { calls.push_back("menu " + std::to_string(type)); }
    void PortChosen(int port) override { calls.push_back("port " + std::to_string(port)); }
    void DatabaseClosed() override { calls.push_back("db closed"); }
    void ClearParamSet() override { calls.push_back("clear set"); }
    void SyncStandardSets() override { calls.push_back("sync"); }
    // Answering true makes SaveConfig leave out the ScreenTime line, as the last test below shows.
    bool ShowsLoadedRecord() const override { return loadedRecord; }
    void ChoosePort() override { calls.push_back("port dialog"); }
    std::vector<std::string>& calls;
    bool loadedRecord = false;
};

// The prompter and the timer may be null, as in the SaveConfig tests. The options carry plain
// pointers, so callers declare the clock, prompter and timer before the station and they are
// destroyed after it.
std::unique_ptr<Station> NewStation(Clock& clock, Prompter* prompter, const std::string& dir,
                                    ecu::LinkTimer* timer) {
    StationOptions o;
    o.clock = &clock;
    o.prompter = prompter;
    o.programDir = dir;
    o.keepAliveTimer = timer;
    return MakeStation(std::move(o));
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        app.AddListener(&recorder);
        app.SetLiveParts(&recorder);
    }
    // The recorder is declared after the station and therefore dies first; detaching it here keeps
    // the station from being left with pointers to a destroyed object.
    void TearDown() override {
        app.SetLiveParts(nullptr);
        app.RemoveListener(&recorder);
    }
    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::ManualLinkTimer timer;
    // Members are initialised in declaration order, so the directory, clock, prompter and timer
    // this call uses must stay above it.
    std::unique_ptr<Station> station = NewStation(clock, &prompter, tmp.Path(), &timer);
    Station& app = *station;
    std::vector<std::string> calls;
    Recorder recorder{calls};
};

// The stored 0C is 12, one past the highest type. Start-up falls back to 3 and announces it with a
// sync, then the ordinary type step announces 3 again without one, which is why "menu 3" appears
// twice. Unlike SelectEcuType(12), this path shows no message.
TEST_F(Startup, StoredTypeOutOfRangeSelectsType3BeforeTheTypeStep) {
    WriteFileBytes(app.ConfigPath(), "ECUType 0C 00 00 00\r\nCOMPORT 01 00 00 00\r\n");
    app.GetSettings().curGroup = 44;  // left over from before: cleared with the set
    app.LoadConfig();
    EXPECT_EQ(calls, (std::vector<std::string>{"clear set", "menu 3", "sync", "menu 3"}));
    EXPECT_EQ(app.GetSettings().curGroup, 0);
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Startup, SelectEcuTypeOutOfRangeIsFatalAndChangesNothing) {
    app.SelectEcuType(5);
    // Drops the entries made by selecting type 5, so that an empty list at the end proves the two
    // refused calls told nobody.
    calls.clear();
    EXPECT_THROW(app.SelectEcuType(12), FatalError);
    EXPECT_THROW(app.SelectEcuType(-1), FatalError);
    EXPECT_EQ(app.Ecu().Type(), 5);
        EXPECT_EQ(app.Menu(), &shell::CommandMenuFor(5));
    EXPECT_TRUE(calls.empty());
    // Each refused call shows its own message before throwing, hence two entries.
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "Неизвестный тип 12");
}

TEST_F(Startup, ChoosingTheSameTypeAgainKeepsTheLinkOpen) {
    app.SelectEcuType(2);
    calls.clear();
    // False means the type was already selected and nothing was done; no listener hears of it. A
    // real change returns true and reports the menu before the sync.
    EXPECT_FALSE(app.ChangeEcuType(2));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(app.ChangeEcuType(9));
    EXPECT_EQ(calls, (std::vector<std::string>{"menu 9", "sync"}));
        EXPECT_EQ(app.Ecu().PollPeriodMs(), 100);
    EXPECT_EQ(app.Menu(), &shell::CommandMenuFor(9));
}

// The defaults written when there is no file: type 3, port 2 and a screen time of 144000000.
// Values are four bytes, lowest first, so 00 44 95 08 reads as 0x08954400. The order of the lines
// is part of what is tested.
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
    // Group 7, set 9, NOTEBOOK 1 and SHOWMINMAX 0 all differ from the first-run defaults, so a
    // load that wrongly rewrote one of these lines would show up in the byte comparison.
    return "CURGROUP 07 00 00 00\r\nCURSET 09 00 00 00\r\n" + ecu + "\r\n" + screen + "\r\n" +
           port + "\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n";
}

// One start-up: the file found, then the state expected afterwards. A row with a null file must
// give fileAfter, because the test compares against one of the two and cannot compare with null.
struct LoadCase {
    // Becomes the test's name suffix, so it must be unique and made of letters and digits.
    const char* name;
    const char* file;  // null = no file yet
    int ecuType;
    std::int32_t port;
    std::int32_t screenTime;
    bool portDialog;
    bool typeReset;        // the sets synchronised with type 3 before the type step
    const char* fileAfter;  // null = unchanged
};

class LoadConfigCases : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadConfigCases, SettingsDialogAndFileAfterStartUp) {
    const LoadCase& c = GetParam();
    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::ManualLinkTimer timer;
    auto station = NewStation(clock, &prompter, tmp.Path(), &timer);
    Station& app = *station;
    std::vector<std::string> calls;
    // Records only the sync and the port dialog; the other callbacks keep their inherited
    // behaviour and leave no trace in calls.
    struct : LiveParts, PortChooser {
        std::vector<std::string>* calls;
        void SyncStandardSets() override { calls->push_back("sync"); }
        void ChoosePort() override { calls->push_back("port dialog"); }
    } parts;
    // The pointer has no initial value, so it must be set before the station can call back through
    // parts.
    parts.calls = &calls;
    app.SetLiveParts(&parts);
    app.SetPortChooser(&parts);
    if (c.file) WriteFileBytes(app.ConfigPath(), c.file);

    // A stored type of 12 must not end start-up with a fatal error, although the same number
    // passed to SelectEcuType does.
    ASSERT_NO_THROW(app.LoadConfig());

    const shell::Settings& s = app.GetSettings();
    EXPECT_EQ(app.Ecu().Type(), c.ecuType);
    EXPECT_EQ(app.Link().Type(), c.ecuType);
    // The link and the settings must agree even on an unusable port: 5 is kept in both while the
    // dialog is opened.
    EXPECT_EQ(app.Link().ConfiguredPort(), c.port);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.screenTime, c.screenTime);
    // An ordinary load expects no sync at all, so ECUType 0B gives an empty list and 0C gives
    // exactly one entry.
    std::vector<std::string> expected;
    if (c.typeReset) expected = {"sync"};
    if (c.portDialog) expected.push_back("port dialog");
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()), c.fileAfter ? c.fileAfter : c.file);
}

// These strings live at namespace scope because the cases below keep only their c_str() pointers;
// a temporary would be gone by the time a test ran.
const std::string kType11 = FileWith("ECUType 0B 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00");
const std::string kType12 = FileWith("ECUType 0C 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00");
// A COMPORT line with three bytes instead of four does not count as the key. It stays where it is,
// the default port 2 is appended as a new line, and the dialog opens.
const std::string kThreeGroups = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 05 00 00");
const std::string kThreeGroupsAfter = kThreeGroups + "COMPORT 02 00 00 00\r\n";
const std::string kPort5 = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 05 00 00 00");
const std::string kShortTime = FileWith("ECUType 03 00 00 00", "ScreenTime 00 00 01 00", "COMPORT 01 00 00 00");
const std::string kNegativeTime = FileWith("ECUType 03 00 00 00", "ScreenTime FF FF FF FF", "COMPORT 01 00 00 00");
const std::string kLongTime4 = FileWith("ECUType 04 00 00 00", "ScreenTime FF FF FF 7F", "COMPORT 01 00 00 00");
const std::string kLongTime11 = FileWith("ECUType 0B 00 00 00", "ScreenTime 00 44 95 08", "COMPORT 01 00 00 00");
// The short ECUType line near the end must not override the valid one above it: the type stays 3
// and the file keeps every byte.
const std::string kForeign =
    "; workstation 3, by the lift\r\nIP_ADDRESS 10.0.0.5\r\n" +
    FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00") +
    "ECUType 0B 00\r\nBACKUP_FOLDER D:\\copies\r\n";
// The first 20 characters are exactly the CURGROUP line without its line end. 0G has the right
// length but is not hex, so the line counts as the key, and its value is replaced in place with 0
// instead of being appended.
const std::string kDamaged = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00")
                                 .replace(0, 20, "CURGROUP 0G 00 00 00");
const std::string kDamagedAfter = FileWith("ECUType 03 00 00 00", "ScreenTime 80 84 1E 00", "COMPORT 01 00 00 00")
                                      .replace(0, 20, "CURGROUP 00 00 00 00");
// The only line lacks a line end, so one has to be written before the first new key; otherwise
// CURGROUP would run on from 4412.
const char kNoLineEnd[] = "IP_PORT 4412";
const char kNoLineEndAfter[] =
    "IP_PORT 4412\r\n"
    "CURGROUP 00 00 00 00\r\nCURSET 00 00 00 00\r\nECUType 03 00 00 00\r\n"
    "ScreenTime 00 44 95 08\r\nCOMPORT 02 00 00 00\r\nNOTEBOOK 00 00 00 00\r\n"
    "SHOWMINMAX 01 00 00 00\r\n";
const char kBareLf[] =
    "CURGROUP 00 00 00 00\nCURSET 00 00 00 00\nECUType 05 00 00 00\nScreenTime 80 84 1E 00\n"
    "COMPORT 04 00 00 00\nNOTEBOOK 00 00 00 00\nSHOWMINMAX 01 00 00 00\n";

// Screen times are corrected in memory only; those rows expect an unchanged file. 65536 and -1
// both rise to 1000000. The upper limit depends on the type: the largest 32-bit value comes down
// to 360000000 for type 4, while 144000000, the first-run value of type 3, is cut to 57600000 for
// type 11.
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

// The directory is new and LoadConfig is not called, so a file could only come from SaveConfig.
TEST(SaveConfig, DoesNothingWhilePortIsZero) {
    TempDir tmp;
    VirtualClock clock;
    auto station = NewStation(clock, nullptr, tmp.Path(), nullptr);
    Station& app = *station;
    app.GetSettings().port = 0;
    app.SaveConfig();
    EXPECT_FALSE(files::FileExists(app.ConfigPath()));
}

TEST(SaveConfig, GroupAndSetOnlyTogetherAndNoScreenTimeOfALoadedRecord) {
    TempDir tmp;
    VirtualClock clock;
    auto station = NewStation(clock, nullptr, tmp.Path(), nullptr);
    Station& app = *station;
    app.SelectEcuType(9);
    shell::Settings& s = app.GetSettings();
    // Assigned through the reference, so the station's own settings change. The values are port 3,
    // NOTEBOOK 1, SHOWMINMAX 0, screen time 5000000, group 12 and set 0; the saved ECUType comes
    // from the selection above.
    s = shell::Settings{3, 1, 0, 5000000, 12, 0};
    std::vector<std::string> calls;
    Recorder record(calls);
    record.loadedRecord = true;
    app.SetLiveParts(&record);
    // Set 0 suppresses the group line as well, although the group is 12, and the loaded record
    // suppresses ScreenTime.
    app.SaveConfig();
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()),
              "COMPORT 03 00 00 00\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n"
              "ECUType 09 00 00 00\r\n");
    // Two different bytes make the order visible: 0x0102 is saved as 02 01 00 00.
    s.curSet = 0x0102;
    app.SetLiveParts(nullptr);
    // The four lines already there keep their places, and the three new keys are appended after
    // them.
    app.SaveConfig();
    EXPECT_EQ(ReadFileBytes(app.ConfigPath()),
              "COMPORT 03 00 00 00\r\nNOTEBOOK 01 00 00 00\r\nSHOWMINMAX 00 00 00 00\r\n"
              "ECUType 09 00 00 00\r\nCURGROUP 0C 00 00 00\r\nCURSET 02 01 00 00\r\n"
              "ScreenTime 40 4B 4C 00\r\n");
}

}  // namespace
}  // namespace tarvix::station
