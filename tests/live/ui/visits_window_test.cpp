// The visits list as a window: opened from the clients list (bound, "&Данные" gone meanwhile)
// and from the panel (on the current client's first row), raised on a second opening; the
// filter dialog's rules, refusal and title; the visit form's preset, checks and orphan rule;
// the read-only view; delete under another user's lock.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "fields/Date.h"
#include "live/RecordFile.h"
#include "live/RecordSave.h"
#include "live/ui/RecordUi.h"
#include "live/ui/VisitsWindow.h"
#include "platform/FileSystem.h"
#include "tables/ui/EdDialog.h"
#include "workshop/Clients.h"
#include "workshop/ui/WorkshopWindows.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::live::ui {
namespace {

using shell::ui::testing::MaybeSave;
using shell::ui::testing::OnNextDialog;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;
using workshop::testing::W;

// processEvents leaves deleteLater deletions alone when no event loop is running, so they are sent
// explicitly in between. The last call handles what those deletions posted. Without this, closed
// windows would still exist when the tests look for them.
void Settle() {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Arguments go day, month, year: D(3, 3, 2003) is 3 March 2003. The values are narrowed without a
// range check, so pass real dates.
std::uint32_t D(int day, int month, int year) {
    return fields::PackDate({static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                             static_cast<std::uint16_t>(year)});
}

// Takes the day from the database, not from the system clock, and formats it with the "D" field
// type, so that the text can be compared with window titles and form fields.
QString Today(workshop::testing::WorkshopEnv& e) {
    const std::uint32_t t = fields::PackDate(e.Db().Today());
    return QString::fromStdString(cp1251::ToUtf8(fields::FieldType::FromDescriptor("D").Format(&t, 0)));
}

// A workshop with two clients and four visits, and a main window for the lists to open in. v keeps
// the visits' record numbers in the order they were added: v[0] and v[3] belong to andreev, v[1]
// and v[2] to borisov. Many checks below rest on these positions, so new visits belong at the end.
struct Desk : workshop::testing::WorkshopEnv {
    std::unique_ptr<QMainWindow> main;
    QMdiArea* area = nullptr;
    std::uint32_t vaz = 0, andreev = 0, borisov = 0;
    std::vector<std::uint32_t> v;
    Desk() {
        shell::ui::testing::App();
        workshop::ui::RegisterWorkshopLists(dir.Path(), "mechanic");
        RegisterVisitsLists(dir.Path());
        RegisterRecordForms();
        Open();
        // The current client is shared by the whole process; without the reset a choice made by an
        // earlier test would decide the row on which a list opens.
        workshop::TheCurrentClient() = {};
        vaz = workshop::AddCarModel(Db(), "ВАЗ-2110");
        // andreev has a car model and type 2, borisov neither model nor a type other than 0. The
        // filter tests use this difference.
        andreev = Client("Андреев", vaz, 2);
        borisov = Client("Борисов", 0, 0);
        const std::uint32_t today = fields::PackDate(Db().Today());
        // Added in an order that is not the list's own. The list groups by client and then goes by
        // date, giving v[0], v[3], v[1], v[2], so a list in plain record order would fail the
        // tests.
        Visit(andreev, D(1, 2, 2003), 12000);
        Visit(borisov, D(3, 3, 2003), 80000);
        Visit(borisov, today, 81000);
        Visit(andreev, today, 15000);
        ::mkdir((dir.Path() + "Records").c_str(), 0755);
        main = std::make_unique<QMainWindow>();
        area = new QMdiArea;
        // From here the main window owns the area, so it is not deleted separately.
        main->setCentralWidget(area);
        main->resize(1280, 720);
        main->show();
    }
    // The windows go first, and their deferred deletions are carried out here, because the base
    // class closes the environment they use only after this body has finished.
    ~Desk() {
        main.reset();
        Settle();
    }
    // Record number 0 asks for a new client, whose number comes back in rec. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    std::uint32_t Client(const char* name, std::uint32_t model, int ecu) {
        workshop::ClientData c;
        c.name = W(name);
        c.model = model;
        c.ecu = ecu;
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::WriteClient(Db(), c, 0, &rec));
        return rec;
    }
    void Visit(std::uint32_t client, std::uint32_t date, int mileage) {
        workshop::VisitData d;
        d.client = client;
        d.date = date;
        d.mileage = mileage;
        d.fault = W("Плавают обороты");
        d.note = W("Свечи менять");
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::AddVisit(Db(), d, &rec));
        // Stored even when the add failed, so that the positions in v stay as the tests expect.
        v.push_back(rec);
    }
    // Visit numbers in the order shown, without the blank row. A position here is therefore one
    // less than the window's row number.
    std::vector<std::uint32_t> Rows(CVisitsView& view) {
        std::vector<std::uint32_t> out;
        for (const VisitListRow& r : view.Visits().Rows()) out.push_back(r.record);
        return out;
    }
    std::string File(std::uint32_t id) { return RecordPath(dir.Path(), static_cast<std::int32_t>(id)); }
};

// An empty title for a missing view or frame makes a comparison fail where a direct call would
// crash.
QString TitleOf(CVisitsView* v) { return v && v->Frame() ? v->Frame()->windowTitle() : QString(); }

TEST(VisitsWindow, FromTheClientsListBoundWhileDataLeavesItsMenuAndASecondOpeningRaises) {
    Desk d;
    auto* clients = dynamic_cast<workshop::ui::CClientView*>(tables::ui::ShowAcList(d.area, d.Db(), W("Клиенты")));
    ASSERT_NE(clients, nullptr);
    clients->Decorate();
    Settle();
    QAction* data = clients->Frame()->Command(workshop::ui::kCmdData);
    ASSERT_NE(data, nullptr);
    const int row = clients->Ac().LocateRecord(d.andreev);
    clients->SelectOnly(row);
    // The state of the commands is worked out from the selected row in this call, so it comes
    // after SelectOnly and before the checks.
    clients->UpdateExtraCommands();
    EXPECT_TRUE(data->isVisible());
    EXPECT_TRUE(data->isEnabled());
    clients->Data(row);
    Settle();
    VisitsAC* open = OpenVisitsList();
    ASSERT_NE(open, nullptr);
    auto* visits = dynamic_cast<CVisitsView*>(tables::ui::ListWindow(*open));
    ASSERT_NE(visits, nullptr);
    // The binding to the client comes from the row passed to Data, and it also limits the rows to
    // v[0] and v[3].
    EXPECT_EQ(open->filter.boundClient, d.andreev);
    EXPECT_EQ(d.Rows(*visits), (std::vector<std::uint32_t>{d.v[0], d.v[3]}));
    EXPECT_EQ(TitleOf(visits), "Записи по " + Today(d) + ". Андреев");
    EXPECT_EQ(workshop::TheCurrentClient().record, d.andreev);
    // The clients list has no "&Данные" while the visits list is open.
    EXPECT_FALSE(data->isVisible());
    EXPECT_FALSE(data->isEnabled());
    MaybeSave(visits->Frame(), "visits_list_bound");
    MaybeSave(clients->Frame(), "clients_while_visits_open");
    // The panel's command raises the same list and keeps its binding.
    EXPECT_EQ(OpenVisitsWindow(d.area, d.Db(), 0), visits);
    EXPECT_EQ(open->filter.boundClient, d.andreev);
    // Its commands and the popup are there, each with its number.
    for (int id : {kCmdShowRecord, kCmdViewVisit, kCmdVisitFilter, kCmdReportPrint, kCmdReportPreview,
                   kCmdReportOptions, kCmdExportRecord})
        EXPECT_NE(visits->Frame()->Command(id), nullptr) << id;
    EXPECT_EQ(visits->Frame()->Command(kCmdVisitFilter)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
    // Closing it brings "&Данные" back.
    visits->Frame()->close();
    Settle();
    // A deletion requested during the last step of the first pass is carried out only by a second
    // one.
    Settle();
    EXPECT_EQ(OpenVisitsList(), nullptr);
    EXPECT_TRUE(data->isVisible());
    EXPECT_TRUE(data->isEnabled());
}

TEST(VisitsWindow, FromThePanelEveryClientOnTheCurrentClientsFirstRow) {
    Desk d;
    // Set before opening, because the window picks its starting row from it.
    workshop::TheCurrentClient().record = d.borisov;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), 0);
    ASSERT_NE(visits, nullptr);
    Settle();
    EXPECT_EQ(d.Rows(*visits), (std::vector<std::uint32_t>{d.v[0], d.v[3], d.v[1], d.v[2]}));
    // Row 0 is the blank one, then v[0], v[3], v[1], v[2] follow, so the first visit of borisov is
    // on row 3.
    EXPECT_EQ(visits->CurrentRow(), 3);
    EXPECT_EQ(TitleOf(visits), "Записи по " + Today(d));
    MaybeSave(visits->Frame(), "visits_list");
    // Space shows the current visit's recording; the popup's items reach the work report.
    std::vector<std::pair<std::string, std::uint32_t>> calls;
    // The hooks are shared by all visits windows. The replacements note which command ran for
    // which visit, and they refer to the local calls, hence the reset to empty hooks before this
    // test goes on.
    VisitsWindowHooks& h = TheVisitsWindowHooks();
    h.showRecord = [&](QWidget*, tables::Database&, std::uint32_t v) { calls.emplace_back("show", v); };
    h.printReport = [&](QWidget*, tables::Database&, std::uint32_t v, bool preview) {
        calls.emplace_back(preview ? "preview" : "print", v);
    };
    h.reportOptions = [&](QWidget*, tables::Database&, std::uint32_t v) { calls.emplace_back("options", v); };
    // Cleared so that the check after the commands shows which of them sets it again.
    workshop::TheCurrentClient() = {};
    visits->SelectOnly(1);
    QTest::keyClick(visits, Qt::Key_Space);
    visits->SelectOnly(3);
    for (int id : {kCmdReportPrint, kCmdReportPreview, kCmdReportOptions}) visits->Frame()->Command(id)->trigger();
    h = VisitsWindowHooks{};
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::uint32_t>>{
                         {"show", d.v[0]}, {"print", d.v[1]}, {"preview", d.v[1]}, {"options", d.v[1]}}));
    // Space on v[0] made its client current. The three report commands ran on v[1], a visit of
    // borisov, and left that choice alone.
    EXPECT_EQ(workshop::TheCurrentClient().record, d.andreev);
    // The blank row offers none of them.
    visits->SelectOnly(0);
    visits->UpdateExtraCommands();
    EXPECT_FALSE(visits->Frame()->Command(kCmdShowRecord)->isEnabled());
    EXPECT_FALSE(visits->Frame()->Command(kCmdReportPrint)->isEnabled());
    // Row 4 is v[2], the visit of today with 81000 km, which the view below has to show.
    visits->SelectOnly(4);
    visits->UpdateExtraCommands();
    // The read-only view: every field disabled, "Просмотр".
    bool seen = false;
    // Set before ViewRow, which waits for the dialog. accept() lets it return, and seen proves
    // that a dialog came at all, since its checks would otherwise be skipped silently.
    OnNextDialog([&](QDialog* dlg) {
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), "Просмотр");
        auto* client = dlg->findChild<QLineEdit*>(QString::number(kCtlVisitClient));
        auto* mileage = dlg->findChild<QLineEdit*>(QString::number(kCtlVisitMileage));
        ASSERT_NE(client, nullptr);
        ASSERT_NE(mileage, nullptr);
        EXPECT_EQ(client->text(), "Борисов");
        EXPECT_EQ(mileage->text(), "81000");
        for (QLineEdit* e : dlg->findChildren<QLineEdit*>()) EXPECT_FALSE(e->isEnabled());
        MaybeSave(dlg, "visit_view");
        dlg->accept();
    });
    visits->ViewRow(4);
    EXPECT_TRUE(seen);
}

TEST(VisitsWindow, TheFilterDialogsRulesRefusalAndTheNewTitle) {
    Desk d;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), 0);
    ASSERT_NE(visits, nullptr);
    {
        // Built directly and never run, so the rules between the controls can be tried one by one.
        // It starts from a copy of the list's present conditions.
        CVisitFilterDialog f(d.Db(), d.area, visits->Visits().filter);
        auto* ecu = static_cast<QComboBox*>(f.Control(kCtlFilterEcu));
        auto* client = static_cast<QComboBox*>(f.Control(kCtlFilterClient));
        auto* car = static_cast<QComboBox*>(f.Control(kCtlFilterCar));
        ASSERT_EQ(ecu->count(), 13);
        // This first entry shifts the types by one: type 2 stands at index 3.
        EXPECT_EQ(ecu->itemText(0), "Все ЭБУ");
        EXPECT_EQ(static_cast<QLineEdit*>(f.Control(kCtlDateTo))->text(), Today(d));
        EXPECT_TRUE(static_cast<QCheckBox*>(f.Control(kCtlFromBeginning))->isChecked());
        // A car, then a client: the client lets go of the car and the type list.
        f.ChooseCar(d.vaz);
        // Qt sends activated only for a user's pick, not for setCurrentIndex, so the car stays
        // chosen here. To try the rule for a user's pick, the signal is emitted by hand further
        // down.
        ecu->setCurrentIndex(3);
        f.ChooseClient(d.borisov);
        EXPECT_EQ(client->currentText(), "Борисов");
        EXPECT_EQ(car->currentText(), "");
        EXPECT_EQ(ecu->currentIndex(), 0);
        // The user's type lets go of the client; a car does too.
        Q_EMIT ecu->activated(1);
        EXPECT_EQ(client->currentText(), "");
        f.ChooseClient(d.borisov);
        f.ChooseCar(d.vaz);
        EXPECT_EQ(client->currentText(), "");
        EXPECT_EQ(car->currentText(), "ВАЗ-2110");
        // "С начала" clears the start date.
        auto* from = static_cast<QLineEdit*>(f.Control(kCtlDateFrom));
        auto* beginning = static_cast<QCheckBox*>(f.Control(kCtlFromBeginning));
        // The box starts checked, and checking it again would be no change and raise no signal. It
        // is cleared first, a date is entered, and the second change then has something to clear.
        beginning->setChecked(false);
        from->setText("01-03-2003");
        beginning->setChecked(true);
        EXPECT_EQ(from->text(), "");
        MaybeSave(&f, "visit_filter");
        // Neither mark: refused, the dialog stays.
        static_cast<QCheckBox*>(f.Control(kCtlWithoutMark))->setChecked(false);
        // Emptied so that Last() can only be the refusal raised by accept().
        d.prompter.shown.clear();
        f.accept();
        // 0 is the result of a dialog that has not been accepted; a successful accept() would have
        // set it to 1.
        EXPECT_EQ(f.result(), 0);
        EXPECT_EQ(d.prompter.Last(), "Нечего показывать!");
    }
    // Through the list: a start date, an empty end date (no upper bound) and a client.
    OnNextDialog([&](QDialog* dlg) {
        auto* f = static_cast<CVisitFilterDialog*>(dlg);
        f->ChooseClient(d.borisov);
        static_cast<QCheckBox*>(f->Control(kCtlFromBeginning))->setChecked(false);
        static_cast<QLineEdit*>(f->Control(kCtlDateFrom))->setText("01-03-2003");
        static_cast<QLineEdit*>(f->Control(kCtlDateTo))->setText("");
        // This bound makes the difference: both visits of borisov are after 01-03-2003, but the
        // one with 80000 km is below 80500, which leaves v[2] with 81000.
        static_cast<QLineEdit*>(f->Control(kCtlMileageMin))->setText("80500");
        f->accept();
    });
    visits->RunFilter();
    Settle();
    EXPECT_EQ(d.Rows(*visits), (std::vector<std::uint32_t>{d.v[2]}));
    // With the end date empty the title names just the start, and the conditions follow in the
    // order date, client, mileage.
    EXPECT_EQ(TitleOf(visits), "Записи с 01-03-2003. Борисов. Пробег с 80500км");
    // Filtering by a client makes that client current, as opening a bound list does.
    EXPECT_EQ(workshop::TheCurrentClient().record, d.borisov);
}

TEST(VisitsWindow, ABoundListsFilterKeepsItsClientTypeAndCar) {
    Desk d;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), d.andreev);
    ASSERT_NE(visits, nullptr);
    CVisitFilterDialog f(d.Db(), d.area, visits->Visits().filter);
    auto* ecu = static_cast<QComboBox*>(f.Control(kCtlFilterEcu));
    // The binding fixes client, car and type, so the controls are disabled but still show what
    // applies: the client's own model and type.
    EXPECT_FALSE(f.Control(kCtlFilterClient)->isEnabled());
    EXPECT_FALSE(f.Control(kCtlFilterCar)->isEnabled());
    EXPECT_FALSE(ecu->isEnabled());
    EXPECT_EQ(static_cast<QComboBox*>(f.Control(kCtlFilterClient))->currentText(), "Андреев");
    EXPECT_EQ(static_cast<QComboBox*>(f.Control(kCtlFilterCar))->currentText(), "ВАЗ-2110");
    EXPECT_EQ(ecu->currentIndex(), 3);  // type 2
    f.accept();
    ASSERT_EQ(f.result(), QDialog::Accepted);
    // Disabled controls still count: accepting must carry both the client and the binding into the
    // new filter, or the list would open up to other clients.
    EXPECT_EQ(f.Filter().client, d.andreev);
    EXPECT_EQ(f.Filter().boundClient, d.andreev);
}

TEST(VisitsWindow, TheVisitFormPresetsChecksAndSetsAsideAnOrphan) {
    Desk d;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), d.andreev);
    ASSERT_NE(visits, nullptr);
    // The number the next visit gets still has a file of a deleted visit under it.
    const std::uint32_t next = d.v.back() + 1;
    WriteFileBytes(d.File(next), "RCD1old");
    // -1 stands for a new visit. The form is not modal, so the call returns and the form is then
    // found among the main window's children.
    visits->OpenEditor(-1);
    Settle();
    auto* ed = d.main->findChild<tables::ui::CEdDialog*>();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(cp1251::ToUtf8(ed->ControlText(kCtlVisitClient)), "Андреев");
    EXPECT_FALSE(ed->Control(kCtlVisitClient)->isEnabled());
    EXPECT_EQ(QString::fromStdString(cp1251::ToUtf8(ed->ControlText(kCtlVisitDate))), Today(d));
    // No date: refused.
    ed->SetControlText(kCtlVisitDate, "");
    d.prompter.shown.clear();
    ed->accept();
    EXPECT_EQ(d.prompter.Last(), "Введите дату!");
    ed->SetControlText(kCtlVisitDate, "05-06-2003");
    ed->SetControlText(kCtlVisitMileage, "16000");
    ed->accept();
    Settle();
    const int row = visits->Ac().LocateRecord(next);
    // LocateRecord gives a negative value for a record that is not in the list, and row 0 is the
    // blank one, so a real visit is above 0.
    ASSERT_GT(row, 0);
    // CurrentVisit takes no row and answers for the one read last, so the new visit's row is read
    // first.
    visits->Ac().ReadRow(row, true);
    const VisitListRow made = visits->Visits().CurrentVisit();
    EXPECT_EQ(made.client, d.andreev);
    EXPECT_EQ(made.ecu, 2);  // the client's type
    EXPECT_EQ(made.mileage, 16000);
    EXPECT_FALSE(FileSystem().Exists(d.File(next)));
    // The old recording is moved aside with its bytes intact. Left under the visit's number it
    // would pass for the recording of the new visit.
    EXPECT_EQ(ReadFileBytes(d.File(next) + ".orphan"), "RCD1old");
    EXPECT_EQ(workshop::TheCurrentClient().record, d.andreev);
}

TEST(VisitsWindow, DeleteUnderAnotherUsersLockKeepsRowAndFile) {
    Desk d;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), 0);
    ASSERT_NE(visits, nullptr);
    // Both visits get a recording, so that the test can tell whether the file shares the fate of
    // its row.
    for (std::uint32_t id : {d.v[1], d.v[2]}) WriteFileBytes(d.File(id), "RCD1");
    d.StartOther("ПЕТРОВ");
    // 0 means that the other user got the lock; without it the refusal below would prove nothing.
    ASSERT_EQ(d.OtherLock(workshop::kVisits, d.v[1]), 0);
    // Answers the question before a deletion with yes, so the lock alone can stop it.
    d.prompter.defaultAnswer = true;
    visits->SelectOnly(visits->Ac().LocateRecord(d.v[1]));
    visits->DeleteSelected();
    Settle();
    EXPECT_EQ(d.prompter.Last(), "Запись занята пользователем\n  ПЕТРОВ");
    EXPECT_GT(visits->Ac().LocateRecord(d.v[1]), 0);
    EXPECT_TRUE(FileSystem().Exists(d.File(d.v[1])));
    // The same steps on a visit nobody holds: row and file both go, so the refusal before came
    // from the lock.
    visits->SelectOnly(visits->Ac().LocateRecord(d.v[2]));
    visits->DeleteSelected();
    Settle();
    EXPECT_LT(visits->Ac().LocateRecord(d.v[2]), 0);
    EXPECT_FALSE(FileSystem().Exists(d.File(d.v[2])));
    EXPECT_EQ(visits->Frame()->Pane(tables::ui::kPaneRows)->text(), "зап     4");
}

TEST(VisitsWindow, OpeningFinishesTheRenamesOfAnInterruptedCompaction) {
    Desk d;
    // The base has its new numbers (5 slots: the blank and four visits); visit 2's recording
    // is still under the temporary name of its move from 9.
    WriteFileBytes(d.dir.Path() + "Records/compact.jnl", "visits 8 5\n9 2\n");
    // The temporary name is the old number's path with ".to-" and the new number: the file of 9
    // with ".to-2" has to end up as the file of 2.
    WriteFileBytes(d.File(9) + ".to-2", "RCD1moved");
    ASSERT_NE(OpenVisitsWindow(d.area, d.Db(), 0), nullptr);
    EXPECT_EQ(ReadFileBytes(d.File(2)), "RCD1moved");
    // The journal goes once its moves are done, so a later opening does not try them again.
    EXPECT_FALSE(FileSystem().Exists(d.dir.Path() + "Records/compact.jnl"));
}

// "RCD1", n, (code, mask) pairs, m, stamps, values: little-endian as the file keeps them.
std::string RecordBytes(const std::vector<std::pair<std::int32_t, std::uint8_t>>& pairs,
                        const std::vector<std::uint32_t>& stamps, const std::vector<double>& values) {
    std::string b = "RCD1";
    // Copies the bytes of a variable as they lie in memory, so the result is little-endian only on
    // a little-endian machine. Fields are written one at a time, which keeps padding out of the
    // file.
    auto put = [&b](const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); };
    const auto n = static_cast<std::int32_t>(pairs.size()), m = static_cast<std::int32_t>(stamps.size());
    put(&n, 4);
    // Each pair takes 5 bytes, with no gap after the one-byte mask.
    for (const auto& [code, mask] : pairs) {
        put(&code, 4);
        put(&mask, 1);
    }
    put(&m, 4);
    for (std::uint32_t s : stamps) put(&s, 4);
    // The values go frame by frame, not parameter by parameter, and there must be pairs times
    // stamps of them; the count is not checked here.
    for (double v : values) put(&v, 8);
    return b;
}

TEST(VisitsWindow, ExportRecordWritesTheVisitsRecordingAsCsv) {
    Desk d;
    CVisitsView* visits = OpenVisitsWindow(d.area, d.Db(), 0);
    ASSERT_NE(visits, nullptr);
    // Two parameters and two frames: 800 and 88 at stamp 1000, then 820 and 89 at 41000. The
    // export counts milliseconds from the first frame, (41000 - 1000) / 1000 = 40, so the second
    // line begins with 40,820.
    WriteFileBytes(d.File(d.v[1]), RecordBytes({{41, 0}, {26, 0}}, {1000, 41000}, {800, 88, 820, 89}));
    const std::string out = d.dir.Path() + "out.csv";
    QString proposed;
    // Takes the place of the file dialog and is shared by all lists. It refers to locals of this
    // test and is therefore emptied again after the second export.
    tables::ui::CAcView::exportFileChooser = [&](const QString& p) {
        proposed = p;
        return QString::fromStdString(out);
    };
    visits->SelectOnly(visits->Ac().LocateRecord(d.v[1]));
    visits->ExportRecord();
    EXPECT_EQ(proposed, QString::number(d.v[1]) + ".csv");
    const std::string csv = ReadFileBytes(out);
    // Cut at the first CR or LF, so the check holds for either kind of line end.
    EXPECT_EQ(csv.substr(0, csv.find_first_of("\r\n")), "ms,FREQ [об/мин],TWAT [°С]");
    EXPECT_NE(csv.find("40,820"), std::string::npos) << csv;
    // A visit without a recording says so and writes nothing.
    d.prompter.shown.clear();
    ::unlink(out.c_str());
    visits->SelectOnly(visits->Ac().LocateRecord(d.v[2]));
    visits->ExportRecord();
    tables::ui::CAcView::exportFileChooser = {};
    EXPECT_FALSE(d.prompter.shown.empty());
    // The file of the first export was removed before, so one found here could only come from the
    // visit without a recording.
    EXPECT_FALSE(FileSystem().Exists(out));
}

}  // namespace
}  // namespace tarvix::live::ui
