// The scale limits dialog (F8) and the printed graph: equal limits are refused and change
// nothing, the defaults, where limits may be written back, and a record printed to PDF.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <cstring>

#include "UiTestSupport.h"
#include "live/ui/LiveWindow.h"
#include "live/ui/ScaleLimitsDialog.h"
#include "sets/SetsStore.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::live::ui {
namespace {
using tarvix::testing::ScriptedPrompter;
using tarvix::testing::TempDir;

// Checks scale limits and printing on sets built in memory, without a workstation or a database.
// TwoEntries makes the common set from two Entry calls, and its source argument decides whether it
// counts as live or as a replay. The dialog edits the set it was given in place, so the tests look
// at the set itself after accept or a click. The print test adds a snapshot and a view state,
// joins them in a GraphScene and reads the resulting PDF back.
SetEntry Entry(const char* shortName, const char* name, int code, double mn, double mx) {
    SetEntry e{};
    e.paramRow = 3;
    e.shown = 1;
    e.scaleMin = mn;
    e.scaleMax = mx;
    e.sensorRowId = 11;
    e.desc.code = code;
    e.desc.display = 1;
    e.desc.size = 1;
    e.desc.scale = 1;
    // The description's limits, 0 to 6500, differ from the scale limits passed in, so a return to
    // the defaults is visible in the set.
    e.desc.minimum = 0;
    e.desc.maximum = 6500;
    // The entry starts zeroed and the last byte is not written, so a name that is too long is cut
    // and still ends in a null.
    std::strncpy(e.desc.shortName, shortName, sizeof e.desc.shortName - 1);
    std::strncpy(e.desc.name, name, sizeof e.desc.name - 1);
    return e;
}

// Set 5 with sensor rows 11 and 12; the write-back test builds its row to match the first of them.
ParamSet TwoEntries(std::int32_t source) {
    ParamSet s{};
    s.count = 2;
    s.source = source;
    s.groupId = 1;
    s.setId = 5;
    s.entries[0] = Entry("FREQ", "Frequency", 0x10, 0, 5000);
    s.entries[1] = Entry("TWAT", "Coolant", 0x20, -40, 120);
    s.entries[1].sensorRowId = 12;
    // Comes last, when the count and both entries are in place.
    Renumber(s);
    return s;
}

class ScalePrintTest : public ::testing::Test {
protected:
    // Qt needs its application object before any widget is created.
    void SetUp() override { shell::ui::testing::App(); }
    ScriptedPrompter prompter_;
};

TEST_F(ScalePrintTest, EqualLimitsAreRefusedAndChangeNothing) {
    ParamSet set = TwoEntries(kSourceLive);
    // The whole set is kept for a byte comparison, which also catches a change outside the limits.
    const ParamSet before = set;
    ScaleLimitsDialog dlg(set, nullptr, prompter_, nullptr);
    EXPECT_EQ(dlg.objectName(), QStringLiteral("3079"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Пределы показа параметров"));
    EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("4024"))->text(), QStringLiteral("FREQ Frequency"));
    EXPECT_FALSE(dlg.findChild<QLineEdit*>(QStringLiteral("4018"))->isEnabled());  // row 3 max: beyond the count
    // The first row gets a valid new maximum and the second equal limits, 7 and 7. The refusal
    // must therefore come before anything is stored: the first maximum has to stay 5000, not
    // become 100.
    dlg.MaxField(0)->setText(QStringLiteral("100"));
    dlg.MaxField(1)->setText(QStringLiteral("7"));
    dlg.MinField(1)->setText(QStringLiteral("7"));
    dlg.accept();
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.Last(), kLimitsEqual);
    // The dialog is still unfinished after the refusal, so the next accept works on the same
    // fields.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);  // no limit changed, not even row 1's
    // A decimal comma is accepted: "-7,5" is stored as -7.5, which with the maximum of 7 makes a
    // valid range.
    dlg.MinField(1)->setText(QStringLiteral("-7,5"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(set.entries[0].scaleMax, 100);
    EXPECT_EQ(set.entries[1].scaleMin, -7.5);
    // "&По умолчанию": the descriptions' limits, shown in the fields.
    ScaleLimitsDialog again(set, nullptr, prompter_, nullptr);
    // The button changes the set at once, with no accept: the first maximum goes from 100 to 6500
    // and the second minimum from -7.5 to 0.
    again.findChild<QPushButton*>(QStringLiteral("3"))->click();
    EXPECT_EQ(set.entries[0].scaleMax, 6500);
    EXPECT_EQ(set.entries[1].scaleMin, 0);
    EXPECT_EQ(again.MaxField(1)->text(), QStringLiteral("6500"));
}

// Write-back only for a live set and only to a row that still is the entry's.
TEST_F(ScalePrintTest, LimitsGoOnlyToTheEntrysOwnRow) {
    // Agrees with the first entry of TwoEntries in number, set, code and short name; the cases
    // below spoil one of these at a time.
    sets::SensorRow row;
    row.id = 11;
    row.set = 5;
    row.code = 0x10;
    row.shortName = "FREQ";
    struct Case {
        const char* what;
        std::int32_t source;
        void (*change)(sets::SensorRow&);
        bool want;
    };
    const Case cases[] = {
        {"own row of a live set", kSourceLive, [](sets::SensorRow&) {}, true},
        {"a replay's row id", kSourceRecord, [](sets::SensorRow&) {}, false},
        {"row now of another set", kSourceLive, [](sets::SensorRow& r) { r.set = 6; }, false},
        {"row now of another sensor", kSourceLive, [](sets::SensorRow& r) { r.code = 0x11; }, false},
        {"row now of another short name", kSourceLive, [](sets::SensorRow& r) { r.shortName = "RXX"; }, false},
        {"another row number", kSourceLive, [](sets::SensorRow& r) { r.id = 12; }, false},
    };
    for (const Case& c : cases) {
        // Set and row are made anew for each case, so one case's change cannot decide the next.
        ParamSet set = TwoEntries(c.source);
        sets::SensorRow r = row;
        c.change(r);
        EXPECT_EQ(MayWriteBack(set, 0, r), c.want) << c.what;
    }
    ParamSet replay = TwoEntries(kSourceRecord);
    // A replay is refused even with a null first argument, so the answer does not depend on a
    // database being there.
    EXPECT_FALSE(WriteBackLimits(nullptr, replay, 0));
}

// A record with two shown entries printed through QPrinter to PDF: one page with the
// description, both short names and the summary table.
TEST_F(ScalePrintTest, ARecordPrintsToOnePdfPage) {
    TempDir dir;
    ParamSet set = TwoEntries(kSourceRecord);
    Snapshot snap;
    snap.Clear();
    for (int i = 0; i < 100; ++i) {
        // The 100 filled frames end at kNewest. The first value runs from 800 to 899 and the
        // second stays at 80, which fixes the figures expected in the summary table.
        Frame& f = snap.frames[static_cast<std::size_t>(kNewest - 99 + i)];
        f.stamp = 1000000u + static_cast<std::uint32_t>(i) * 40000u;
        f.values[0] = 800 + i;
        f.values[1] = 80;
    }
    ViewState state;
    double current[kMaxEntries] = {};
    // The view state is opened from the filled set and snapshot, so this follows the loop above.
    state.Open(set, snap, current);
    GraphScene sc;
    // The scene holds plain pointers, so the set, snapshot, state and current values must outlive
    // the printing.
    sc.set = &set;
    sc.snap = &snap;
    sc.state = &state;
    sc.current = current;
    sc.anchor32 = snap.frames[kNewest].stamp;
    // 2^33 is a multiple of 2^32, so the low 32 bits of the wide anchor equal anchor32, the newest
    // stamp of 4960000.
    sc.anchor64 = (std::uint64_t{1} << 33) + sc.anchor32;
    sc.origin64 = std::uint64_t{1} << 33;
    // The stamps span 99 steps of 40000, that is 3960000, so the record is shorter than the screen
    // time.
    sc.screenTime = 8000000;
    sc.title = QStringLiteral("Запись Иванов 12.03");
    const QString file = QString::fromStdString(dir.File("g.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    PrintGraphPage(printer, sc);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    // The newline in the pattern keeps the page tree's "/Type /Pages" out of the count.
    EXPECT_EQ(pdf.count("/Type /Page\n"), 1);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // The page count is already checked here, so a machine without the tool skips just the text.
    if (tool.isEmpty()) GTEST_SKIP() << "pdftotext not installed: the text is not checked";
    QProcess p;
    // The dash sends the extracted text to standard output, where it is read without a second
    // file.
    p.start(tool, {file, QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    for (const char* w : {"Запись Иванов 12.03", "FREQ", "TWAT", "Значения", "min", "max", "средн."})
        EXPECT_TRUE(text.contains(QString::fromUtf8(w))) << w << "\n" << text.toStdString();
    // Three value rows by two value columns: min, max and average of both entries.
    for (const char* v : {"800", "899", "850", "80"}) EXPECT_TRUE(text.contains(QString::fromUtf8(v))) << v;
}

}  // namespace
}  // namespace tarvix::live::ui
