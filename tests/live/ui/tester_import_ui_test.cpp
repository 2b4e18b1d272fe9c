// The tester import from the panel against the simulated tester behind the SIM port: the
// progress window, the choice dialog, the replay window and its way back, Esc, a close of
// the main window during the frames, and a live window open before the import.
#include <gtest/gtest.h>

#include <cstring>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "live_workstation_test.h"
#include "UiTestSupport.h"
#include "ecu/link/LinkTimer.h"
#include "ecu/sim/SimHandheld.h"
#include "live/RecordFile.h"
#include "live/ui/LiveWindow.h"
#include "live/ui/TesterImportUi.h"
#include "platform/Clock.h"
#include "sets/ui/ChooseSet.h"
#include "shell/Config.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "platform/Cp1251.h"
#include "tables/Database.h"
#include "tables/ui/EdDialog.h"
#include "workshop/Clients.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::live::ui {
namespace {

using shell::ui::testing::MaybeSave;
using shell::ui::testing::OnNextDialog;

// Each test adjusts contents_, hands it over with UseContents and then runs Import, which comes
// back once the import has ended, so results are checked on the lines after it. What happens in
// between is reached through the callback given to Import: it sets onChoice or arms
// WhenProgressPast and then calls StartWatch. The checks that need a state of the moment, such as
// the wait cursor depth, are taken inside these callbacks and compared afterwards.
class TesterImportUiTest : public testing::LiveWorkstationTest {
protected:
    void SetUp() override {
        LiveWorkstationTest::SetUp();
        // A type 5 recording of nine parameters (rpm, coolant, throttle, battery,
        // injection, air flow and three more of map A).
        contents_.recordedType = 5;
        contents_.frames = 120;
        // The order counts: the choice dialog lists the parameters in this order, so its rows 1, 3
        // and 8 are numbers 2, 22 and 11.
        contents_.numbers = {8, 2, 6, 22, 24, 28, 9, 10, 11};
    }
    // The simulator gets a copy made at this moment. A change of contents_ after the call does not
    // reach it, so set the fields first and call this before Import.
    void UseContents() { st_->Simulator().SetTesterContents(std::make_shared<ecu::sim::TesterContents>(contents_)); }
    // Runs the command as the panel does, with the window side at hand.
    void Import(const std::function<void(GuiImportUi&)>& onUi) {
        RunTesterImportCommand(*live_, ws_->Frame(), onUi);
    }
    // Calls act once the progress window shows a bar past position `after` (polling from
    // the frame loop's own dispatch).
    void WhenProgressPast(int after, std::function<void(ImportProgressWindow*)> act) {
        // The comparison in Poll is strict: with 30 the action runs at position 31 or later. Arm
        // this before StartWatch, because a poll that finds no action ends without setting another
        // timer.
        watchAfter_ = after;
        watchAct_ = std::move(act);
    }
    // The zero timer puts the first look off until an event loop runs, which is after the callback
    // given to Import has returned.
    void StartWatch(GuiImportUi& ui) {
        ui_ = &ui;
        QTimer::singleShot(0, [this] { Poll(); });
    }
    void Poll() {
        if (!ui_ || !watchAct_) return;
        // Progress() can be null while the window does not exist yet, and a window not yet shown
        // is passed over too; both cases just lead to another look.
        if (ImportProgressWindow* p = ui_->Progress(); p && p->isVisible() && p->Bar()->value() > watchAfter_) {
            // The action is taken out of the member before it runs. It may let events through or
            // close windows, and a poll arriving meanwhile must not start it again. The explicit
            // nullptr is needed because a moved-from std::function is not guaranteed to be empty.
            auto act = std::move(watchAct_);
            watchAct_ = nullptr;
            act(p);
            return;
        }
        // A new single shot per look, not a repeating timer, so polling ends by itself once the
        // action has been started.
        QTimer::singleShot(5, [this] { Poll(); });
    }
    // The messages shown to the user so far, in order; an empty result means that the import ran
    // without a word.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : prompter_.shown) t.push_back(s.text);
        return t;
    }

    ecu::sim::TesterContents contents_;
    // Null until StartWatch; Poll gives up while it is null.
    GuiImportUi* ui_ = nullptr;
    int watchAfter_ = 0;
    std::function<void(ImportProgressWindow*)> watchAct_;
};

TEST_F(TesterImportUiTest, ATypeFiveRecordingOpensInTheReplayWindowAndTheTypeComesBack) {
    UseContents();
    // None of these start values equals the expected one, so a callback that never ran fails the
    // checks after the import and does not pass unnoticed.
    int choiceWaitDepth = -1, progressWaitDepth = -1, progressMax = -1;
    bool modal = false;
    QString progressCaption;
    Import([&](GuiImportUi& ui) {
        ui.onChoice = [&](ImportChoiceDialog& d) {
            choiceWaitDepth = prompter_.waitDepth;
            EXPECT_EQ(d.objectName(), QStringLiteral("3085"));
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Выберите для показа"));
            QTreeWidget* list = d.List();
            ASSERT_EQ(list->objectName(), QStringLiteral("4018"));
            EXPECT_TRUE(list->isHeaderHidden());
            EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Замеры по каналу"));
            EXPECT_EQ(list->columnWidth(0), 600);
            ASSERT_EQ(list->topLevelItemCount(), 9);
            EXPECT_TRUE(list->topLevelItem(0)->text(0).contains(QStringLiteral("   -  ")));
            // Several lines have to be selectable together, as three are picked below.
            EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
            // Lines 2, 4 and 9.
            for (int i : {1, 3, 8}) list->topLevelItem(i)->setSelected(true);
            // Shown here just so that a picture can be taken. The click on the button named "1" is
            // what ends the choice.
            d.show();
            MaybeSave(&d, "import_choice");
            d.findChild<QPushButton*>(QStringLiteral("1"))->click();
        };
        // A look at the progress window while the frames come.
        WhenProgressPast(30, [&](ImportProgressWindow* p) {
            progressWaitDepth = prompter_.waitDepth;
            progressMax = p->Bar()->maximum();
            progressCaption = p->windowTitle();
            modal = p->windowModality() == Qt::ApplicationModal;
            EXPECT_EQ(p->objectName(), QStringLiteral("28030"));
            EXPECT_EQ(p->Bar()->objectName(), QStringLiteral("57079"));
            EXPECT_EQ(p->Text()->objectName(), QStringLiteral("57080"));
            MaybeSave(p, "import_progress");
        });
        StartWatch(ui);
    });
    // The message after << is evaluated on failure only, when there is at least one text, so the
    // index 0 is never taken from an empty list.
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    EXPECT_EQ(choiceWaitDepth, 0);    // no wait cursor over the choice
    EXPECT_EQ(progressWaitDepth, 1);  // and the wait cursor over the frames
    // The bar counts frames from 0, so 120 frames end at 119.
    EXPECT_EQ(progressMax, 119);
    EXPECT_EQ(progressCaption, QStringLiteral("Прием данных"));
    EXPECT_TRUE(modal);
    ASSERT_NE(live_->Frame(), nullptr);
    EXPECT_TRUE(live_->Frame()->Replay());
    EXPECT_EQ(st_->Ecu().Type(), 5);
    const QString title = QStringLiteral("Запись с ЭБУ ") + QString::fromStdString(st_->Ecu().TypeName()) +
                          QStringLiteral("-1 (PLK2 v2.1)");
    EXPECT_EQ(ws_->Frame()->windowTitle(), title);
    const LiveModel& m = st_->LiveData();
    EXPECT_EQ(m.set.source, kSourceRecord);
    // Nine parameters were offered and three lines chosen. The rows below are looked up while the
    // ECU is still type 5, so codes and rows belong to the same table.
    ASSERT_EQ(m.set.count, 3);
    // Lines 2, 4 and 9: tester numbers 2, 22 and 11, codes 17, 36 and 27 of map A.
    EXPECT_EQ(m.set.entries[0].paramRow, st_->Ecu().FindParam(17, 0, false));
    EXPECT_EQ(m.set.entries[1].paramRow, st_->Ecu().FindParam(36, 0, false));
    EXPECT_EQ(m.set.entries[2].paramRow, st_->Ecu().FindParam(27, 0, false));
    // The frames fill the end of the ring with the newest last: 120 of them take the last 120
    // slots, and the first filled one is kRingFrames - 120.
    EXPECT_EQ(m.snapshot.FirstFilled(), kRingFrames - 120);
    // The replay works from the stored snapshot, so the port is already free while its window is
    // open.
    EXPECT_FALSE(st_->Link().IsOpen());
    QTest::qWait(100);
    MaybeSave(ws_->Frame(), "import_replay");
    // The tester's type lasts as long as the replay window. The wait lets the close run through
    // the event loop before the frame pointer, the type and the title are checked.
    live_->Frame()->close();
    QTest::qWait(50);
    EXPECT_EQ(live_->Frame(), nullptr);
    EXPECT_EQ(st_->Ecu().Type(), 0);
    EXPECT_EQ(ws_->Frame()->windowTitle(), QStringLiteral("ТАРВИКС"));
}

TEST_F(TesterImportUiTest, EscInTheProgressWindowStopsWithTheSetUntouched) {
    contents_.numbers = {8, 2, 6};
    // Long enough that at position 10 most of the recording is still to come, so Esc falls in the
    // middle of the reading.
    contents_.frames = 600;
    UseContents();
    // A copy, not a reference, since the import works on the same live data. The memcmp below
    // compares all its bytes, so even a partly written set would show.
    const ParamSet before = st_->LiveData().set;
    Import([&](GuiImportUi& ui) {
        WhenProgressPast(10, [](ImportProgressWindow* p) { QTest::keyClick(p, Qt::Key_Escape); });
        StartWatch(ui);
    });
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(live_->Frame(), nullptr);
    EXPECT_EQ(st_->Ecu().Type(), 0);
    EXPECT_FALSE(st_->Link().IsOpen());
    EXPECT_EQ(std::memcmp(&before, &st_->LiveData().set, sizeof before), 0);
    // Fewer of these requests than the 600 frames: Esc cut the reading short and did not merely
    // throw the result away.
    EXPECT_LT(st_->Simulator().Tester()->Stats().byFirstByte[0x83], 600);
}

TEST_F(TesterImportUiTest, ClosingTheMainWindowDuringTheFramesCancelsAndThenCloses) {
    contents_.numbers = {8, 2, 6};
    contents_.frames = 600;
    UseContents();
    // Shown on purpose: the checks after the import tell a delayed close by isVisible, which is
    // false for a window that was never shown.
    ws_->Frame()->show();
    Import([&](GuiImportUi& ui) {
        WhenProgressPast(10, [this](ImportProgressWindow*) { ws_->Frame()->close(); });
        StartWatch(ui);
    });
    EXPECT_EQ(live_->Frame(), nullptr);
    EXPECT_EQ(st_->Ecu().Type(), 0);
    EXPECT_FALSE(st_->Link().IsOpen());
    // Closing may also delete the window. QPointer then turns null, and the last check takes
    // either outcome as closed.
    QPointer<QWidget> main = ws_->Frame();
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());  // still there when the import has ended
    QTest::qWait(50);
    EXPECT_TRUE(!main || !main->isVisible());  // then closed as asked
}

TEST_F(TesterImportUiTest, AnOpenLiveWindowIsClosedWithItsThreadsBeforeThePortIsTaken) {
    // Has to be set before Run, which opens the sets dialog and does not return until a set is
    // chosen.
    OnNextDialog([](QDialog* d) {
        auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
        ASSERT_NE(tree, nullptr);
        const auto found = tree->findItems(QStringLiteral("1-й набор"), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty());
        tree->setCurrentItem(found.front());
        static_cast<sets::ui::SetsDialog*>(d)->Choose();
    });
    ws_->Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
    ASSERT_NE(live_->Frame(), nullptr);
    // Gives the acquisition time to start, so that the import meets a window that is really
    // running.
    QTest::qWait(300);
    ASSERT_TRUE(live_->Running());
    contents_.numbers = {8, 2, 6};
    contents_.frames = 20;
    UseContents();
    bool liveGoneAtStart = false;
    Import([&](GuiImportUi&) {
        // Looked at inside the callback, because once Import returns the replay window has taken
        // the place of the live one in live_->Frame().
        liveGoneAtStart = live_->Frame() == nullptr && !st_->LiveData().acquisition.Running();
    });
    EXPECT_TRUE(liveGoneAtStart);
    EXPECT_TRUE(Texts().empty()) << Texts()[0];
    ASSERT_NE(live_->Frame(), nullptr);
    EXPECT_TRUE(live_->Frame()->Replay());
    // With three parameters no onChoice is needed, and all three become the set.
    EXPECT_EQ(st_->LiveData().set.count, 3);
}

TEST_F(TesterImportUiTest, F7OfTheImportedReplaySavesAVisitOfTheTestersType) {
    contents_.numbers = {8, 2, 6};
    contents_.frames = 50;
    UseContents();
    tables::Database& db = *ws_->Workshop()->Database()->database;
    workshop::ClientData c;
    c.name = cp1251::FromUtf8("Андреев");
    // The same type as contents_.recordedType, so the client fits the imported recording.
    c.ecu = 5;
    std::uint32_t client = 0;
    ASSERT_TRUE(workshop::WriteClient(db, c, 0, &client));
    Import({});
    ASSERT_NE(live_->Frame(), nullptr);
    ASSERT_EQ(st_->Ecu().Type(), 5);
    // Both ends belong to the saved part: from kNewest - 40 to kNewest are 41 frames.
    live_->Frame()->View()->State().cursor1 = kNewest - 40;
    live_->Frame()->View()->State().cursor2 = kNewest;
    prompter_.answers = {true};  // the part between the cursors
    int runs = 0;
    // Stands in for the modal run of the visit form: it fills in the client and accepts at once.
    // The lambda holds references to locals of this test and the runner is shared by all forms, so
    // it is put back to nullptr right after the trigger.
    tables::ui::modalRunner = [&](tables::ui::CEdDialog& d) {
        ++runs;
        d.Form().Set(cp1251::FromUtf8("Клиент"), &client);
        d.accept();
        return d.result();
    };
    live_->Frame()->Action(kCmdRecord)->trigger();
    tables::ui::modalRunner = nullptr;
    EXPECT_EQ(runs, 1);
    const std::vector<std::uint32_t> visits = workshop::VisitsOfClient(db, client);
    ASSERT_EQ(visits.size(), 1u);
    const std::string bytes =
        tarvix::testing::ReadFileBytes(RecordPath(dir_.Path(), static_cast<std::int32_t>(visits[0])));
    EXPECT_EQ(bytes, EncodeRecord(st_->LiveData().set, st_->LiveData().snapshot, kNewest - 40, kNewest));
    // 12 bytes for the tag and two counts, 5 for each of the 3 parameters (code and mask), and per
    // frame a 4-byte stamp with three 8-byte values: 12 + 15 + 28 * 41 = 1175.
    EXPECT_EQ(bytes.size(), 12u + 5 * 3 + (8 * 3 + 4) * 41);
}

}  // namespace
}  // namespace tarvix::live::ui
