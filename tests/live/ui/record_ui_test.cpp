// The recorder's windows: F7 of a replay window through the questions into form 3065 and
// its refusals, and a visit's recording shown in the replay window with its type switched
// there and back, or the visit's editor when it has no file.
#include <gtest/gtest.h>

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "UiTestSupport.h"
#include "live_workstation_test.h"
#include "ecu/link/LinkTimer.h"
#include "fields/Date.h"
#include "fields/FieldType.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "live/ui/LiveWindow.h"
#include "live/ui/RecordUi.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "shell/Config.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "tables/Database.h"
#include "tables/ui/EdDialog.h"
#include "workshop/Clients.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::live::ui {
namespace {

using tables::ui::CEdDialog;
// Drives recording and replay from end to end: FillRecord puts known frames into the station's
// live data, saving turns part of them into a visit row and a file found by the visit's number,
// and showing the visit loads them back. Forms are not worked by hand: a lambda in
// tables::ui::modalRunner receives the dialog, fills and closes it, and its return value is the
// dialog's result. Type, set and snapshot live in the shared station, so a type has to be selected
// before its rows are filled in.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

class RecordUiTest : public testing::LiveWorkstationTest {
protected:
    // The base class goes first, because Db() needs the started workstation. The current client is
    // global state that both tests check, so it is emptied once the clients exist.
    void SetUp() override {
        LiveWorkstationTest::SetUp();
        a0_ = AddClient("Андреев", 0);
        b3_ = AddClient("Борисов", 3);
        workshop::TheCurrentClient() = {};
    }
    // The runners capture locals of the test body by reference. Left installed, one would be
    // called with dangling references by the next dialog.
    void TearDown() override {
        tables::ui::modalRunner = nullptr;
        LiveWorkstationTest::TearDown();
    }
    // Belongs to the workstation, so the reference is good only between the base class's SetUp and
    // TearDown.
    tables::Database& Db() { return *ws_->Workshop()->Database()->database; }
    // Returns the number of the new client row, which the tests later compare with a visit's owner
    // and the current client.
    std::uint32_t AddClient(const char* name, int ecu) {
        workshop::ClientData c;
        c.name = W(name);
        c.ecu = ecu;
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::WriteClient(Db(), c, 0, &rec));
        return rec;
    }
    // Entries of rows 1 and 2 of the current type over frames 1100..1199.
    void FillRecord() {
        // The rows are looked up in the parameter table of the type selected now, so a test that
        // wants another type selects it before calling this.
        LiveModel& m = st_->LiveData();
        const int rows[] = {1, 2};
        SetOfRows(m.set, st_->Ecu().Params(), rows);
        m.snapshot.Clear();
        for (int k = 1100; k < kRingFrames; ++k) {
            m.snapshot.frames[k].stamp = 1000000u + 40000u * static_cast<std::uint32_t>(k);
            // The first value equals the frame's own index, so a frame read back shows where it
            // came from: frame 1100 holds 1100.
            m.snapshot.frames[k].values[0] = k;
            m.snapshot.frames[k].values[1] = 90;
        }
    }
    // Null while no live or replay window is open; the tests rely on that to tell a replay from
    // the visit's editor.
    COscFrame* Frame() { return live_->Frame(); }

    // Row numbers of the two clients; the digit in the name is the ECU type each was added with.
    std::uint32_t a0_ = 0, b3_ = 0;
};

// Gives an empty string when the control has no QLabel beside it, so a missing label fails the
// comparison instead of crashing.
QString LabelOf(CEdDialog& d, int control) {
    auto* l = qobject_cast<QLabel*>(d.FormLayout()->labelForField(d.Control(control)));
    return l ? l->text() : QString();
}

TEST_F(RecordUiTest, F7AsksThenTheDescriptionFormRefusesAndSaves) {
    FillRecord();
    live_->OpenReplayWindow("R", -1);
    ASSERT_NE(Frame(), nullptr);
    // The cursors are set in reverse order on purpose: the saved part must still run from 1150 to
    // 1160.
    Frame()->View()->State().cursor1 = 1160;
    Frame()->View()->State().cursor2 = 1150;
    prompter_.answers = {true};  // the part between the cursors

    // The form's checks sit inside the runner, so the count proves afterwards that it ran, and ran
    // once.
    int runs = 0;
    bool acceptedAtLast = false;
    tables::ui::modalRunner = [&](CEdDialog& d) {
        ++runs;
        EXPECT_EQ(d.objectName(), QStringLiteral("3065"));
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Описание записи"));
        const std::pair<int, const char*> labels[] = {
            {kCtlVisitClient, "&Клиент"}, {kCtlVisitDate, "&Дата"},       {kCtlVisitNote, "При&мечание"},
            {kCtlVisitMileage, "&Пробег"}, {kCtlVisitFault, "&Неисправность"}, {kCtlVisitDone, "&Сделано"},
            {kCtlVisitResult, "&Результат"}};
        for (const auto& [id, text] : labels) EXPECT_EQ(LabelOf(d, id), QString::fromUtf8(text)) << id;
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("1"));
        EXPECT_EQ(ok ? ok->text() : QString(), QStringLiteral("&Запись"));
        // Today's date; the client free to choose (no visits list is open).
        const std::uint32_t today = fields::PackDate(fields::Today(clock_));
        EXPECT_EQ(d.ControlText(kCtlVisitDate), fields::FormatByDescriptor("D", &today));
        EXPECT_TRUE(d.Control(kCtlVisitClient)->isEnabled());
        d.SetControlText(kCtlVisitMileage, "123400");
        d.SetControlText(kCtlVisitFault, W("стук"));
        d.show();
        shell::ui::testing::MaybeSave(&d, "record_description_3065");

        // The question about the cursors is already in the record by now, so the refusals are
        // counted from here.
        const std::size_t before = prompter_.shown.size();
        d.accept();  // no client
        EXPECT_EQ(prompter_.Last(), kNoClientText);
        // This client has ECU type 3 while the station works with type 0, so the second refusal
        // has a different cause from the first.
        d.Form().Set(W("Клиент"), &b3_);
        d.accept();
        EXPECT_EQ(prompter_.Last(), kOtherEcuText);
        EXPECT_EQ(prompter_.shown.size(), before + 2);
        // A refused accept leaves the form open with its result unchanged, which is why the same
        // dialog can be corrected and accepted again.
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.Form().Set(W("Клиент"), &a0_);
        d.accept();
        acceptedAtLast = d.result() == QDialog::Accepted;
        return d.result();
    };
    Frame()->Action(kCmdRecord)->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(acceptedAtLast);
    ASSERT_FALSE(prompter_.shown.empty());
    EXPECT_EQ(prompter_.shown.front().text, kSelectedQuestion);

    // One visit in total: the two refused attempts stored nothing, neither for this client nor for
    // the other.
    const std::vector<std::uint32_t> visits = workshop::VisitsOfClient(Db(), a0_);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_TRUE(workshop::VisitsOfClient(Db(), b3_).empty());
    const std::string bytes = tarvix::testing::ReadFileBytes(RecordPath(dir_.Path(), static_cast<std::int32_t>(visits[0])));
    EXPECT_EQ(bytes, EncodeRecord(st_->LiveData().set, st_->LiveData().snapshot, 1150, 1160));
    // 11 frames, as both cursors are included, of two 8-byte values and a 4-byte stamp make 220
    // bytes; with 12 and 2 entries of 5 the file has 242.
    EXPECT_EQ(bytes.size(), 12u + 5 * 2 + (8 * 2 + 4) * 11);
    EXPECT_EQ(workshop::TheCurrentClient().record, a0_);
}

TEST_F(RecordUiTest, AVisitOfAnotherTypeReplaysInItsTypeAndGoesBack) {
    // A visit of type 3 with its file written with type 3's table.
    st_->SelectEcuType(3);
    FillRecord();
    SaveContext cx;
    cx.db = &Db();
    cx.programFolder = dir_.Path();
    cx.prompter = &prompter_;
    // The context points at the live set and snapshot and copies neither, so the save has to come
    // before they are cleared below.
    cx.set = &st_->LiveData().set;
    cx.snapshot = &st_->LiveData().snapshot;
    cx.ecuType = 3;
    workshop::VisitData v;
    v.client = b3_;
    // Year, month and day packed from the high bits down; the window title below shows it as
    // 25-12-2026.
    v.date = (2026u << 16) | (12u << 8) | 25u;
    v.note = W("утро");
    const SaveOutcome saved = SaveVisitRecord(cx, v, {1100, kNewest});
    ASSERT_TRUE(saved.written) << saved.message;
    // A copy, since the live set is cleared next and then filled again by the replay.
    const ParamSet written = st_->LiveData().set;
    st_->SelectEcuType(0);
    // With the set emptied and the type back at 0, the two entries and type 3 seen below have to
    // come from showing the visit.
    ClearParamSet(st_->LiveData().set);

    ASSERT_TRUE(ShowVisitRecord(ws_->Frame(), *st_, saved.visit));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_TRUE(Frame()->Replay());
    EXPECT_EQ(st_->Ecu().Type(), 3);
    EXPECT_EQ(ws_->Frame()->windowTitle(), QStringLiteral("Запись от 25-12-2026, Борисов (утро)"));
    EXPECT_EQ(st_->LiveData().set.count, 2);
    EXPECT_EQ(st_->LiveData().set.entries[0].paramRow, written.entries[0].paramRow);
    EXPECT_EQ(st_->LiveData().snapshot.frames[1100].values[0], 1100);
    EXPECT_EQ(workshop::TheCurrentClient().record, b3_);
    live_->CloseWindow();
    // Lets the event loop run, so that work queued by the close is done before the type is
    // checked.
    QTest::qWait(20);
    EXPECT_EQ(st_->Ecu().Type(), 0);
    EXPECT_FALSE(st_->Link().IsOpen());

    // Without its file the visit opens in its editor; the type is not touched.
    ::unlink(saved.path.c_str());
    QString title;
    tables::ui::modalRunner = [&](CEdDialog& d) {
        title = d.windowTitle();
        // The note identifies the visit, so this is the editor of the saved one and not of an
        // empty row.
        EXPECT_EQ(d.ControlText(kCtlVisitNote), W("утро"));
        d.reject();
        return d.result();
    };
    // Opening the editor counts as success too, even though the runner rejects the form.
    ASSERT_TRUE(ShowVisitRecord(ws_->Frame(), *st_, saved.visit));
    EXPECT_EQ(title, QStringLiteral("Записи - исправьте запись"));
    EXPECT_EQ(Frame(), nullptr);
    EXPECT_EQ(st_->Ecu().Type(), 0);
}

}  // namespace
}  // namespace tarvix::live::ui
