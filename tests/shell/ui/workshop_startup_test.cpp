/*
 * Runs the workstation's start-up and closing against real files in a temporary directory and
 * checks the workshop base they leave behind. Start builds a station and a workstation over that
 * directory, and Stop finishes and drops them, so a second Start meets the files of the first. The
 * helpers read and write the switches record through the open base, and so work only between a
 * successful start and Finish. Time never really passes: the engine's timer is fired by hand. The
 * scripted prompter both answers the questions and records them for the tests.
 */
#include "shell/ui/WorkshopStartup.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <filesystem>
#include <thread>

#include "UiTestSupport.h"
#include "db/BaseFile.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "support/ScriptedPrompter.h"
#include "shell/Config.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "ecu/link/LinkTimer.h"
#include "support/TempDir.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::shell::ui {
namespace {

namespace fs = std::filesystem;

// Table and field names in the base are in code page 1251, while the literals here are UTF-8.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

bool AnyWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

class WorkshopStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App();
        prompter_.defaultAnswer = false;
    }
    void TearDown() override {
        // The workstation refers to the station, so it is destroyed first.
        ws_.reset();
        app_.reset();
    }

    // Every program key, so that start-up opens no dialog.
    void WriteConfig() {
        ConfigFile cfg(dir_.File("tarvix.cfg"));
        cfg.WriteHexInt("CURGROUP", 0);
        cfg.WriteHexInt("CURSET", 0);
        cfg.WriteHexInt("ECUType", 3);
        cfg.WriteHexInt("ScreenTime", 144000000);
        cfg.WriteHexInt("COMPORT", 2);
        cfg.WriteHexInt("NOTEBOOK", 0);
        cfg.WriteHexInt("SHOWMINMAX", 1);
    }
    void Start(Prompter& prompter) {
        station::StationOptions o;
        o.clock = &clock_;
        o.prompter = &prompter;
        o.programDir = dir_.Path();
        o.keepAliveTimer = &timer_;
        app_ = station::MakeStation(std::move(o));
        ws_ = std::make_unique<Workstation>(*app_, prompter);
        // Replaces the system's power-off with a refusal that gives a reason.
        ws_->powerOff = [](std::string& reason) {
            reason = "отказано";
            return false;
        };
        ws_->Start();
    }
    void Start() { Start(prompter_); }
    void Stop() {
        // Finish closes the base and writes the configuration; only then are the objects dropped.
        // The directory stays, ready for another Start.
        ws_->Finish();
        ws_.reset();
        app_.reset();
    }

    workshop::WorkshopDatabase& Wdb() { return *ws_->Workshop()->Database(); }
    tables::TabDesc& Options() { return Wdb().database->GetTab(workshop::kOptions); }
    // Record 1 of "Конфигурации" as the base holds it now.
    WorkshopSwitches StoredSwitches() {
        // ReadRec loads the record into the table's own buffer, and Number then picks fields from
        // it by name. The check is an EXPECT because ASSERT cannot be used in a function that
        // returns a value.
        tables::TabDesc& t = Options();
        EXPECT_TRUE(Wdb().database->ReadRec(t, 1, false));
        return {t.Number(W("Телефон")), t.Number(W("Автомобиль")), t.Number(W("Примечание")),
                t.Number(W("Посещение"))};
    }
    void StoreSwitches(const WorkshopSwitches& s) {
        tables::TabDesc& t = Options();
        // The record is read before it is changed, so the fields not set below go back with the
        // values they had.
        ASSERT_TRUE(Wdb().database->ReadRec(t, 1, false));
        t.SetNumber(W("Телефон"), s.telephone);
        t.SetNumber(W("Автомобиль"), s.car);
        t.SetNumber(W("Примечание"), s.note);
        t.SetNumber(W("Посещение"), s.visit);
        ASSERT_TRUE(Wdb().database->UpdateRec(t, 1, false));
    }
    // Slots of "Конфигурации": the blank record 0 and record 1 make 2.
    std::uint32_t OptionSlots() {
        return Wdb().base->GetTable(static_cast<int>(Options().TableNumber()))->SlotCount();
    }
    // One timeout of the engine's timer, as the event loop would deliver it.
    void FireEngineTimer(int times) {
        // QTimer's timeout is a private signal that outside code cannot emit, hence the call by
        // name. The connected slots run within the call, so no real time is needed.
        QTimer& timer = ws_->Workshop()->EngineTimer();
        for (int i = 0; i < times; ++i) ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
    }
    bool BackupExists() { return fs::exists(dir_.File("LBASE.BAK")); }
    int Stored(const char* key) {
        const std::string bytes = tarvix::testing::ReadFileBytes(dir_.File("tarvix.cfg"));
        // Looks for the key followed by a blank and reads the two hexadecimal digits after it, so
        // "01" gives 1. A missing key gives -1.
        const auto at = bytes.find(std::string(key) + " ");
        if (at == std::string::npos) return -1;
        return std::stoi(bytes.substr(at + std::string(key).size() + 1, 2), nullptr, 16);
    }
    bool AskedToCreate() const {
        // Looks through everything recorded so far, so a test with two starts has to clear the
        // record between them.
        for (const auto& s : prompter_.shown)
            if (s.question && s.text.find("Создать новую базу") != std::string::npos) return true;
        return false;
    }

    tarvix::testing::TempDir dir_;
    VirtualClock clock_;
    tarvix::testing::ScriptedPrompter prompter_;
    ecu::ManualLinkTimer timer_;
    std::unique_ptr<station::Station> app_;
    std::unique_ptr<Workstation> ws_;
};

TEST_F(WorkshopStartupTest, FirstStartInAnEmptyDirectoryCreatesTheBaseTablesAndDefaultSwitches) {
    prompter_.answers = {true};  // "Создать новую базу?"
    // Has to be in place before Start: the dialog blocks start-up until this hook presses OK.
    testing::OnNextDialog([](QDialog* d) {  // the port dialog of a first run
        EXPECT_EQ(d->objectName(), IdName(kDlgPort));
        d->findChild<QAbstractButton*>(IdName(kIdOk))->click();
    });
    Start();
    EXPECT_TRUE(AskedToCreate());
    EXPECT_TRUE(fs::exists(dir_.File("LBASE.BD")));
    db::BaseFile& base = *Wdb().base;
    EXPECT_EQ(base.TableCount(), 2 + workshop::kWorkshopTables);
    for (const char* name : {"Клиенты", "Пользователи", "Группы", "Наборы", "Датчики", "Записи", "Авто",
                             "Конфигурации"})
        EXPECT_GE(base.FindTable(W(name)), 0) << name;

    // Only the car switch is on by default. It is checked both in the workstation's memory and in
    // the stored record, so defaults that were never written would be noticed.
    const WorkshopSwitches defaults{0, 1, 0, 0};
    EXPECT_EQ(ws_->Switches(), defaults);
    EXPECT_EQ(StoredSwitches(), defaults);
    EXPECT_EQ(OptionSlots(), 2u);
    EXPECT_TRUE(ws_->Frame()->isVisible());
}

TEST_F(WorkshopStartupTest, RefusedCreationEndsStartUpBeforeAnyWindowExists) {
    WriteConfig();
    // The question comes while no window of the program exists; No is the fatal error.
    bool windowAtQuestion = true;
    GuiPrompter gui;
    gui.headless = true;
    // The callback runs at the very moment of the question, which makes it possible to look for
    // visible windows then.
    gui.answer = [&](const std::string&) {
        windowAtQuestion = AnyWindowShown();
        return false;
    };
    // The helper assigns ws_ before it calls ws_->Start(), so the workstation can still be
    // examined after the exception.
    EXPECT_THROW(Start(gui), FatalError);
    EXPECT_FALSE(windowAtQuestion);
    EXPECT_FALSE(ws_->Frame());
    EXPECT_FALSE(ws_->Workshop());
    EXPECT_FALSE(fs::exists(dir_.File("LBASE.BD")));
}

TEST_F(WorkshopStartupTest, SecondStartReadsTheStoredSwitchesAndInsertsNoSecondRecord) {
    WriteConfig();
    prompter_.answers = {true};
    Start();
    // Differs from the defaults {0, 1, 0, 0} in three of the four switches, so a second start that
    // wrote the defaults again would be caught.
    const WorkshopSwitches changed{1, 0, 0, 1};
    StoreSwitches(changed);
    Stop();

    prompter_.shown.clear();
    Start();
    EXPECT_FALSE(AskedToCreate());
    EXPECT_EQ(ws_->Switches(), changed);
    EXPECT_EQ(OptionSlots(), 2u);
}

TEST_F(WorkshopStartupTest, EngineTimerTicksReachTheBaseAndTakeTheBackup) {
    WriteConfig();
    prompter_.answers = {true};
    Start();
    QTimer& timer = ws_->Workshop()->EngineTimer();
    EXPECT_EQ(timer.objectName(), QStringLiteral("400"));
    EXPECT_EQ(timer.interval(), 500);
    EXPECT_TRUE(timer.isActive());

    // Removes any backup taken so far, so that a file found later can only come from the ticks
    // below.
    fs::remove(dir_.File("LBASE.BAK"));
    StoreSwitches({1, 1, 1, 1});
    // A change followed by silence is backed up on the 121st tick after it.
    FireEngineTimer(120);
    EXPECT_FALSE(BackupExists());
    FireEngineTimer(1);
    EXPECT_TRUE(BackupExists());
    std::string error;
    EXPECT_TRUE(db::BaseFile::Check(dir_.File("LBASE.BAK"), &error)) << error;
}

TEST_F(WorkshopStartupTest, FatalErrorOnTheUserInterfaceThreadStopsBackupsAtOnce) {
    WriteConfig();
    prompter_.answers = {true};
    Start();
    // No tick is fired between the exception and the check: on this thread the backups must stop
    // within the call itself.
    EXPECT_THROW(RaiseFatal(nullptr, "Неизвестный тип 12"), FatalError);
    EXPECT_TRUE(Wdb().base->GetBackup().Disabled());
}

TEST_F(WorkshopStartupTest, FatalErrorOnAWorkerThreadStopsBackupsBeforeTheNextTick) {
    WriteConfig();
    prompter_.answers = {true};
    Start();
    fs::remove(dir_.File("LBASE.BAK"));
    StoreSwitches({1, 1, 1, 1});
    FireEngineTimer(100);
    // The exception is caught inside the thread, because one that left the thread's function would
    // end the whole program.
    std::thread worker([] {
        try {
            RaiseFatal(nullptr, "Find error");
        } catch (const FatalError&) {
        }
    });
    worker.join();
    // Together with the 100 ticks before the error this makes 160, well past the 121 at which the
    // backup would have been due.
    FireEngineTimer(60);
    EXPECT_TRUE(Wdb().base->GetBackup().Disabled());
    EXPECT_FALSE(BackupExists()) << "a base in a doubtful state replaced the backup copy";
}

TEST_F(WorkshopStartupTest, ClosingClosesTheBaseCleanlyBeforeTheConfigurationIsWritten) {
    WriteConfig();
    prompter_.answers = {true};
    Start();
    StoreSwitches({0, 0, 1, 0});
    // Changed only in memory; the file still says 0. The value that the listener reads from the
    // file therefore tells whether the configuration was written before or after the base closed.
    app_->GetSettings().notebook = 1;
    // Neither a stored value nor the -1 of a missing key, so a listener that was never called is
    // recognised.
    int notebookWhenClosed = -2;
    bool baseSoundWhenClosed = false;
    struct Hears final : station::StationListener {
        void DatabaseClosed() override { fn(); }
        std::function<void()> fn;
    } hears;
    hears.fn = [&] {
        notebookWhenClosed = Stored("NOTEBOOK");
        std::string error;
        baseSoundWhenClosed = db::BaseFile::Check(dir_.File("LBASE.BD"), &error);
    };
    app_->AddListener(&hears);
    ws_->Finish();
    // The listener is local to this test while the station lives on, so it has to be taken off
    // before the end of the scope.
    app_->RemoveListener(&hears);
    EXPECT_EQ(notebookWhenClosed, 0) << "the configuration was written before the base closed";
    EXPECT_TRUE(baseSoundWhenClosed);
    EXPECT_EQ(Stored("NOTEBOOK"), 1);
    EXPECT_EQ(ws_->Workshop(), nullptr);

    // The next start finds a sound base: no roll-back or creation question, the change kept.
    ws_.reset();
    app_.reset();
    prompter_.shown.clear();
    Start();
    EXPECT_TRUE(prompter_.shown.empty()) << prompter_.Last();
    EXPECT_EQ(ws_->Switches(), (WorkshopSwitches{0, 0, 1, 0}));
}

}  // namespace
}  // namespace tarvix::shell::ui
