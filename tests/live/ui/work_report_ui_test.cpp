// The printed work report: the page of a visit with every field and option printed to PDF
// and rasterised at 254 dpi (one pixel = 0.1 mm) to find where the ink is; the lines the
// options and empty fields add or drop; the options dialog 3081 writing only a change.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>

#include "UiTestSupport.h"
#include "fields/Date.h"
#include "ecu/link/LinkTimer.h"
#include "live/ui/VisitsWindow.h"
#include "live/ui/WorkReportPage.h"
#include "shell/Config.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "tables/ui/LatView.h"
#include "live/ui/WorkReportUi.h"
#include "platform/Cp1251.h"
#include "station/Station.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "workshop/Clients.h"

namespace tarvix::live::ui {
namespace {

using tarvix::testing::TempDir;

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

QString Tool(const char* name) { return QStandardPaths::findExecutable(QString::fromUtf8(name)); }

QString RunTool(const QString& tool, const QStringList& args) {
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(20000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The dark pixels' box inside rows [y0, y1) of the page (an 8-bit grey image).
struct Ink {
    int left = -1, right = -1, top = -1, bottom = -1;
};
Ink InkIn(const QImage& img, int y0, int y1) {
    Ink k;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            if (row[x] >= 128) continue;
            if (k.left < 0 || x < k.left) k.left = x;
            if (x > k.right) k.right = x;
            if (k.top < 0) k.top = y;
            k.bottom = y;
        }
    }
    return k;
}

class WorkReportPrint : public ::testing::Test {
protected:
    void SetUp() override {
        shell::ui::testing::App();
        prompter.defaultAnswer = true;  // "Создать новую базу?"
        station::StationOptions o;
        o.clock = &clock;
        o.prompter = &prompter;
        o.programDir = tmp.Path();
        st = station::MakeStation(std::move(o));
        st->OpenWorkshop(&prompter).ReadSwitches();
        db = st->Workshop()->Database()->database.get();
    }

    std::uint32_t Visit(bool findings, const char* note) {
        workshop::ClientData c;
        c.name = W("Петров П.П.");
        c.phone = W("8-903-123-45-67");
        c.note = W("Постоянный клиент");
        c.plate = W("А123ВС");
        c.engine = W("2111-0012345");
        c.model = workshop::AddCarModel(*db, "ВАЗ-2110");
        c.ecu = 2;
        c.year = 2003;
        std::uint32_t client = 0;
        EXPECT_TRUE(workshop::WriteClient(*db, c, 0, &client));
        workshop::VisitData v;
        v.client = client;
        v.date = fields::PackDate({24, 12, 2026});
        v.note = W(note);
        v.ecu = 2;
        v.mileage = 123456;
        if (findings) {
            v.fault = W("Плавают обороты");
            v.done = W("Заменён датчик");
            v.result = W("Обороты ровные");
        }
        std::uint32_t visit = 0;
        EXPECT_TRUE(workshop::AddVisit(*db, v, &visit));
        return visit;
    }

    QString Pdf(std::uint32_t visit, const char* name) {
        const QString file = QString::fromStdString(tmp.File(name));
        EXPECT_TRUE(PrintWorkReportToPdf(*st, visit, file));
        return file;
    }

    TempDir tmp;
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    std::unique_ptr<station::Station> st;
    tables::Database* db = nullptr;
};

TEST_F(WorkReportPrint, ThePageOfAVisitWithEverythingHasItsTextsWhereTheBandsPutThem) {
    const std::uint32_t visit = Visit(true,
                                      "Заменить свечи зажигания и проверить компрессию во всех цилиндрах при "
                                      "следующем визите, клиент предупреждён о стоимости работ и согласен");
    ASSERT_TRUE(WriteWorkReportOptions(*db, WorkReportOptions{1, 1, 1, 1}));
    const QString file = Pdf(visit, "full.pdf");
    const QString ppm = Tool("pdftoppm");
    if (ppm.isEmpty() || Tool("pdftotext").isEmpty()) GTEST_SKIP() << "poppler-utils not installed";
    const QString png = QString::fromStdString(tmp.File("full"));
    RunTool(ppm, {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
              file, png});
    const QImage page = QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(page.isNull());
    EXPECT_NEAR(page.width(), 2100, 2);
    EXPECT_NEAR(page.height(), 2970, 2);
    if (const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR"); !dir.isEmpty())
        page.save(QString::fromUtf8(dir) + QStringLiteral("/work_report_page.png"));

    // Nothing above the first band; the bold title inside it, centred between 20 mm in and
    // 10 mm from the right, and bold: taller than any later line.
    EXPECT_EQ(InkIn(page, 0, 150).left, -1);
    const Ink title = InkIn(page, 150, 300);
    ASSERT_GE(title.left, 0);
    EXPECT_GE(title.top, 150);
    EXPECT_LE(title.bottom, 300);
    EXPECT_NEAR((title.left + title.right) / 2.0, (200 + 2000) / 2.0, 6);
    EXPECT_GT(title.bottom - title.top, 40);  // a 6 mm face: capitals well over 4 mm
    // The client from 20 mm in, the phone ending 10 mm from the right, on one line.
    const Ink client = InkIn(page, 300, 350);
    ASSERT_GE(client.left, 0);
    EXPECT_GE(client.left, 200);
    EXPECT_LE(client.left, 210);
    EXPECT_LE(client.right, 2000);
    EXPECT_GE(client.right, 1990);
    EXPECT_LT(client.bottom - client.top, 40);  // 3.6 mm
    // The wrapped visit note stays inside its band's sides and takes more than one line.
    const Ink note = InkIn(page, 780, 1330);
    ASSERT_GE(note.left, 0);
    EXPECT_GE(note.left, 200);
    EXPECT_LE(note.right, 2000);
    EXPECT_GT(note.bottom - note.top, 60);
    EXPECT_EQ(InkIn(page, 1330, page.height()).left, -1);

    const QString text = RunTool(Tool("pdftotext"), {file, QStringLiteral("-")});
    for (const char* want : {"Результаты работ от 24-12-2026", "Клиент: Петров П.П.", "Телефон: 8-903-123-45-67",
                             "Постоянный клиент", "Автомобиль: ВАЗ-2110. Год выпуска 2003. Пробег 123456км",
                             "Гос. номер: А123ВС. Номер двигателя: 2111-0012345", "Неисправность: Плавают обороты",
                             "Сделано: Заменён датчик", "Результат: Обороты ровные", "Заменить свечи"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString("Тип ЭБУ: " + workshop::EcuName(2))));
    // "Arial Cyr" reached the page through the shell's substitution, bold and regular.
    if (const QString fonts = Tool("pdffonts"); !fonts.isEmpty()) {
        const QString list = RunTool(fonts, {file});
        EXPECT_TRUE(list.contains(QStringLiteral("LiberationSans-Bold"))) << list.toStdString();
        EXPECT_TRUE(list.contains(QRegularExpression(QStringLiteral("LiberationSans\\s")))) << list.toStdString();
    }
}

TEST_F(WorkReportPrint, PreviewShowsTheOnePageIn28004) {
    const std::uint32_t visit = Visit(true, "");
    int pages = -1;
    QString form, refused;
    shell::ui::testing::OnNextDialog([&](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
            refused = box->text();
            box->accept();
            return;
        }
        form = d->objectName();
        if (auto* w = d->findChild<QPrintPreviewWidget*>()) {
            w->updatePreview();
            QApplication::processEvents();
            pages = w->pageCount();
            w->fitInView();
            QApplication::processEvents();
        }
        shell::ui::testing::MaybeSave(d, "work_report_preview_28004");
        d->reject();
    });
    PrintWorkReport(nullptr, *st, visit, true);
    if (!refused.isEmpty()) GTEST_SKIP() << "no usable printer here: " << refused.toStdString();
    EXPECT_EQ(form, QStringLiteral("28004"));
    EXPECT_EQ(pages, 1);
}

// A line wider than its band ends in "..." inside the band instead of running off the page.
TEST_F(WorkReportPrint, ALineTooWideForItsBandIsShortened) {
    const QString ppm = Tool("pdftoppm");
    if (ppm.isEmpty() || Tool("pdftotext").isEmpty()) GTEST_SKIP() << "poppler-utils not installed";
    std::string wide;  // the longest model name, of one of the widest letters
    for (int i = 0; i < 40; ++i) wide += "Ш";
    workshop::ClientData c;
    c.name = W("Ш");
    c.model = workshop::AddCarModel(*db, wide);
    c.year = 2003;
    std::uint32_t client = 0;
    ASSERT_TRUE(workshop::WriteClient(*db, c, 0, &client));
    workshop::VisitData v;
    v.client = client;
    v.date = fields::PackDate({24, 12, 2026});
    v.mileage = 1234567;
    std::uint32_t visit = 0;
    ASSERT_TRUE(workshop::AddVisit(*db, v, &visit));
    const QString file = Pdf(visit, "wide.pdf");
    const QString png = QString::fromStdString(tmp.File("wide"));
    RunTool(ppm, {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                  file, png});
    const QImage page = QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(page.isNull());
    // The car line's band from 38 mm down to where the type's line starts at 42 mm.
    const Ink car = InkIn(page, 380, 420);
    ASSERT_GE(car.left, 0);
    EXPECT_GE(car.left, 200);
    EXPECT_LE(car.right, 2000);
    EXPECT_GT(car.right, 1700);  // shortened to fill the band, not dropped
    const QString text = RunTool(Tool("pdftotext"), {file, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Автомобиль: ШШШ"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("..."))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("1234567км")));
}

// The print flow through the print dialog: Cancel prints nothing; its "Print to File (PDF)"
// entry (the only one on a machine without printers) gives the page.
TEST_F(WorkReportPrint, PrintDialogCancelsOrPrintsToAFile) {
    const std::uint32_t visit = Visit(true, "");
    const QString file = QString::fromStdString(tmp.File("dialog.pdf"));
    auto answer = [&](bool print) {
        shell::ui::testing::OnNextDialog([&, print](QDialog* d) {
            ASSERT_NE(qobject_cast<QPrintDialog*>(d), nullptr);
            if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename"))) name->setText(file);
            shell::ui::testing::MaybeSave(d, "work_report_print_dialog");
            if (print) d->accept();
            else d->reject();
        });
        PrintWorkReport(nullptr, *st, visit, false);
    };
    answer(false);
    EXPECT_FALSE(QFileInfo::exists(file));
    answer(true);
    ASSERT_TRUE(QFileInfo::exists(file));
    if (const QString t = Tool("pdftotext"); !t.isEmpty()) {
        EXPECT_TRUE(RunTool(t, {file, QStringLiteral("-")}).contains(QStringLiteral("Результаты работ от 24-12-2026")));
    }
}

TEST_F(WorkReportPrint, OptionsAndEmptyFindingsAddOrDropTheirLinesOnThePage) {
    const std::uint32_t visit = Visit(false, "Заметка о визите");
    const QString pdftotext = Tool("pdftotext");
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext not installed";
    struct Case {
        WorkReportOptions o;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {{0, 1, 0, 0},
         {"Клиент: Петров П.П.", "Автомобиль: ВАЗ-2110", "Тип ЭБУ: "},
         {"Телефон:", "Постоянный клиент", "Заметка о визите"}},
        {{1, 0, 1, 1},
         {"Телефон: 8-903-123-45-67", "Постоянный клиент", "Заметка о визите"},
         {"Автомобиль:", "Гос. номер:", "Тип ЭБУ:"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        WriteWorkReportOptions(*db, c.o);
        const QString text = RunTool(pdftotext, {Pdf(visit, ("opt" + std::to_string(n++) + ".pdf").c_str()), QStringLiteral("-")});
        EXPECT_TRUE(text.contains(QStringLiteral("Результаты работ от 24-12-2026")));
        for (const char* p : c.present) EXPECT_TRUE(text.contains(QString::fromUtf8(p))) << p;
        for (const char* a : c.absent) EXPECT_FALSE(text.contains(QString::fromUtf8(a))) << a;
        // A visit without findings has none of their lines, whatever the options.
        for (const char* a : {"Неисправность:", "Сделано:", "Результат:"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(a))) << a;
    }
    // No visit, no page: the blank record and a missing one print nothing.
    EXPECT_FALSE(PrintWorkReportToPdf(*st, 0, QString::fromStdString(tmp.File("none.pdf"))));
}

TEST_F(WorkReportPrint, OptionsDialogShowsTheStoredSwitchesAndWritesOnlyAChange) {
    const std::uint32_t visit = Visit(true, "");
    ASSERT_EQ(st->Workshop()->Switches(), (workshop::WorkshopSwitches{0, 1, 0, 0}));
    // Cancel after ticking: nothing written.
    shell::ui::testing::OnNextDialog([](QDialog* d) {
        d->findChild<QCheckBox*>(QStringLiteral("4088"))->setChecked(true);
        d->reject();
    });
    EXPECT_FALSE(EditWorkReportOptions(nullptr, *st, visit));
    EXPECT_EQ(ReadWorkReportOptions(*db), (WorkReportOptions{0, 1, 0, 0}));

    // OK with nothing changed: no write; the dialog as it opens is looked at here.
    QString title;
    std::vector<bool> shown;
    shell::ui::testing::OnNextDialog([&](QDialog* d) {
        title = d->windowTitle();
        EXPECT_EQ(d->objectName(), QStringLiteral("3081"));
        for (const char* id : {"4088", "4007", "4090", "4091"}) {
            auto* b = d->findChild<QCheckBox*>(QString::fromUtf8(id));
            shown.push_back(b && b->isChecked());
        }
        EXPECT_EQ(d->findChild<QCheckBox*>(QStringLiteral("4091"))->text(), QStringLiteral("&Примечание о посещении"));
        shell::ui::testing::MaybeSave(d, "work_report_options_3081");
        d->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    EXPECT_FALSE(EditWorkReportOptions(nullptr, *st, visit));
    EXPECT_EQ(title, QStringLiteral("Печать справки о клиенте: Петров П.П."));
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false, false}));

    // OK after a change: written, and the workstation's switches follow.
    shell::ui::testing::OnNextDialog([](QDialog* d) {
        d->findChild<QCheckBox*>(QStringLiteral("4007"))->setChecked(false);
        d->findChild<QCheckBox*>(QStringLiteral("4091"))->setChecked(true);
        d->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    EXPECT_TRUE(EditWorkReportOptions(nullptr, *st, visit));
    EXPECT_EQ(ReadWorkReportOptions(*db), (WorkReportOptions{0, 0, 0, 1}));
    EXPECT_EQ(st->Workshop()->Switches(), (workshop::WorkshopSwitches{0, 0, 0, 1}));
}

// The same from the visits list of a running workstation: "П&ечать" → "&Настройка" (40163)
// opens 3081 for the current row's client and writes the switch the workstation then
// reads; "П&росмотр" (57054) opens the preview.
TEST(WorkReportFromVisitsList, ThePopupSetsTheOptionsAndPreviews) {
    shell::ui::testing::App();
    TempDir dir;
    {
        // Every key start-up reads, so that it opens no port dialog.
        shell::ConfigFile cfg(dir.File(station::kConfigFileName));
        cfg.WriteHexInt("CURGROUP", 0);
        cfg.WriteHexInt("CURSET", 0);
        cfg.WriteHexInt("ECUType", 3);
        cfg.WriteHexInt("ScreenTime", 144000000);
        cfg.WriteHexInt("COMPORT", 2);
        cfg.WriteHexInt("NOTEBOOK", 0);
        cfg.WriteHexInt("SHOWMINMAX", 1);
    }
    VirtualClock clock{50000};
    tarvix::testing::ScriptedPrompter prompter;
    prompter.clock = &clock;
    ecu::ManualLinkTimer timer;
    station::StationOptions o;
    o.clock = &clock;
    o.prompter = &prompter;
    o.programDir = dir.Path();
    o.keepAliveTimer = &timer;
    auto st = station::MakeStation(std::move(o));
    st->PortMapping().SetOverride("SIM");
    shell::ui::Workstation ws(*st, prompter);
    RegisterVisitsWindows(ws, *st);
    prompter.answers = {true};  // "Создать новую базу?"
    ws.Start();
    prompter.answers.clear();
    tables::Database& db = *st->Workshop()->Database()->database;
    workshop::ClientData c;
    c.name = W("Сидоров С.С.");
    c.phone = W("555-01-02");
    std::uint32_t client = 0;
    ASSERT_TRUE(workshop::WriteClient(db, c, 0, &client));
    workshop::VisitData v;
    v.client = client;
    v.date = fields::PackDate(fields::Today(clock));  // the list shows visits up to today
    ASSERT_TRUE(workshop::AddVisit(db, v));

    ws.Run(shell::Operation::RecordList, QStringLiteral("&1. Из файлов"));
    auto* list = ws.Frame()->findChild<CVisitsView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->Frame(), nullptr);
    list->SelectOnly(1);
    QAction* options = list->Frame()->Command(40163);
    QAction* preview = list->Frame()->Command(57054);
    ASSERT_TRUE(options && preview);
    ASSERT_EQ(list->Ac().KnownRowCount(), 2);  // the blank row and the visit
    ASSERT_TRUE(options->isEnabled());

    QString title;
    shell::ui::testing::OnNextDialog([&](QDialog* d) {
        title = d->windowTitle();
        if (auto* b = d->findChild<QCheckBox*>(QStringLiteral("4088"))) b->setChecked(true);
        if (auto* ok = d->findChild<QPushButton*>(QStringLiteral("1"))) ok->click();
        else d->reject();
    });
    options->trigger();
    EXPECT_EQ(title, QStringLiteral("Печать справки о клиенте: Сидоров С.С."));
    EXPECT_EQ(ws.Switches(), (workshop::WorkshopSwitches{1, 1, 0, 0}));

    QString form, box;
    shell::ui::testing::OnNextDialog([&](QDialog* d) {
        if (auto* m = qobject_cast<QMessageBox*>(d)) box = m->text();
        form = d->objectName();
        d->reject();
    });
    preview->trigger();
    if (!box.isEmpty()) GTEST_SKIP() << "no usable printer here: " << box.toStdString();
    EXPECT_EQ(form, QStringLiteral("28004"));
}

}  // namespace
}  // namespace tarvix::live::ui
