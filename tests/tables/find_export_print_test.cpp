// Find, export and the cell drawing of printed pages.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
using namespace std::string_literals;

#include "platform/Files.h"
#include "tables/Export.h"
#include "tables/Find.h"
#include "tables/PrintGeometry.h"
#include "workshop_fixture.h"

namespace tarvix::tables::testing {
namespace {

// Adds five clients already in name order, so insertion order and row number agree. Two names
// contain "ив", Иванов and Ливанов, which gives the inside search a second match to move on to and
// a reason to wrap.
void Clients(Shop& s) {
    for (const char* n : {"Авдеев", "Иванов", "Ливанов", "Петров", "Сидоров"}) s.AddClient(n);
}

TEST(Find, InsideWrapsFromTheCurrentRowAndFindAgainMovesOn) {
    Shop s;
    Clients(s);  // rows 1..5 in name order
    ListAC& l = s.List("Клиенты");
    l.RowCount();
    const FindPlan p = PlanFind(l);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.form, kFindFormText);
    EXPECT_EQ(p.label, W("Фамилия И.О."));
    const std::string iv = W("ив");
    // The lower-case "ив" matches the capital at the start of Иванов, so the inside search ignores
    // case.
    EXPECT_EQ(FindRow(l, nullptr, iv, true, 1).row, 2);   // Иванов
    // FindAgain takes no text: it repeats what the preceding FindRow searched for, so the order of
    // these calls matters.
    EXPECT_EQ(FindAgain(l, 2).row, 3);                     // Ливанов
    EXPECT_EQ(FindAgain(l, 3).row, 2);                     // wraps to the top
    const FindOutcome none = FindRow(l, nullptr, "zz", true, 1);
    EXPECT_TRUE(none.notFound);
    EXPECT_EQ(none.row, -1);
}

TEST(Find, ByPositionSelectsAtOrAfterAndBeyondTheLastSelectsTheLast) {
    Shop s;
    Clients(s);
    ListAC& l = s.List("Клиенты");
    l.RowCount();
    struct Case {
        const char* text;
        // "Л" is no full name, so the first name at or after it, Ливанов, is selected. "Яковлев"
        // sorts after Сидоров, so the last row, 5, is selected instead of reporting nothing found.
        int row;
    } cases[] = {{"ив", 2}, {"Л", 3}, {"Яковлев", 5}};
    for (const Case& c : cases) {
        // The position search takes the typed value as zero-filled field bytes, next to the same
        // value as text.
        char v[41] = {};
        std::strcpy(v, W(c.text).c_str());
        EXPECT_EQ(FindRow(l, v, W(c.text), false, 1).row, c.row) << c.text;
    }
    // F3 after a find without the switch does nothing.
    const FindOutcome o = FindAgain(l, 1);
    EXPECT_EQ(o.row, -1);
    // Row −1 with notFound false means that no search was made, unlike the failed search for "zz"
    // in the test above, which sets notFound.
    EXPECT_FALSE(o.notFound);
}

TEST(Find, ListWithoutRowsSelectsNothingAndAFailedRequestIsFindError) {
    Env env(BuildNotes);
    ListAC& l = GetListAc(env.Db(), W("Заметки"));
    // This list has no protected row 0, so it is truly empty and there is no last row to fall back
    // on.
    ASSERT_EQ(l.RowCount(), 0);
    char v[21] = "a";
    EXPECT_EQ(FindRow(l, v, "a", false, -1).row, -1);
    EXPECT_EQ(FindRow(l, v, "a", true, -1).row, -1);
    // Closing the list makes the next request fail. The same call that quietly gave −1 on the
    // empty list must now be fatal, so that a failed request is not mistaken for an empty list.
    l.Close();
    const std::string fatal = FatalText([&] { FindRow(l, v, "a", false, -1); });
    EXPECT_NE(fatal.find("Find error"), std::string::npos) << fatal;
}

TEST(Find, RelationAndNoSortFieldCannotFind) {
    Shop s;
    ListAC& sets = s.List("Наборы");  // sorted on "Группа", an R field
    EXPECT_FALSE(PlanFind(sets).enabled);
    ListAC& visits = s.List("Записи");  // "Клиент~Фамилия И.О." resolves to S
    EXPECT_TRUE(PlanFind(visits).enabled);
    // The field at the end of the path decides both whether Find works and its label, not the
    // reference the path starts with.
    EXPECT_EQ(PlanFind(visits).label, W("Фамилия И.О."));
}

TEST(Export, ThreeClientsGiveTheListLayoutInCp1251) {
    Shop s;
    s.AddClient("Антонов", 0, "11");
    s.AddClient("Борисов\tмл.", 0, "22");
    s.AddClient("Васильев", 0, "33");
    ListAC& l = s.List("Клиенты");
    const std::string got = ExportList(l, ExportFormat::Tsv, true);
    // The second line is the protected row 0: eight empty columns, hence seven tabs, without even
    // the 0 that real clients show for the year. The tab inside "Борисов\tмл." becomes a space,
    // because it would otherwise shift the later columns. No line break follows the last row.
    const std::string want = W(
        "Фамилия И.О.\tТип ЭБУ\tМарка\tНомер\tДвигатель\tТелефон\tГод выпуска\tПримечание\n"
        "\t\t\t\t\t\t\t\n"
        "Антонов\t\t\t\t\t11\t0\t\n"
        "Борисов мл.\t\t\t\t\t22\t0\t\n"
        "Васильев\t\t\t\t\t33\t0\t");
    EXPECT_EQ(got, want);
    // The last argument chooses the encoding: true gives code page 1251, false gives the same
    // layout in UTF-8.
    EXPECT_EQ(ExportList(l, ExportFormat::Tsv, false), cp1251::ToUtf8(want));
    const std::string csv = ExportList(l, ExportFormat::Csv, false);
    // The comma separates here, so the tab inside the name can stay. Four empty columns between
    // name and phone give five commas, and lines end in CR LF.
    EXPECT_NE(csv.find("\r\nБорисов\tмл.,,,,,22,0,\r\n"), std::string::npos) << csv;
    const std::string json = ExportList(l, ExportFormat::Json, false);
    // In JSON the tab is kept as an escape sequence.
    EXPECT_NE(json.find("{\"record\": 2, \"Фамилия И.О.\": \"Борисов\\tмл.\""), std::string::npos) << json;
}

TEST(Export, ProposedNameReplacesMarksAndControlsAndFitsTheNameLimit) {
    EXPECT_EQ(ProposedExportName("Клиенты. С забытыми клиентами"), "Клиенты- С забытыми клиентами.txt");
    // Each refused character gives one dash: the slash gives the first, then the backslash, two
    // dots, the control character and the colon give five in a row.
    EXPECT_EQ(ProposedExportName("a/b\\..\x01:c"), "a-b-----c.txt"s);
    std::string longTitle;
    for (int i = 0; i < 300; ++i) longTitle += "Ж";
    const std::string n = ProposedExportName(longTitle);
    EXPECT_LE(n.size(), 255u);
    // Of 255 bytes ".txt" takes 4, leaving 251. A "Ж" is two bytes in UTF-8, so 125 letters fill
    // 250 and a 126th would be cut in half; the name ends at 254.
    EXPECT_EQ(n.size(), 125u * 2 + 4);  // whole letters only
}

TEST(Export, AFailedWriteKeepsTheOldFile) {
    tarvix::testing::TempDir d;
    const std::string path = d.Path() + "/out.txt";
    int err = 0;
    ASSERT_TRUE(files::WriteWholeFile(path, "old", err));
    EXPECT_TRUE(WriteExportFile(path, "new", &err));
    std::string got;
    files::ReadWholeFile(path, got, err);
    EXPECT_EQ(got, "new");
    EXPECT_FALSE(WriteExportFile(d.Path() + "/missing/out.txt", "x", &err));
    // The temporary is the target path plus ".tmp", so it lies in the same folder as the target.
    EXPECT_FALSE(files::FileExists(d.Path() + "/missing/out.txt.tmp"));
    EXPECT_EQ(CannotCreateMessage("/x/y.txt"), "Не могу создать /x/y.txt");
}

TEST(Export, EveryFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    tarvix::testing::TempDir d;
    const std::string path = d.Path() + "/out.txt";
    int err = 0;
    ASSERT_TRUE(files::WriteWholeFile(path, "old", err));
    FileFaults fullDisk;
    // "new text" is 8 bytes, so a limit of 3 makes the write itself fail. The other two faults hit
    // the folder and the final rename, so the old file is tested against a failure at different
    // steps.
    fullDisk.sizeLimit = 3;
    FileFaults readOnly;
    readOnly.unwritableFolder = d.Path();
    FileFaults rename;
    rename.renameError = EXDEV;
    const struct {
        const char* what;
        const FileFaults* faults;
        int error;
    } cases[] = {{"full disk", &fullDisk, ENOSPC}, {"read-only folder", &readOnly, EACCES}, {"rename", &rename, EXDEV}};
    for (const auto& c : cases) {
        // Reset for each case so that the error of the case before cannot satisfy the check.
        // Reading the file back uses its own variable e for the same reason.
        err = 0;
        EXPECT_FALSE(WriteExportFile(path, "new text", &err, c.faults)) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
        std::string got;
        int e = 0;
        files::ReadWholeFile(path, got, e);
        EXPECT_EQ(got, "old") << c.what;
        EXPECT_FALSE(files::FileExists(path + ".tmp")) << c.what;
    }
}

// A device where every character is 10 units wide and the font 40 high; it records what
// is drawn.
class FakeDevice final : public PrintDevice {
public:
    Mapping Units() const override { return Mapping::TenthMm; }
    int TextWidth(std::string_view s) override {
        int n = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a two-byte
        // Cyrillic letter counts once and is 10 wide.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        ++measured;
        return 10 * n;
    }
    int FontHeight() override { return 40; }
    void Text(const CellRect& r, std::string_view s, HAlign h, VAlign v) override {
        texts.push_back({r, std::string(s), h, v});
    }
    void Line(int x1, int y1, int x2, int y2) override { lines.push_back({x1, y1, x2, y2}); }
    struct T {
        CellRect r;
        std::string s;
        HAlign h;
        VAlign v;
    };
    std::vector<T> texts;
    std::vector<std::array<int, 4>> lines;
    int measured = 0;
};

// The slow, obvious way to shorten, used as the yardstick for ShortenToFit: drop one character at
// a time, from the front when right is true and otherwise from the end, until the rest fits beside
// the dots. The room is held at zero or more, so a width of 25, less than the 30 of the dots,
// still gives "...".
std::string OneByOne(PrintDevice& d, const std::string& t, int w, bool right) {
    if (d.TextWidth(t) <= w) return t;
    const int room = std::max(0, w - d.TextWidth("..."));
    std::string s = t;
    while (!s.empty() && d.TextWidth(s) > room) {
        if (right) {
            // Steps past the continuation bytes, so a whole character is removed and never half of
            // one.
            std::size_t i = 1;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            s.erase(0, i);
        } else {
            std::size_t i = s.size() - 1;
            while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
            s.erase(i);
        }
    }
    return right ? "..." + s : s + "...";
}

TEST(PrintCells, ShortenToFitEqualsRemovingOneByOneBothWays) {
    FakeDevice d;
    const std::string text = "Иванов Иван Иванович";
    // The text is 20 characters, 200 units. 200 just fits and 199 just does not; 30 holds the dots
    // alone and 25 not even those.
    for (int w : {0, 25, 30, 95, 150, 199, 200, 500})
        for (bool right : {false, true})
            EXPECT_EQ(ShortenToFit(d, text, w, right), OneByOne(d, text, w, right)) << w << right;
    // 100 less 30 for the dots leaves seven characters: "Иванов" and its space from the front, or
    // "ванович" from the end.
    EXPECT_EQ(ShortenToFit(d, text, 100, false), "Иванов ...");
    EXPECT_EQ(ShortenToFit(d, text, 100, true), "...ванович");
}

TEST(PrintCells, TextInSlotPlacesLikeAKeypadAndRefusesBadSlots) {
    FakeDevice d;
    const CellRect r{0, 0, 300, -300};  // 30 mm square on paper, axis up
    CellRect s = DrawTextInSlot(d, r, "x", 3, 5);
    ASSERT_EQ(d.texts.size(), 1u);
    EXPECT_EQ(d.texts[0].h, PrintDevice::HAlign::Centre);
    // f = (−300 − (−300 / 4 / 2)) / 3 = (−300 + 37) / 3 = −87, r = −300 + 261 = −39
    EXPECT_EQ(s.top, -19 - 87);
    EXPECT_EQ(s.bottom, -19 - 174);
    s = DrawTextInSlot(d, r, "x", 3, 9);
    EXPECT_EQ(d.texts.back().h, PrintDevice::HAlign::Right);
    EXPECT_EQ(s.bottom, -19 - 261);
    // n = 1 is DrawCellText with p + 3: the side margins of 0.5 mm, vertically centred.
    DrawTextInSlot(d, r, "x", 1, 2);
    EXPECT_EQ(d.texts.back().r.left, 5);
    EXPECT_EQ(d.texts.back().r.right, 295);
    EXPECT_EQ(d.texts.back().v, PrintDevice::VAlign::Centre);
    const std::size_t before = d.texts.size();
    // None of these slots exists: no rows at all, a number past the end for 2 rows, and 0, as
    // numbering starts at 1. Nothing may be drawn.
    DrawTextInSlot(d, r, "x", 0, 1);
    DrawTextInSlot(d, r, "x", 2, 7);
    DrawTextInSlot(d, r, "x", 2, 0);
    EXPECT_EQ(d.texts.size(), before);
}

TEST(PrintCells, ALowSlotGrowsByHalfTheFontWithinTheRectangle) {
    FakeDevice d;
    const CellRect r{0, 0, 100, -60};
    const CellRect s = DrawTextInSlot(d, r, "x", 3, 1);  // slots of 18 < 40
    // Half the font is 20, which would lift the first slot above the rectangle, so its top is held
    // at 0. The bottom is free to pass −20, where an even third of the height would end.
    EXPECT_EQ(s.top, 0);  // not above the rectangle
    EXPECT_LT(s.bottom, -20);
}

TEST(PrintCells, RowFrameAndBottomLineDrawNothingForAnEmptyRange) {
    FakeDevice d;
    const std::vector<CellRect> cells{{0, 0, 100, -50}, {100, 0, 250, -50}, {250, 0, 300, -50}};
    // The end comes before the start and is itself excluded: 3, 1 means cells 1 and 2. They need a
    // top and a bottom line across both and three uprights, at 100, 250 and 300.
    DrawCellRowFrame(d, cells, 3, 1);
    EXPECT_EQ(d.lines.size(), 3u + 2u);
    EXPECT_EQ(d.lines[0], (std::array<int, 4>{100, 0, 300, 0}));
    d.lines.clear();
    DrawRowBottomLine(d, cells, 3, 0);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0], (std::array<int, 4>{0, -50, 300, -50}));
    d.lines.clear();
    DrawCellRowFrame(d, cells, 1, 1);
    DrawRowBottomLine(d, cells, 0, 0);
    // A start beyond the end counts as empty too, just like 1, 1 and 0, 0 above.
    DrawCellRowFrame(d, cells, 2, 5);
    EXPECT_TRUE(d.lines.empty());
}

TEST(PrintCells, CellTextAlignsByCodeAndEllipsisSide) {
    FakeDevice d;
    const CellRect r{0, 0, 110, -50};
    struct Case {
        int code;
        PrintDevice::HAlign h;
        PrintDevice::VAlign v;
        const char* text;
    } cases[] = {{1, PrintDevice::HAlign::Left, PrintDevice::VAlign::Top, "abcdefg..."},
                 {5, PrintDevice::HAlign::Centre, PrintDevice::VAlign::Centre, "abcdefg..."},
                 {9, PrintDevice::HAlign::Right, PrintDevice::VAlign::Bottom, "...efghijk"},
                 {0, PrintDevice::HAlign::Left, PrintDevice::VAlign::Top, "abcdefg..."}};
    for (const Case& c : cases) {
        DrawCellText(d, r, "abcdefghijk", c.code);
        EXPECT_EQ(d.texts.back().h, c.h) << c.code;
        EXPECT_EQ(d.texts.back().v, c.v) << c.code;
        EXPECT_EQ(d.texts.back().s, c.text) << c.code;
    }
}

}  // namespace
}  // namespace tarvix::tables::testing
