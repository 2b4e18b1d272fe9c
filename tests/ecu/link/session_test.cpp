/*
 * Exercises the life of a link: starting a KWP session, keeping it alive, failing and recovering
 * requests, and calls from a second thread. The ECU is a callback that receives each written frame
 * and returns the reply bytes, where an empty reply means silence. Callbacks often keep a flag or
 * counter, so the answer can change between attempts. The tests then judge the link by the frames
 * and tick times recorded on the line and by the texts that reached the prompter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "LinkRig.h"

namespace tarvix::ecu::testing {
namespace {

// Builds the positive answer to the start request: 0xC1 is 0x81 + 0x40, followed by two key bytes.
// Type 9 is recognised by 0xEF as the first key byte, the other types used here by 0x6B.
Bytes StartReply(int type) {
    return KwpReply(type, {0xC1, type == 9 ? std::uint8_t(0xEF) : std::uint8_t(0x6B), 0x8F});
}

// Counts the frames whose first data byte is sid among everything written since the rig was made,
// so frames sent while connecting are included. Frames without data are skipped before d[0] is
// read.
int CountService(const LinkRig& rig, std::uint8_t sid) {
    int n = 0;
    for (const Bytes& w : rig.ports.line->writes) {
        Bytes d = KwpData(w);
        if (!d.empty() && d[0] == sid) ++n;
    }
    return n;
}

TEST(FastInit, Type9TriesTenTimesAtLeast600msApart) {
    LinkRig rig(9);
    rig.line().ecu = [](const Bytes&) { return Bytes{}; };
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_EQ(CountService(rig, 0x81), 10);
    const auto& t = rig.line().writeTicks;
    // Starts at 1 because each gap is measured back to the previous write: ten start requests give
    // nine gaps.
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i] - t[i - 1], 600u) << i;
    // Every attempt needs its own break pulse, so ten starts go with ten breaks.
    EXPECT_EQ(rig.line().breaks, 10);
}

TEST(FastInit, Type9TimingRequestSetsGapAndPollPeriod) {
    // Runs the same connection twice. 0xC3 accepts the timing request and gives a 20 ms gap and a
    // 100 ms poll period; the negative reply 7F 83 12 fails the opening and leaves 150 and 250.
    for (bool accepted : {true, false}) {
        LinkRig rig(9);
        rig.line().ecu = [accepted](const Bytes& f) {
            Bytes d = KwpData(f);
            if (d[0] == 0x81) return StartReply(9);
            if (d[0] == 0x83)
                return accepted ? KwpReply(9, {0xC3}) : KwpReply(9, {0x7F, 0x83, 0x12});
            return Bytes{};
        };
        EXPECT_EQ(rig.link->OpenPort(2, false), accepted ? 1 : 0);
        EXPECT_EQ(rig.link->RequestGapMs(), accepted ? 20 : 150);
        EXPECT_EQ(rig.link->PollPeriodMs(), accepted ? 100 : 250);
        // The selection must follow the link's poll period, in the refused case too.
        EXPECT_EQ(rig.selection.PollPeriodMs(), accepted ? 100 : 250);
        // writes[0] is the start request, so the timing request is the very next frame.
        const Bytes last = KwpData(rig.line().writes[1]);
        EXPECT_EQ(last, (Bytes{0x83, 0x03, 0x00, 0x50, 0x01, 0x14, 0x00}));
    }
}

TEST(FastInit, WrongKeyBytesAreAnUnknownEcu) {
    LinkRig rig(9);
    // 0x6B is the key byte of the other types, wrong for type 9. The ECU did answer, so the start
    // is sent once and not ten times as after silence.
    rig.line().ecu = [](const Bytes&) { return KwpReply(9, {0xC1, 0x6B, 0x8F}); };
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_EQ(rig.link->LastError(), "Неизвестный тип блока");
    EXPECT_EQ(CountService(rig, 0x81), 1);
}

TEST(Connect, Type2InOldSessionStopsItAndConnects) {
    LinkRig rig(2);
    // While stale is set the ECU ignores start requests, as if an earlier session were still open.
    // Only a stop request (0x20) clears it, so the frames must go start, stop, start.
    bool stale = true;
    rig.line().ecu = [&](const Bytes& f) {
        Bytes d = KwpData(f);
        if (d[0] == 0x81) return stale ? Bytes{} : StartReply(2);
        if (d[0] == 0x20) { stale = false; return KwpReply(2, {0x60, 0, 0, 0}); }
        return Bytes{};
    };
    EXPECT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    EXPECT_EQ(CountService(rig, 0x81), 2);
    EXPECT_TRUE(rig.link->KeepAliveRunning());
}

TEST(Connect, Type2RejectedStopWaits5500msBeforeTheNextStart) {
    LinkRig rig(2);
    int stops = 0;
    rig.line().ecu = [&](const Bytes& f) {
        // Silent to the first start, this ECU accepts the next one once a stop has been tried,
        // even though it refuses that stop with 7F 20 10.
        Bytes d = KwpData(f);
        if (d[0] == 0x81) return stops > 0 ? StartReply(2) : Bytes{};
        if (d[0] == 0x20) { ++stops; return KwpReply(2, {0x7F, 0x20, 0x10}); }
        return Bytes{};
    };
    EXPECT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    const auto& w = rig.line().writes;
    const auto& t = rig.line().writeTicks;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(KwpData(w[1]), (Bytes{0x20}));
    // w[1] is the refused stop and w[2] the second start, so this is the pause between the two.
    EXPECT_GE(t[2] - t[1], 5500u);
}

TEST(Connect, Type2SilentEcuIsNotReportedConnected) {
    LinkRig rig(2);
    // Neither the start nor the stop gets an answer here, which must end as a failure with the
    // port closed, not as a session that was stopped.
    rig.line().ecu = [](const Bytes&) { return Bytes{}; };
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_FALSE(rig.link->IsOpen());
    EXPECT_EQ(rig.link->LastError(), "Нет ответа.");
}

TEST(Connect, Type2EcuRefusingStopForEverGivesUp) {
    LinkRig rig(2);
    rig.line().ecu = [](const Bytes& f) {
        Bytes d = KwpData(f);
        // Every stop is refused and every start ignored, so nothing in the replies ends the loop;
        // the link has to give up by itself after ten stops.
        if (d[0] == 0x20) return KwpReply(2, {0x7F, 0x20, 0x10});
        return Bytes{};
    };
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_EQ(CountService(rig, 0x20), 10);
}

TEST(Connect, EscapedTypeFailingProbeClosesThePort) {
    LinkRig rig(0);
    rig.line().ecu = [](const Bytes&) { return Bytes{}; };
    EXPECT_EQ(rig.link->OpenPort(2, false), 0);
    EXPECT_FALSE(rig.link->IsOpen());
    // The first frame of an escaped type is a real read request, 'a' with code 41. Opening the
    // device alone does not count as a connection.
    const Bytes first = EscapedData(rig.line().writes[0]);
    EXPECT_EQ(first, (Bytes{'a', 41}));
}

TEST(KeepAlive, Type2SendsTesterPresentOnlyAfter2sIdleAndReadsNothing) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open(), 1);
    ASSERT_TRUE(rig.timer.Running());
    EXPECT_EQ(rig.timer.PeriodMs(), 2000u);
    const std::size_t writes = rig.line().writes.size();
    // 1500 ms idle is below the 2000 ms limit, so the tick sends nothing; 600 ms more makes 2100
    // and the next tick sends. A tick alone is not enough, the line must also have been idle.
    rig.clock.Advance(1500);
    rig.timer.Fire(rig.clock.TickMs());
    EXPECT_EQ(rig.line().writes.size(), writes);
    rig.clock.Advance(600);
    rig.timer.Fire(rig.clock.TickMs());
    ASSERT_EQ(rig.line().writes.size(), writes + 1);
    // The 0x02 after 0x3E asks the ECU not to answer, which is why nothing is read back for this
    // type.
    EXPECT_EQ(KwpData(rig.line().writes.back()), (Bytes{0x3E, 0x02}));
    // The keep-alive counts as activity itself, so the idle time starts again from this moment.
    EXPECT_EQ(rig.link->LastActivity(), rig.clock.TickMs());
    EXPECT_TRUE(rig.prompter.shown.empty());
}

TEST(KeepAlive, Type9ReadsThePositiveReply) {
    LinkRig rig(9);
    ASSERT_EQ(rig.Open(), 1);
    int presents = 0;
    rig.line().ecu = [&](const Bytes& f) {
        // Type 9 sends a bare 0x3E and gets 0x7E (0x3E + 0x40). Left in the receive queue, that
        // byte would be taken for the start of the next reply.
        if (KwpData(f) == Bytes{0x3E}) { ++presents; return KwpReply(9, {0x7E}); }
        return Bytes{};
    };
    rig.clock.Advance(2500);
    rig.timer.Fire(rig.clock.TickMs());
    EXPECT_EQ(presents, 1);
    EXPECT_TRUE(rig.line().rx.empty());  // the 7E was read, not left behind
}

TEST(KeepAlive, Type4RunsNone) {
    LinkRig rig(4);
    ASSERT_EQ(rig.Open(), 1);
    EXPECT_EQ(rig.timer.starts, 0);
}

TEST(KeepAlive, RealThreadTimerTicksUntilStopped) {
    RealClock clock;
    ThreadLinkTimer timer(&clock);
    std::atomic<int> ticks{0};
    // The callback runs on the timer's own thread, hence the atomic counter. It refers to a local
    // variable, so no tick may run once Stop has returned.
    timer.Start(1, [&](std::uint32_t) { ++ticks; });
    while (ticks.load() < 3) std::this_thread::yield();
    timer.Stop();
    const int after = ticks.load();
    EXPECT_FALSE(timer.Running());
    EXPECT_EQ(ticks.load(), after);
}

TEST(Request, NegativeReplyIsNotRetriedAndShownAtTheEnd) {
    LinkRig rig(2);
    // The script handed to Open takes over only after the connection is made: these replies would
    // never let a type 2 session start, yet Open has to return 1.
    ASSERT_EQ(rig.Open([](const Bytes&) { return KwpReply(2, {0x7F, 0x21, 0x10}); }), 1);
    const std::size_t writes = rig.line().writes.size();
    const Bytes req{0x21, 0x01};
    std::uint8_t buf[64];
    // On entry count holds the expected reply length.
    int count = 33;
    rig.prompter.maxProbes = 5;
    EXPECT_EQ(rig.link->Request(req.data(), 2, buf, count, true, true), 0);
    // A negative reply proves the link works, so asking again or waiting for the link is
    // pointless: one write, no wait dialog, and the text is shown at the end although waiting was
    // allowed.
    EXPECT_EQ(rig.line().writes.size(), writes + 1);
    EXPECT_TRUE(rig.prompter.waitTexts.empty());
    ASSERT_EQ(rig.prompter.shown.size(), 1u);
    EXPECT_EQ(rig.prompter.shown[0].text, "ЭБУ отклонил запрос");
}

TEST(Request, QuietFailureShowsNothingAndKeepsTheText) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{}; }), 1);
    const Bytes req{'a', 41};
    std::uint8_t buf[8];
    int count = 1;
    // The first flag is false, so neither the error nor the wait dialog may appear, even though
    // the second flag allows waiting. The caller finds the reason in LastError.
    EXPECT_EQ(rig.link->Request(req.data(), 2, buf, count, false, true), 0);
    EXPECT_EQ(rig.link->LastError(), "Нет ответа.");
    EXPECT_TRUE(rig.prompter.shown.empty());
    EXPECT_TRUE(rig.prompter.waitTexts.empty());
    // Being quiet for one request must not leave messages switched off for the next.
    EXPECT_EQ(rig.link->MessageSwitch(), 1);
}

TEST(Request, WaitForLinkRecoversWhenTheCableComesBack) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open(), 1);
    auto good = GoodEcu(2);
    bool cable = false;
    const std::uint32_t back = rig.clock.TickMs() + 2000;
    // 100 probes at 300 ms cover about 30 s, well beyond the 2 s outage, so the wait ends by
    // recovery and not by running out of probes.
    rig.prompter.maxProbes = 100;
    rig.line().ecu = [&, back](const Bytes& f) {
        // Checked on every frame: the ECU stays silent until the virtual clock reaches back, then
        // answers normally.
        cable = rig.clock.TickMs() >= back;
        return cable ? good(f) : Bytes{};
    };
    const Bytes req{0x21, 0x01};
    std::uint8_t buf[64];
    int count = 33;
    EXPECT_EQ(rig.link->Request(req.data(), 2, buf, count, true, true), 1);
    EXPECT_EQ(count, 33);
    ASSERT_EQ(rig.prompter.waitTexts.size(), 1u);
    EXPECT_EQ(rig.prompter.waitTexts[0], "Нет ответа.");
    // Closed within one probe period after the ECU answers again.
    EXPECT_LT(rig.clock.TickMs() - back, 300u + 1000u);
    EXPECT_TRUE(rig.prompter.shown.empty());
}

TEST(Request, AbortedWaitTellsOfNoLinkOnlyForKwpTypes) {
    for (int type : {0, 10}) {
        LinkRig rig(type);
        ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{}; }), 1);
        // Three probes without an answer end the wait, which plays the user giving up.
        rig.prompter.maxProbes = 3;
        const Bytes req = type == 0 ? Bytes{'a', 41} : Bytes{0x21, 0x01};
        std::uint8_t buf[64];
        int count = type == 0 ? 1 : 35;
        EXPECT_EQ(rig.link->Request(req.data(), req.size(), buf, count, true, true), 0);
        EXPECT_EQ(rig.prompter.waitTexts.size(), 1u);
        // The empty check must come first, since back() needs an element. rfind with position 0
        // tests only how the text begins, so the list of causes after it is free to change.
        const bool told = !rig.prompter.shown.empty() &&
                          rig.prompter.shown.back().text.rfind("Нет связи. Возможны причины:", 0) == 0;
        EXPECT_EQ(told, type == 10) << type;
    }
}

TEST(Request, EscapedFrameRetryResendsTheStoredList) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    // Row 1 carries code 41 in the rig's table, which is why the resent list below is 'd', 41.
    const int rows[] = {1};
    ASSERT_EQ(rig.link->SetupParamList(rows), 1);
    int frames = 0;
    rig.line().ecu = [&](const Bytes& f) {
        Bytes d = EscapedData(f);
        // The first 'c' is lost and the second is answered. A 'c' names no rows and relies on the
        // list the ECU holds, so after an outage 'd' must be sent again before it.
        if (d[0] == 'c') return ++frames > 1 ? EscapedReply({9}) : Bytes{};
        if (d[0] == 'a') return EscapedReply({7});
        if (d[0] == 'd') return EscapedReply({0});
        return Bytes{};
    };
    rig.prompter.maxProbes = 5;
    const Bytes req{'c'};
    std::uint8_t buf[8];
    int count = 1;
    EXPECT_EQ(rig.link->Request(req.data(), 1, buf, count, true, true), 1);
    const auto& w = rig.line().writes;
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(EscapedData(w[w.size() - 2]), (Bytes{'d', 41}));
    EXPECT_EQ(EscapedData(w.back()), (Bytes{'c'}));
}

TEST(Request, SecondWaitWhileOneIsOpenFailsAtOnce) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{}; }), 1);
    rig.prompter.maxProbes = 2;
    const Bytes req{'a', 41};
    // -1 means the nested request never ran, which the last checks would report.
    int inner = -1;
    // A user command started from inside the dialog's tick (re-entrant) fails at once.
    rig.line().ecu = [&](const Bytes&) {
        // waitTexts is filled once the outer wait has opened, so the nested request starts from
        // inside it. inner is set to 0 before that call because the call's own frames come back
        // through this callback and must not nest again.
        if (inner == -1 && !rig.prompter.waitTexts.empty()) {
            inner = 0;
            std::uint8_t b[8];
            int c = 1;
            inner = rig.link->Request(req.data(), 2, b, c, true, true);
            EXPECT_EQ(rig.prompter.waitTexts.size(), 1u);
        }
        return Bytes{};
    };
    std::uint8_t buf[8];
    int count = 1;
    EXPECT_EQ(rig.link->Request(req.data(), 2, buf, count, true, true), 0);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(rig.prompter.waitTexts.size(), 1u);
}

TEST(Worker, RequestWithErrorsShownStaysQuietOffTheUiThread) {
    LinkRig rig(2);
    ASSERT_EQ(rig.Open([](const Bytes&) { return Bytes{}; }), 1);
    rig.prompter.maxProbes = 5;
    int ok = -1;
    // The request asks for errors and waiting, but a dialog belongs to the UI thread, so from here
    // it must only fail and store its text.
    std::thread worker([&] {
        const Bytes req{0x21, 0x01};
        std::uint8_t buf[64];
        int count = 33;
        ok = rig.link->Request(req.data(), 2, buf, count, true, true);
    });
    // Results are read only after the join, when the worker can no longer write them.
    worker.join();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(rig.link->LastError(), "Нет ответа.");
    EXPECT_TRUE(rig.prompter.waitTexts.empty());
    EXPECT_TRUE(rig.prompter.shown.empty());
}

TEST(Worker, RecoveryPathsRunQuietlyOffTheUiThread) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    rig.line().ecu = [](const Bytes& f) {
        Bytes d = EscapedData(f);
        // A reply of 0 accepts the list, as in the retry test above; here 1 refuses it.
        return d[0] == 'd' ? EscapedReply({1}) : EscapedReply({7});  // list refused
    };
    rig.prompter.maxProbes = 5;
    LinkRig kwp(2);
    ASSERT_EQ(kwp.Open([](const Bytes&) { return Bytes{}; }), 1);
    int listOk = -1, initOk = -1;
    std::thread worker([&] {
        const int rows[] = {1};
        listOk = rig.link->SetupParamList(rows);
        // Type 2 is silent here, so starting the session fails through its whole retry path, also
        // without a dialog.
        initOk = kwp.link->FastInit();
    });
    worker.join();
    EXPECT_EQ(listOk, 0);
    EXPECT_EQ(initOk, 0);
    EXPECT_EQ(kwp.link->LastError(), "Нет ответа.");
    EXPECT_TRUE(rig.prompter.shown.empty());
    EXPECT_TRUE(rig.prompter.waitTexts.empty());
    EXPECT_TRUE(kwp.prompter.shown.empty());
    EXPECT_EQ(kwp.prompter.waitDepth, 0);
}

// A dialog opening the already open port (the shortcut) while the acquisition thread
// reads frames: the open must not write what the exchanges read without the link lock.
// Run under the thread sanitizer to see the race.
TEST(Worker, OpenPortShortcutWhileFramesAreReadDoesNotRace) {
    LinkRig rig(0);
    ASSERT_EQ(rig.Open(), 1);
    rig.line().ecu = [](const Bytes& f) {
        Bytes d = EscapedData(f);
        return d[0] == 'c' ? EscapedReply({7}) : EscapedReply({0});
    };
    const int rows[] = {1};
    ASSERT_EQ(rig.link->SetupParamList(rows), 1);
    int framesOk = 0;
    std::thread worker([&] {
        std::uint32_t stamp = 0;
        double v[1] = {};
        // Each successful frame adds 1, so 200 at the end means that no read was disturbed by the
        // opens running at the same time.
        for (int i = 0; i < 200; ++i) framesOk += rig.link->ReadFrame(rows, stamp, v);
    });
    int opensOk = 0;
    // The port stays open with the same settings, so each call returns 1 by the shortcut, without
    // connecting again.
    for (int i = 0; i < 200; ++i) opensOk += rig.link->OpenPort(2, false);
    worker.join();
    EXPECT_EQ(opensOk, 200);
    EXPECT_EQ(framesOk, 200);
}

}  // namespace
}  // namespace tarvix::ecu::testing
