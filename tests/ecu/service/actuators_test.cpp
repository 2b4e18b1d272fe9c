// Actuators: the bytes of the commands and their interlocks, and for every on/off row of
// every type against the simulated ECU: take over, then give back, with nothing held after.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ServiceRig.h"
#include "ecu/service/Actuators.h"
#include "platform/FatalError.h"

namespace tarvix::ecu::service {
namespace {

using testing::ServiceRig;
using Bytes = std::vector<std::uint8_t>;

// Rows of kind 0 are skipped even when register and bit match, and the first remaining row wins.
// The result is -1 when nothing matches, and most callers hand it straight to Select or
// SwitchActuator, so a changed table shows up there as a failed step.
int RowOf(int type, std::int32_t reg, std::int32_t bit) {
    const auto acts = EcuType(type).actuators;
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (acts[i].reg == reg && acts[i].bit == bit && acts[i].kind != 0) return static_cast<int>(i);
    return -1;
}

// The mask is not compared, so where several rows share a parameter code this finds the first one.
// Use RowOf when the bit matters.
int RowByCode(int type, std::int32_t code) {
    const auto acts = EcuType(type).actuators;
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (acts[i].paramCode == code && acts[i].kind != 0) return static_cast<int>(i);
    return -1;
}

// An empty result means no request has been heard yet, so a caller that looks at the first byte
// needs an exchange to have taken place.
Bytes LastRequest(ServiceRig& rig) {
    const auto r = rig.Ecu().Stats().lastRequests;
    return r.empty() ? Bytes{} : r.back();
}

// This searches the whole remembered list and says nothing about when the request went out. An
// identical request from an earlier step also counts, and SentSince exists for the tests where
// that matters.
bool Sent(ServiceRig& rig, const Bytes& req) {
    const auto r = rig.Ecu().Stats().lastRequests;
    return std::find(r.begin(), r.end(), req) != r.end();
}

// Whether req was among the requests heard after the first `since` (at most the last 32).
bool SentSince(ServiceRig& rig, int since, const Bytes& req) {
    const auto& st = rig.Ecu().Stats();
    // Stats counts all requests but remembers only the newest ones, so the number of fresh entries
    // is capped by the list's length. With since = 20 and 23 requests counted, the last 3 entries
    // are searched. Without the cap a long run would step back past begin().
    const int fresh = std::min<int>(st.requests - since, static_cast<int>(st.lastRequests.size()));
    return std::find(st.lastRequests.end() - fresh, st.lastRequests.end(), req) != st.lastRequests.end();
}

// For rows that are refused while the engine runs, and for tests that need any row to be
// switchable.
sim::SimConfig Stopped() {
    sim::SimConfig c;
    c.start = sim::EngineStart::Stopped;
    return c;
}

TEST(SwitchActuator, TypeZeroLampSendsItsBytes) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowOf(0, 10, 1);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SwitchActuator(row, true), 1) << rig.link->LastError();
    // The second byte is register 10 (0x0A) of the row. The engine runs here, so the lamp, bit 1,
    // is accepted in the same state in which the fan, bit 2 of the same register, is refused in
    // the next test.
    EXPECT_TRUE(Sent(rig, {'b', 0x0A, 0x01, 0x09, 0x01}));
    EXPECT_EQ(ac.StatusText(row), "включено");
}

TEST(SwitchActuator, TypeZeroFanWithTheEngineRunningIsRefusedAndNothingSent) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowOf(0, 10, 2);
    ASSERT_TRUE(ac.Select(row));
    EXPECT_EQ(ac.SwitchActuator(row, true), 0);
    EXPECT_EQ(rig.prompter.Last(), kStopEngineFirst);
    // A refused command must stop before the write. Had the fan command gone out, the last request
    // would begin with 'b'.
    EXPECT_NE(LastRequest(rig).front(), 'b');
}

TEST(SwitchActuator, AFailedInterlockReadRefusesWithTheLinkText) {
    ServiceRig rig(2, Stopped());
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowOf(2, 9, 1);
    ASSERT_TRUE(ac.Select(row));
    // Set only after Select, so that the lost answer to service 0x21 hits the interlock read
    // inside SwitchActuator. The engine is stopped, so with an answer the command would be
    // allowed, as the next test shows for the same row. The refusal therefore comes from the
    // failed read alone, and an unknown engine state counts as a reason not to send.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.silence = {1, 0x21}; });
    EXPECT_EQ(ac.SwitchActuator(row, true), 0);
    EXPECT_FALSE(Sent(rig, {0x30, 0x09, 0x06, 0x01}));
    EXPECT_EQ(rig.prompter.Last(), rig.link->LastError());
}

TEST(SwitchActuator, TypeTwoPumpWithTheEngineStopped) {
    ServiceRig rig(2, Stopped());
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowOf(2, 9, 1);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SwitchActuator(row, true), 1) << rig.link->LastError();
    // Register 9 is taken over with 0x06 followed by the state 0x01. The release after Close names
    // the same register with 0x00 and carries no state.
    EXPECT_TRUE(Sent(rig, {0x30, 0x09, 0x06, 0x01}));
    EXPECT_EQ(ac.StatusText(row), "включено");
    ac.Close();
    EXPECT_TRUE(Sent(rig, {0x30, 0x09, 0x00}));
}

TEST(SwitchActuator, TypeFourPumpOnIsEcAndTheReleaseSendsEdEvenAfterOff) {
    ServiceRig rig(4);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowByCode(4, 36);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SwitchActuator(row, true), 1);
    // Type 4 commands are single bytes without a register or state, so the release needs a byte of
    // its own, 0xED, instead of a zero written to the same place.
    EXPECT_EQ(LastRequest(rig), (Bytes{0xEC}));
    ac.Close();
    EXPECT_EQ(LastRequest(rig), (Bytes{0xED}));
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

TEST(SwitchActuator, TypeNineIgnitionStopsAfterSixTicksAndEveryRoutineCountsDown) {
    ServiceRig rig(9, Stopped());
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int ign = RowByCode(9, 47), fan = RowByCode(9, 50);
    ASSERT_TRUE(ac.Select(ign));
    ASSERT_EQ(ac.SwitchActuator(ign, true), 1) << rig.link->LastError();
    EXPECT_TRUE(Sent(rig, {0x31, 0x10, 0x01, 0x10, 0x05}));
    ASSERT_TRUE(ac.Select(fan));  // the ignition row keeps counting though not selected
    // Five ticks must leave the routine running and the sixth must stop it. Both sides of the
    // limit are checked, so a countdown that is one tick short or long fails here.
    for (int i = 0; i < 5; ++i) ac.Tick();
    EXPECT_NE(LastRequest(rig), (Bytes{0x32, 0x10}));
    ac.Tick();
    EXPECT_EQ(LastRequest(rig), (Bytes{0x32, 0x10}));
    // Stopping the routine must also clear the row's control byte in the bar's image. Otherwise
    // the bar would go on treating the output as switched on after the ECU has let it go.
    EXPECT_EQ(ac.Image()[static_cast<std::size_t>(EcuType(9).actuators[ign].controlByte)], 0);
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

// Two kinds of takeover are held at once: the injector cut runs as a routine and the idle speed is
// a set-point. Close has to undo each in its own way, 0x32 0x10 for the routine and 0x30 0x70 0x00
// for the set-point, and neither command would free the other output.
TEST(ReleaseControl, TypeNineReturnsIdleSpeedAfterTheRoutineRows) {
    ServiceRig rig(9);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int inj = RowByCode(9, 43), idle = RowByCode(9, 42);
    ASSERT_TRUE(ac.Select(inj));
    ASSERT_EQ(ac.SwitchActuator(inj, false), 1) << rig.link->LastError();
    ASSERT_TRUE(ac.Select(idle));
    ASSERT_EQ(ac.SetActuator(idle, 10), 1) << rig.link->LastError();
    EXPECT_FALSE(rig.Ecu().HeldOutputs().empty());
    ac.Close();
    EXPECT_TRUE(Sent(rig, {0x32, 0x10}));
    EXPECT_TRUE(Sent(rig, {0x30, 0x70, 0x00}));
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

TEST(ReleaseControl, InjectorCutOfAnEscapedTypeIsWrittenBack) {
    ServiceRig rig(0, Stopped());
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowOf(0, 13, 1);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SwitchActuator(row, false), 1) << rig.link->LastError();
    // The injector row is inverted: switching it off is the takeover, and it sets bit 1 in
    // register 13. Going back therefore means writing the register's earlier value, here 0x00,
    // with the same form of command.
    EXPECT_EQ(LastRequest(rig), (Bytes{'b', 13, 0x01}));
    EXPECT_FALSE(rig.Ecu().HeldOutputs().empty());
    ac.Close();
    EXPECT_EQ(LastRequest(rig), (Bytes{'b', 13, 0x00}));
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

// Every on/off row of every type: take over, then give back (closing the bar, a release
// that failed while the adapter was unpowered and went out with the link's next good
// exchange once powered, or an exception unwinding past the owner).
struct RowCase {
    int type;
    int row;
};
// Kinds 1 and 3 are the rows that SwitchActuator works on; sliders (kind 2) and rows of kind 0 are
// left out. A type without on/off rows adds no case, and a row added to a table is covered without
// a change here.
std::vector<RowCase> AllSwitchRows() {
    std::vector<RowCase> out;
    for (int t = 0; t < kEcuTypeCount; ++t) {
        const auto acts = EcuType(t).actuators;
        for (std::size_t i = 0; i < acts.size(); ++i)
            if (acts[i].kind == 1 || acts[i].kind == 3) out.push_back({t, static_cast<int>(i)});
    }
    return out;
}

class EverySwitchRow : public ::testing::TestWithParam<RowCase> {};

// Each way starts with a new rig, so an output left held by one way cannot hide or cause a failure
// in the next.
TEST_P(EverySwitchRow, TakenOverAndGivenBackLeavesNothingHeld) {
    const int type = GetParam().type, row = GetParam().row;
    enum class Way { Close, Unpowered, Thrown };
    for (Way way : {Way::Close, Way::Unpowered, Way::Thrown}) {
        SCOPED_TRACE(static_cast<int>(way));
        ServiceRig rig(type, Stopped());
        ASSERT_TRUE(rig.Open()) << rig.link->LastError();
        // Away from the ECU's own state: an inverted row (injector cut, regulator off) is
        // switched off.
        const bool on = EcuType(type).actuators[static_cast<std::size_t>(row)].inverted == 0;
        // The row copied in: clang does not capture structured bindings.
        auto takeOver = [&, row = row](ActuatorControl& ac) {
            // A failed ASSERT leaves only this lambda, not the test, so the steps after takeOver
            // still run and may report further failures caused by the first one.
            ac.Open();
            ASSERT_TRUE(ac.Select(row));
            ASSERT_EQ(ac.SwitchActuator(row, on), 1) << rig.link->LastError() << " " << rig.prompter.Last();
            EXPECT_FALSE(rig.Ecu().HeldOutputs().empty()) << "nothing taken over";
        };
        if (way == Way::Thrown) {
            // A fatal error unwinding past the owner gives the output back, asking and
            // showing nothing.
            const std::size_t shown = rig.prompter.shown.size();
            try {
                // The bar has to be declared inside the try block. Its destructor then runs while
                // the exception unwinds, before the handler, and the checks below see what it did.
                ActuatorControl ac(*rig.link, &rig.prompter);
                takeOver(ac);
                throw FatalError("!");
            } catch (const FatalError&) {
            }
            EXPECT_EQ(rig.prompter.shown.size(), shown);
        } else {
            ActuatorControl ac(*rig.link, &rig.prompter);
            takeOver(ac);
            if (way == Way::Unpowered) {
                // Power is cut only after the takeover, so that the one thing that can fail is the
                // release in Close.
                rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
                ac.Close();
                EXPECT_TRUE(ac.ReleasePending());
                // rfind with position 0 is a starts-with test. Only the first line of the message
                // is fixed here, and what follows it may differ between types.
                EXPECT_EQ(rig.prompter.Last().rfind("Не отдал управление ЭБУ\n", 0), 0u) << rig.prompter.Last();
                rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
                rig.clock.Advance(1000);
                // The link's next good exchange, whatever it is, sends the pending release.
                double rpm = 0;
                EXPECT_EQ(rig.link->ReadParamByCode(EcuType(type).codes.rpm, rpm, 0, false), 1)
                    << rig.link->LastError();
            } else {
                ac.Close();
            }
        }
        // The pending releases are recorded in the link and not in the bar, so they can be checked
        // here after the bar is destroyed. This must hold for all three ways.
        EXPECT_FALSE(rig.link->Outputs().AnyPending());
        const auto held = rig.Ecu().HeldOutputs();
        EXPECT_TRUE(held.empty()) << (held.empty() ? "" : held.front());
    }
}

// A failed release stays with the link after its bar is gone, and goes out at OpenPort,
// before ClosePort or with the next good exchange; a pending release never gives back an
// output a later command has taken again.
TEST(PendingRelease, OutlivesTheBarAndGoesOutAtOpenCloseOrTheNextExchange) {
    enum class Way { OpenPort, ClosePort, Exchange };
    // One row of every family: escaped, KWP, raw 3, raw 4, ALDL, type 9's routines.
    const struct {
        int type;
        // A value of -1 means that the row is picked at run time from what the bar offers for the
        // type.
        int row;
    } cases[] = {{0, RowOf(0, 10, 1)}, {2, RowOf(2, 9, 1)}, {3, -1}, {4, RowByCode(4, 36)}, {8, -1}, {9, RowByCode(9, 47)}};
    for (auto c : cases) {
        for (Way way : {Way::OpenPort, Way::ClosePort, Way::Exchange}) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << " way " << static_cast<int>(way));
            ServiceRig rig(c.type, Stopped());
            ASSERT_TRUE(rig.Open()) << rig.link->LastError();
            int row = c.row;
            // The temporary bar only supplies its list of rows and is gone at the end of the
            // statement, before the bar under test is created.
            if (row < 0)  // the first row offered (type 3 offers slider rows only)
                row = ActuatorControl(*rig.link, nullptr).Items().front().row;
            const ActuatorDesc& a = EcuType(c.type).actuators[static_cast<std::size_t>(row)];
            {
                ActuatorControl ac(*rig.link, &rig.prompter);
                ac.Open();
                ASSERT_TRUE(ac.Select(row));
                // The slider must really move away from where it stands, or the takeover would
                // prove nothing. It goes to 40, or to 50 when 40 is already the start position.
                // Other kinds are switched away from the ECU's own state, which for an inverted
                // row means off.
                if (a.kind == 2)
                    ASSERT_EQ(ac.SetActuator(row, ac.StartPosition() == 40 ? 50 : 40), 1) << rig.link->LastError();
                else
                    ASSERT_EQ(ac.SwitchActuator(row, a.inverted == 0), 1)
                        << rig.link->LastError() << " " << rig.prompter.Last();
                ASSERT_FALSE(rig.Ecu().HeldOutputs().empty());
                rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
                // The release fails for lack of power, and the block then destroys the bar. From
                // here on only the link knows that an output is still to be given back.
                ac.Close();
            }
            EXPECT_TRUE(rig.link->Outputs().AnyPending());
            rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
            rig.clock.Advance(1000);
            double rpm = 0;
            // Each case is the first contact after power returns, so the release can only have
            // been carried by that one call. ClosePort has to send it while the port is still
            // open.
            switch (way) {
            case Way::OpenPort: EXPECT_EQ(rig.link->OpenPort(2, false), 1); break;
            case Way::ClosePort: rig.link->ClosePort(); break;
            case Way::Exchange:
                EXPECT_EQ(rig.link->ReadParamByCode(EcuType(c.type).codes.rpm, rpm, 0, false), 1);
                break;
            }
            EXPECT_FALSE(rig.link->Outputs().Any());
            const auto held = rig.Ecu().HeldOutputs();
            // The message is evaluated only when the check fails, and then the list has an
            // element, so front() is not reached with an empty list.
            EXPECT_TRUE(held.empty()) << held.front();
        }
    }
}

// The release record belongs to a register, not to the bar that made it. Once a new bar has taken
// the lamp, sending the old release would switch off an output that the tester believes to be on.
TEST(PendingRelease, AnOutputTakenAgainIsNotGivenBackByTheOldRelease) {
    ServiceRig rig(0, Stopped());
    ASSERT_TRUE(rig.Open());
    const int lamp = RowOf(0, 10, 1);
    {
        ActuatorControl ac(*rig.link, &rig.prompter);
        ac.Open();
        ASSERT_TRUE(ac.Select(lamp));
        ASSERT_EQ(ac.SwitchActuator(lamp, true), 1);
        rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
        ac.Close();
    }
    ASSERT_TRUE(rig.link->Outputs().AnyPending());
    ActuatorControl again(*rig.link, &rig.prompter);
    again.Open();  // still unpowered: the retry fails, the release stays pending
    ASSERT_TRUE(rig.link->Outputs().AnyPending());
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
    rig.clock.Advance(1000);
    // The lamp taken again from a new bar: the old release of register 10 must not follow.
    const int before = rig.Requests();
    ASSERT_TRUE(again.Select(lamp));
    ASSERT_EQ(again.SwitchActuator(lamp, true), 1) << rig.link->LastError();
    EXPECT_TRUE(SentSince(rig, before, {'b', 0x0A, 0x01, 0x09, 0x01}));
    EXPECT_FALSE(rig.link->Outputs().AnyPending());
    // These are the bytes of the old release. They must be absent while the new bar holds the lamp
    // and present after it closes, which is why the same request is checked both ways with the
    // same starting count.
    EXPECT_FALSE(SentSince(rig, before, {'b', 0x0A, 0x00}));
    EXPECT_FALSE(rig.Ecu().HeldOutputs().empty());
    again.Close();
    EXPECT_TRUE(SentSince(rig, before, {'b', 0x0A, 0x00}));
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

TEST(PendingRelease, ABarWhoseOutputsWentBackWithThePortStopsShowingThemHeld) {
    ServiceRig rig(0, Stopped());
    ASSERT_TRUE(rig.Open());
    const int lamp = RowOf(0, 10, 1);
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    ASSERT_TRUE(ac.Select(lamp));
    ASSERT_EQ(ac.SwitchActuator(lamp, true), 1);
    // The baseline for the tick further down: while nothing has changed behind the bar's back,
    // Tick reports no rows.
    EXPECT_TRUE(ac.Tick().empty());
    EXPECT_EQ(ac.StatusText(lamp), "включено");
    rig.link->ClosePort();  // another window closes the port: the link gives the lamp back
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
    // The bar did not close the port itself, so it learns of the loss only at its next tick. Tick
    // then returns the rows that must be redrawn, and their text becomes unknown instead of
    // staying switched on.
    EXPECT_EQ(ac.Tick(), std::vector<int>{lamp});
    EXPECT_EQ(ac.StatusText(lamp), "?");
    EXPECT_FALSE(ac.AnyHeld());
}

// With the bytes of the injector test above: the ECU's own value of register 13 is 0x00 and the
// cut makes it 0x01. After the failed release the register still reads 0x01. If the second bar
// took that as the value to restore, its Close would write 0x01 and the injector would stay cut.
// It has to take 0x00 over from the pending release.
TEST(PendingRelease, ARegisterTakenAgainGoesBackToTheEcusOwnValueNotTheTesters) {
    ServiceRig rig(0, Stopped());
    ASSERT_TRUE(rig.Open());
    const int cut = RowOf(0, 13, 1);  // injector 1, written into register 13 itself
    {
        ActuatorControl ac(*rig.link, &rig.prompter);
        ac.Open();
        ASSERT_TRUE(ac.Select(cut));
        ASSERT_EQ(ac.SwitchActuator(cut, false), 1) << rig.link->LastError();
        rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
        ac.Close();
    }
    ActuatorControl again(*rig.link, &rig.prompter);
    // Opened before the power returns, so that the retry at opening cannot settle the release and
    // spoil the case under test.
    again.Open();
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = false; });
    rig.clock.Advance(1000);
    // Register 13 still holds the tester's cut: the value to go back to is the pending one.
    ASSERT_TRUE(again.Select(cut));
    ASSERT_EQ(again.SwitchActuator(cut, false), 1) << rig.link->LastError();
    again.Close();
    const auto held = rig.Ecu().HeldOutputs();
    EXPECT_TRUE(held.empty()) << held.front();
}

INSTANTIATE_TEST_SUITE_P(Rows, EverySwitchRow, ::testing::ValuesIn(AllSwitchRows()),
                         [](const auto& i) {
                             // The pair of type and row occurs once in the list, which gives the
                             // unique names gtest asks for. A single failing case can be run by a
                             // filter of the form type0_row3.
                             return "type" + std::to_string(i.param.type) + "_row" + std::to_string(i.param.row);
                         });

TEST(FinishAdjustment, NoOnTheCoTrimWritesTheEcusOwnValueBack) {
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int co = RowOf(2, 97, 1), idle = RowOf(2, 65, 1);
    // The row selected before has another position: the start value must be this row's.
    ASSERT_TRUE(ac.Select(idle));
    ASSERT_EQ(ac.SetActuator(idle, 90), 1);
    ASSERT_TRUE(ac.Select(co));
    const int start = ac.StartPosition();
    ASSERT_GE(start, 0);
    ASSERT_NE(start, 90);
    ASSERT_EQ(ac.SetActuator(co, start + 20), 1);
    EXPECT_TRUE(Sent(rig, {0x30, 97, 0x08, static_cast<std::uint8_t>(start + 20)}));
    // The answer has to be queued before Select, because leaving the CO row raises the question
    // inside that call. With a start position of 110, the move above sent 130 and the No must send
    // 110 again.
    rig.prompter.answers = {false};
    ASSERT_TRUE(ac.Select(idle));
    EXPECT_TRUE(Sent(rig, {0x30, 97, 0x08, static_cast<std::uint8_t>(start)}));
    EXPECT_EQ(rig.prompter.shown.back().text, "Записать в блок новое значение коррекции уровня CO?");
}

TEST(FinishAdjustment, CoTrimWithoutItsStatusRefusesMovesAndWritesNothing) {
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int co = RowOf(2, 97, 1);
    // Set before Select, unlike in the interlock test, because here the read that fetches the
    // start position is the one that must fail.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.silence = {1, 0x21}; });
    ASSERT_TRUE(ac.Select(co));
    EXPECT_EQ(ac.StartPosition(), -1);
    int pos = 0;
    EXPECT_EQ(ac.SliderText(co, pos), "?");
    const int before = rig.Requests();
    // Without a start position there would be nothing to write back if the user answered No, so
    // the move is refused. The unchanged request count shows that this is decided before anything
    // is sent.
    EXPECT_EQ(ac.SetActuator(co, 100), 0);
    EXPECT_EQ(rig.Requests(), before);
    ac.Close();
    EXPECT_FALSE(Sent(rig, {0x30, 97, 0x08, 100}));
}

TEST(FinishAdjustment, StoredRcodSurvivesTheReleaseAndAnIgnitionCycle) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowByCode(0, 65);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SetActuator(row, 32), 1) << rig.link->LastError();  // 0.25
    // Yes to the store question that Close raises. Storing and releasing are separate steps: the
    // value stays in the ECU while the control over it is given up, so HeldOutputs must be empty
    // afterwards.
    rig.prompter.answers = {true};
    ac.Close();
    EXPECT_TRUE(Sent(rig, {'b', 0x0E, 0x01, 0x7C, 0x01}));
    EXPECT_EQ(rig.prompter.shown.back().text, "Записать в блок новое значение\nпараметра COEFFF (смещение)?");
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
    // Switching the ignition off and on drops what the ECU keeps only for the session. The port is
    // then reopened, and the value is read from the ECU, so the 0.25 cannot come from anything the
    // bar remembered.
    rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.ignition = false; });
    rig.Ecu().EditInputs([](sim::EngineInputs& in) { in.ignition = true; });
    rig.link->ClosePort();
    ASSERT_TRUE(rig.Open());
    double v = 0;
    ASSERT_EQ(rig.link->ReadParamByCode(65, v, 0, true), 1);
    EXPECT_DOUBLE_EQ(v, 0.25);
}

TEST(FinishAdjustment, ARefusedStoreSaysTheCommandFailed) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int row = RowByCode(0, 40);
    ASSERT_TRUE(ac.Select(row));
    ASSERT_EQ(ac.SetActuator(row, 4), 1) << rig.link->LastError();
    // Set after the slider move, so that the move is accepted and the store is the write that gets
    // refused.
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.refusedWrite = {1, 0}; });
    rig.prompter.answers = {true};
    ac.FinishAdjustment(row, true);
    // The store command for code 40 differs from the one for code 65 only in its last byte, 0x03
    // against 0x01.
    EXPECT_TRUE(Sent(rig, {'b', 0x0E, 0x01, 0x7C, 0x03}));
    EXPECT_EQ(rig.prompter.Last(), kCommandFailed);
}

TEST(FinishAdjustment, TheLRegulatorQuestionBelongsToTheLRegulatorRow) {
    ServiceRig rig(0);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    // Both rows lie in register 14 and differ only in the bit, so the question must not be chosen
    // by the register alone. The knock row comes first, when an empty list of shown messages still
    // proves that nothing was asked.
    const int knock = RowOf(0, 14, 4), lreg = RowOf(0, 14, 2);
    ac.FinishAdjustment(knock, true);
    EXPECT_TRUE(rig.prompter.shown.empty());
    rig.prompter.answers = {true};
    ac.FinishAdjustment(lreg, true);
    EXPECT_EQ(rig.prompter.shown.back().text, "Очистить таблицу адаптации L-регулятора?");
    EXPECT_EQ(LastRequest(rig), (Bytes{'b', 0x0E, 0x10}));
}

TEST(Mode4, AldlSliderAssignsItsByteAndTheRelaysAreOred) {
    ServiceRig rig(5);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    const int relay = RowOf(5, 101, 1), valve = RowByCode(5, 108);
    ASSERT_EQ(ac.SwitchActuator(relay, true), 1) << rig.link->LastError();
    ASSERT_EQ(ac.SetActuator(valve, 0x40), 1) << rig.link->LastError();
    // One message carries the state of all the controls, so the slider's command must repeat the
    // relay set before it, or moving the valve would drop the relay. The index of a byte is its
    // code less 100: 101 goes to m[1], 102 to m[2] and 108 to m[8].
    const Bytes m = LastRequest(rig);
    ASSERT_EQ(m.size(), 11u);
    EXPECT_EQ(m[0], 0x04);
    EXPECT_EQ(m[1], 0x01);  // register 101: the relay taken over
    EXPECT_EQ(m[2], 0x01);  // code 102: its state
    EXPECT_EQ(m[8], 0x40);  // code 108: the slider's value
    ac.Close();
    // One short message gives back everything that the long one held, so there is no release per
    // row.
    EXPECT_EQ(LastRequest(rig), (Bytes{0x00}));
    EXPECT_TRUE(rig.Ecu().HeldOutputs().empty());
}

TEST(StatusRead, OnAnotherThreadWithTheCablePulledShowsNothingAndNeverThrows) {
    ServiceRig rig(2);
    ASSERT_TRUE(rig.Open());
    ActuatorControl ac(*rig.link, &rig.prompter);
    ac.Open();
    ASSERT_TRUE(ac.Select(RowOf(2, 9, 1)));
    // Cleared so that the check below sees only what StatusRead itself shows, not something left
    // by opening or selecting.
    rig.prompter.shown.clear();
    rig.Ecu().EditFaults([](sim::SimFaults& f) { f.unpowered = true; });
    StatusResult r;
    // An exception leaving a thread's function ends the whole program, so StatusRead has to report
    // failure through its result. The result is read only after join, when the thread can no
    // longer write to it.
    std::thread t([&] { r = ac.StatusRead(); });
    t.join();
    EXPECT_FALSE(r.Valid());
    // The row is filled in even for a failed read, so the receiver can tell which row the answer
    // belongs to.
    EXPECT_EQ(r.row, RowOf(2, 9, 1));
    EXPECT_TRUE(rig.prompter.shown.empty());
    EXPECT_EQ(ac.StatusText(RowOf(2, 9, 1)), "?");
}

}  // namespace
}  // namespace tarvix::ecu::service
