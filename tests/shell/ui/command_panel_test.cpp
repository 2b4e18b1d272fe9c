/*
 * Drives a real CMainPanel with simulated keys and clicks and compares pixels of its painted
 * picture. SetUpPanel picks the ECU type, which decides the groups and their items, and has to run
 * first because it creates the panel. Commands go no further than the ran_ list, so a test reads
 * the outcome from that list and from the panel's State. In the ids used here the groups start at
 * 4051 and the items of the selected group at 4066.
 */
#include "shell/ui/CommandPanel.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <vector>

#include "UiTestSupport.h"
#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

// panel_ stays null until SetUpPanel, since the ECU type differs from test to test and a widget
// may only be created once the QApplication exists.
class PanelTest : public ::testing::Test {
protected:
    void SetUpPanel(int type) {
        testing::App();
        panel_ = std::make_unique<CMainPanel>();
        panel_->SetEcuType(type, QStringLiteral("Тип %1").arg(type));
        panel_->SetVersionText(QStringLiteral("Версия  1.2.3"));
        panel_->SetCommandHandler([this](Operation op, const QString&) { ran_.push_back(op); });
        panel_->show();
        // Key sends to the application's focus widget, and there is none while no window is
        // active, so activation comes before the focus request.
        QApplication::setActiveWindow(panel_.get());
        panel_->FocusCurrentButton();
    }
    // Sends the key to whichever widget holds the focus, so a sequence of keys follows the focus
    // as a user's typing would. The ASSERT leaves only this helper; the calling test goes on.
    void Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, k, m);
    }
    void Keys(std::initializer_list<Qt::Key> keys) {
        for (Qt::Key k : keys) Key(k);
    }
    int Focused() const { return panel_->State().focusedButton; }
    void Click(int id) { QTest::mouseClick(panel_->Button(id), Qt::LeftButton); }
    QString ItemText(int k) const { return panel_->Button(kFirstItemButton + k)->Caption(); }

    std::unique_ptr<CMainPanel> panel_;
    std::vector<Operation> ran_;
};

TEST_F(PanelTest, DownFromExitOfType3WrapsToParametersSkippingEmptyGroup) {
    SetUpPanel(3);
    EXPECT_FALSE(panel_->GroupExists(4058));
    // Six steps from 4051 reach 4057, the last group of type 3; the seventh has to pass over the
    // empty 4058 and wrap to 4051.
    for (int i = 0; i < 6; ++i) Key(Qt::Key_Down);
    EXPECT_EQ(Focused(), 4057);
    Key(Qt::Key_Down);
    EXPECT_EQ(Focused(), 4051);
    Key(Qt::Key_Up);
    EXPECT_EQ(Focused(), 4057) << "Up from the first group goes to the last existing one";
}

TEST_F(PanelTest, UpFromParametersOfType6GoesToExit) {
    SetUpPanel(6);
    Key(Qt::Key_Up);
    // Type 6 ends at 4056 where type 3 ends at 4057, so the wrap target depends on the type's own
    // groups.
    EXPECT_EQ(Focused(), 4056);
    EXPECT_EQ(panel_->State().selectedGroup, 4056);
    EXPECT_EQ(ItemText(0), QStringLiteral("&1. Выход из программы"));
}

TEST_F(PanelTest, RightEntersItemsOfTestsAndEscReturnsToTheGroup) {
    SetUpPanel(0);
    Key(Qt::Key_Down);  // "&Испытания"
    ASSERT_EQ(panel_->State().selectedGroup, 4052);
    EXPECT_EQ(ItemText(5), QStringLiteral("&6. Прогрев"));
    Key(Qt::Key_Right);
    EXPECT_EQ(Focused(), 4066);
    EXPECT_EQ(panel_->State().rememberedItem, 4066);
    EXPECT_EQ(QApplication::focusWidget(), panel_->Button(4066));
    // Moves from 4066 to 4067 so that the remembered item is no longer the first one; otherwise
    // the Tab below could not tell a return to the remembered place from a fresh entry.
    Key(Qt::Key_Down);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Focused(), 4052);
    EXPECT_EQ(panel_->State().rememberedItem, 4067) << "the item column remembers its place";
    Key(Qt::Key_Tab);
    EXPECT_EQ(Focused(), 4067) << "Tab on a group acts like Right";
    Key(Qt::Key_Left);
    EXPECT_EQ(Focused(), 4052);
}

TEST_F(PanelTest, RightOnGroupWithCommandDoesNothingAndEscDoesNotClose) {
    SetUpPanel(3);
    // Group 4051 runs a command and has no items to enter, so Right must neither move the focus
    // nor run that command.
    Key(Qt::Key_Right);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Focused(), 4051);
    EXPECT_TRUE(panel_->isVisible());
    EXPECT_TRUE(ran_.empty());
}

TEST_F(PanelTest, TwoItemGroupOfType4WrapsBothWays) {
    SetUpPanel(4);
    Keys({Qt::Key_Down, Qt::Key_Down});  // "&Сведения"
    ASSERT_EQ(panel_->State().selectedGroup, 4053);
    Key(Qt::Key_Right);
    // Only 4066 and 4067 are filled. Wrapping over all the slots instead of the filled ones would
    // put the focus on an empty slot here.
    Key(Qt::Key_Up);
    EXPECT_EQ(Focused(), 4067);
    Key(Qt::Key_Down);
    EXPECT_EQ(Focused(), 4066);
}

TEST_F(PanelTest, EnterRunsTheFocusedItem) {
    SetUpPanel(4);
    // Two Downs select 4053, Right enters at 4066, Down moves to 4067, and Return runs that second
    // item.
    Keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return});
    ASSERT_EQ(ran_.size(), 1u);
    EXPECT_EQ(ran_[0], Operation::About);
}

TEST_F(PanelTest, KeypadDigitIsSwallowedButMainDigitClicksItsItem) {
    SetUpPanel(3);
    Keys({Qt::Key_Down});  // "&Сведения" with "&1. О программе"
    // Both presses carry the same key code; the keypad modifier alone tells them apart. The focus
    // is still on the group button, so the main digit reaches the item without Right being pressed
    // first.
    Key(Qt::Key_1, Qt::KeypadModifier);
    EXPECT_TRUE(ran_.empty());
    Key(Qt::Key_1);
    ASSERT_EQ(ran_.size(), 1u);
    EXPECT_EQ(ran_[0], Operation::About);
}

TEST_F(PanelTest, ClickRules) {
    SetUpPanel(0);
    Click(4051);  // "&Параметры": runs at once
    ASSERT_EQ(ran_, std::vector<Operation>{Operation::LiveWindow});
    Click(4056);  // "&Настройка": only shows its items
    EXPECT_EQ(ran_.size(), 1u);
    EXPECT_EQ(Focused(), 4056);
    EXPECT_EQ(ItemText(3), QStringLiteral("&4. Оформление"));
    // What a click on a group with items does depends on the focus: the first click brought it to
    // 4056, this one passes it on to 4066, and neither runs a command.
    Click(4056);  // again, with the focus: into the first item
    EXPECT_EQ(Focused(), 4066);
    EXPECT_EQ(ran_.size(), 1u);
    Click(4071);  // an empty slot does nothing
    EXPECT_EQ(Focused(), 4066);
    Click(4068);
    EXPECT_EQ(ran_.back(), Operation::EcuTypeDialog);
    EXPECT_EQ(Focused(), 4068);
}

TEST_F(PanelTest, ClickDuringARunningCommandIsDropped) {
    SetUpPanel(3);
    int nested = 0;
    // Replaces the handler from SetUpPanel with one that clicks another group from inside the
    // running command. The counter lets only the first command do so, which keeps the later click
    // on 4053 from nesting again.
    panel_->SetCommandHandler([&](Operation op, const QString&) {
        ran_.push_back(op);
        if (nested++ == 0) Click(4053);  // "&Ошибки" clicked while the command runs
    });
    Click(4051);
    EXPECT_EQ(ran_, std::vector<Operation>{Operation::LiveWindow});
    // The dropped click must not move the focus either, so it stays on the group whose command was
    // running.
    EXPECT_EQ(Focused(), 4051);
    Click(4053);
    EXPECT_EQ(ran_.back(), Operation::FaultCodes) << "clicks work again afterwards";
}

TEST_F(PanelTest, TypeChangeResetsStateAndEmptiesItems) {
    SetUpPanel(0);
    // Leaves group 4052 selected and item 4067 remembered, so that every value checked after the
    // reset differs from what it was before.
    Keys({Qt::Key_Down, Qt::Key_Right, Qt::Key_Down});
    const QRect h = panel_->HeaderRect();
    const QImage before = panel_->grab(h).toImage();
    panel_->ResetAfterTypeChange(3, QStringLiteral("МКД"));
    EXPECT_NE(panel_->grab(h).toImage(), before) << "the header shows the new type name";
    EXPECT_EQ(panel_->State().selectedGroup, 4051);
    EXPECT_EQ(Focused(), 4051);
    // 0 means that no item is remembered.
    EXPECT_EQ(panel_->State().rememberedItem, 0);
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(ItemText(k).isEmpty());
    testing::MaybeSave(panel_.get(), "panel-after-type-change");
    EXPECT_EQ(panel_->Button(4057)->Caption(), QStringLiteral("&Выход"));
    EXPECT_TRUE(panel_->Button(4058)->Caption().isEmpty());
    // Item captions are filled in when a group is selected; after the reset this is the first
    // group of the new type that has any.
    Key(Qt::Key_Down);
    EXPECT_EQ(ItemText(0), QStringLiteral("&1. О программе"));
}

// --- rendering ---------------------------------------------------------------------------

int CountColour(const QImage& img, const QRect& r, QColor c) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=: a
    // rectangle with top 0 and height 10 has bottom 9.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == c) ++n;
    return n;
}

// Counts by brightness instead of an exact colour, because smoothed text has few pixels of its
// pure colour.
int CountDark(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 60) ++n;
    return n;
}

TEST_F(PanelTest, RenderingShowsFacesShadowsAndHeaderWhereTheyBelong) {
    SetUpPanel(3);
    Key(Qt::Key_Down);  // "&Сведения" selected and focused; its item remembered
    // RGB32 has no transparency, so each pixel reads back as opaque and can be compared directly
    // with the opaque palette colours.
    const QImage img = panel_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    auto geo = [this](int id) { return panel_->Button(id)->geometry(); };

    // Selected group: yellow face, dark-grey shadow, a raised edge (white top line).
    EXPECT_GT(CountColour(img, geo(4052), kFaceYellow), 30);
    EXPECT_GT(CountColour(img, geo(4052), kShadowGrey), 30);
    // (its right end holds the cyan marker of a group with items)
    const QRect textOf4052 = geo(4052).adjusted(0, 0, -34, 0);
    // The rightmost 34 columns are cut off here and are the only ones examined on the next line,
    // so the cyan of the marker is not taken for an unselected face.
    EXPECT_EQ(CountColour(img, textOf4052, kFaceCyan), 0);
    EXPECT_GT(CountColour(img, geo(4052).adjusted(geo(4052).width() - 34, 0, 0, 0), kFaceCyan), 5);
    testing::MaybeSave(panel_.get(), "panel-type3");
    EXPECT_EQ(img.pixelColor(geo(4052).left() + 20, geo(4052).top() + 1), QColor(Qt::white));
    // Other groups: cyan face, no edge.
    EXPECT_GT(CountColour(img, geo(4051), kFaceCyan), 30);
    EXPECT_EQ(CountColour(img, geo(4051), kFaceYellow), 0);
    EXPECT_EQ(img.pixelColor(geo(4051).left() + 60, geo(4051).top() + 1), kSilver);
    // The shadow lies below and right of the face: the face's lowest row is above the
    // shadow's lowest row.
    auto lowest = [&img](const QRect& r, QColor c) {
        for (int y = r.bottom(); y >= r.top(); --y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (img.pixelColor(x, y) == c) return y;
        return -1;
    };
    // lowest scans upwards from the bottom row and returns -1 for a colour that is absent, so a
    // missing shadow fails this check. A missing face would not, but the cyan count above covers
    // that.
    EXPECT_GT(lowest(geo(4051), kShadowGrey), lowest(geo(4051), kFaceCyan));
    // The empty group of type 3 and the empty item slots are plain silver.
    EXPECT_EQ(CountColour(img, geo(4058), kSilver), geo(4058).width() * geo(4058).height());
    // A count equal to width times height means every pixel is silver, so no edge, shadow or text
    // is left in the slot.
    EXPECT_EQ(CountColour(img, geo(4067), kSilver), geo(4067).width() * geo(4067).height());
    // The remembered item draws its face in yellow.
    EXPECT_GT(CountColour(img, geo(4066), kFaceYellow), 30);

    // Header: type name centred vertically at the left, maker at the bottom left, the
    // version at the top right; nothing in the middle of the right half's bottom.
    const QRect h = panel_->HeaderRect();
    const int third = h.height() / 3;
    const QRect leftMiddle(h.left(), h.top() + third, h.width() / 2, third);
    // The + 1 makes the strip end on the last row: for top 0 and height 90, bottom() is 89 and the
    // strip covers rows 60 to 89.
    const QRect leftBottom(h.left(), h.bottom() - third + 1, h.width() / 3, third);
    const QRect rightTop(h.right() - h.width() / 3, h.top(), h.width() / 3, third);
    const QRect rightBottom(h.right() - h.width() / 3, h.bottom() - third + 1, h.width() / 3,
                            third);
    EXPECT_GT(CountDark(img, leftMiddle), 20);
    EXPECT_GT(CountDark(img, leftBottom), 20);
    EXPECT_GT(CountDark(img, rightTop), 20);
    EXPECT_EQ(CountDark(img, rightBottom), 0);
    // The item frame is sunken: its top line is the dark shadow colour.
    const QRect f = panel_->ItemFrame();
    EXPECT_EQ(img.pixelColor(f.left() + 20, f.top()), QColor(128, 128, 128));
}

TEST(PanelHeader, LongestTypeNameFitsTheHeaderWithoutBeingCut) {
    testing::App();
    CMainPanel panel;
    const QString name =
        QStringLiteral("Блок \"Bosch М1.5.4, Янв5.1.x, VS5.1 Р83 - ВАЗ\"");
    const int width = panel.HeaderRect().width();
    // Without this precondition the width check below would also pass for a FitFont that changes
    // nothing.
    ASSERT_GT(QFontMetrics(panel.font()).horizontalAdvance(name), width)
        << "the dialog font alone would cut this name";
    const QFont fitted = FitFont(panel.font(), name, width);
    EXPECT_LE(QFontMetrics(fitted).horizontalAdvance(name), width);
    EXPECT_EQ(fitted.family(), panel.font().family());
    // A name that already fits must get the panel's font back unchanged, not one enlarged to fill
    // the width.
    EXPECT_EQ(FitFont(panel.font(), QStringLiteral("Блок \"МКД 105 - ГАЗ\""), width),
              panel.font());
}

}  // namespace
}  // namespace tarvix::shell::ui
