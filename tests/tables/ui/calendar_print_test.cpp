// The calendar, the find form, the export dialog and the printed page of a list window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QPushButton>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTest>

#include "fields/ui/Calendar.h"
#include "platform/Files.h"
#include "tables/Export.h"
#include "tables/ui/EdDialog.h"
#include "tables/ui/Printing.h"
#include "ui_fixture.h"

namespace tarvix::tables::ui::testing {
namespace {

using fields::Date;
using fields::ui::CCalendarDlg;
using fields::ui::CDateEdit;

// Drives the calendar, the find form, the export and the printing of list windows with no user
// present. Dialogs that would block are handled in two ways: replaceable hooks such as
// CDateEdit::runner and modalRunner act in place of the modal loop, while OnNextModal arms a timer
// that acts on a real Qt dialog once it is up. The hooks outlive a single test, so the function
// hooks are put back after use. Printed output is checked from outside, by turning the PDF into an
// image or text with the poppler tools.
TEST(Calendar, MarchTwoThousandThreeAndTheCellOfTheNextMonth) {
    App();
    QLineEdit edit;
    edit.setText(QStringLiteral("15-03-2003"));
    edit.show();
    CCalendarDlg dlg(&edit);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("15.03.03"));
    auto* g = dlg.Grid();
    const QColor grey = g->palette().color(QPalette::Disabled, QPalette::Text);
    // Weeks start on Monday and 1 March 2003 was a Saturday, so cells 0 to 4 show 24 to 28
    // February in grey. March fills cells 5 to 35, and 5 + 31 = 36 is the first cell past it.
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(g->Grid().DayInCell(c), 24 + c);
        EXPECT_EQ(g->CellColour(c), grey) << c;
    }
    EXPECT_EQ(g->Grid().DayInCell(5), 1);
    EXPECT_EQ(g->CellColour(5), QColor(255, 0, 0));
    EXPECT_EQ(g->Grid().EndCell(), 36);
    MaybeSave(&dlg, "calendar_march_2003");
    // Cell 36 shows 1 April. Clicking a day outside the month selects it and so moves the calendar
    // to that month.
    QTest::mouseClick(g, Qt::LeftButton, {}, g->CellRect(36).center());
    EXPECT_EQ(g->Selected(), (Date{1, 4, 2003}));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("01.04.03"));
    dlg.Enter();
    // The field gets dashes and a four-digit year, unlike the window title with its dots and two
    // digits.
    EXPECT_EQ(edit.text(), QStringLiteral("01-04-2003"));
}

TEST(Calendar, ResetEmptiesAnEmptyFieldOpensOnTodayAndAltDownDoesNothing) {
    App();
    // Pins today's date, so that the opening date for an empty field doesn't depend on the day the
    // test runs.
    fields::ui::CalendarToday() = Date{24, 12, 2026};
    CDateEdit edit;
    edit.show();
    Date opened{};
    // Acts in place of the user: notes the date the calendar opened on, then resets, which leaves
    // the field empty for the second opening below.
    CDateEdit::runner = [&](CCalendarDlg& d) {
        opened = d.Grid()->Selected();
        d.Reset();
    };
    edit.setText(QStringLiteral("05-03-2003"));
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(edit.opened, 0);
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.opened, 1);
    EXPECT_EQ(opened, (Date{5, 3, 2003}));
    EXPECT_EQ(edit.text(), QString());  // "Сброс"
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(opened, (Date{24, 12, 2026}));
    CDateEdit::runner = nullptr;
}

TEST(Calendar, StaysOnTheScreenAndStepsStopAtTheDatesAFieldTakes) {
    App();
    const QRect screen(0, 0, 800, 600);
    // Placed right below the field, the calendar would reach x = 900 and y = 820 on an 800 by 600
    // screen, so it has to be moved inside.
    const QPoint at = fields::ui::CalendarPosition(QRect(700, 580, 90, 20), QSize(200, 220), screen);
    EXPECT_TRUE(screen.contains(QRect(at, QSize(200, 220))));
    // With enough room it keeps the field's left edge and starts at its bottom: x = 10, y = 10 +
    // 20 = 30.
    EXPECT_EQ(fields::ui::CalendarPosition(QRect(10, 10, 90, 20), QSize(200, 220), screen), QPoint(10, 30));
    QLineEdit edit;
    edit.setText(QStringLiteral("01-01-1000"));
    CCalendarDlg dlg(&edit);
    // The calendar already stands on 1 January 1000, the earliest date, so both steps back must
    // leave it there. The same is tried at the other end with 31 December 2200.
    dlg.findChild<QPushButton*>(QStringLiteral("57024"))->click();  // "<<"
    dlg.findChild<QPushButton*>(QStringLiteral("57028"))->click();  // "<"
    EXPECT_EQ(dlg.Grid()->Selected(), (Date{1, 1, 1000}));
    dlg.ShowDate(Date{31, 12, 2200});
    dlg.findChild<QPushButton*>(QStringLiteral("57026"))->click();  // ">>"
    EXPECT_EQ(dlg.Grid()->Selected(), (Date{31, 12, 2200}));
    dlg.Enter();
    EXPECT_EQ(edit.text(), QStringLiteral("31-12-2200"));
}

TEST(FindForm, InsideFindsAfterTheCurrentRowAndAMissShowsTheTextAndOpensTheFormAgain) {
    Desk d;
    for (const char* n : {"Авдеев", "Иванов", "Ливанов"}) d.AddClient(n);
    CAcView* v = d.Open("Клиенты");
    v->SelectOnly(1);
    int runs = 0;
    QString seenTitle, seenLabel;
    // Each opening of the form counts in runs: the first types "ив", the second "zz", and from the
    // third on it is cancelled. Without that cancel, a search that finds nothing would open the
    // form again and again.
    modalRunner = [&](CEdDialog& dlg) {
        ++runs;
        seenTitle = dlg.windowTitle();
        seenLabel = QString::fromStdString(cp1251::ToUtf8(dlg.ControlText(kLabelControl)));
        if (runs == 1) MaybeSave(&dlg, "find_form");
        if (runs > 2) return int(QDialog::Rejected);
        dlg.SetControlText(kValueControl, W(runs == 1 ? "ив" : "zz"));
        qobject_cast<QCheckBox*>(dlg.Control(kInsideControl))->setChecked(true);
        dlg.accept();
        return dlg.result();
    };
    v->Find();
    EXPECT_EQ(seenTitle, QStringLiteral("Найти:"));
    EXPECT_EQ(seenLabel, QStringLiteral("Фамилия И.О."));
    // The search starts after row 1 and ignores case, so "ив" matches the capitalised start of the
    // second client's name. F3 then goes on from there and finds it in the middle of the third.
    EXPECT_EQ(v->CurrentRow(), 2);
    QTest::keyClick(v, Qt::Key_F3);
    EXPECT_EQ(v->CurrentRow(), 3);
    // Makes the next opening number 2, so that the form is filled with "zz", which no client
    // contains.
    runs = 1;
    v->Find();
    EXPECT_EQ(runs, 3);  // the miss opened the form again, which was cancelled
    EXPECT_EQ(d.prompter.Last(), "Нет строки\tzz");
    EXPECT_EQ(v->CurrentRow(), 3);
    modalRunner = nullptr;
}

TEST(ExportDialog, WritesTheListsBytesAndAFailureKeepsTheOldFile) {
    Desk d;
    for (const char* n : {"Авдеев", "Иванов", "Ливанов"}) d.AddClient(n);
    CAcView* v = d.Open("Клиенты");
    v->Frame()->setWindowTitle(QStringLiteral("Клиенты. С забытыми клиентами"));
    QString proposed;
    const std::string path = d.dir.Path() + "/list.txt";
    CAcView::exportFileChooser = [&](const QString& p) {
        proposed = p;
        return QString::fromStdString(path);
    };
    v->ExportToText();
    // The proposed name comes from the window title, with the dot replaced by a dash so that the
    // one dot left is that of the extension.
    EXPECT_EQ(proposed, QStringLiteral("Клиенты- С забытыми клиентами.txt"));
    std::string got;
    int err = 0;
    ASSERT_TRUE(files::ReadWholeFile(path, got, err));
    // The good export is also the yardstick for the failures below, which write to the same path.
    EXPECT_EQ(got, ExportList(v->Ac(), ExportFormat::Tsv, true));
    // A full disk, a read-only folder: the write fails, the message names the file, the old
    // one stays.
    auto keep = CurrentExportWriter();
    FileFaults fullDisk;
    fullDisk.sizeLimit = 10;
    FileFaults readOnly;
    readOnly.unwritableFolder = d.dir.Path();
    for (const FileFaults* f : {&fullDisk, &readOnly}) {
        // Runs the real writer with one fault switched on. The lambda keeps a pointer to a local
        // FileFaults, so the former writer has to be back in place before this test returns.
        CurrentExportWriter() = [f](const std::string& p, std::string_view b, int* e) {
            return WriteExportFile(p, b, e, f);
        };
        // Cleared on each pass, or the message of the first fault could pass for that of the
        // second.
        d.prompter.shown.clear();
        v->ExportToText();
        EXPECT_EQ(d.prompter.Last(), "Не могу создать " + path);
        std::string still;
        files::ReadWholeFile(path, still, err);
        EXPECT_EQ(still, got);
    }
    CurrentExportWriter() = keep;
    CAcView::exportFileChooser = nullptr;
}

// Runs act on the next modal dialog (the preview and its failure box are modal).
void OnNextModal(std::function<void(QDialog*)> act, int left = 200) {
    // Must be called before the code that opens the dialog, as that call blocks. The timer fires
    // inside the dialog's own event loop, which is how act gets to run at all.
    QTimer::singleShot(0, [act = std::move(act), left]() mutable {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return act(d);
        // Not up yet: try again on the next turn of the loop. Starting at 200 this makes 201
        // checks, then gives up without a word, and act isn't called.
        if (left > 0) OnNextModal(std::move(act), left - 1);
    });
}

TEST(Preview, TheListsPreviewIs28004WithItsButtonsAndAPrinterThatCannotStartSaysSo) {
    Desk d;
    CAcView* v = d.Open("Авто");
    // A printer that cannot start: the warning with an empty caption, no preview.
    const auto keep = PreviewPrinterUsable();
    PreviewPrinterUsable() = [](const QPrinter&) { return false; };
    QString text, caption, form;
    // The lambda writes to locals of the test by reference, so it has to run before the test
    // returns. It does so while PrintPreview is blocked on the dialog.
    OnNextModal([&](QDialog* dlg) {
        if (auto* box = qobject_cast<QMessageBox*>(dlg)) {
            text = box->text();
            caption = box->windowTitle();
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
        }
        // Taken from whichever dialog appears, so that the check below can tell the warning box
        // from the preview form.
        form = dlg->objectName();
        dlg->reject();
    });
    PrintPreview(*v);
    PreviewPrinterUsable() = keep;
    EXPECT_EQ(text, QString::fromUtf8(kPreviewFailed));
    EXPECT_TRUE(caption.isEmpty());
    EXPECT_NE(form, QStringLiteral("28004"));
    // A usable printer: form 28004 with its six buttons; "&Отмена" closes it.
    QStringList ids;
    // Emptied because a filled text now means that the warning came up again, this time from the
    // machine's real printer state; the test is then skipped.
    text.clear();
    OnNextModal([&](QDialog* dlg) {
        if (auto* box = qobject_cast<QMessageBox*>(dlg)) {
            text = box->text();
            dlg->reject();
            return;
        }
        form = dlg->objectName();
        // Captions are gathered in the order of this id list, not of the toolbar. A missing button
        // adds nothing, which makes the list comparison fail.
        for (int id : {kPreviewOnePage, kPreviewNext, kPreviewPrev, kPreviewClose, kPreviewZoomIn, kPreviewZoomOut})
            if (QAction* a = dlg->findChild<QAction*>(QString::number(id))) ids << a->text();
        if (QAction* one = dlg->findChild<QAction*>(QString::number(kPreviewOnePage))) one->trigger();
        // Closing by the button also ends the modal loop, without which PrintPreview would not
        // return.
        if (QAction* close = dlg->findChild<QAction*>(QString::number(kPreviewClose))) close->trigger();
    });
    PrintPreview(*v);
    if (!text.isEmpty()) GTEST_SKIP() << "no usable printer here: " << text.toStdString();
    EXPECT_EQ(form, QStringLiteral("28004"));
    EXPECT_EQ(ids, (QStringList{QStringLiteral("&1 стр."), QStringLiteral("&След."), QStringLiteral("П&ред."),
                                QStringLiteral("&Отмена"), QStringLiteral("У&вел."), QStringLiteral("У&меньш.")}));
}

bool Have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromUtf8(tool)).isEmpty(); }

TEST(PrintedPage, TheDefaultPageHasItsFrameDiagonalAndText) {
    if (!Have("pdftoppm") || !Have("pdftotext")) GTEST_SKIP() << "poppler-utils missing";
    Desk d;
    CAcView* v = d.Open("Авто");
    const QString pdf = QString::fromStdString(d.dir.Path() + "/page.pdf");
    ASSERT_TRUE(PrintToPdf(*v, pdf));
    const QString stem = QString::fromStdString(d.dir.Path() + "/page");
    // An inch is 25.4 mm, so 254 dots per inch make ten pixels per millimetre. With -singlefile
    // the image is named after the stem, without a page number.
    ASSERT_EQ(QProcess::execute(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-r"), QStringLiteral("254"), QStringLiteral("-png"),
                                 QStringLiteral("-singlefile"), pdf, stem}),
              0);
    QImage img(stem + QStringLiteral(".png"));
    ASSERT_FALSE(img.isNull());
    // 10 pixels per mm: the frame from (0, 0) to (300, 100), the diagonal from its
    // bottom-left to its top-right.
    auto dark = [&](int x, int y) {
        // Looks at the 9 by 9 pixels around the point, which forgives a shift of 0.4 mm. The limit
        // of 245 out of 255 also accepts a thin line that smoothing has made pale.
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy) {
                const int px = x + dx, py = y + dy;
                // Points near the edge reach outside the image: for x = 2 the scan starts at -2.
                if (px < 0 || py < 0 || px >= img.width() || py >= img.height()) continue;
                if (qGray(img.pixel(px, py)) < 245) return true;
            }
        return false;
    };
    EXPECT_TRUE(dark(150, 100));  // bottom edge
    EXPECT_TRUE(dark(300, 50));   // right edge
    EXPECT_TRUE(dark(2, 50));     // left edge
    // The diagonal falls 100 pixels over 300, so at x = 75 it is at y = 100 - 25 = 75, and at x =
    // 225 at y = 25.
    EXPECT_TRUE(dark(75, 75));    // the diagonal
    EXPECT_TRUE(dark(225, 25));
    EXPECT_FALSE(dark(150, 250));  // nothing below the frame
    EXPECT_FALSE(dark(450, 50));   // nothing right of it
    MaybeSave(nullptr, "");
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("Не написано")));
    // The picture is kept for viewing when this variable names a folder; otherwise it goes away
    // with the temporary one.
    const QByteArray keep = qgetenv("TARVIX_UI_PNG_DIR");
    if (!keep.isEmpty()) img.save(QString::fromUtf8(keep) + QStringLiteral("/pdf_page.png"));
}

// A list of three printed pages, each with its number, and a title longer than a document name.
class PagedList final : public CAcView {
public:
    using CAcView::CAcView;
    // The print dialog takes its highest page number from here, which the test reads back as
    // maxPage.
    int PageCount() const override { return 3; }
    bool EnablePrint() const override { return true; }
    QString Title() const override { return QStringLiteral("Автомобили клиентов мастерской за весь год"); }
    void PrintPage(PrintDevice& dev, int page) override {
        drawn.push_back(page);
        // Puts the page number on the paper, so that the text of the PDF shows which pages were
        // really printed.
        DrawCellText(dev, CellRect{100, -100, 1500, -200}, "Страница " + std::to_string(page), 4);
        if (page == 1 && cancelAfterFirst) {
            // The counter is found as a child of this view while the page is being drawn. It is
            // clicked in the middle of page 1, so the job can react before page 2 begins.
            auto* progress = findChild<QProgressDialog*>(QStringLiteral("printProgress"));
            ASSERT_NE(progress, nullptr);
            label = progress->labelText();
            visible = progress->isVisible();
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    }
    std::vector<int> drawn;
    bool cancelAfterFirst = false;
    QString label;
    bool visible = false;
};

TEST(PrintDialog, TheListPrintsItsPagesToAFileAndTheCounterCancelsAfterTheFirst) {
    if (!Have("pdfinfo") || !Have("pdftotext")) GTEST_SKIP() << "poppler-utils missing";
    Desk d;
    d.AddCar("ВАЗ-2107");
    // Makes Open build a PagedList for this list. The registration is taken back as soon as the
    // window exists, so that later windows don't get it.
    RegisterListWindow(W("Авто"), [](ListAC& ac, QWidget* p) { return new PagedList(ac, p); });
    auto* v = dynamic_cast<PagedList*>(d.Open("Авто"));
    RegisterListWindow(W("Авто"), nullptr);
    ASSERT_NE(v, nullptr);
    QAction* print = v->Frame()->Command(kCmdPrint);
    ASSERT_TRUE(print->isEnabled());
    // Does one whole print: arms the handler, triggers the command, which blocks on the dialog,
    // then checks what the handler saw. The checks hold for a cancelled dialog as well, since the
    // values are read before it closes.
    auto run = [&](const QString& file, bool accept) {
        QString docName;
        bool toFile = false;
        int maxPage = 0;
        OnNextModal([&](QDialog* dlg) {
            auto* pd = qobject_cast<QPrintDialog*>(dlg);
            ASSERT_NE(pd, nullptr);
            docName = pd->printer()->docName();
            toFile = pd->testOption(QAbstractPrintDialog::PrintToFile);
            maxPage = pd->maxPage();
            // Sends the output to a PDF under the given name, if the dialog has such a field.
            if (auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("filename"))) name->setText(file);
            MaybeSave(dlg, "list_print_dialog");
            if (accept) dlg->accept();
            else dlg->reject();
        });
        print->trigger();
        Desk::Settle();
        // Cut by count, not at a word: 10 + 1 + 8 + 1 + 10 + 1 = 31, so the space after the third
        // word stays.
        EXPECT_EQ(docName, QStringLiteral("Автомобили клиентов мастерской "));  // 31 characters
        EXPECT_TRUE(toFile);
        EXPECT_EQ(maxPage, 3);
    };
    auto info = [](const QString& tool, const QString& pdf) {
        QProcess p;
        // pdftotext needs the dash to write to standard output, while pdfinfo does so by itself.
        p.start(tool, tool == QStringLiteral("pdftotext") ? QStringList{pdf, QStringLiteral("-")} : QStringList{pdf});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Cancel in the dialog: nothing.
    const QString none = QString::fromStdString(d.dir.Path() + "/none.pdf");
    // The file name is filled in even here, so a job started in spite of the cancel would leave a
    // file behind.
    run(none, false);
    EXPECT_TRUE(v->drawn.empty());
    EXPECT_FALSE(QFileInfo::exists(none));
    // Accepted with a file: all three pages.
    const QString all = QString::fromStdString(d.dir.Path() + "/all.pdf");
    run(all, true);
    EXPECT_EQ(v->drawn, (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(QFileInfo::exists(all));
    // The word boundary keeps a count such as 30 from matching.
    EXPECT_TRUE(info(QStringLiteral("pdfinfo"), all).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\b"))));
    EXPECT_TRUE(info(QStringLiteral("pdfinfo"), all).contains(QStringLiteral("Автомобили клиентов мастерской")));
    const QString text = info(QStringLiteral("pdftotext"), all);
    EXPECT_TRUE(text.contains(QStringLiteral("Страница 1")) && text.contains(QStringLiteral("Страница 3"))) << text.toStdString();
    if (const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR"); !dir.isEmpty())
        QFile::copy(all, QString::fromUtf8(dir) + QStringLiteral("/list_printed.pdf"));
    // The counter's cancel on page 1: the job stops there.
    v->drawn.clear();
    v->cancelAfterFirst = true;
    const QString one = QString::fromStdString(d.dir.Path() + "/one.pdf");
    run(one, true);
    // The label was read from inside PrintPage, so the counter has to name the page before that
    // page is drawn.
    EXPECT_EQ(v->label, QStringLiteral("Страница 1"));
    EXPECT_TRUE(v->visible);
    // Cancelling ends the job after the page in hand: page 1 is complete in the file, and
    // PrintPage isn't called for page 2.
    EXPECT_EQ(v->drawn, std::vector<int>{1});
    ASSERT_TRUE(QFileInfo::exists(one));
    EXPECT_TRUE(info(QStringLiteral("pdfinfo"), one).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))));
    EXPECT_FALSE(info(QStringLiteral("pdftotext"), one).contains(QStringLiteral("Страница 2")));
}

}  // namespace
}  // namespace tarvix::tables::ui::testing
