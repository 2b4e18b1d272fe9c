/*
 * Shows groups and sets in a tree beside the sensors of the current set, either to choose a set
 * or, with the extra picker list, to edit them. set_ holds the current group and set id; FillTree
 * and OnTreeSelection move it, and RefreshSensors redraws the sensor list from it. Editing
 * commands write to the store first and then rebuild the list or tree from stored rows, so the
 * widgets hold no data of their own beyond ids and row numbers. Commands come from buttons,
 * shortcuts or double clicks and check their own conditions. ChooseSet runs the dialog and hands
 * the result back.
 */
#include "sets/ui/ChooseSet.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "sets/Sets.h"
#include "sets/ui/SetIcons.h"

namespace tarvix::sets::ui {
namespace {

// The parameter shares the namespace's name; before "::" only namespaces and types are looked up,
// so the call still finds the function.
QString Q(const std::string& cp1251) { return QString::fromStdString(cp1251::ToUtf8(cp1251)); }
std::string Cp(const QString& s) { return cp1251::FromUtf8(s.toStdString()); }
QString Fixed(const char* p, std::size_t n) { return Q(std::string(cp1251::FixedText(p, n))); }

void Warn(Prompter* p, const std::string& text) {
    if (p) p->Message(text, MsgIcon::Warning, {}, true, true);
}

// The id becomes the object name, the same scheme the buttons use to be found again.
QTreeWidget* MakeList(QWidget* parent, int id, const QStringList& cols) {
    auto* t = new QTreeWidget(parent);
    t->setObjectName(QString::number(id));
    t->setRootIsDecorated(false);
    t->setColumnCount(cols.size());
    t->setHeaderLabels(cols);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    return t;
}

}  // namespace

// Builds all widgets in both modes and hides what the mode does not need, so other methods can use
// them without null tests. The lists are filled at the end, once the signals are connected and the
// buttons exist.
SetsDialog::SetsDialog(ChooseSetContext& cx, bool selection, const live::ParamSet& set, QWidget* parent)
    : QDialog(parent), cx_(cx), selection_(selection), set_(set) {
    setObjectName(QString::number(selection ? kDlgSelect : kDlgEdit));
    setWindowTitle(QString::fromUtf8(selection ? "Выбор группы и набора. " : "Настройка групп и наборов. ") +
                   QString::fromStdString(cx.typeName));
    auto* outer = new QVBoxLayout(this);
    auto* lists = new QHBoxLayout;
    outer->addLayout(lists);

    auto* left = new QVBoxLayout;
    if (!selection) left->addWidget(new QLabel(QStringLiteral("Группы и наборы"), this));
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QString::number(kTree));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setMinimumWidth(220);
    tree_->setIconSize(QSize(kStripImageSize, kStripImageSize));
    left->addWidget(tree_);
    lists->addLayout(left);

    auto* middle = new QVBoxLayout;
    middle->addWidget(new QLabel(QStringLiteral("Датчики"), this));
    sensors_ = MakeList(this, kSensorList,
                        {QStringLiteral("Код"), QStringLiteral("Вместе"), QStringLiteral("Наименование"),
                         QStringLiteral("Ед.изм")});
    sensors_->setIconSize(QSize(kStripImageSize, kStripImageSize));
    sensors_->setColumnWidth(0, 100);
    sensors_->setColumnWidth(1, 50);
    sensors_->setColumnWidth(2, 250);
    sensors_->setColumnWidth(3, 70);
    sensors_->setEnabled(!selection);
    middle->addWidget(sensors_);
    lists->addLayout(middle, 1);

    picker_ = MakeList(this, kPicker, {QStringLiteral("Код"), QStringLiteral("Наименование"),
                                       QStringLiteral("Ед.изм")});
    picker_->setColumnWidth(0, 70);
    picker_->setColumnWidth(1, 250);
    picker_->setVisible(!selection);
    lists->addWidget(picker_, 1);

    auto* buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    auto add = [&](int id, const char* text, bool visible, void (SetsDialog::*fn)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::number(id));
        b->setVisible(visible);
        // Otherwise a focused button would become the default and take Enter away from the choose
        // button.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, fn] { (this->*fn)(); });
        buttons->addWidget(b);
        return b;
    };
    const bool e = !selection;
    add(kNewGroup, "Новая группа - F2", e, &SetsDialog::NewGroup);
    add(kNewSet, "Новый набор - F3", e, &SetsDialog::NewSet);
    add(kRename, "Исправить - F4", e, &SetsDialog::Rename);
    add(kDelete, "Удалить - F5", e, &SetsDialog::Delete);
    add(kTogether, "Вместе F7", e, &SetsDialog::ToggleMix);
    add(kShow, "Показать F8", e, &SetsDialog::ToggleShow);
    add(kUp, "Вверх F9", e, &SetsDialog::MoveUp);
    add(kDown, "Вниз F10", e, &SetsDialog::MoveDown);
    add(kAdd, "Добавить - Ins", e, &SetsDialog::AddSensor);
    add(kRemove, "Убрать - Del", e, &SetsDialog::RemoveSensor);
    // Never visible; in edit mode the command is reached through Ctrl+M.
    add(kExport, "MAS_TO_FILE (^m)", false, &SetsDialog::ExportTablesCmd);
    QPushButton* ok = add(1, selection ? "&Выбор" : "&Ввод", selection, &SetsDialog::Choose);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8(selection ? "&Отмена" : "Выход - Esc"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);

    if (!selection) {
        // Shortcuts call the methods directly, so a disabled button does not hold them back. That
        // is why the methods repeat tests such as the line or set being present.
        const std::pair<QKeySequence, void (SetsDialog::*)()> keys[] = {
            {Qt::Key_F2, &SetsDialog::NewGroup},     {Qt::Key_F3, &SetsDialog::NewSet},
            {Qt::Key_F4, &SetsDialog::Rename},       {Qt::Key_F5, &SetsDialog::Delete},
            {Qt::Key_F7, &SetsDialog::ToggleMix},    {Qt::Key_F8, &SetsDialog::ToggleShow},
            {Qt::Key_F9, &SetsDialog::MoveUp},       {Qt::Key_F10, &SetsDialog::MoveDown},
            {Qt::Key_Insert, &SetsDialog::AddSensor}, {Qt::Key_Delete, &SetsDialog::RemoveSensor},
            {QKeySequence(Qt::CTRL | Qt::Key_M), &SetsDialog::ExportTablesCmd}};
        for (auto& [k, fn] : keys) {
            auto* s = new QShortcut(k, this);
            // The member pointer is copied into the lambda because the keys array is gone by the
            // time a key is pressed.
            connect(s, &QShortcut::activated, this, [this, fn = fn] { (this->*fn)(); });
        }
        FillPicker();
        connect(picker_, &QTreeWidget::itemDoubleClicked, this, [this] { AddSensor(); });
    } else {
        connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { Choose(); });
    }
    for (QWidget* w : {static_cast<QWidget*>(tree_), static_cast<QWidget*>(sensors_),
                       static_cast<QWidget*>(picker_)})
        w->installEventFilter(this);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnTreeSelection(); });
    connect(sensors_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    RefreshSensors(0);
    // Zero for both ids means no particular line is wanted, so the tree falls back to the group
    // and set passed in through set_.
    FillTree(0, 0);
    tree_->setFocus();
    resize(selection ? 700 : 1100, 420);
    UpdateButtons();
}

// Remembers which of the three lists last had the focus. Moving to a button raises no event here,
// so focus_ keeps naming the list the command is meant for.
bool SetsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        focus_ = watched == tree_ ? kTree : watched == sensors_ ? kSensorList : kPicker;
        UpdateButtons();
    }
    return QDialog::eventFilter(watched, event);
}

QPushButton* SetsDialog::Button(int id) const {
    return findChild<QPushButton*>(QString::number(id));
}

// Enables each command only for the list it works on. Selection mode shows none of these buttons
// and returns at once.
void SetsDialog::UpdateButtons() {
    if (selection_) return;
    const bool tree = focus_ == kTree, list = focus_ == kSensorList, pick = focus_ == kPicker;
    for (int id : {kNewGroup, kNewSet, kRename, kDelete}) Button(id)->setEnabled(tree);
    const int line = SelectedLine();
    bool canMix = false;
    if (line >= 0) {
        QTreeWidgetItem* it = sensors_->topLevelItem(line);
        const int row = it->data(0, Qt::UserRole + 1).toInt();
        // Only a shown sensor can be drawn together with others, and not one displayed as bits.
        canMix = it->data(0, Qt::UserRole + 2).toBool() && row >= 0 &&
                 cx_.params[static_cast<std::size_t>(row)].display != live::kDisplayBits;
    }
    Button(kTogether)->setEnabled(list && canMix);
    Button(kShow)->setEnabled(list && line >= 0);
    Button(kRemove)->setEnabled(list && line >= 0);
    Button(kUp)->setEnabled(list && line > 0);
    Button(kDown)->setEnabled(list && line >= 0 && nextNumber_ != line + 2);
    Button(kAdd)->setEnabled(pick);
}

void SetsDialog::FillPicker() {
    // Starts at row 1, so row 0 is never offered.
    for (std::size_t i = 1; i < cx_.params.size(); ++i) {
        const ecu::ParamDesc& r = cx_.params[i];
        if (r.display == 0) continue;
        auto* it = new QTreeWidgetItem(picker_, {Fixed(r.shortName, sizeof r.shortName),
                                                 Fixed(r.name, sizeof r.name), Fixed(r.unit, sizeof r.unit)});
        // The table row travels with the line, because sorting below breaks any link between line
        // position and row.
        it->setData(0, Qt::UserRole, static_cast<int>(i));
        it->setTextAlignment(2, Qt::AlignCenter);
    }
    picker_->sortItems(0, Qt::AscendingOrder);
    if (picker_->topLevelItemCount() > 0) picker_->setCurrentItem(picker_->topLevelItem(0));
}

// Rebuilds the tree and makes one line current: the requested group or set if it is found,
// otherwise the one set_ names, otherwise none. set_ is then brought in line with that choice.
void SetsDialog::FillTree(std::uint32_t groupId, std::uint32_t setId) {
    // Clearing and selecting would otherwise run OnTreeSelection in the middle of the rebuild. The
    // work it would do for set_ and the sensor list is done at the end here.
    QSignalBlocker block(tree_);
    tree_->clear();
    QTreeWidgetItem* select = nullptr;
    QTreeWidgetItem* current = nullptr;
    std::vector<GroupRow> groups = cx_.store.Groups();
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const GroupRow& g : groups) {
        if (g.type != cx_.type) continue;
        // The standard group is visible to everybody, other groups only to the user who owns them.
        if (!(g.standard || g.user == static_cast<std::int32_t>(cx_.user))) continue;
        auto* gi = new QTreeWidgetItem(tree_, {Q(g.name)});
        gi->setIcon(0, TreeItemIcon(false));
        gi->setData(0, kGroupRole, static_cast<qulonglong>(g.id));
        // Set id 0 marks a group line; the other methods tell groups from sets by it.
        gi->setData(0, kSetRole, 0);
        if (groupId != 0 && g.id == groupId && setId == 0) select = gi;
        if (g.id == static_cast<std::uint32_t>(set_.groupId)) {
            // The group line is only provisional: if the current set is found below, its line
            // replaces it. When that set no longer exists, the group stays selected.
            current = gi;
            standard_ = g.standard;
        }
        for (const SetRow& s : cx_.store.SetsOf(g.id)) {
            auto* si = new QTreeWidgetItem(gi, {Q(s.name)});
            si->setIcon(0, TreeItemIcon(true));
            si->setData(0, kGroupRole, static_cast<qulonglong>(g.id));
            si->setData(0, kSetRole, static_cast<qulonglong>(s.id));
            if (setId != 0 && s.id == setId) select = si;
            if (g.id == static_cast<std::uint32_t>(set_.groupId) && s.id == static_cast<std::uint32_t>(set_.setId))
                current = si;
        }
        gi->sortChildren(0, Qt::AscendingOrder);
        gi->setExpanded(true);
    }
    QTreeWidgetItem* pick = select ? select : current;
    if (pick) {
        tree_->setCurrentItem(pick);
        tree_->scrollToItem(pick);
        set_.groupId = static_cast<std::int32_t>(pick->data(0, kGroupRole).toULongLong());
        set_.setId = static_cast<std::int32_t>(pick->data(0, kSetRole).toULongLong());
    } else {
        set_.groupId = 0;
        set_.setId = 0;
    }
    RefreshSensors(0);
}

void SetsDialog::OnTreeSelection() {
    QTreeWidgetItem* it = tree_->currentItem();
    if (!it) return;
    set_.groupId = static_cast<std::int32_t>(it->data(0, kGroupRole).toULongLong());
    set_.setId = static_cast<std::int32_t>(it->data(0, kSetRole).toULongLong());
    GroupRow g;
    // A group that cannot be read counts as not standard.
    standard_ = cx_.store.ReadGroup(static_cast<std::uint32_t>(set_.groupId), g) && g.standard;
    RefreshSensors(0);
    UpdateButtons();
}

// Sorted by number, with equal numbers left in cursor order, so repeated or missing numbers still
// give a stable sequence that Renumber can straighten.
std::vector<SensorRow> SetsDialog::CurrentSensors() {
    if (set_.setId == 0) return {};
    std::vector<SensorRow> s = cx_.store.SensorsOf(static_cast<std::uint32_t>(set_.setId));
    std::stable_sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    return s;
}

// Closes gaps after removals and moves: stored numbers 1, 2, 4 become 1, 2, 3, and nextNumber_
// becomes 4. Only rows whose number changes are written. With seven or more sensors nextNumber_
// stays at 8.
void SetsDialog::Renumber() {
    std::vector<SensorRow> s = CurrentSensors();
    nextNumber_ = std::min<int>(static_cast<int>(s.size()) + 1, 8);
    for (std::size_t i = 0; i < s.size() && i < 7; ++i) {
        if (s[i].number == static_cast<int>(i) + 1) continue;
        s[i].number = static_cast<int>(i) + 1;
        cx_.store.UpdateSensor(s[i], false);
    }
}

// Redraws the list of the current set and selects the line of selectId. With 0 the first line is
// selected; an id without a line selects nothing.
void SetsDialog::RefreshSensors(std::uint32_t selectId) {
    WaitCursor wait(cx_.prompter);
    QSignalBlocker block(sensors_);
    sensors_->clear();
    // Comes before the rows are fetched for display, so the list is built from the corrected
    // numbers.
    Renumber();
    int lines = 0;
    for (SensorRow& s : CurrentSensors()) {
        const int row = FindSensorRow(cx_.params, s.code, s.shortName);
        // A sensor without a parameter row gets no line but still counts towards the seven. List
        // positions can therefore differ from sensor numbers.
        if (row >= 0) {
            const ecu::ParamDesc& d = cx_.params[static_cast<std::size_t>(row)];
            auto* it = new QTreeWidgetItem(sensors_, {Q(s.shortName), s.mix ? QStringLiteral("+") : QString(),
                                                      Fixed(d.name, sizeof d.name), Fixed(d.unit, sizeof d.unit)});
            it->setTextAlignment(1, Qt::AlignCenter);
            it->setTextAlignment(3, Qt::AlignCenter);
            // Each line carries the record id, the table row and the shown flag in consecutive
            // roles, which UpdateButtons and the commands read back.
            it->setData(0, Qt::UserRole, static_cast<qulonglong>(s.id));
            it->setData(0, Qt::UserRole + 1, row);
            it->setData(0, Qt::UserRole + 2, s.shown);
            it->setIcon(0, SensorIcon(s.shown));
            if (selectId != 0 && s.id == selectId) sensors_->setCurrentItem(it);
        }
        if (++lines > 7) {
            // Two workstations adding at once; the next synchronisation deletes it.
            s.shortName = "XXXXX";
            cx_.store.UpdateSensor(s, true);
            Warn(cx_.prompter, "Запустите программу снова");
        }
    }
    if (selectId == 0 && sensors_->topLevelItemCount() > 0) sensors_->setCurrentItem(sensors_->topLevelItem(0));
}

int SetsDialog::SelectedLine() const {
    QTreeWidgetItem* it = sensors_->currentItem();
    return it ? sensors_->indexOfTopLevelItem(it) : -1;
}

// When askValue is set it replaces the input box entirely, including the cut to 20 characters. On
// cancel value is left as it was.
bool SetsDialog::Ask(const QString& title, const QString& prompt, QString& value) {
    if (askValue) return askValue(title, prompt, value);
    bool ok = false;
    const QString v = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, value, &ok);
    if (!ok) return false;
    value = v.left(20);
    return true;
}

void SetsDialog::NewGroup() {
    QString name;
    if (!Ask(QStringLiteral("Ввод новой группы:"), QStringLiteral("Введите наименование:"), name)) return;
    GroupRow g;
    g.name = Cp(name);
    g.user = static_cast<std::int32_t>(cx_.user);
    g.type = cx_.type;
    std::uint32_t id = 0;
    if (cx_.store.InsertGroup(g, id)) {
        // Moved before FillTree because that takes standard_ from the group set_ names. Adding a
        // group while the standard one is current thus clears the flag, and sets can be added at
        // once.
        set_.groupId = static_cast<std::int32_t>(id);
        set_.setId = 0;
        FillTree(id, 0);
    }
    tree_->setFocus();
}

void SetsDialog::NewSet() {
    if (standard_) {
        Warn(cx_.prompter, "В стандартной группе нельзя добавлять набор.\n\nСоздайте свою группу!");
        return;
    }
    // With no group current there is nothing to hang the set on, and the command ends without a
    // message.
    if (set_.groupId == 0) return;
    QString name;
    if (!Ask(QStringLiteral("Ввод нового набора:"), QStringLiteral("Введите наименование:"), name)) return;
    SetRow s;
    s.name = Cp(name);
    s.group = static_cast<std::uint32_t>(set_.groupId);
    std::uint32_t id = 0;
    if (cx_.store.InsertSet(s, id)) {
        set_.setId = static_cast<std::int32_t>(id);
        FillTree(s.group, id);
    }
    tree_->setFocus();
}

void SetsDialog::Rename() {
    if (standard_) {
        Warn(cx_.prompter, "В стандартной группе нельзя редактировать.\n\nСоздайте свою группу!");
        return;
    }
    QTreeWidgetItem* it = tree_->currentItem();
    if (!it) return;
    const auto gid = static_cast<std::uint32_t>(it->data(0, kGroupRole).toULongLong());
    const auto sid = static_cast<std::uint32_t>(it->data(0, kSetRole).toULongLong());
    QString name = it->text(0);
    if (sid != 0) {
        SetRow s;
        // The full row is read first since the update sends all its fields. Changing only the name
        // on a fresh SetRow would lose its group.
        if (!cx_.store.ReadSet(sid, s)) return;
        if (!Ask(QStringLiteral("Исправление наименования набора:"), QStringLiteral("Введите новое наименование:"), name))
            return;
        s.name = Cp(name);
        cx_.store.UpdateSet(s, true);
    } else {
        GroupRow g;
        if (!cx_.store.ReadGroup(gid, g)) return;
        if (!Ask(QStringLiteral("Исправление наименования группы:"), QStringLiteral("Введите новое наименование:"), name))
            return;
        g.name = Cp(name);
        cx_.store.UpdateGroup(g, true);
    }
    // Runs after a refused update too, so the tree shows the name as stored and in its sorted
    // place.
    FillTree(gid, sid);
    tree_->setFocus();
}

// Works on a set or, for a group line, on the group with all its sets and their sensors. The line
// to select afterwards and all ids are taken before the tree is rebuilt, which destroys its items.
void SetsDialog::Delete() {
    QTreeWidgetItem* it = tree_->currentItem();
    if (!it) return;
    QTreeWidgetItem* parent = it->parent();
    const int index = parent ? parent->indexOfChild(it) : tree_->indexOfTopLevelItem(it);
    // The next line is preferred, then the previous one. Deleting index 2 of three finds no child
    // at 3 and takes index 1.
    QTreeWidgetItem* sibling = parent ? parent->child(index + 1) : tree_->topLevelItem(index + 1);
    if (!sibling && index > 0) sibling = parent ? parent->child(index - 1) : tree_->topLevelItem(index - 1);
    const auto gid = static_cast<std::uint32_t>(it->data(0, kGroupRole).toULongLong());
    const auto sid = static_cast<std::uint32_t>(it->data(0, kSetRole).toULongLong());
    if (sid != 0 && standard_) {
        Warn(cx_.prompter, "Набор из стандартной группы нельзя удалять!");
        return;
    }
    if (sid == 0 && standard_) {
        Warn(cx_.prompter, "Стандартную группу нельзя удалять!");
        return;
    }
    const std::string name = it->text(0).toStdString();
    if (sid != 0) {
        // Without a prompter nobody can confirm, so nothing is deleted.
        if (!cx_.prompter || !cx_.prompter->AskYesNo("Удаляется набор '" + name + "'.\n\nПродолжить?", "Удаление:"))
            return;
        // Children first: were the set to go before them, its sensors would remain without a
        // parent and could no longer be reached through the tree.
        for (const SensorRow& s : cx_.store.SensorsOf(sid)) cx_.store.DeleteSensor(s.id);
        cx_.store.DeleteSet(sid);
    } else {
        const std::vector<SetRow> sets = cx_.store.SetsOf(gid);
        std::string text = "Удаляется группа '" + name + "'";
        if (!sets.empty()) text += "\nи вместе с ней " + std::to_string(sets.size()) + " наб";
        text += ".\n\nПродолжить?";
        if (!cx_.prompter || !cx_.prompter->AskYesNo(text, "Удаление:")) return;
        for (const SetRow& s : sets) {
            for (const SensorRow& x : cx_.store.SensorsOf(s.id)) cx_.store.DeleteSensor(x.id);
            cx_.store.DeleteSet(s.id);
        }
        cx_.store.DeleteGroup(gid);
    }
    // Without a sibling both stay 0 and FillTree uses set_. After the only set of a group is
    // deleted, that selects the group's own line.
    std::uint32_t sg = 0, ss = 0;
    if (sibling) {
        sg = static_cast<std::uint32_t>(sibling->data(0, kGroupRole).toULongLong());
        ss = static_cast<std::uint32_t>(sibling->data(0, kSetRole).toULongLong());
    }
    FillTree(sg, ss);
    tree_->setFocus();
}

void SetsDialog::ToggleMix() {
    const int line = SelectedLine();
    if (line < 0 || set_.setId == 0) return;
    QTreeWidgetItem* it = sensors_->topLevelItem(line);
    SensorRow s;
    // Hidden sensors cannot be marked; the shown flag comes from the line, the rest of the row
    // from the store.
    if (!it->data(0, Qt::UserRole + 2).toBool() ||
        !cx_.store.ReadSensor(static_cast<std::uint32_t>(it->data(0, Qt::UserRole).toULongLong()), s))
        return;
    s.mix = !s.mix;
    cx_.store.UpdateSensor(s, false);
    RefreshSensors(s.id);
    sensors_->setFocus();
}

void SetsDialog::ToggleShow() {
    const int line = SelectedLine();
    if (line < 0 || set_.setId == 0) return;
    SensorRow s;
    if (!cx_.store.ReadSensor(static_cast<std::uint32_t>(sensors_->topLevelItem(line)->data(0, Qt::UserRole).toULongLong()), s))
        return;
    s.shown = !s.shown;
    // Keeps the rule that only shown sensors are marked together. Showing the sensor again does
    // not bring the mark back.
    if (!s.shown) s.mix = false;
    cx_.store.UpdateSensor(s, false);
    RefreshSensors(s.id);
    sensors_->setFocus();
}

// Both rows are read before either is written, so a failed read changes nothing. If the lines hold
// numbers 1 and 3 around an unlisted sensor 2, the swap leaves that one in the middle.
void SetsDialog::MoveUp() {
    const int line = SelectedLine();
    if (line <= 0) return;
    SensorRow a, b;
    if (!cx_.store.ReadSensor(static_cast<std::uint32_t>(sensors_->topLevelItem(line - 1)->data(0, Qt::UserRole).toULongLong()), a) ||
        !cx_.store.ReadSensor(static_cast<std::uint32_t>(sensors_->topLevelItem(line)->data(0, Qt::UserRole).toULongLong()), b))
        return;
    // The two rows swap their numbers, whatever rows are hidden between the lines.
    std::swap(a.number, b.number);
    cx_.store.UpdateSensor(a, false);
    cx_.store.UpdateSensor(b, false);
    // The moved sensor is selected again, so repeated presses carry it further up.
    RefreshSensors(b.id);
    sensors_->setFocus();
}

// The mirror of MoveUp: here a is the selected sensor and b the one below it. The list's own line
// count is the limit, not nextNumber_.
void SetsDialog::MoveDown() {
    const int line = SelectedLine();
    if (line < 0 || line + 1 >= sensors_->topLevelItemCount()) return;
    SensorRow a, b;
    if (!cx_.store.ReadSensor(static_cast<std::uint32_t>(sensors_->topLevelItem(line)->data(0, Qt::UserRole).toULongLong()), a) ||
        !cx_.store.ReadSensor(static_cast<std::uint32_t>(sensors_->topLevelItem(line + 1)->data(0, Qt::UserRole).toULongLong()), b))
        return;
    std::swap(a.number, b.number);
    cx_.store.UpdateSensor(a, false);
    cx_.store.UpdateSensor(b, false);
    RefreshSensors(a.id);
    sensors_->setFocus();
}

// Copies the picked table row into a new sensor at the end of the current set. The checks run from
// the missing set to the standard group to the full list, so the user sees the first reason that
// applies.
void SetsDialog::AddSensor() {
    QTreeWidgetItem* pick = picker_->currentItem();
    if (!pick) return;
    if (set_.setId == 0) {
        Warn(cx_.prompter, "Не выбран набор!");
        return;
    }
    if (standard_) {
        Warn(cx_.prompter, "В стандартной группе нельзя добавлять датчики.\n\nСоздайте свою группу!");
        return;
    }
    if (sensors_->topLevelItemCount() >= 7) {
        Warn(cx_.prompter, "Не более 7 датчиков в наборе");
        return;
    }
    // The line holds the index into cx_.params that FillPicker stored.
    const ecu::ParamDesc& d = cx_.params[static_cast<std::size_t>(pick->data(0, Qt::UserRole).toInt())];
    SensorRow s;
    s.set = static_cast<std::uint32_t>(set_.setId);
    s.code = d.code;
    s.shown = true;
    s.shortName = std::string(cp1251::FixedText(d.shortName, sizeof d.shortName));
    s.bit = d.mask;
    s.number = nextNumber_;
    std::uint32_t id = 0;
    if (cx_.store.InsertSensor(s, id)) {
        ++nextNumber_;
        RefreshSensors(id);
    }
    picker_->setFocus();
}

void SetsDialog::RemoveSensor() {
    const int line = SelectedLine();
    if (line < 0 || set_.setId == 0) return;
    if (standard_) {
        Warn(cx_.prompter, "В стандартной группе нельзя удалять датчики.\n\nСоздайте свою группу!");
        return;
    }
    const int count = sensors_->topLevelItemCount();
    const int next = line == count - 1 ? line - 1 : line + 1;
    // Both ids are fetched now because RefreshSensors deletes the items they come from.
    const auto id = static_cast<std::uint32_t>(sensors_->topLevelItem(line)->data(0, Qt::UserRole).toULongLong());
    const std::uint32_t keep =
        next >= 0 && next < count ? static_cast<std::uint32_t>(sensors_->topLevelItem(next)->data(0, Qt::UserRole).toULongLong()) : 0;
    cx_.store.DeleteSensor(id);
    RefreshSensors(keep);
    if (keep == 0) sensors_->setCurrentItem(nullptr);
    sensors_->setFocus();
}

void SetsDialog::ExportTablesCmd() { ExportTables(cx_.type, cx_.programDir, cx_.prompter); }

// Accepts the dialog only once the chosen set has produced at least one entry, so an accepted
// result always has a count above 0.
void SetsDialog::Choose() {
    if (set_.setId == 0) {
        if (selection_ && cx_.prompter) cx_.prompter->Message("Выберите набор в левом окне!", MsgIcon::Information);
        return;
    }
    SetsContext sc{cx_.store, cx_.params, cx_.type, cx_.prompter};
    int n = 0;
    // Starts at index 0, so the entries handed in at the start are replaced.
    LoadSetSensors(sc, set_, n);
    if (n == 0) return;  // nothing of this type to show: the dialog stays
    set_.count = n;
    set_.source = live::kSourceLive;
    accept();
}

// A null set means the dialog starts without a current group and returns its result only through
// the optional names.
bool ChooseSet(QWidget* parent, bool selection, live::ParamSet* set, ChooseSetContext& cx) {
    live::ParamSet start{};
    if (set) start = *set;
    std::unique_ptr<SetsDialog> dlg;
    {
        // Covers only the construction, which reads the store; the cursor must be back to normal
        // before the dialog runs.
        WaitCursor wait(cx.prompter);
        dlg = std::make_unique<SetsDialog>(cx, selection, start, parent);
    }
    const bool ok = dlg->exec() == QDialog::Accepted;
    const live::ParamSet& out = dlg->Set();
    // The names are filled in after a cancel as well, because the ids are handed back then too.
    if (out.groupId != 0 && out.setId != 0) {
        GroupRow g;
        SetRow s;
        if (cx.groupName && cx.store.ReadGroup(static_cast<std::uint32_t>(out.groupId), g))
            *cx.groupName = cp1251::ToUtf8(g.name);
        if (cx.setName && cx.store.ReadSet(static_cast<std::uint32_t>(out.setId), s))
            *cx.setName = cp1251::ToUtf8(s.name);
    }
    if (set) {
        if (ok) {
            *set = out;
        } else {
            // After a cancel only the ids follow the dialog's last position. Entries, count and
            // source keep the caller's values, so they may belong to a different set than setId
            // names.
            set->groupId = out.groupId;
            set->setId = out.setId;
        }
    }
    return ok;
}

}  // namespace tarvix::sets::ui
