// The wallpaper, the wait-for-link dialog and the message boxes of the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "support/TempDir.h"

namespace tarvix::shell::ui {
namespace {

// Writes the low byte first, as BMP headers store numbers: 5000, or 0x1388, becomes 88 13 00 00.
// It overwrites in place, so the string must already reach at + 3.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A 2 × 2 24-bit BMP: rows of 6 bytes padded to 8.
std::string SmallBmp() {
    // 14 bytes of file header, 40 of information block and two rows of 8 make 70 bytes; the pixels
    // therefore start at 54, the offset written below.
    std::string b(14 + 40 + 16, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, 2);
    Put32(b, 22, 2);
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<char>(0x80);
    return b;
}

// Each case spoils one thing in an otherwise valid file, so a refusal can be put down to that one
// fault.
TEST(Wallpaper, OnlyAWellFormedBmpBecomesTheWallpaper) {
    testing::App();
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool shown;
    };
    // Traced on the 70-byte file: an offset of 5000 lies past its end, 20 falls inside the
    // information block that runs from 14 to 54, and a cut to 60 leaves 6 of the 16 pixel bytes.
    const Case cases[] = {
        {"well formed", [](std::string&) {}, true},
        {"not BM", [](std::string& b) { b[0] = 'X'; }, false},
        {"pixel offset past the end", [](std::string& b) { Put32(b, 10, 5000); }, false},
        {"pixel offset inside the header", [](std::string& b) { Put32(b, 10, 20); }, false},
        {"unknown information block", [](std::string& b) { Put32(b, 14, 7); }, false},
        {"pixel bits cut short", [](std::string& b) { b.resize(60); }, false},
        {"huge width", [](std::string& b) { Put32(b, 18, 0x7FFFFFFF); }, false},
        {"zero bits per pixel", [](std::string& b) { Put16(b, 28, 0); }, false},
        {"header only", [](std::string& b) { b.resize(14); }, false},
    };
    tarvix::testing::TempDir dir;
    for (const Case& c : cases) {
        // The bytes and the area are new in each round, so neither earlier damage nor a wallpaper
        // loaded before can affect the result.
        std::string bytes = SmallBmp();
        c.damage(bytes);
        tarvix::testing::WriteFileBytes(dir.File("WP.BMP"), bytes);
        WallpaperArea area;
        EXPECT_EQ(area.LoadWallpaper(QString::fromStdString(dir.File("WP.BMP"))), c.shown)
            << c.name;
    }
    WallpaperArea none;
    EXPECT_FALSE(none.LoadWallpaper(QString::fromStdString(dir.File("missing.bmp"))));
}

// Stretching keeps the picture's own colours (colour-on-colour: lines are dropped or
// repeated, never blended), so a black and white picture stays black and white.
TEST(Wallpaper, StretchRepeatsPixelsWithoutBlendingColours) {
    testing::App();
    std::string b = SmallBmp();
    Put32(b, 22, 1);  // one row: a black pixel, then a white one
    // One row of two pixels takes 6 bytes and is padded to 8. The size field is rewritten to 62 to
    // agree with the shortened file.
    b.resize(54 + 8);
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    // Bytes 54 to 56 are the black pixel and 57 to 59 the white one; the last two bytes are
    // padding and must not show up as a colour.
    for (int i = 0; i < 3; ++i) {
        b[54 + i] = 0;
        b[57 + i] = static_cast<char>(0xFF);
    }
    tarvix::testing::TempDir dir;
    tarvix::testing::WriteFileBytes(dir.File("WP.BMP"), b);
    WallpaperArea area;
    ASSERT_TRUE(area.LoadWallpaper(QString::fromStdString(dir.File("WP.BMP"))));
    area.resize(200, 100);
    area.show();
    // Grabs the viewport instead of the whole area, so that a border around it cannot add colours
    // to the count.
    const QImage img = area.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int black = 0, white = 0, other = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The mask drops the top byte, which is not part of the colour, so that black compares
            // equal to 0.
            const QRgb c = img.pixel(x, y) & 0xFFFFFF;
            if (c == 0) ++black;
            else if (c == 0xFFFFFF) ++white;
            else ++other;
        }
    // Smooth scaling from two pixels to the full width would produce greys between black and
    // white, and they would be counted here.
    EXPECT_EQ(other, 0);
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
}

TEST(Wallpaper, ResizingKeepsThePanelCentredAndTheLiveFrameCovering) {
    testing::App();
    WallpaperArea area;
    area.resize(800, 600);
    area.show();
    auto* panel = area.addSubWindow(new QWidget, Qt::FramelessWindowHint);
    panel->setFixedSize(200, 100);
    panel->show();
    area.resize(1000, 700);
    // Centres are whole pixels, so rounding can shift them by one when the two sizes differ in
    // parity; a difference of 1 still counts as centred.
    auto centred = [&area, panel] {
        const QPoint d = panel->geometry().center() - area.viewport()->rect().center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    };
    EXPECT_TRUE(centred());

    auto* live = area.addSubWindow(new QWidget);
    live->show();
    area.SetCoveringChild(live);
    area.resize(900, 650);
    EXPECT_EQ(live->geometry(), area.viewport()->rect());
    // Deleted directly, without telling the area. The area has to notice by itself, or the next
    // resize would work on a window that is gone.
    delete live;  // once it is gone the panel is centred again
    area.resize(1000, 700);
    EXPECT_TRUE(centred());
}

// Calls Tick by hand and runs no event loop, so the number of probes is exact and nothing waits
// for the 300 ms timer.
TEST(WaitForLinkDialog, RetriesUntilTheProbeSucceedsShowingTheCurrentError) {
    testing::App();
    int probes = 0;
    std::string error = "Нет ответа";
    WaitForLinkDialog dlg(
        QStringLiteral("Блок X. Порт N2"), QStringLiteral("Нет ответа"),
        [&] {
            ++probes;
            // The text changes during the second probe and the second tick already shows it, so
            // the error must be fetched after the probe, not before.
            if (probes == 2) error = "Порт не инициализирован!";
            return probes == 3;
        },
        [&] { return error; }, 300);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Блок X. Порт N2"));
    dlg.Tick();
    EXPECT_EQ(dlg.ShownError(), QStringLiteral("Нет ответа"));
    dlg.Tick();
    EXPECT_EQ(dlg.ShownError(), QStringLiteral("Порт не инициализирован!"));
    EXPECT_EQ(dlg.Ticks(), 2);
    // 0 is the result a dialog starts with; two failed probes must not have closed it.
    EXPECT_EQ(dlg.result(), 0);
    dlg.Tick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    auto* timer = dlg.findChild<QTimer*>(IdName(kWaitTimerId));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 300);
    // Success has to stop the timer too, or the probe would run again after the dialog is
    // accepted.
    EXPECT_FALSE(timer->isActive());
}

TEST(WaitForLinkDialog, IconFollowsTheTickCounterModuloFive) {
    testing::App();
    WaitForLinkDialog dlg(QString(), QString(), [] { return false; }, {}, 300);
    std::vector<int> icons;
    for (int i = 0; i < 6; ++i) {
        dlg.Tick();
        icons.push_back(dlg.ShownIcon());
    }
    // Ticks 1 to 5 show 3060, 3062, 3061, 3062 and 3060; tick 6 leaves remainder 1 again and so
    // repeats the icon of tick 1.
    EXPECT_EQ(icons, (std::vector<int>{3060, 3062, 3061, 3062, 3060, 3060}));
}

TEST(WaitForLinkDialog, ATickDuringAProbeStartsNoSecondProbe) {
    testing::App();
    int probes = 0;
    // The probe is written before the dialog exists, so it reaches the dialog through this
    // pointer, which must be set before the first Tick. Without a guard in Tick the probe would
    // call itself without end.
    WaitForLinkDialog* self = nullptr;
    WaitForLinkDialog dlg(
        QString(), QString(),
        [&] {
            ++probes;
            self->Tick();  // the probe pumps messages and the timer fires again
            return false;
        },
        {}, 300);
    self = &dlg;
    dlg.Tick();
    EXPECT_EQ(probes, 1);
}

TEST(GuiPrompter, AbortClosesTheWaitDialogAndASecondOneCannotOpen) {
    testing::App();
    GuiPrompter p;
    // Starts as true so that the false expected at the end can only come from the nested call
    // being refused.
    bool nestedResult = true;
    int probes = 0;
    // Has to be armed first, because WaitForLink blocks until the dialog closes. The action ticks
    // once, which runs the probe and its nested WaitForLink, and then clicks Cancel. The interval
    // of 300000 ms keeps the dialog's own timer out of it, so exactly one probe is counted.
    testing::OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->objectName(), IdName(kDlgWaitForLink));
        testing::MaybeSave(d, "wait-for-link");
        auto* wait = qobject_cast<WaitForLinkDialog*>(d);
        ASSERT_NE(wait, nullptr);
        wait->Tick();
        d->findChild<QAbstractButton*>(IdName(kIdCancel))->click();
    });
    const bool ok = p.WaitForLink("Нет ответа", [&] {
        ++probes;
        nestedResult = p.WaitForLink("again", [] { return true; }, 300);
        return false;
    }, 300000);
    EXPECT_FALSE(ok);
    EXPECT_EQ(probes, 1);
    EXPECT_FALSE(nestedResult) << "only one wait-for-link dialog exists at a time";
    EXPECT_FALSE(p.WaitDialogOpen());
}

TEST(GuiPrompter, QuestionPreselectsNoAndUsesTheProgramCaption) {
    testing::App();
    GuiPrompter p;
    testing::OnNextDialog([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("ТАРВИКС"));
        auto* box = qobject_cast<QMessageBox*>(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
        // Return presses the default button, so the false from AskYesNo confirms that No is what a
        // hasty Enter chooses.
        QTest::keyClick(d, Qt::Key_Return);
    });
    EXPECT_FALSE(p.AskYesNo("Сбросить?"));
}

TEST(GuiPrompter, OkCancelQuestionHasOkAndCancelAndEscIsCancel) {
    testing::App();
    GuiPrompter p;
    // The first round clicks OK and expects true, the second presses Esc and expects false.
    for (const bool escape : {false, true}) {
        testing::OnNextDialog([escape](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Клиенты"));
            EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
            EXPECT_NE(box->button(QMessageBox::Cancel), nullptr);
            EXPECT_EQ(box->button(QMessageBox::Yes), nullptr);
            EXPECT_EQ(box->button(QMessageBox::No), nullptr);
            if (escape) QTest::keyClick(d, Qt::Key_Escape);
            else box->button(QMessageBox::Ok)->click();
        });
        EXPECT_EQ(p.AskOkCancel("Стереть запись?", "Клиенты"), !escape);
    }
}

TEST(GuiPrompter, WaitCursorNestsAndTheWaitDialogIsNotCoveredByIt) {
    testing::App();
    GuiPrompter p;
    p.BeginWait();
    p.BeginWait();
    // Two begins and one end leave one wait open, so the cursor must still be the waiting one.
    p.EndWait();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    testing::OnNextDialog([](QDialog* d) {
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        d->reject();
    });
    EXPECT_FALSE(p.WaitForLink("Нет ответа", [] { return false; }, 300000));
    ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the request's wait cursor returns";
    p.EndWait();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    p.EndWait();  // one too many is harmless
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// In headless mode the answer callback stands in for the message box, and the thread it runs on
// shows where the question was handled.
TEST(GuiPrompter, QuestionFromAWorkerThreadIsAnsweredOnTheInterfaceThread) {
    testing::App();
    GuiPrompter p;
    p.headless = true;
    QThread* answeredOn = nullptr;
    p.answer = [&](const std::string&) {
        answeredOn = QThread::currentThread();
        return true;
    };
    bool yes = false;
    std::thread worker([&] { yes = p.AskYesNo("из потока"); });
    // The worker waits for the interface thread; its call arrives as an event.
    while (p.shown.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The worker is blocked until its question is answered, so joining before the loop above has
    // served it would wait for ever. The join also makes it correct to read yes without a lock.
    worker.join();
    EXPECT_TRUE(yes);
    EXPECT_EQ(answeredOn, qApp->thread());
}

}  // namespace
}  // namespace tarvix::shell::ui
