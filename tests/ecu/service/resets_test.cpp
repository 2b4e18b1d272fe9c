// The resets and the internal test: the question paths and what reaches the wire.
#include <gtest/gtest.h>

#include "ecu/link/LinkRig.h"
#include "ecu/service/Resets.h"
#include "ecu/service/ServiceTypes.h"

namespace tarvix::ecu::service {
namespace {

using ecu::testing::Bytes;
using ecu::testing::GoodEcu;
using ecu::testing::KwpData;
using ecu::testing::KwpReply;
using ecu::testing::LinkRig;

// Requests are compared by their data after the frame is taken off, and repeats count too, so a
// reset that was retried would show as 2.
int Count(const LinkRig& rig, const Bytes& data) {
    int n = 0;
    for (const Bytes& w : rig.ports.line->writes)
        if (KwpData(w) == data) ++n;
    return n;
}

// Searches the whole history for an exact text, so a later message can't hide an earlier one.
bool Shown(const LinkRig& rig, const std::string& text) {
    for (const auto& s : rig.prompter.shown)
        if (s.text == text) return true;
    return false;
}

// The ECU of type 2 with a given answer to 11 01; everything else as a good ECU.
std::function<Bytes(const Bytes&)> ResetEcu(int type, std::function<Bytes()> onReset) {
    // The good ECU is made once and copied into the returned function, which outlives this call.
    // The match below looks only at the service byte 11 and the length, so 11 90 gets the same
    // scripted answer as 11 01.
    auto good = GoodEcu(type);
    return [good, onReset](const Bytes& f) {
        const Bytes d = KwpData(f);
        if (d.size() == 2 && d[0] == 0x11) return onReset();
        return good(f);
    };
}

// With no answers scripted the prompter says No. The question must come before the port is
// touched, so that a refusal leaves no device opened.
TEST(EcuReset, NoOpensNoPort) {
    LinkRig rig(2);
    EXPECT_EQ(EcuReset(*rig.link, rig.prompter, false), 0);
    EXPECT_TRUE(rig.ports.devices.empty());
    ASSERT_EQ(rig.prompter.shown.size(), 1u);
    EXPECT_TRUE(rig.prompter.shown[0].question);
    EXPECT_EQ(rig.prompter.shown[0].text, kResetQuestion);
}

// The three outcomes are a positive reply (51), a refusal (7F 11 22, conditions not correct) and
// silence. In each one the reset goes out once and the link ends up closed; only the positive
// reply may return 1 and show the done message.
TEST(EcuReset, PositiveNegativeAndLostRepliesSendTheResetOnce) {
    for (int outcome = 0; outcome < 3; ++outcome) {
        SCOPED_TRACE(outcome);
        LinkRig rig(2);
        rig.prompter.answers = {true};
        rig.prompter.maxProbes = 5;
        rig.ports.line->ecu = ResetEcu(2, [outcome] {
            if (outcome == 0) return KwpReply(2, {0x51});
            if (outcome == 1) return KwpReply(2, {0x7F, 0x11, 0x22});
            return Bytes{};  // lost: the ECU never answers it
        });
        const int rc = EcuReset(*rig.link, rig.prompter, false);
        EXPECT_EQ(Count(rig, {0x11, 0x01}), 1);
        EXPECT_EQ(rc, outcome == 0 ? 1 : 0);
        EXPECT_EQ(Shown(rig, kResetDone), outcome == 0);
        EXPECT_FALSE(rig.link->IsOpen());
        // Code 22 of the refusal must reach the error text in words, not just as a failed call.
        if (outcome == 1) {
            EXPECT_NE(rig.link->LastError().find("условия"), std::string::npos);
        }
        if (outcome == 2) {
            // The wait-for-link dialog came up and probed with the frame read.
            EXPECT_FALSE(rig.prompter.waitTexts.empty());
            EXPECT_GE(Count(rig, {0x21, 0x01}), 1);
        }
    }
}

TEST(EcuReset, WithInitialisationAsksItsQuestionAndSends1190) {
    LinkRig rig(9);
    rig.prompter.answers = {true};
    rig.ports.line->ecu = ResetEcu(9, [] { return KwpReply(9, {0x51}); });
    EXPECT_EQ(EcuReset(*rig.link, rig.prompter, true), 1);
    // The question is the first thing shown; the messages that follow it are not looked at here.
    EXPECT_EQ(rig.prompter.shown.front().text, kResetInitQuestion);
    EXPECT_EQ(Count(rig, {0x11, 0x90}), 1);
    EXPECT_EQ(Count(rig, {0x11, 0x01}), 0);
}

// Unlike the reset, the self-test opens the link before it asks, so No returns 0 with the link
// still open.
TEST(EcuSelfTest, NoKeepsTheLinkOpenAndSendsNothing) {
    LinkRig rig(4);
    rig.ports.line->ecu = GoodEcu(4);
    EXPECT_EQ(EcuSelfTest(*rig.link, rig.prompter, {}), 0);
    EXPECT_TRUE(rig.link->IsOpen());
    // D1 travels as a bare byte without a KWP frame, so the raw write is compared.
    for (const Bytes& w : rig.ports.line->writes) EXPECT_NE(w, Bytes{0xD1});
}

TEST(EcuSelfTest, YesShowsTheMessageOnlyAfterTenSecondsOfTheClock) {
    LinkRig rig(4);
    rig.ports.line->ecu = GoodEcu(4);
    rig.prompter.answers = {true};
    std::uint32_t waited = 0;
    bool messageBeforeWait = false;
    const std::uint32_t start = rig.clock.TickMs();
    // The wait is handed in as a callback. Advancing the virtual clock inside it makes the ten
    // seconds pass at once, and gives a point at which to see what has been shown so far.
    const int rc = EcuSelfTest(*rig.link, rig.prompter, [&](std::uint32_t ms) {
        // Sampled during the wait: a done message already present here would have been shown too
        // early.
        messageBeforeWait = Shown(rig, kSelfTestDone);
        EXPECT_GT(rig.prompter.waitDepth, 0);  // the wait cursor is up
        waited = ms;
        rig.clock.Advance(ms);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(waited, 10000u);
    EXPECT_FALSE(messageBeforeWait);
    EXPECT_TRUE(Shown(rig, kSelfTestDone));
    EXPECT_GE(rig.clock.TickMs() - start, 10000u);
    int d1 = 0;
    // Each comparison adds 0 or 1, so the total is the number of D1 writes.
    for (const Bytes& w : rig.ports.line->writes) d1 += w == Bytes{0xD1};
    EXPECT_EQ(d1, 1);
    EXPECT_FALSE(rig.link->IsOpen());
}

}  // namespace
}  // namespace tarvix::ecu::service
