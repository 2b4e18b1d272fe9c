// The engine tests from the command panel to their sheets, offscreen, at the simulated car
// with its mechanic; the sheet printed to PDF and through the print preview with the
// station's current client; a live window open meanwhile; closing the main window
// mid-measure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "UiTestSupport.h"
#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimOperator.h"
#include "enginetests/ui/EngineTestWindows.h"
#include "live/ui/LiveWindow.h"
#include "platform/Cp1251.h"
#include "sets/ui/ChooseSet.h"
#include "platform/FileSystem.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "workshop/Clients.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSession.h"

namespace tarvix::enginetests::ui {
namespace {

using shell::ui::testing::App;

// Plays the operator at the screen: confirms settings, lets virtual time pass while the
// program waits, notes what each window showed, and answers the sheet.
struct Screen {
    VirtualClock* clock;  // advanced while the program waits; null in real time
    ecu::sim::SimOperator& mechanic;
    std::map<std::string, int> settingsEdits;  // control → value
    int sheetButton = kSheetClose;
    int repeatsLeft = 0;
    std::vector<QString> dialogs;              // objectNames in the order they opened
    std::vector<ResultSheet> sheets;
    std::function<void(QDialog*)> onMeasuring;  // once per runner
    std::function<void()> onSheet;              // as each sheet shows
    std::vector<SheetPage> pages;               // what each sheet would print
    QString printTo;                            // non-empty: "&Печать" first, the preview to this PDF
    int previewPages = -1;
    bool printAsked = false, printed = false;
    QPointer<QWidget> last;
    bool measuredSeen = false;

    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        auto* d = qobject_cast<QDialog*>(w);
        if (!d) return;
        if (d != last) {
            last = d;
            dialogs.push_back(d->objectName());
            measuredSeen = false;
        }
        const QString id = d->objectName();
        if (auto* preview = qobject_cast<QPrintPreviewDialog*>(d)) {
            auto* widget = preview->findChild<QPrintPreviewWidget*>();
            previewPages = widget ? widget->pageCount() : -1;
            if (widget) {
                preview->printer()->setOutputFormat(QPrinter::PdfFormat);
                preview->printer()->setOutputFileName(printTo);
                widget->print();  // the preview's own printing of its pages
            }
            printed = true;
            preview->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(d)) {
            box->accept();
        } else if (id == "3060" || id == "3062" || id == "3059" || id == "3063" || id == "3064") {
            for (auto [control, v] : settingsEdits)
                if (auto* e = d->findChild<QLineEdit*>(QString::fromStdString(control))) e->setText(QString::number(v));
            d->findChild<QPushButton*>("1")->click();
        } else if (id == "3058") {
            const auto* prompt = d->findChild<QLabel*>("57061");
            if (prompt && !prompt->property("told").toBool()) {
                mechanic.OnPrompt(prompt->text().toStdString());
                const_cast<QLabel*>(prompt)->setProperty("told", true);
            }
            if (clock) clock->Advance(200);
        } else if (id == "3061") {
            auto* runnerPrompt = d->findChild<QLabel*>("57061");
            const std::string text = runnerPrompt->text().toStdString();
            if (runnerPrompt->property("told").toString().toStdString() != text) {
                mechanic.OnPrompt(text);
                runnerPrompt->setProperty("told", QString::fromStdString(text));
            }
            auto* bar = d->findChild<QWidget*>("57079");
            const bool measuring = d->property("measuring").toBool();
            if (measuring && !measuredSeen && bar) {
                measuredSeen = true;
                if (onMeasuring) onMeasuring(d);
            }
            if (!measuring && clock) clock->Advance(100);
        } else if (id == "3080") {
            if (!d->property("noted").toBool()) {
                d->setProperty("noted", true);
                ResultSheet s;
                s.title = d->findChild<QLabel*>("4087")->text().toStdString();
                for (int i = 0; i < kSheetPairs; ++i)
                    s.Add(i, d->findChild<QLabel*>(shell::ui::IdName(kSheetLabels[i]))->text().toStdString(),
                          d->findChild<QLineEdit*>(shell::ui::IdName(kSheetValues[i]))->text().toStdString(), 0);
                sheets.push_back(s);
                if (auto* sheet = qobject_cast<SheetDialog*>(d)) pages.push_back(sheet->Page());
                if (onSheet) onSheet();
                mechanic.OnEnd();
            }
            if (!printTo.isEmpty() && !printed) {
                // The preview runs its own loop: pressed from a fresh event, so that this
                // poll returns and the next ones see the preview.
                if (!printAsked)
                    QTimer::singleShot(0, d, [d] { d->findChild<QPushButton*>(shell::ui::IdName(kSheetPrint))->click(); });
                printAsked = true;
                return;
            }
            if (repeatsLeft > 0) {
                --repeatsLeft;
                d->findChild<QPushButton*>("4072")->click();
            } else {
                d->findChild<QPushButton*>("1")->click();
            }
        }
    }
};

struct Rig {
    // realTime: the live window's threads sleep on the clock, which a virtual clock would
    // let run away.
    explicit Rig(bool realTime = false, bool withLive = false)
        : clock(realTime ? static_cast<Clock&>(realClock) : virtualClock) {
        App();
        {
            shell::ConfigFile cfg(dir.File("tarvix.cfg"));
            cfg.WriteHexInt("CURGROUP", 0);
            cfg.WriteHexInt("CURSET", 0);
            cfg.WriteHexInt("ECUType", 0);
            cfg.WriteHexInt("ScreenTime", 144000000);
            cfg.WriteHexInt("COMPORT", 2);
            cfg.WriteHexInt("NOTEBOOK", 0);
            cfg.WriteHexInt("SHOWMINMAX", 1);
        }
        if (!realTime) prompter.clock = &clock;
        station::StationOptions o;
        o.clock = &clock;
        o.prompter = &prompter;
        o.programDir = dir.Path();
        o.keepAliveTimer = &timer;
        st = station::MakeStation(std::move(o));
        st->PortMapping().SetOverride("SIM");
        ws = std::make_unique<shell::ui::Workstation>(*st, prompter);
        RegisterEngineTests(*ws, *st, prompter);
        if (withLive) live = live::ui::RegisterLiveWindows(*st, *ws, prompter);
        prompter.answers = {true};  // "Создать новую базу?"
        ws->Start();
        prompter.answers.clear();
        prompter.shown.clear();
        mechanic = std::make_unique<ecu::sim::SimOperator>(*st->Simulator().Ecu());
        screen = std::make_unique<Screen>(Screen{realTime ? nullptr : &virtualClock, *mechanic});
        poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [this] { screen->Poll(); });
        poll->start(5);
    }
    ~Rig() {
        delete poll;
        live.reset();
        st->Link().ClosePort();
        ws->Finish();
        workshop::TheCurrentClient() = {};
    }
    // Opens the live window from the panel with the standard set of that name.
    void OpenLive(const QString& set) {
        shell::ui::testing::OnNextDialog([set](QDialog* d) {
            auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
            ASSERT_NE(tree, nullptr);
            const auto found = tree->findItems(set, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            tree->setCurrentItem(found.front());
            static_cast<sets::ui::SetsDialog*>(d)->Choose();
        });
        ws->Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
    }
    void Sim(const char* lines) {
        std::string line, error;
        for (const char* p = lines;; ++p) {
            if (*p && *p != ';') {
                line += *p;
                continue;
            }
            EXPECT_TRUE(ecu::sim::ApplyControl(*st->Simulator().Ecu(), line, error)) << error;
            line.clear();
            if (!*p) break;
        }
    }

    tarvix::testing::TempDir dir;
    VirtualClock virtualClock{50000};
    RealClock realClock;
    Clock& clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::ManualLinkTimer timer;
    std::unique_ptr<station::Station> st;
    std::unique_ptr<shell::ui::Workstation> ws;
    std::unique_ptr<live::ui::LiveWindows> live;
    std::unique_ptr<ecu::sim::SimOperator> mechanic;
    std::unique_ptr<Screen> screen;
    QTimer* poll = nullptr;
};

// Where pictures go when asked for (TARVIX_GRAB_DIR); nothing is saved otherwise.
void Grab(QWidget* w, const char* name) {
    if (const char* dir = std::getenv("TARVIX_GRAB_DIR")) w->grab().save(QString(dir) + "/" + name);
}

TEST(PanelTests, EveryTestFromItsPanelItemToItsSheet) {
    Rig rig;
    rig.screen->settingsEdits = {{"57008", 2}};  // short cranking and settling
    const std::pair<shell::Operation, const char*> ops[] = {
        {shell::Operation::TestCranking, "Прокрутка двигателя стартером"},
        {shell::Operation::TestStart, "Запуск двигателя"},
        {shell::Operation::TestAcceleration, "Разгон"},
        {shell::Operation::TestIdleAcceleration, "Разгон холостого хода"},
        {shell::Operation::TestMechanicalLosses, "Торможение"},
        {shell::Operation::TestWarmUp, "Разогрев"},
    };
    bool grabbed = false;
    rig.screen->onMeasuring = [&](QDialog* d) {
        if (grabbed) return;
        grabbed = true;
        QTimer::singleShot(30, d, [d] { Grab(d, "runner-3061.png"); });
    };
    for (auto [op, title] : ops) {
        SCOPED_TRACE(title);
        if (op == shell::Operation::TestWarmUp) rig.Sim("cold 15;warmup 10");
        rig.mechanic->OnEnd();
        const std::size_t before = rig.screen->sheets.size();
        rig.ws->Run(op, QStringLiteral("x"));
        ASSERT_EQ(rig.screen->sheets.size(), before + 1) << "no sheet";
        EXPECT_EQ(rig.screen->sheets.back().title, title);
        EXPECT_FALSE(rig.screen->sheets.back().rows[0].value.empty());
    }
    for (const ResultSheet& s : rig.screen->sheets) EXPECT_FALSE(s.rows[2].label.empty()) << s.title;
    ASSERT_EQ(rig.screen->pages.size(), rig.screen->sheets.size());
    for (const SheetPage& p : rig.screen->pages) EXPECT_EQ(p.client, "") << p.title;  // no client chosen
    // Every test went through its own settings dialog and the runner.
    const auto& seen = rig.screen->dialogs;
    for (const char* id : {"3060", "3062", "3059", "3063", "3064", "3061", "3080", "3058"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), QString(id)), seen.end()) << id;
    EXPECT_TRUE(rig.prompter.shown.empty()) << rig.prompter.shown.front().text;
}

TEST(PanelTests, RepeatReopensTheSettings) {
    Rig rig;
    rig.screen->repeatsLeft = 1;
    rig.ws->Run(shell::Operation::TestAcceleration, QStringLiteral("x"));
    EXPECT_EQ(rig.screen->sheets.size(), 2u);
    EXPECT_EQ(std::count(rig.screen->dialogs.begin(), rig.screen->dialogs.end(), QString("3062")), 2);
}

TEST(PanelTests, ClosingTheMainWindowStopsARunningTestFirst) {
    Rig rig;
    rig.Sim("cold 15;thermostat open");
    rig.screen->settingsEdits = {{"57007", 80}};  // never reached: 70 °C at most
    QPointer<QWidget> frame(rig.ws->Frame());
    ASSERT_TRUE(frame);
    rig.screen->onMeasuring = [&](QDialog*) { QTimer::singleShot(50, [frame] { if (frame) frame->close(); }); };
    rig.ws->Run(shell::Operation::TestWarmUp, QStringLiteral("x"));
    EXPECT_TRUE(rig.screen->sheets.empty());  // stopped: no sheet
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(!frame || !frame->isVisible());  // closed once the test had ended
}

// "&Печать" through Qt's print preview: one page, printed with the station's current client
// and car.
TEST(PanelTests, TheSheetPrintsThroughThePreviewWithTheCurrentClient) {
    Rig rig;
    workshop::WorkshopSession* session = rig.st->Workshop();
    ASSERT_TRUE(session && session->Database());
    tables::Database& db = *session->Database()->database;
    workshop::ClientData c;
    c.name = cp1251::FromUtf8("Иванов И.И.");
    c.model = workshop::AddCarModel(db, "ВАЗ-2110");
    c.plate = cp1251::FromUtf8("А123ВС");
    std::uint32_t record = 0;
    ASSERT_TRUE(workshop::WriteClient(db, c, 0, &record));
    rig.st->CurrentClient() = {record, c.name};  // as the clients list chooses it

    tarvix::testing::TempDir out;
    const std::string pdf = out.File("printed.pdf");
    rig.screen->printTo = QString::fromStdString(pdf);
    rig.ws->Run(shell::Operation::TestAcceleration, QStringLiteral("x"));
    ASSERT_EQ(rig.screen->sheets.size(), 1u);
    ASSERT_EQ(rig.screen->pages.size(), 1u);
    EXPECT_EQ(rig.screen->pages[0].client, "Иванов И.И., ВАЗ-2110 А123ВС");
    EXPECT_EQ(rig.screen->previewPages, 1);
    const std::string bytes = tarvix::testing::ReadFileBytes(pdf);
    ASSERT_EQ(bytes.rfind("%PDF", 0), 0u) << "the preview printed nothing";
    if (const char* grabDir = std::getenv("TARVIX_GRAB_DIR"))
        tarvix::testing::WriteFileBytes(std::string(grabDir) + "/preview-printed.pdf", bytes);
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
    const std::string txt = out.File("printed.txt");
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf + " " + txt).c_str()), 0);
    const std::string text = tarvix::testing::ReadFileBytes(txt);
    for (const char* expected : {"Разгон", "Время разгона", "Клиент: Иванов И.И., ВАЗ-2110 А123ВС",
                                 "Условия испытания"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << text;
}

// A live window open when a test starts: it rests while the test measures (nothing of it
// reaches the link, so the stream runs whole and its time is right), no message shows,
// and it polls again afterwards, still open.
TEST(PanelTests, ALiveWindowOpenDuringATestRestsAndPollsAgainAfter) {
    Rig rig(true, true);
    rig.OpenLive(QStringLiteral("1-й набор"));
    ASSERT_NE(rig.live->Frame(), nullptr);
    live::LiveModel& m = rig.st->LiveData();
    QTest::qWait(400);
    ASSERT_GT(m.ring.Stored(), 3u) << "the live window does not poll";
    std::uint64_t atMeasuring = 0, atSheet = 0;
    rig.screen->onMeasuring = [&](QDialog*) { atMeasuring = m.ring.Stored(); };
    rig.screen->onSheet = [&] { atSheet = m.ring.Stored(); };
    rig.ws->Run(shell::Operation::TestAcceleration, QStringLiteral("x"));
    ASSERT_EQ(rig.screen->sheets.size(), 1u);
    EXPECT_GT(atMeasuring, 0u);
    EXPECT_EQ(atSheet, atMeasuring);  // no frame of the live window while the test ran
    const std::string time = rig.screen->sheets[0].rows[2].value;
    // The sheet's number has a point in every locale; atof would read the Russian "1,590".
    const double seconds = QString::fromStdString(time).section(QLatin1Char(' '), 0, 0).toDouble();
    EXPECT_GT(seconds, 1.45) << time;  // 1.573 s by the model, in real time
    EXPECT_LT(seconds, 1.75) << time;
    EXPECT_TRUE(rig.prompter.shown.empty()) << rig.prompter.shown.front().text;
    ASSERT_NE(rig.live->Frame(), nullptr);  // still open
    const std::uint64_t after = m.ring.Stored();
    QTest::qWait(500);
    EXPECT_GT(m.ring.Stored(), after + 3) << "the live window did not poll again";
}

TEST(SheetPrint, OnePagePdfWithTheLabelsAndSettings) {
    App();
    VirtualClock clock{50000};
    ResultSheet sheet;
    sheet.title = "Разгон";
    sheet.Add(0, "Начальная частота вращения КВ", "2000 об/мин", 2000);
    sheet.Add(1, "Конечная частота вращения КВ", "4360 об/мин", 4360);
    sheet.Add(2, "Время разгона", "1.533 сек", 1.533);
    SheetContext ctx;
    ctx.ecuName = "Январь 5.1";
    ctx.client = [] { return std::string("Иванов И.И., ВАЗ-2110 А123ВС"); };
    ctx.clock = &clock;
    SheetDialog dlg(sheet, TestKind::Acceleration, DefaultSettings(TestKind::Acceleration), ctx, nullptr);
    dlg.show();
    Grab(&dlg, "sheet-3080.png");
    EXPECT_EQ(dlg.findChild<QLineEdit*>("4085")->text(), "1.533 сек");
    EXPECT_TRUE(dlg.findChild<QLineEdit*>("4089")->text().isEmpty());  // an empty pair stays empty

    tarvix::testing::TempDir dir;
    const QString pdf = QString::fromStdString(dir.File("sheet.pdf"));
    const QString tsv = QString::fromStdString(dir.File("sheet.tsv"));
    QString error;
    ASSERT_TRUE(dlg.SaveTo(pdf, error)) << error.toStdString();
    ASSERT_TRUE(dlg.SaveTo(tsv, error)) << error.toStdString();
    EXPECT_EQ(tarvix::testing::ReadFileBytes(tsv.toStdString()),
              "Разгон\nНачальная частота вращения КВ\t2000 об/мин\nКонечная частота вращения КВ\t4360 об/мин\n"
              "Время разгона\t1.533 сек\n");
    if (const char* grabDir = std::getenv("TARVIX_GRAB_DIR"))
        tarvix::testing::WriteFileBytes(std::string(grabDir) + "/sheet.pdf", tarvix::testing::ReadFileBytes(pdf.toStdString()));
    if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
    const std::string txt = dir.File("sheet.txt");
    ASSERT_EQ(std::system(("pdftotext -layout " + pdf.toStdString() + " " + txt).c_str()), 0);
    const std::string text = tarvix::testing::ReadFileBytes(txt);
    for (const char* expected : {"Разгон", "Начальная частота вращения КВ", "2000 об/мин", "Время разгона",
                                 "1.533 сек", "Январь 5.1", "Иванов И.И.", "Условия испытания", "Мин.", "4360",
                                 "15.01.2026"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // One page: no form feed between pages.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << text;
}

}  // namespace
}  // namespace tarvix::enginetests::ui
