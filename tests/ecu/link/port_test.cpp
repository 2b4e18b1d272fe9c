/*
 * Exercises opening, reopening and closing the serial port of an ECU link against fakes, from the
 * error texts through the line settings of each ECU type to the state left after closing. A test
 * builds a LinkRig for a type number, scripts the ECU's replies or the port error, calls the link
 * and then inspects what the fake line, timer and prompter recorded. The script has to be in place
 * before the call that talks to the ECU, because OpenPort makes the connection itself.
 */
#include <gtest/gtest.h>

#include "LinkRig.h"
#include "platform/FatalError.h"

namespace tarvix::ecu::testing {
namespace {

TEST(OpenPort, BusyPortSaysBusyNotWrongNumber) {
    LinkRig rig(0);
    rig.ports.openError = 13;
    // With the denied flag set, the text blames another program and leaves the error number out;
    // the next test leaves the flag alone and gets the number.
    rig.ports.denied = true;
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_EQ(rig.link->LastError(),
              "Не могу открыть порт COM2.\nПорт занят другой программой или драйвером мыши.");
    ASSERT_EQ(rig.prompter.shown.size(), 1u);
    EXPECT_EQ(rig.prompter.shown[0].caption, "Тарвикс. Блок T0");
    EXPECT_FALSE(rig.link->IsOpen());
}

TEST(OpenPort, MissingPortSaysWrongNumberWithHexError) {
    LinkRig rig(0);
    // The number is printed as lower-case hex with an h suffix, so 0x2A ends the text as "N2ah".
    rig.ports.openError = 0x2A;
    EXPECT_EQ(rig.link->OpenPort(3, false), 0);
    EXPECT_EQ(rig.link->LastError(),
              "Не могу открыть порт COM3.\nВозможно, неверный номер порта.\nОшибка N2ah");
}

TEST(OpenPort, NoAnswerHintOnlyForKwpTypes) {
    LinkRig kwp(10), esc(0);
    // An empty reply plays a silent ECU. Both rigs get the same script, so the type is the only
    // difference between them.
    kwp.line().ecu = esc.line().ecu = [](const Bytes&) { return Bytes{}; };
    EXPECT_EQ(kwp.link->OpenPort(2, false), 0);
    ASSERT_FALSE(kwp.prompter.shown.empty());
    EXPECT_EQ(kwp.prompter.shown.back().text,
              "Нет ответа.\n(Возможно, не подключен иммобилизатор или заглушка)");
    EXPECT_EQ(esc.link->OpenPort(2, false), 0);
    // Type 0 may show other messages or none; only the immobiliser hint is ruled out.
    for (const auto& s : esc.prompter.shown)
        EXPECT_EQ(s.text.find("иммобилизатор"), std::string::npos) << s.text;
}

struct LineCase {
    int type;
    std::uint32_t baud;
    SerialTimeouts to;
};

TEST(OpenPort, LineSettingsAndTimeoutsByType) {
    const LineCase cases[] = {
        {2, 10400, {60, 60, 300, 20, 100}}, {9, 10400, {60, 60, 300, 20, 100}},
        {3, 10415, {30, 20, 100, 20, 100}}, {4, 9600, {30, 20, 260, 20, 100}},
        {5, 8192, {40, 30, 150, 25, 200}},  {8, 8192, {40, 30, 150, 25, 200}},
        {0, 9600, {30, 20, 100, 20, 100}},  {11, 9600, {30, 20, 100, 20, 100}},
    };
    for (const LineCase& c : cases) {
        LinkRig rig(c.type);
        ASSERT_EQ(rig.Open(), 1) << c.type << ": " << rig.link->LastError();
        const FakeLine& l = rig.line();
        EXPECT_EQ(l.line.baud, c.baud) << c.type;
        EXPECT_EQ(l.line.byteSize, 8);
        EXPECT_EQ(l.line.parity, 0);
        EXPECT_EQ(l.line.stopBits, 0);
        EXPECT_EQ(l.timeouts.readInterval, c.to.readInterval) << c.type;
        EXPECT_EQ(l.timeouts.readTotalMultiplier, c.to.readTotalMultiplier) << c.type;
        EXPECT_EQ(l.timeouts.readTotalConstant, c.to.readTotalConstant) << c.type;
        EXPECT_EQ(l.timeouts.writeTotalMultiplier, c.to.writeTotalMultiplier) << c.type;
        EXPECT_EQ(l.timeouts.writeTotalConstant, c.to.writeTotalConstant) << c.type;
        EXPECT_TRUE(l.dtr);
        EXPECT_FALSE(l.rts);
    }
}

TEST(OpenPort, SecondOpenWithSameSettingsDoesNoConnectionStep) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    // Counted after connecting, so an equal count later means the second OpenPort sent nothing.
    const std::size_t writes = rig.line().writes.size();
    EXPECT_EQ(rig.link->OpenPort(2, false), 1);
    EXPECT_EQ(rig.line().writes.size(), writes);
    EXPECT_EQ(rig.ports.devices.size(), 1u);
}

TEST(OpenPort, TypeChangeReopensOnlyWhenTheRateChanges) {
    LinkRig rig(0);
    // Types 0 and 4 both run at 9600 baud, so the first switch keeps the device; type 2 needs
    // 10400, so the second one opens it again.
    TestType t4(4, LinkRig::DefaultRows(4)), t2(2, LinkRig::DefaultRows(2));
    ASSERT_EQ(rig.Open(), 1);
    rig.link->SetEcuType(&t4.info);
    EXPECT_EQ(rig.link->OpenPort(2, false), 1);
    EXPECT_EQ(rig.ports.devices.size(), 1u);
    rig.link->SetEcuType(&t2.info);
    // Swapped before OpenPort, because the reopened port is connected anew and now expects type 2
    // replies.
    rig.line().ecu = GoodEcu(2);
    EXPECT_EQ(rig.link->OpenPort(2, false), 1);
    EXPECT_EQ(rig.ports.devices.size(), 2u);
    EXPECT_EQ(rig.line().line.baud, 10400u);
}

TEST(OpenPort, DeviceComesFromThePortMapping) {
    LinkRig rig(0);
    LinkServices s;
    s.clock = &rig.clock;
    s.ports = &rig.ports;
    // Port numbers start at 1 and these device names at 0, so port 1 becomes /dev/ttyUSB0.
    s.deviceForPort = [](int n) { return "/dev/ttyUSB" + std::to_string(n - 1); };
    CEcuLink link(s);
    link.SetEcuType(&rig.tt.info);
    rig.line().ecu = GoodEcu(0);
    EXPECT_EQ(link.OpenPort(1, false), 1);
    EXPECT_EQ(rig.ports.devices.back(), "/dev/ttyUSB0");
}

TEST(ClosePort, LeavesThePortAt115200WithLinesLowAndStopsKwpSession) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open(), 1);
    EXPECT_TRUE(rig.timer.Running());
    rig.link->ClosePort();
    EXPECT_FALSE(rig.link->IsOpen());
    EXPECT_FALSE(rig.timer.Running());
    EXPECT_EQ(rig.line().line.baud, 115200u);
    EXPECT_FALSE(rig.line().dtr);
    EXPECT_FALSE(rig.line().rts);
    // 0x82 is the KWP request to stop communication; it must be the last frame written, ahead of
    // the closed state checked above.
    EXPECT_EQ(KwpData(rig.line().writes.back()), (Bytes{0x82}));
    rig.link->ClosePort();  // safe when closed
}

TEST(OpenPort, UnknownTypeIsFatal) {
    LinkRig rig(0);
    TestType bad(0, {});
    // The valid types are 0 to 11, so 12 is the first index past the end. It throws instead of
    // returning 0 like a failed connection.
    bad.info.index = 12;
    rig.link->SetEcuType(&bad.info);
    EXPECT_THROW(rig.link->OpenPort(2, false), FatalError);
}

TEST(BreakPulse, HoldsBreakForTheTimeAndPurges) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    // A stale byte is queued so that the purge has something to remove.
    rig.line().rx.push_back(0x55);
    const std::uint32_t t0 = rig.clock.TickMs();
    EXPECT_EQ(rig.link->BreakPulse(100), 1);
    EXPECT_EQ(rig.clock.TickMs() - t0, 100u);
    EXPECT_TRUE(rig.line().rx.empty());
    EXPECT_EQ(rig.line().breaks, 1);
}

}  // namespace
}  // namespace tarvix::ecu::testing
