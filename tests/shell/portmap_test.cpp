/*
 * Checks the route from a COM port name to the device that gets opened, and what that route leaves
 * in the config file. The fixture stacks a ComPortFactory on a temporary config and on a recorder
 * that opens nothing and only notes device names. Its tests call Open and then read the recorded
 * names, the error code or the file's bytes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "support/ScriptedPrompter.h"
#include "shell/CommandMenu.h"
#include "shell/Config.h"
#include "shell/PortMap.h"
#include "support/TempDir.h"

namespace tarvix::shell {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

TEST(PortMap, ComNamesAndKeys) {
    EXPECT_EQ(ComNumber("COM2"), 2);
    EXPECT_EQ(ComNumber("COM12"), 12);
    EXPECT_EQ(ComNumber("COM"), 0);
    // Trailing text voids the whole name: "COM2x" gives 0, not 2, and 0 stands for a name that is
    // no COM port.
    EXPECT_EQ(ComNumber("COM2x"), 0);
    EXPECT_EQ(ComNumber("/dev/ttyUSB0"), 0);
    EXPECT_EQ(PortKey(3), "COM3");
    EXPECT_EQ(DefaultPortDevice(1), "/dev/ttyS0");
}

// Records what it was asked to open.
class RecordingFactory final : public SerialPortFactory {
public:
    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override {
        opened.push_back(device);
        // 77 differs from ENOENT, so a test can tell a missing simulator from a failure reported
        // here.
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
        // Taken before the move, which hands over ownership but leaves the recorder at the same
        // address.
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
    // The same factory has to see this edit at the next Open, so the first lookup cannot be kept
    // for good.
    cfg.WriteTextKey("COM2", "/dev/ttyUSB0");
    Open("COM2");
    EXPECT_EQ(realOpened->back(), "/dev/ttyUSB0");
}

TEST_F(PortMapping, SimSelectsTheSimulatedEcuAndIsMissingWithoutIt) {
    cfg.WriteTextKey("COM1", "SIM");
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
    // With the override set COM4 is not looked up; a lookup would have written its default line to
    // the config.
    ports->SetOverride("/dev/pts/9");
    Open("COM4");
    EXPECT_EQ(*realOpened, (std::vector<std::string>{"/dev/ttyACM0", "/dev/pts/9"}));
    EXPECT_EQ(ReadFileBytes(cfg.Path()), "");  // nothing looked up, nothing written
}

}  // namespace
}  // namespace tarvix::shell
