// The groups and sets dialog on a fresh base, offscreen: the editing commands with their
// texts, the limits of a set, OK and Cancel, the tree's ids and the button states.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "sets/Sets.h"
#include "sets/ui/ChooseSet.h"
#include "sets/ui/SetIcons.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::sets::ui {
namespace {

using workshop::testing::W;

// Drives the real groups and sets dialog by calling its commands directly, and judges it by its
// widgets, the recorded messages and the rows in the store. The rig starts the Qt application,
// opens a base, fills the standard group and clears the messages of that step before a dialog is
// built. Text input and yes/no questions are answered from queues prepared by the test, so nothing
// waits for a user. Dialogs keep pointers into the rig, which must therefore outlive them. Rows
// planted directly through the store are inserted before the dialog that should show them is
// created.
struct DialogRig {
    DialogRig() {
        shell::ui::testing::App();
        env.Open();
        store = std::make_unique<SetsStore>(env.Db());
        SetsContext sc{*store, ecu::EcuType(0).params, 0, &env.prompter};
        SyncStandardSets(sc, ecu::EcuType(0).standardSets);
        env.prompter.shown.clear();
        cx = std::make_unique<ChooseSetContext>(ChooseSetContext{
            *store, ecu::EcuType(0).params, 0, ecu::TypeNameUtf8(0), 0, &env.prompter, env.dir.Path(),
            &groupName, &setName});
        live::ClearParamSet(set);
    }
    // Selection true gives the window for choosing a set, false the one for editing groups and
    // sets.
    std::unique_ptr<SetsDialog> Dialog(bool selection) {
        auto d = std::make_unique<SetsDialog>(*cx, selection, set, nullptr);
        // Stands in for the input box and hands out the prepared answers in order. With none left
        // it returns false and leaves v alone, as if no value had been entered.
        d->askValue = [this](const QString&, const QString&, QString& v) {
            if (answers.empty()) return false;
            v = answers.front();
            answers.erase(answers.begin());
            return true;
        };
        return d;
    }
    // Widgets are found by object name, which is the control's number written as text.
    QTreeWidget* Tree(SetsDialog& d) { return d.findChild<QTreeWidget*>(QString::number(kTree)); }
    QTreeWidget* Sensors(SetsDialog& d) { return d.findChild<QTreeWidget*>(QString::number(kSensorList)); }
    QTreeWidget* Picker(SetsDialog& d) { return d.findChild<QTreeWidget*>(QString::number(kPicker)); }
    void Select(SetsDialog& d, const QString& text) {
        // The search goes through groups and sets alike and takes the first exact match, so a test
        // must give its group and its set different names. "Восемь" and "восемь" differ by case
        // alone, and that is enough.
        auto found = Tree(d)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with the
        // former selection.
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        Tree(d)->setCurrentItem(found.front());
    }
    void Pick(SetsDialog& d, int n) { Picker(d)->setCurrentItem(Picker(d)->topLevelItem(n)); }
    bool Shown(const std::string& text) {
        for (const auto& s : env.prompter.shown)
            if (s.text == text) return true;
        return false;
    }
    // A user group with a set holding n sensors of the first plotted rows.
    std::uint32_t UserSet(const char* group, const char* name, int n) {
        GroupRow g;
        g.name = W(group);
        std::uint32_t gid = 0, sid = 0;
        EXPECT_TRUE(store->InsertGroup(g, gid));
        SetRow s;
        s.name = W(name);
        s.group = gid;
        EXPECT_TRUE(store->InsertSet(s, sid));
        const auto params = ecu::EcuType(0).params;
        int added = 0;
        // Takes the same kind of rows as the picker tests need: displayed, named, and found again
        // by their own name. Passing n = 0 gives an empty set, and n = 8 deliberately exceeds the
        // dialog's limit of seven, which the store does not enforce.
        for (std::size_t i = 1; i < params.size() && added < n; ++i) {
            if (params[i].display == 0 || params[i].shortName[0] == 0) continue;
            const std::string shortName(cp1251::FixedText(params[i].shortName, sizeof params[i].shortName));
            if (ecu::FindParamByShortName(params, shortName) != static_cast<int>(i)) continue;
            SensorRow x;
            x.set = sid;
            x.code = params[i].code;
            x.shortName = shortName;
            x.bit = params[i].mask;
            // Raises the counter and uses it as the one-based sensor number in one step, so
            // skipped table rows leave no gaps.
            x.number = ++added;
            x.shown = true;
            std::uint32_t id = 0;
            EXPECT_TRUE(store->InsertSensor(x, id));
        }
        // Returns the id of the set. A test that needs the group has to look it up by name.
        return sid;
    }

    workshop::testing::WorkshopEnv env;
    std::unique_ptr<SetsStore> store;
    std::unique_ptr<ChooseSetContext> cx;
    live::ParamSet set{};
    std::string groupName, setName;
    std::vector<QString> answers;
};

TEST(SetsDialog, CaptionsControlsAndTheStandardGroupsRefusals) {
    DialogRig rig;
    auto sel = rig.Dialog(true);
    EXPECT_EQ(sel->windowTitle(), QStringLiteral("Выбор группы и набора. ") + QString::fromStdString(ecu::TypeNameUtf8(0)));
    EXPECT_EQ(sel->objectName(), QStringLiteral("3053"));
    // When choosing, the sensor list is for viewing and the picker is not offered.
    EXPECT_FALSE(rig.Sensors(*sel)->isEnabled());
    EXPECT_TRUE(rig.Picker(*sel)->isHidden());
    auto ed = rig.Dialog(false);
    EXPECT_EQ(ed->windowTitle(), QStringLiteral("Настройка групп и наборов. ") + QString::fromStdString(ecu::TypeNameUtf8(0)));
    const std::pair<int, const char*> buttons[] = {
        {kNewGroup, "Новая группа - F2"}, {kNewSet, "Новый набор - F3"}, {kRename, "Исправить - F4"},
        {kDelete, "Удалить - F5"},        {kTogether, "Вместе F7"},      {kShow, "Показать F8"},
        {kUp, "Вверх F9"},                {kDown, "Вниз F10"},           {kAdd, "Добавить - Ins"},
        {kRemove, "Убрать - Del"},        {kExport, "MAS_TO_FILE (^m)"}};
    for (auto [id, text] : buttons) {
        auto* b = ed->findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->text(), QString::fromUtf8(text));
    }
    // In the standard group: no new set, no sensor added, no set deleted; F8 works.
    rig.Select(*ed, QStringLiteral("1-й набор"));
    // No input answers were queued, and the refusal is expected all the same.
    ed->NewSet();
    EXPECT_TRUE(rig.Shown("В стандартной группе нельзя добавлять набор.\n\nСоздайте свою группу!"));
    rig.Pick(*ed, 0);
    ed->AddSensor();
    EXPECT_TRUE(rig.Shown("В стандартной группе нельзя добавлять датчики.\n\nСоздайте свою группу!"));
    ed->Delete();
    EXPECT_TRUE(rig.Shown("Набор из стандартной группы нельзя удалять!"));
    // The item's data under UserRole + 2 tells whether the sensor is shown. The row is fetched
    // again after the command instead of being kept, so the check also holds if the list was
    // rebuilt.
    const bool before = rig.Sensors(*ed)->topLevelItem(0)->data(0, Qt::UserRole + 2).toBool();
    ed->ToggleShow();
    EXPECT_NE(rig.Sensors(*ed)->topLevelItem(0)->data(0, Qt::UserRole + 2).toBool(), before);
}

TEST(SetsDialog, NewGroupSetAndSensorsWithTheirLimits) {
    DialogRig rig;
    auto ed = rig.Dialog(false);
    // The third answer is for the second NewSet below, which must ask for a name, receive a
    // duplicate and refuse it.
    rig.answers = {QStringLiteral("Моя"), QStringLiteral("Мой набор"), QStringLiteral("Мой набор")};
    ed->NewGroup();
    ed->NewSet();
    ASSERT_NE(rig.Tree(*ed)->currentItem(), nullptr);
    // The new set becomes the current item, and the AddSensor calls that follow rely on it.
    EXPECT_EQ(rig.Tree(*ed)->currentItem()->text(0), QStringLiteral("Мой набор"));
    for (int i = 0; i < 7; ++i) {
        // Seven different picker rows fill the set exactly to its limit; the next attempt, with
        // row 8, has to be refused.
        rig.Pick(*ed, i);
        ed->AddSensor();
    }
    EXPECT_EQ(rig.Sensors(*ed)->topLevelItemCount(), 7);
    rig.Pick(*ed, 8);
    ed->AddSensor();
    EXPECT_TRUE(rig.Shown("Не более 7 датчиков в наборе"));
    // A second set of the same name is refused by the engine and nothing changes.
    rig.Select(*ed, QStringLiteral("Моя"));
    const int sets = rig.Tree(*ed)->currentItem()->childCount();
    ed->NewSet();
    // Selecting the group again makes the count independent of which item the refused command left
    // current.
    rig.Select(*ed, QStringLiteral("Моя"));
    EXPECT_EQ(rig.Tree(*ed)->currentItem()->childCount(), sets);
    // Up swaps the numbers of the two rows.
    rig.Select(*ed, QStringLiteral("Мой набор"));
    rig.Sensors(*ed)->setCurrentItem(rig.Sensors(*ed)->topLevelItem(2));
    // The text is remembered before the move. After MoveUp the sensor from index 2 must stand at
    // index 1.
    const QString third = rig.Sensors(*ed)->topLevelItem(2)->text(0);
    ed->MoveUp();
    EXPECT_EQ(rig.Sensors(*ed)->topLevelItem(1)->text(0), third);
}

TEST(SetsDialog, DeletingAGroupAsksWithItsSetCount) {
    DialogRig rig;
    // This creates the group with one set; two more are added below so that the question has to
    // name three.
    rig.UserSet("Три", "a", 1);
    const auto groups = rig.store->Groups();
    std::uint32_t three = 0;
    // UserSet returned the set's id, so the group is found by its name in stored form.
    for (const auto& g : groups)
        if (g.name == W("Три")) three = g.id;
    for (const char* n : {"b", "c"}) {
        SetRow s;
        s.name = W(n);
        s.group = three;
        std::uint32_t id = 0;
        ASSERT_TRUE(rig.store->InsertSet(s, id));
    }
    GroupRow empty;
    empty.name = W("Пусто");
    std::uint32_t eid = 0;
    ASSERT_TRUE(rig.store->InsertGroup(empty, eid));
    auto ed = rig.Dialog(false);
    // Consumed in order: yes for the group with sets, no for the empty one.
    rig.env.prompter.answers = {true, false};
    rig.Select(*ed, QStringLiteral("Три"));
    ed->Delete();
    rig.Select(*ed, QStringLiteral("Пусто"));
    ed->Delete();
    std::vector<std::string> questions;
    for (const auto& s : rig.env.prompter.shown)
        if (s.question) questions.push_back(s.text);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Удаляется группа 'Три'\nи вместе с ней 3 наб.\n\nПродолжить?");
    // For an empty group the question leaves out the line with the number of sets.
    EXPECT_EQ(questions[1], "Удаляется группа 'Пусто'.\n\nПродолжить?");
    // Agreeing removes the sets together with their group, so none is left pointing at a group
    // that no longer exists.
    EXPECT_TRUE(rig.store->SetsOf(three).empty());
    GroupRow g;
    EXPECT_TRUE(rig.store->ReadGroup(eid, g));  // "No" kept it
}

TEST(SetsDialog, EightRowsMarkTheEighthAndOkLoadsSevenCancelKeepsTheEntries) {
    DialogRig rig;
    const std::uint32_t sid = rig.UserSet("Восемь", "восемь", 8);
    auto sel = rig.Dialog(true);
    rig.Select(*sel, QStringLiteral("восемь"));
    // Merely selecting the set triggers this; no button has been pressed yet.
    EXPECT_TRUE(rig.Shown("Запустите программу снова"));
    int marked = 0;
    // One surplus sensor is renamed in the base to XXXXX. The parameter table lacks that name, so
    // the next synchronisation drops the sensor as unknown, which is what the message asks the
    // user to bring about by a restart.
    for (const auto& s : rig.store->SensorsOf(sid)) marked += s.shortName == "XXXXX";
    EXPECT_EQ(marked, 1);
    sel->Choose();
    EXPECT_EQ(sel->result(), QDialog::Accepted);
    // The choice is still accepted, with the seven remaining sensors loaded.
    EXPECT_EQ(sel->Set().count, 7);
    EXPECT_EQ(sel->Set().setId, static_cast<std::int32_t>(sid));
    // ChooseSet with Cancel: the ids follow the choice, the entries stay.
    live::ParamSet mine{};
    // These values are markers: they must come back unchanged if Cancel leaves the loaded sensors
    // alone.
    mine.count = 1;
    mine.entries[0].paramRow = 42;
    // The handler has to be registered before ChooseSet, which does not return until its dialog is
    // closed. The cast relies on the next dialog being the SetsDialog.
    shell::ui::testing::OnNextDialog([&rig](QDialog* d) {
        rig.Select(*static_cast<SetsDialog*>(d), QStringLiteral("2-й набор"));
        d->reject();
    });
    EXPECT_FALSE(ChooseSet(nullptr, true, &mine, *rig.cx));
    EXPECT_EQ(mine.entries[0].paramRow, 42);
    EXPECT_EQ(mine.count, 1);
    // The id was 0 before the call, so a non-zero value shows that the selection was passed on
    // despite Cancel. The set's name arrives through the pointer in the context.
    EXPECT_NE(mine.setId, 0);
    EXPECT_EQ(rig.setName, "2-й набор");
}

TEST(SetsDialog, OkOnSensorsTheTableLacksKeepsTheRowsAndStaysOpen) {
    DialogRig rig;
    // The set starts empty, and its single sensor is then planted with a code and a name that have
    // no table row.
    const std::uint32_t sid = rig.UserSet("Чужие", "чужой", 0);
    SensorRow x;
    x.set = sid;
    x.code = 999;
    x.shortName = "NOSUCH";
    x.number = 1;
    std::uint32_t id = 0;
    ASSERT_TRUE(rig.store->InsertSensor(x, id));
    auto sel = rig.Dialog(true);
    rig.Select(*sel, QStringLiteral("чужой"));
    sel->Choose();
    // With nothing loadable the dialog does not accept, so the user can pick another set.
    EXPECT_NE(sel->result(), QDialog::Accepted);
    EXPECT_TRUE(rig.Shown("Нет датчика NOSUCH в массиве!"));
    SensorRow still;
    // The failed choice must not delete the sensor from the base.
    EXPECT_TRUE(rig.store->ReadSensor(id, still));
    // No set current: the selection mode says so.
    rig.Select(*sel, QStringLiteral("Чужие"));
    sel->Choose();
    EXPECT_TRUE(rig.Shown("Выберите набор в левом окне!"));
}

TEST(SetsDialog, ButtonStatesFollowTheFocus) {
    DialogRig rig;
    auto ed = rig.Dialog(false);
    ed->show();
    // Focus changes count here, so the window really has to be shown and exposed before any widget
    // is given the focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ed.get()));
    rig.Select(*ed, QStringLiteral("1-й набор"));
    auto en = [&](int id) { return ed->findChild<QPushButton*>(QString::number(id))->isEnabled(); };
    ed->activateWindow();
    rig.Tree(*ed)->setFocus();
    // Lets Qt deliver the focus events before the buttons are read; this is repeated after each
    // change of focus.
    QApplication::processEvents();
    EXPECT_TRUE(en(kNewGroup));
    EXPECT_FALSE(en(kAdd));
    EXPECT_FALSE(en(kShow));
    rig.Sensors(*ed)->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(en(kNewGroup));
    EXPECT_TRUE(en(kShow));
    EXPECT_TRUE(en(kRemove));
    // Moving up is impossible from the top line, even though the sensor list has the focus.
    EXPECT_FALSE(en(kUp));  // line 0 selected
    EXPECT_FALSE(en(kAdd));
    rig.Picker(*ed)->setFocus();
    QApplication::processEvents();
    // The current set belongs to the standard group, yet Add is enabled. The focus decides the
    // button state, and the refusal comes when the command runs.
    EXPECT_TRUE(en(kAdd));
    EXPECT_FALSE(en(kShow));
    EXPECT_FALSE(en(kNewGroup));
    shell::ui::testing::MaybeSave(ed.get(), "sets_dialog");
}

// Tree items: strip 28019's group images 2/3 and set images 4/5 (normal/selected); the
// sensor lines strip 1004's first image when shown, the second as a value bar.
TEST(SetsDialog, TheTreeAndTheSensorsWearTheirStripsImages) {
    DialogRig rig;
    const std::uint32_t sid = rig.UserSet("Свои", "свой", 2);
    auto sensors = rig.store->SensorsOf(sid);
    ASSERT_EQ(sensors.size(), 2u);
    // The second sensor is hidden in the base before the dialog is built, so the list holds one
    // line of each kind.
    sensors[1].shown = false;
    ASSERT_TRUE(rig.store->UpdateSensor(sensors[1], false));
    auto ed = rig.Dialog(false);
    rig.Select(*ed, QStringLiteral("свой"));
    // Both sides are brought to the same size and pixel format. With premultiplied alpha, fully
    // transparent pixels are all zero, so leftover colour under them cannot spoil the comparison.
    auto image = [](const QIcon& icon, QIcon::Mode mode) {
        return icon.pixmap(kStripImageSize, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    auto strip = [](int s, int i) { return StripImage(s, i).convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    QTreeWidgetItem* set = rig.Tree(*ed)->currentItem();
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->parent(), nullptr);
    EXPECT_EQ(image(set->icon(0), QIcon::Normal), strip(kTreeIconStrip, 4));
    EXPECT_EQ(image(set->icon(0), QIcon::Selected), strip(kTreeIconStrip, 5));
    EXPECT_EQ(image(set->parent()->icon(0), QIcon::Normal), strip(kTreeIconStrip, 2));
    EXPECT_EQ(image(set->parent()->icon(0), QIcon::Selected), strip(kTreeIconStrip, 3));
    // Four different pictures, and the sensors' two.
    EXPECT_NE(strip(kTreeIconStrip, 2), strip(kTreeIconStrip, 4));
    EXPECT_NE(strip(kTreeIconStrip, 2), strip(kTreeIconStrip, 3));
    EXPECT_NE(strip(kTreeIconStrip, 4), strip(kTreeIconStrip, 5));
    ASSERT_EQ(rig.Sensors(*ed)->topLevelItemCount(), 2);
    EXPECT_EQ(image(rig.Sensors(*ed)->topLevelItem(0)->icon(0), QIcon::Normal), strip(kSensorIconStrip, 0));
    EXPECT_EQ(image(rig.Sensors(*ed)->topLevelItem(1)->icon(0), QIcon::Normal), strip(kSensorIconStrip, 1));
    EXPECT_NE(strip(kSensorIconStrip, 0), strip(kSensorIconStrip, 1));
    // An index past the strip's two images gives a null image.
    EXPECT_TRUE(StripImage(kSensorIconStrip, 2).isNull());
    shell::ui::testing::MaybeSave(ed.get(), "sets_dialog_icons");
}

// Record ids past 65535 name their own set: in a base of 65 540 sets, the one with id
// 65 537 chosen loads its own sensor (a group × 65536 + set identity would take set 1 of
// the next group, a standard set with other sensors).
TEST(SetsDialog, ASetWhoseIdPasses65535LoadsItsOwnSensors) {
    DialogRig rig;
    GroupRow g;
    g.name = W("Большая");
    std::uint32_t gid = 0;
    ASSERT_TRUE(rig.store->InsertGroup(g, gid));
    std::uint32_t last = 0, target = 0;
    // Standard sets already hold some ids, so the loop follows the id returned by the store and
    // not the number of inserts. Each set gets its own name, because a repeated name in a group is
    // refused.
    for (int n = 0; last < 65540; ++n) {
        SetRow s;
        s.name = W(("н" + std::to_string(n)).c_str());
        s.group = gid;
        ASSERT_TRUE(rig.store->InsertSet(s, last)) << n;
        if (last == 65537) target = last;
    }
    // Guards the rest of the test. In the combined form, group 2 with this set would be 2 × 65536
    // + 65537 = 196609, the same as group 3 with set 1.
    ASSERT_EQ(target, 65537u);
    const auto params = ecu::EcuType(0).params;
    const int row = ecu::FindParamByShortName(params, "FREQ");
    ASSERT_GE(row, 0);
    SensorRow x;
    x.set = target;
    x.code = params[static_cast<std::size_t>(row)].code;
    x.shortName = "FREQ";
    x.bit = params[static_cast<std::size_t>(row)].mask;
    x.number = 1;
    x.shown = true;
    std::uint32_t id = 0;
    ASSERT_TRUE(rig.store->InsertSensor(x, id));
    auto sel = rig.Dialog(true);
    std::string name;
    // The name is looked up by id, since the number in it lags behind the id by the sets that
    // existed before.
    for (const SetRow& s : rig.store->SetsOf(gid))
        if (s.id == target) name = s.name;
    rig.Select(*sel, QString::fromStdString(cp1251::ToUtf8(name)));
    sel->Choose();
    EXPECT_EQ(sel->result(), QDialog::Accepted);
    EXPECT_EQ(sel->Set().setId, 65537);
    EXPECT_EQ(sel->Set().groupId, static_cast<std::int32_t>(gid));
    ASSERT_EQ(sel->Set().count, 1);
    // The parameter row and the sensor's record id together show that this set's own sensor was
    // loaded, and not just that the right set id was reported.
    EXPECT_EQ(sel->Set().entries[0].paramRow, row);
    EXPECT_EQ(sel->Set().entries[0].sensorRowId, static_cast<std::int32_t>(id));
}

}  // namespace
}  // namespace tarvix::sets::ui
