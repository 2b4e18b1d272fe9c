// The workshop database of the station without any window: opening, the switches' record,
// the engine log's lines, and backups stopped by a fatal error raised on a worker thread.
#include <gtest/gtest.h>

#include <thread>

#include "db/BaseFile.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::station {
namespace {

using tarvix::testing::TempDir;

// Day and month come first and are padded to two digits, so month 3 and day 7 give 07.03. The last
// two fields of the time do not appear in the line.
TEST(EngineLog, LineIsTheStampAndTheTextInCp1251) {
    const LocalTime t{2026, 3, 7, 9, 5, 4, 0, 6};
    EXPECT_EQ(workshop::EngineLogLine(t, "Ошибка"), "07.03.2026 09:05:04 " + cp1251::FromUtf8("Ошибка"));
}

class HeadlessWorkshop : public ::testing::Test {
protected:
    void SetUp() override {
        // No answers are scripted, so each question gets this default; with the usual No, creating
        // the database would be declined.
        prompter.defaultAnswer = true;  // "Создать новую базу?"
        StationOptions o;
        o.clock = &clock;
        o.prompter = &prompter;
        o.programDir = tmp.Path();
        station = MakeStation(std::move(o));
    }
    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    std::unique_ptr<Station> station;
};

TEST_F(HeadlessWorkshop, OpensReadsDefaultSwitchesOnceAndClosesTellingTheListeners) {
    workshop::WorkshopSession& w = station->OpenWorkshop(&prompter);
    // Opening again returns the session that is already open.
    EXPECT_EQ(&station->OpenWorkshop(&prompter), &w);
    w.ReadSwitches();
    EXPECT_EQ(w.Switches(), (workshop::WorkshopSwitches{0, 1, 0, 0}));
    w.ReadSwitches();  // the record inserted the first time is read the second
    EXPECT_EQ(w.Switches(), (workshop::WorkshopSwitches{0, 1, 0, 0}));
    struct : StationListener {
        void DatabaseClosed() override { ++closes; }
        int closes = 0;
    } hears;
    station->AddListener(&hears);
    station->CloseWorkshop();
    // The second close finds nothing open and must stay silent, so the listener counts one close.
    station->CloseWorkshop();
    EXPECT_EQ(hears.closes, 1);
    EXPECT_EQ(station->Workshop(), nullptr);
    std::string error;
    // Checked after closing, when the file has to be complete on disk.
    EXPECT_TRUE(db::BaseFile::Check(tmp.File(db::kLocalBaseFileName), &error)) << error;
    station->RemoveListener(&hears);
}

// A fatal error on another thread is only noticed by EngineTick on the station's side; until then
// the backups stay enabled.
TEST_F(HeadlessWorkshop, FatalErrorOnAWorkerStopsBackupsAtTheNextTickNotBefore) {
    workshop::WorkshopSession& w = station->OpenWorkshop(&prompter);
    station->EngineTick();
    std::thread worker([] {
        try {
            RaiseFatal(nullptr, "Find error");
        } catch (const FatalError&) {
        }
    });
    // Once joined, the error has certainly been raised, so the next check proves a delay and not a
    // race.
    worker.join();
    EXPECT_FALSE(w.Database()->base->GetBackup().Disabled());
    station->EngineTick();
    EXPECT_TRUE(w.Database()->base->GetBackup().Disabled());
}

TEST_F(HeadlessWorkshop, FatalErrorOnTheStationsThreadStopsBackupsAtOnce) {
    workshop::WorkshopSession& w = station->OpenWorkshop(&prompter);
    EXPECT_THROW(RaiseFatal(nullptr, "Неизвестный тип 12"), FatalError);
    // No EngineTick is needed here, unlike after an error on a worker.
    EXPECT_TRUE(w.Database()->base->GetBackup().Disabled());
}

}  // namespace
}  // namespace tarvix::station
