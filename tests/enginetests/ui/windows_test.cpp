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
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "UiTestSupport.h"
#include "ecu/sim/SimControl.h"
#include "ecu/sim/SimOperator.h"
#include "enginetests/ui/EngineTestWindows.h"
#include "live/ui/LiveWindow.h"
#include "live/ui/open_live.h"
#include "live/ui/station_config.h"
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
    int settingsAfterMs = 0;                    // the operator reads the settings this long
    int runnerAfterMs = 0;                      // and the runner's first prompt this long
    std::function<void(QDialog*)> onOpened;     // as each dialog shows
    QPointer<QWidget> last;
    QElapsedTimer shownFor;
    bool measuredSeen = false;

    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        auto* d = qobject_cast<QDialog*>(w);
        if (!d) return;
        if (d != last) {
            last = d;
            shownFor.start();
            dialogs.push_back(d->objectName());
            if (onOpened) onOpened(d);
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
            if (shownFor.elapsed() < settingsAfterMs) return;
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
            if (runnerPrompt->property("told").toString().toStdString() != text &&
                shownFor.elapsed() >= runnerAfterMs) {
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
        live::ui::testing::WriteSimulatorConfig(dir.File("tarvix.cfg"));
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

// A live window open through a test: its thread goes on polling between the test's own
// reads and is refused, quietly, while the stream owns the link (from 0x71 to the line
// break): frames before and after the stream, none during it, the sheet's values as without
// a live window (an exchange cutting into the stream would end it: no sheet), no box, no
// status text, no recovery, the link open, the window still polling after.
// "Разгон" streams from the runner's first tick; "Прокрутка" first waits in the runner for
// the starter with single reads every tick, between which the live frames come.
TEST(PanelTests, ALiveWindowOpenDuringATestPollsAroundTheStreamAndNeverCutsIntoIt) {
    struct Case {
        shell::Operation op;
        const char* title;
        int settingsAfterMs, runnerAfterMs;  // what the operator takes his time over
        std::uint32_t minStreamMs;
    };
    const Case cases[] = {
        {shell::Operation::TestAcceleration, "Разгон", 400, 0, 1400},
        {shell::Operation::TestCranking, "Прокрутка двигателя стартером", 0, 500, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Rig rig(true, true);
        live::ui::testing::OpenLiveWindow(*rig.ws, QStringLiteral("1-й набор"));
        ASSERT_NE(rig.live->Frame(), nullptr);
        live::LiveModel& m = rig.st->LiveData();
        QTest::qWait(400);
        ASSERT_GT(m.ring.Stored(), 3u) << "the live window does not poll";
        std::uint64_t next = 0;
        std::vector<live::Frame> beforeTest;
        m.ring.FramesSince(next, beforeTest);

        // The reservation as another thread sees it, in ticks: first and last seen. Both
        // lie inside it, and a frame's stamp is taken under the link lock, so no frame may
        // carry a tick strictly between them.
        std::atomic<bool> watching{true};
        std::atomic<std::int64_t> firstSeen{-1}, lastSeen{-1};
        std::thread watcher([&] {
            while (watching.load()) {
                if (rig.st->Link().ReservedByOther()) {
                    const std::int64_t now = rig.clock.TickMs();
                    if (firstSeen.load() < 0) firstSeen.store(now);
                    lastSeen.store(now);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        rig.screen->settingsEdits = {{"57008", 2}};  // two seconds of cranking
        rig.screen->settingsAfterMs = c.settingsAfterMs;
        rig.screen->runnerAfterMs = c.runnerAfterMs;
        std::int64_t runnerAt = -1;
        rig.screen->onOpened = [&](QDialog* d) {
            if (d->objectName() == "3061" && runnerAt < 0) runnerAt = rig.clock.TickMs();
        };
        const std::uint32_t testFrom = rig.clock.TickMs();
        rig.ws->Run(c.op, QStringLiteral("x"));
        QTest::qWait(500);
        watching.store(false);
        watcher.join();

        ASSERT_EQ(rig.screen->sheets.size(), 1u);
        const ResultSheet& sheet = rig.screen->sheets[0];
        EXPECT_EQ(sheet.title, c.title);
        // The sheet's numbers have a point in every locale; atof would read "1,590".
        const auto number = [&](int row) {
            return QString::fromStdString(sheet.rows[static_cast<std::size_t>(row)].value).section(QLatin1Char(' '), 0, 0).toDouble();
        };
        if (c.op == shell::Operation::TestAcceleration) {
            EXPECT_GT(number(2), 1.45) << sheet.rows[2].value;  // 1.573 s by the model, in real time
            EXPECT_LT(number(2), 1.75) << sheet.rows[2].value;
        } else {
            for (int row = 0; row < 3; ++row) EXPECT_GT(number(row), 0) << sheet.rows[static_cast<std::size_t>(row)].label;
        }
        ASSERT_GE(firstSeen.load(), 0) << "no stream reserved the link";
        ASSERT_GE(runnerAt, 0);
        const auto from = static_cast<std::uint32_t>(firstSeen.load());
        const auto to = static_cast<std::uint32_t>(lastSeen.load());
        EXPECT_GT(to - from, c.minStreamMs);  // the stream ran through the measurement

        std::vector<live::Frame> frames;
        m.ring.FramesSince(next, frames);
        int before = 0, inRunner = 0, during = 0, after = 0;
        // Stamps are ticks × 1000 and wrap: compared as signed differences.
        const auto since = [](std::uint32_t stamp, std::uint32_t tick) {
            return static_cast<std::int32_t>(stamp - live::StampOfTick(tick));
        };
        for (const live::Frame& f : frames) {
            if (since(f.stamp, testFrom) < 0) continue;  // stamped before the test
            const bool filled = f.values[0] != live::kNoValue;
            if (since(f.stamp, from) < 1000) {
                before += filled;
                inRunner += filled && since(f.stamp, static_cast<std::uint32_t>(runnerAt)) >= 0;
            } else if (since(f.stamp, to) < 0) {
                ++during;
            } else {
                after += filled;
            }
        }
        EXPECT_GT(before, 0) << "no frame between the test's start and its stream";
        if (c.runnerAfterMs > 0) {
            EXPECT_GT(inRunner, 0) << "no frame while the runner waited";
        }
        EXPECT_EQ(during, 0) << "a live frame during the stream";
        EXPECT_GT(after, 3) << "the live window did not poll again";
        EXPECT_GT(m.acquisition.Data().Refused(), 0);
        EXPECT_EQ(m.acquisition.Data().Recoveries(), 0);
        EXPECT_TRUE(rig.prompter.shown.empty()) << rig.prompter.shown.front().text;
        ASSERT_NE(rig.live->Frame(), nullptr);  // still open
        EXPECT_TRUE(rig.live->Frame()->Status()->text().isEmpty()) << rig.live->Frame()->Status()->text().toStdString();
        EXPECT_TRUE(rig.st->Link().IsOpen());
        if (c.op == shell::Operation::TestAcceleration) Grab(rig.ws->Frame(), "live-after-test.png");
    }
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
              "Разгон\nКлиент\tИванов И.И., ВАЗ-2110 А123ВС\nНачальная частота вращения КВ\t2000 об/мин\nКонечная частота вращения КВ\t4360 об/мин\n"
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
