/*
 * Tests the startup steps that apply a configuration and an ECU type to the application state, and
 * the mapping from COM names to devices. The first fixture replaces the application's hooks with
 * lambdas that append to one list, so a test can compare the order of side effects as well as the
 * state left behind. The second puts recording factories behind ComPortFactory; no device is
 * opened, and the tests look at the device name that was asked for.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "support/ScriptedPrompter.h"
#include "shell/AppContext.h"
#include "shell/CommandMenu.h"
#include "shell/PortMap.h"
#include "shell/Startup.h"
#include "support/TempDir.h"

namespace tarvix::shell {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        app.hooks.closeLink = [this] { calls.push_back("close"); };
        app.hooks.syncStandardSets = [this] { calls.push_back("sync"); };
        app.hooks.installCommandMenu = [this](int t) { calls.push_back("menu " + std::to_string(t)); };
        app.hooks.clearParamSet = [this] { calls.push_back("clear set"); };
    }
    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    // Built from clock, prompter and the path of tmp, which is why those are declared before it.
    AppContext app{clock, &prompter, tmp.Path()};
    std::vector<std::string> calls;
};

TEST_F(Startup, StoredTypeOutOfRangeSelectsType3BeforeTheTypeStep) {
    // 0C 00 00 00 is 12, low byte first: one past the last type, 11.
    WriteFileBytes(app.ConfigPath(), "ECUType 0C 00 00 00\r\nCOMPORT 01 00 00 00\r\n");
    app.GetSettings().curGroup = 44;  // left over from before: cleared with the set
    LoadConfig(app);
    EXPECT_EQ(calls, (std::vector<std::string>{"clear set", "close", "menu 3", "sync", "menu 3"}));
    EXPECT_EQ(app.GetSettings().curGroup, 0);
    // A bad stored type is replaced without a message, unlike a bad argument to SelectEcuType in
    // the next test.
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(Startup, SelectEcuTypeOutOfRangeIsFatalAndChangesNothing) {
    // Gives a known state, type 5, to compare with; clearing calls then leaves only what the
    // refused calls would add.
    SelectEcuType(app, 5);
    calls.clear();
    EXPECT_THROW(SelectEcuType(app, 12), FatalError);
    EXPECT_THROW(SelectEcuType(app, -1), FatalError);
    EXPECT_EQ(app.Ecu().Type(), 5);
    EXPECT_EQ(app.GetSettings().ecuType, 5);
    EXPECT_EQ(app.Menu(), &shell::CommandMenuFor(5));
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[0].text, "Неизвестный тип 12");
}

TEST_F(Startup, ChoosingTheSameTypeAgainKeepsTheLinkOpen) {
    SelectEcuType(app, 2);
    calls.clear();
    EXPECT_FALSE(ChangeEcuType(app, 2));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(ChangeEcuType(app, 9));
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "menu 9", "sync"}));
    EXPECT_EQ(app.GetSettings().ecuType, 9);
    EXPECT_EQ(app.Ecu().PollPeriodMs(), 100);
    EXPECT_EQ(app.Menu(), &shell::CommandMenuFor(9));
}

TEST(PortMap, ComNamesAndKeys) {
    // A result of 0 stands for a name that is no COM port: digits missing, something after the
    // digits, or a device path.
    EXPECT_EQ(ComNumber("COM2"), 2);
    EXPECT_EQ(ComNumber("COM12"), 12);
    EXPECT_EQ(ComNumber("COM"), 0);
    EXPECT_EQ(ComNumber("COM2x"), 0);
    EXPECT_EQ(ComNumber("/dev/ttyUSB0"), 0);
    EXPECT_EQ(PortKey(3), "COM3");
    // COM numbers start at 1 and ttyS numbers at 0, so COM2 becomes /dev/ttyS1.
    EXPECT_EQ(DefaultPortDevice(1), "/dev/ttyS0");
}

// Records what it was asked to open.
class RecordingFactory final : public SerialPortFactory {
public:
    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override {
        opened.push_back(device);
        // Each open fails with this error and a null port, so the recorded name is the only
        // result.
        error = 77;
        accessDenied = false;
        return nullptr;
    }
    std::vector<std::string> opened;
};

class PortMapping : public ::testing::Test {
protected:
    PortMapping() {
        auto real = std::make_unique<RecordingFactory>();
        // Taken before the move. Moving the unique_ptr hands on the same object, so the pointer
        // holds as long as that factory lives.
        realOpened = &real->opened;
        ports = std::make_unique<ComPortFactory>(cfg, std::move(real));
    }
    std::unique_ptr<SerialPort> Open(const std::string& name) {
        bool denied = false;
        return ports->Open(name, error, denied);
    }
    TempDir tmp;
    ConfigFile cfg{tmp.File("tarvix.cfg")};
    std::unique_ptr<ComPortFactory> ports;
    std::vector<std::string>* realOpened = nullptr;
    RecordingFactory sim;
    int error = 0;
};

TEST_F(PortMapping, DefaultIsWrittenOnFirstUseSoItCanBeEdited) {
    Open("COM2");
    EXPECT_EQ(*realOpened, std::vector<std::string>{"/dev/ttyS1"});
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "COM2 /dev/ttyS1\r\n");
    cfg.WriteTextKey("COM2", "/dev/ttyUSB0");
    // No new ComPortFactory is made after the edit, so a mapping remembered from the first open
    // would fail here.
    Open("COM2");
    EXPECT_EQ(realOpened->back(), "/dev/ttyUSB0");
}

TEST_F(PortMapping, SimSelectsTheSimulatedEcuAndIsMissingWithoutIt) {
    cfg.WriteTextKey("COM1", "SIM");
    // Without a simulated factory SIM ends in ENOENT and does not fall through to the real one.
    EXPECT_EQ(Open("COM1"), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(realOpened->empty());
    ports->SetSimulated(&sim);
    Open("COM1");
    EXPECT_EQ(sim.opened, std::vector<std::string>{"SIM"});
    EXPECT_TRUE(realOpened->empty());
}

TEST_F(PortMapping, OverrideAndDevicePathsBypassTheMapping) {
    Open("/dev/ttyACM0");
    ports->SetOverride("/dev/pts/9");
    // The override wins over the name, so COM4 is not looked up and no default line is stored for
    // it.
    Open("COM4");
    EXPECT_EQ(*realOpened, (std::vector<std::string>{"/dev/ttyACM0", "/dev/pts/9"}));
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "");  // nothing looked up, nothing written
}

}  // namespace
}  // namespace tarvix::shell
