/*
 * Draws and drives the command panel: a column of group buttons, a column of item buttons and a
 * header. The buttons keep only a number and a caption and ask CMainPanel for the rest when they
 * paint. Mouse clicks, Enter and mnemonics all end in OnClicked, which moves the focus through
 * MovePanelFocus and passes the command to the handler through RunCommand. Keys reach the panel
 * through the event filter it installs on its buttons. Captions and commands come from the menu of
 * the current type, so the menu pointer and the panel state have to fit together.
 */
#include "shell/ui/CommandPanel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "shell/ui/Fonts.h"
#include "shell/ui/Icons.h"
#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

// Layout of template 3066, in dialog units.
constexpr int kMargin = 7;
constexpr int kGroupW = 76, kGroupH = 18, kGroupStep = 20;
constexpr int kItemX = kMargin + kGroupW + 14;
constexpr int kItemW = 131, kItemH = 16, kItemStep = 18;
// Bottom edge of the eighth group button: 7 + 7 * 20 + 18 = 165.
constexpr int kColumnBottom = kMargin + 7 * kGroupStep + kGroupH;
// The item column is aligned to the bottom of the group column: 165 - (5 * 18 + 16) = 59. The
// space above it is left for the header.
constexpr int kItemTop = kColumnBottom - (5 * kItemStep + kItemH);
constexpr int kPanelW = kItemX + kItemW + kMargin;
constexpr int kPanelH = kColumnBottom + kMargin;

constexpr int kGroupTextHeight = 26;
constexpr int kItemTextHeight = 22;

}  // namespace

// Draws two nested one-pixel frames. A sunken edge is not just the raised one with its colours
// swapped: the outer frame uses shadow and highlight, the inner one dark and light.
void DrawEdge3d(QPainter& p, const QRect& r, bool raised) {
    // Outer and inner lines of the classic 3-D edge: light, highlight, shadow, dark shadow.
    const QColor light(223, 223, 223), highlight(255, 255, 255), shadow(128, 128, 128),
        dark(0, 0, 0);
    auto frame = [&p](QRect rc, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        // The top and left lines stop one pixel short, so the top-right and bottom-left corners
        // take the colour of the other two lines.
        p.drawLine(rc.topLeft(), rc.topRight() - QPoint(1, 0));
        p.drawLine(rc.topLeft(), rc.bottomLeft() - QPoint(0, 1));
        p.setPen(bottomRight);
        p.drawLine(rc.bottomLeft(), rc.bottomRight());
        p.drawLine(rc.topRight(), rc.bottomRight());
    };
    const QRect inner = r.adjusted(1, 1, -1, -1);
    if (raised) {
        frame(r, light, dark);
        frame(inner, highlight, shadow);
    } else {
        frame(r, shadow, highlight);
        frame(inner, dark, light);
    }
}

// ---------------------------------------------------------------------------------------

PanelButton::PanelButton(int id, CMainPanel* panel)
    : QAbstractButton(panel), id_(id), panel_(panel) {
    setObjectName(IdName(id));
    // Focus moves only with the panel state (keyboard or MovePanelFocus), never by a press.
    setFocusPolicy(Qt::TabFocus);
    setAutoFillBackground(false);
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.save();
    const QRect rc = rect();
    p.fillRect(rc, kSilver);

    // The state is read afresh on each paint, so a change of state shows only once the buttons
    // concerned are repainted.
    const PanelState& st = panel_->State();
    const bool item = IsItemButton(id_);
    const bool focused = st.focusedButton == id_;
    const bool pressed = isDown();
    QString text;
    if (item) {
        text = caption_;
        // An item without a command ends here with just the background, so the button looks like
        // bare panel although the widget is still there.
        if (!panel_->ItemHasCommand(id_)) {
            p.restore();
            return;
        }
    } else {
        text = QString::fromStdString(CaptionUtf8(panel_->GroupOf(id_).caption));
        // Marks a group that leads to items instead of running a command, and only while it holds
        // the focus. right() is the last pixel inside, hence the + 1: on a button 100 pixels wide
        // the icon starts at 66.
        if (st.selectedGroup == id_ && focused && !panel_->GroupHasCommand(id_))
            p.drawPixmap(rc.right() + 1 - 34, rc.top(), ResourceIcon(kIconGroupWithItems));
        if (text.isEmpty()) {
            p.restore();
            return;
        }
    }

    const bool marked = focused && ((!item && st.selectedGroup == id_) ||
                                    (item && st.rememberedItem == id_));
    if (marked) {
        p.drawPixmap(rc.left() + 3, rc.top(),
                     ResourceIcon(item ? kIconFocusedItem : kIconFocusedGroup));
        DrawEdge3d(p, rc, !pressed);
    }
    QRect textRect = rc;
    // A press also gives a sunken edge to a button without the marker, and the text moves with it.
    if (pressed) {
        DrawEdge3d(p, rc, false);
        textRect.translate(2, 2);
    }
    textRect.adjust(10, 0, 0, 0);
    p.setFont(CellHeightFont("Times New Roman", item ? kItemTextHeight : kGroupTextHeight, true));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    p.setPen(kShadowGrey);
    // Three copies, offset by 3, 2 and 1 pixels, form the shadow. They must be drawn before the
    // face, which goes on top.
    for (int d = 3; d >= 1; --d) p.drawText(textRect.translated(d, d), flags, text);
    // Unlike the marker, the colour does not depend on the focus: the selected group stays yellow
    // while the focus is in the item column.
    const bool yellow = (!item && st.selectedGroup == id_) || (item && st.rememberedItem == id_);
    p.setPen(yellow ? kFaceYellow : kFaceCyan);
    p.drawText(textRect, flags, text);
    p.restore();
}

// ---------------------------------------------------------------------------------------

CMainPanel::CMainPanel(QWidget* parent) : QWidget(parent), menu_(&CommandMenuFor(3)) {
    // A menu is in place from the start, so menu_ is never null. type_ stays -1 until a type is
    // set.
    setObjectName(IdName(kPanelTemplate));
    // Set before the layout, because the dialog units below are converted with this font.
    setFont(DialogFont());
    const DialogUnits du(font());
    setFixedSize(du.Size(kPanelW, kPanelH));
    for (int k = 0; k < 8; ++k) {
        auto* b = new PanelButton(kFirstGroupButton + k, this);
        b->setGeometry(du.Rect(kMargin, kMargin + k * kGroupStep, kGroupW, kGroupH));
        // Key events go to the button that has the focus, not to the panel, so each button needs
        // the filter.
        b->installEventFilter(this);
        connect(b, &QAbstractButton::clicked, this, [this, id = b->Id()] { OnClicked(id); });
        groups_[k] = b;
    }
    for (int k = 0; k < 6; ++k) {
        auto* b = new PanelButton(kFirstItemButton + k, this);
        b->setGeometry(du.Rect(kItemX, kItemTop + k * kItemStep, kItemW, kItemH));
        b->installEventFilter(this);
        connect(b, &QAbstractButton::clicked, this, [this, id = b->Id()] { OnClicked(id); });
        items_[k] = b;
    }
}

void CMainPanel::SetEcuType(int type, const QString& typeName) {
    // Has to be tested before type_ is overwritten; -1 marks the first call.
    const bool first = type_ < 0;
    menu_ = &CommandMenuFor(type);
    type_ = type;
    typeName_ = typeName;
    if (first) {
        state_ = PanelState{};
        FillCommandItems();
    }
    update();
}

void CMainPanel::ResetAfterTypeChange(int type, const QString& typeName) {
    menu_ = &CommandMenuFor(type);
    type_ = type;
    typeName_ = typeName;
    // The state is assigned directly. FillCommandItems would remember the first item and give the
    // item column its captions, and both are to stay empty here.
    state_ = PanelState{kFirstGroupButton, kFirstGroupButton, 0};
    for (int k = 0; k < 8; ++k)
        groups_[k]->SetCaption(QString::fromStdString(CaptionUtf8(menu_->groups[k].caption)));
    for (PanelButton* b : items_) b->SetCaption(QString());
    FocusCurrentButton();
    update();
    for (PanelButton* b : groups_) b->update();
    for (PanelButton* b : items_) b->update();
}

void CMainPanel::SetVersionText(const QString& versionText) {
    versionText_ = versionText;
    update();
}

PanelButton* CMainPanel::Button(int id) const {
    if (IsGroupButton(id)) return groups_[id - kFirstGroupButton];
    if (IsItemButton(id)) return items_[id - kFirstItemButton];
    return nullptr;
}

// Needs the number of a group button. A number below the first wraps to a huge index, so at()
// rejects it just as it does one past the end.
const CommandGroup& CMainPanel::GroupOf(int groupButton) const {
    return menu_->groups.at(static_cast<std::size_t>(groupButton - kFirstGroupButton));
}

bool CMainPanel::ItemHasCommand(int itemButton) const {
    // Both numbers are tested before the lookup, so a caller may pass any button number and gets
    // false for one that is no item.
    if (!IsGroupButton(state_.selectedGroup) || !IsItemButton(itemButton)) return false;
    return GroupOf(state_.selectedGroup).items[itemButton - kFirstItemButton].command !=
           Operation::None;
}

// Reads the selected group from the state, so selectedGroup has to be set before the call. The
// remembered item goes back to the first one, since the old one belonged to another group's list.
void CMainPanel::FillCommandItems() {
    for (int k = 0; k < 8; ++k)
        groups_[k]->SetCaption(QString::fromStdString(CaptionUtf8(menu_->groups[k].caption)));
    state_.rememberedItem = kFirstItemButton;
    // All items are blanked before the new ones are filled; otherwise a group with two commands
    // would keep four captions of the group before it.
    for (PanelButton* b : items_) {
        b->SetCaption(QString());
        b->repaint();
    }
    if (!IsGroupButton(state_.selectedGroup)) return;
    const CommandGroup& g = GroupOf(state_.selectedGroup);
    for (int k = 0; k < 6; ++k) {
        if (g.items[k].command == Operation::None) continue;
        items_[k]->SetCaption(QString::fromStdString(CaptionUtf8(g.items[k].caption)));
        items_[k]->show();
        items_[k]->repaint();
    }
}

void CMainPanel::MovePanelFocus(int target, bool item) {
    // The old values are saved because the buttons that lose their marker or colour must be
    // repainted at the end. FillCommandItems below may change the remembered item as well.
    const int oldFocused = state_.focusedButton;
    const int oldSelected = state_.selectedGroup;
    const int oldRemembered = state_.rememberedItem;
    PanelButton* t = Button(target);
    if (t) t->setFocus(Qt::OtherFocusReason);
    if (item) {
        state_.rememberedItem = target;
    } else {
        state_.selectedGroup = target;
        if (target != oldSelected) FillCommandItems();
    }
    // Must come before the repaints below, which ask the state which button is marked.
    state_.focusedButton = target;

    // Moving from a group to one of its items leaves the selected group as it is, yet its marker
    // must go and only its yellow text stay. That is why a change of column alone repaints the
    // group.
    const bool columnChanged = IsItemButton(oldFocused) != IsItemButton(target);
    auto repaintId = [this](int id) {
        if (PanelButton* b = Button(id)) b->repaint();
    };
    if (oldSelected != state_.selectedGroup || columnChanged) {
        repaintId(oldSelected);
        repaintId(state_.selectedGroup);
    }
    // The old focused group loses its marker when the focus moves along the column.
    if (oldFocused != target) repaintId(oldFocused);
    if (oldRemembered) repaintId(oldRemembered);
    if (state_.rememberedItem) repaintId(state_.rememberedItem);
}

void CMainPanel::FocusCurrentButton() {
    if (PanelButton* b = Button(state_.focusedButton)) b->setFocus(Qt::OtherFocusReason);
}

int CMainPanel::LastItemWithCommand() const {
    // The loop stops before the first item, which is the answer even when no item has a command.
    // LastExistingGroup works the same way.
    for (int id = kLastItemButton; id > kFirstItemButton; --id)
        if (ItemHasCommand(id)) return id;
    return kFirstItemButton;
}

int CMainPanel::LastExistingGroup() const {
    for (int id = kLastGroupButton; id > kFirstGroupButton; --id)
        if (GroupExists(id)) return id;
    return kFirstGroupButton;
}

void CMainPanel::RunCommand(Operation op, const char (&caption)[kCaptionSize]) {
    if (!handler_) return;
    // Clicks that arrive while the command runs (it may pump messages) are dropped; the
    // guard also ends when the command throws.
    struct Running {
        // Becomes null if the command destroys the panel, so the destructor does not write to a
        // dead object.
        QPointer<CMainPanel> panel;
        ~Running() {
            if (panel) panel->running_ = false;
        }
    } guard{this};
    running_ = true;
    handler_(op, QString::fromStdString(CaptionUtf8(caption)));
}

// The one entry for clicks, Enter and mnemonics. The focus moves before the command runs, so the
// panel already shows the new state while a command holds control.
void CMainPanel::OnClicked(int id) {
    if (running_) return;  // a command is running modally; no further clicks
    if (IsItemButton(id)) {
        if (!ItemHasCommand(id)) return;
        MovePanelFocus(id, true);
        const CommandItem& it = GroupOf(state_.selectedGroup).items[id - kFirstItemButton];
        RunCommand(it.command, it.caption);
        return;
    }
    if (!IsGroupButton(id)) return;
    const CommandGroup& g = GroupOf(id);
    // A group without its own command takes two clicks to reach its items: the first selects it
    // and fills the item column, the second moves the focus to the remembered item. A group with a
    // command runs it on each click.
    if (id == state_.focusedButton) {
        if (!g.HasCommand()) {
            MovePanelFocus(state_.rememberedItem ? state_.rememberedItem : kFirstItemButton,
                           true);
            return;
        }
        MovePanelFocus(id, false);
        RunCommand(g.command, g.caption);
        return;
    }
    MovePanelFocus(id, false);
    if (g.HasCommand()) RunCommand(g.command, g.caption);
}

bool CMainPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (HandleKey(static_cast<QKeyEvent*>(event))) return true;
    } else if (event->type() == QEvent::ShortcutOverride) {
        // Keys the panel takes must not fire a menu shortcut first.
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Escape: case Qt::Key_Left:
            case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Return:
            case Qt::Key_Enter:
                // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which
                // comes back through this filter to HandleKey.
                key->accept();
                return true;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool CMainPanel::HandleKey(QKeyEvent* key) {
    if (!IsGroupButton(state_.selectedGroup)) return true;
    // Digits of the keypad stop here; HandleMnemonic would otherwise match them against captions.
    if ((key->modifiers() & Qt::KeypadModifier) && key->key() >= Qt::Key_0 &&
        key->key() <= Qt::Key_9)
        return true;
    const int at = state_.focusedButton;
    const bool onItem = IsItemButton(at);
    switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            // Tab, Backtab and Escape switch between the columns: from an item they return to its
            // group, from a group they act like the Right key.
            if (onItem) {
                MovePanelFocus(state_.selectedGroup, false);
                return true;
            }
            [[fallthrough]];
        case Qt::Key_Right:
            // A group with its own command has no way into the item column, so the key is
            // swallowed without effect.
            if (!onItem && !GroupHasCommand(at) && state_.rememberedItem)
                MovePanelFocus(state_.rememberedItem, true);
            return true;
        case Qt::Key_Left:
            if (onItem) MovePanelFocus(state_.selectedGroup, false);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnClicked(at);
            return true;
        case Qt::Key_Up:
            // Going up from the first entry wraps to the last used one. With commands in items one
            // to four, Up on the first leads to the fourth. The step to at - 1 is made without a
            // test, so used entries are taken to follow each other without gaps.
            if (onItem)
                MovePanelFocus(at == kFirstItemButton ? LastItemWithCommand() : at - 1, true);
            else
                MovePanelFocus(at == kFirstGroupButton ? LastExistingGroup() : at - 1, false);
            return true;
        case Qt::Key_Down:
            if (onItem) {
                // At the end of the used entries Down returns to the first: from the fourth of
                // four, the fifth has no command and the first gets the focus.
                const int next = at + 1;
                MovePanelFocus(at != kLastItemButton && ItemHasCommand(next) ? next
                                                                             : kFirstItemButton,
                               true);
            } else {
                const int next = at + 1;
                MovePanelFocus(at != kLastGroupButton && GroupExists(next) ? next
                                                                           : kFirstGroupButton,
                               false);
            }
            return true;
        default:
            return HandleMnemonic(key);
    }
}

// The ordinary dialog processing of a letter: the first button whose mnemonic it is gets
// clicked, with or without Alt.
bool CMainPanel::HandleMnemonic(QKeyEvent* key) {
    // These combinations are reported as unhandled and go on to the button.
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString typed = key->text().toUpper();
    if (typed.size() != 1 || !typed[0].isLetterOrNumber()) return false;
    auto mnemonic = [](const QString& caption) -> QChar {
        const int amp = caption.indexOf('&');
        // "&File" gives F. Without an ampersand, or with one at the very end, the result is the
        // null character, which cannot equal typed[0] because that is a letter or digit.
        if (amp < 0 || amp + 1 >= caption.size()) return QChar();
        return caption[amp + 1].toUpper();
    };
    // Groups are searched first, so a group wins over an item with the same letter.
    for (PanelButton* b : groups_)
        if (!b->Caption().isEmpty() && mnemonic(b->Caption()) == typed[0]) {
            OnClicked(b->Id());
            return true;
        }
    for (PanelButton* b : items_)
        if (ItemHasCommand(b->Id()) && mnemonic(b->Caption()) == typed[0]) {
            OnClicked(b->Id());
            return true;
        }
    return false;
}

QRect CMainPanel::ItemFrame() const {
    return items_[0]->geometry().united(items_[5]->geometry()).adjusted(-5, -5, 5, 5);
}

QRect CMainPanel::HeaderRect() const {
    const QRect frame = ItemFrame();
    const int top = groups_[0]->geometry().top();
    // QRect takes its bottom as the last row inside. With the frame's top at 100 the header ends
    // at row 94, which leaves the five rows 95 to 99 free.
    return QRect(QPoint(frame.left(), top), QPoint(frame.right(), frame.top() - 5 - 1));
}

void CMainPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kSilver);
    DrawEdge3d(p, rect(), true);
    const QRect frame = ItemFrame();
    p.fillRect(frame, kSilver);
    DrawEdge3d(p, frame, false);

    const QRect header = HeaderRect();
    p.drawPixmap(header.left() + 30, header.top() - 5, ResourceIcon(kIconProgram));
    p.setFont(font());
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::TransparentMode);
    // The longest type names would be cut at the header's end in the dialog font; they
    // are narrowed to fit instead.
    const QString name = QStringLiteral("Блок \"") + typeName_ + QStringLiteral("\"");
    // Only the name may need the narrowed font; the dialog font is set again below for the maker
    // and the version.
    p.setFont(FitFont(font(), name, header.width()));
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    p.setFont(font());
    p.drawText(header, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               QString::fromUtf8(kMakerName));
    p.drawText(header, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, versionText_);
}

// ---------------------------------------------------------------------------------------

CMDIChild1::CMDIChild1(CMainPanel* panel, QWidget* parent)
    : QMdiSubWindow(parent, Qt::FramelessWindowHint), panel_(panel) {
    setObjectName(IdName(kFrameResource));
    // The frame has no border and no margins and takes the panel's fixed size, so the panel fills
    // it completely.
    setWidget(panel);
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // No system menu: it would bring the close and restore shortcuts of an MDI child.
    setSystemMenu(nullptr);
    setFixedSize(panel->size());
}

void CMDIChild1::closeEvent(QCloseEvent* event) {
    // The panel lives as long as the frame; nothing closes it on its own.
    event->ignore();
}

void CMDIChild1::focusInEvent(QFocusEvent* event) {
    // The base class goes first; whatever it does with the focus, the panel's button gets it last.
    QMdiSubWindow::focusInEvent(event);
    panel_->FocusCurrentButton();
}

}  // namespace tarvix::shell::ui
