// The acquisition on real threads and the real clock (ThreadSanitizer runs these):
// stopping inside the fast initialisation's idle wait, the user-interface thread
// copying snapshots, pausing and restarting while the threads poll a wire-speed ECU, and
// the actuator panel taken away while its status read runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/link/StopScope.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "live/Acquisition.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::live {
namespace {

// The real clock, with a jump forward on request: a link time-out without waiting for it.
class JumpClock final : public Clock {
public:
    std::uint32_t TickMs() override { return real_.TickMs() + offset_.load(); }
    void SleepMs(std::uint32_t ms) override { real_.SleepMs(ms); }
    LocalTime Now() override { return real_.Now(); }
    void Jump(std::uint32_t ms) { offset_.fetch_add(ms); }

private:
    RealClock real_;
    std::atomic<std::uint32_t> offset_{0};
};

struct NullSink final : LiveSink {
    void Wake() override { wakes.fetch_add(1); }
    std::atomic<int> wakes{0};
};

struct ThreadRig {
    explicit ThreadRig(int type, bool wireSpeed) : sim(clock, [type] { return type; }, Config(wireSpeed)) {
        ecu::LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&ecu::EcuType(type));
        link->SetConfiguredPort(2);
        acq = std::make_unique<LiveAcquisition>(*link, clock, ring);
        acq->SetSink(&sink);
        const ecu::EcuTypeInfo& info = ecu::EcuType(type);
        const int rows[] = {ecu::FindParam(info.params, info.codes.rpm, 0, false),
                            ecu::FindParam(info.params, info.codes.coolant, 0, false)};
        SetOfRows(set, info.params, rows);
    }
    static ecu::sim::SimConfig Config(bool wireSpeed) {
        ecu::sim::SimConfig c;
        c.wireSpeed = wireSpeed;
        return c;
    }
    int Setup() {
        std::int32_t rows[kMaxEntries];
        const int n = EntryRows(set, rows);
        return link->SetupParamList(std::vector<int>(rows, rows + n));
    }

    JumpClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::sim::SimSerialPortFactory sim;
    std::unique_ptr<ecu::CEcuLink> link;
    SampleRing ring;
    NullSink sink;
    std::unique_ptr<LiveAcquisition> acq;
    ParamSet set{};
};

using Ms = std::chrono::milliseconds;

TEST(AcquisitionThreads, StopInsideTheFastInitialisationsIdleWaitReturnsWithinASecond) {
    for (int type : {2, 9}) {
        ThreadRig rig(type, false);
        ASSERT_EQ(rig.Setup(), 1) << rig.link->LastError();
        rig.acq->Start(rig.set);
        std::this_thread::sleep_for(Ms(300));
        rig.sim.Ecu()->EditFaults([](ecu::sim::SimFaults& f) { f.silence = {ecu::sim::kAlways, 0}; });
        rig.clock.Jump(7000);  // the link time-out has passed: the next failure recovers
        // Into the recovery, however slowly the threads are scheduled (a loaded machine, a
        // sanitizer build), then a little into the initialisation's idle wait.
        for (int i = 0; i < 500 && rig.acq->Data().Recoveries() == 0; ++i) std::this_thread::sleep_for(Ms(10));
        ASSERT_GT(rig.acq->Data().Recoveries(), 0) << type;
        std::this_thread::sleep_for(Ms(50));
        const auto t0 = std::chrono::steady_clock::now();
        rig.acq->Stop(&rig.prompter);
        const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(took.count(), 1000) << type;
        EXPECT_FALSE(rig.acq->Running());
        LiveEvents e = rig.acq->TakeEvents();
        ASSERT_FALSE(e.notices.empty()) << type;
        EXPECT_EQ(e.notices.back().step, "FastInit");
        EXPECT_EQ(e.notices.back().text, ecu::kStoppedText);
        EXPECT_EQ(rig.prompter.waitDepth, 0);
    }
}

TEST(AcquisitionThreads, FastInitOnAnotherThreadStopsWhenItsTokenIsStopped) {
    ThreadRig rig(2, false);
    ASSERT_EQ(rig.link->OpenPort(2, false), 1) << rig.link->LastError();
    std::atomic<int> result{-1};
    std::jthread t([&](std::stop_token st) {
        ecu::StopScope scope(st);
        result = rig.link->FastInit();  // the port was just used: a 5.5 s idle wait
    });
    std::this_thread::sleep_for(Ms(200));
    const auto t0 = std::chrono::steady_clock::now();
    t.request_stop();
    t.join();
    EXPECT_LT(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count(), 500);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rig.link->LastError(), ecu::kStoppedText);
}

TEST(AcquisitionThreads, SnapshotsPausesAndRestartsWhilePollingAWireSpeedEcu) {
    ThreadRig rig(0, true);
    ASSERT_EQ(rig.Setup(), 1) << rig.link->LastError();
    rig.acq->Start(rig.set);
    Snapshot snap;
    int takes = 0;
    const auto until = std::chrono::steady_clock::now() + Ms(1500);
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        rig.ring.CopyTo(snap);  // a repaint
        LiveEvents e = rig.acq->TakeEvents();
        takes += e.ticks > 0;
        for (int i = snap.FirstFilled() + 1; i < kRingFrames; ++i)
            ASSERT_NE(snap.frames[static_cast<std::size_t>(i)].stamp, 0u);
        if (++round % 40 == 0) {
            rig.acq->PauseAcquisition();  // an engine test takes the link
            double v = 0;
            rig.link->ReadParamByCode(ecu::EcuType(0).codes.rpm, v, 0, false);
            rig.acq->ResumeAcquisition();
        }
        if (round % 97 == 0) rig.acq->Start(rig.set);  // F2: a set installed
        std::this_thread::sleep_for(Ms(5));
    }
    rig.acq->Stop();
    EXPECT_GT(rig.ring.Stored(), 3u);
    EXPECT_GT(takes, 5);
    EXPECT_GT(rig.sink.wakes.load(), 5);
}

// The actuator panel's status read runs on the acquisition thread; once the panel is
// taken away no read of it is still running, so the window may destroy it at once.
TEST(AcquisitionThreads, APanelTakenAwayIsNoLongerInAStatusRead) {
    struct SlowPanel final : ActuatorStatusSource {
        bool InControlMode() const override { return true; }
        void ReadStatus() override {
            inRead.store(true);
            if (gone.load()) readWhileGone.store(true);
            reads.fetch_add(1);
            std::this_thread::sleep_for(Ms(20));
            inRead.store(false);
        }
        std::atomic<bool> inRead{false}, gone{false}, readWhileGone{false};
        std::atomic<int> reads{0};
    } panel;
    ThreadRig rig(0, false);
    ASSERT_EQ(rig.Setup(), 1) << rig.link->LastError();
    rig.acq->Start(rig.set);
    int caught = 0;
    for (int round = 0; round < 8; ++round) {
        panel.gone.store(false);
        const int before = panel.reads.load();
        rig.acq->SetActuatorPanel(&panel);
        rig.clock.Jump(1000);  // a status read is due
        const auto until = std::chrono::steady_clock::now() + Ms(1000);
        while (panel.reads.load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        caught += panel.reads.load() > before;
        rig.acq->SetActuatorPanel(nullptr);  // returns only after the read in progress
        EXPECT_FALSE(panel.inRead.load());
        panel.gone.store(true);
        rig.clock.Jump(1000);
        std::this_thread::sleep_for(Ms(30));
    }
    rig.acq->Stop();
    EXPECT_GE(caught, 6);
    EXPECT_FALSE(panel.readWhileGone.load());
}

}  // namespace
}  // namespace tarvix::live
