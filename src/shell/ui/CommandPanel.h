#pragma once
// The main command panel: the group buttons of the current ECU type's command menu in the
// left column, the items of the selected group in the right column, a header with the
// type's name, the maker and the version. Owner-drawn silver buttons with shadowed text.
//
// The panel state (selected group, focused button, remembered item) is changed only by
// MovePanelFocus and FillCommandItems; the keyboard focus follows it, and a mouse press
// alone never moves it.
// Threads: the user-interface thread only.
#include <QAbstractButton>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "shell/CommandMenu.h"

namespace tarvix::shell::ui {

class CMainPanel;

// One owner-drawn panel button; its objectName is its control number.
class PanelButton final : public QAbstractButton {
    Q_OBJECT
public:
    PanelButton(int id, CMainPanel* panel);
    int Id() const { return id_; }
    // The window text (not QAbstractButton::text, which would register an Alt shortcut
    // of its own; the panel handles mnemonics itself).
    void SetCaption(const QString& caption) { caption_ = caption; }
    const QString& Caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int id_;
    CMainPanel* panel_;
    QString caption_;
};

struct PanelState {
    int selectedGroup = 4051;
    int focusedButton = 4051;
    int rememberedItem = 0;  // 0 = none
};

class CMainPanel final : public QWidget {
    Q_OBJECT
public:
    // Runs one command with the main window as owner of whatever it opens.
    using CommandHandler = std::function<void(Operation, const QString& caption)>;

    explicit CMainPanel(QWidget* parent = nullptr);

    // Installs the command menu and name of the ECU type; on the first call also the
    // initial state. Does not change the state otherwise (see ResetAfterTypeChange).
    void SetEcuType(int type, const QString& typeName);
    // The type changed: first group selected and focused, no remembered item, the group
    // column drawn from the new table, the item column empty.
    void ResetAfterTypeChange(int type, const QString& typeName);
    void SetVersionText(const QString& versionText);  // "Версия  x.y.z"
    void SetCommandHandler(CommandHandler handler) { handler_ = std::move(handler); }

    void FillCommandItems();
    void MovePanelFocus(int target, bool item);
    // Gives the keyboard focus to the focused button of the state.
    void FocusCurrentButton();

    const PanelState& State() const { return state_; }
    PanelButton* Button(int id) const;  // null for a number that is not a panel button
    int EcuType() const { return type_; }

    // Drawing queries of the buttons.
    const CommandMenu& Menu() const { return *menu_; }
    const CommandGroup& GroupOf(int groupButton) const;
    bool ItemHasCommand(int itemButton) const;  // of the selected group
    bool GroupHasCommand(int groupButton) const { return GroupOf(groupButton).HasCommand(); }
    bool GroupExists(int groupButton) const { return GroupOf(groupButton).Exists(); }

    // Geometry of the background, in panel pixels.
    QRect ItemFrame() const;
    QRect HeaderRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnClicked(int id);
    void RunCommand(Operation op, const char (&caption)[kCaptionSize]);
    bool HandleKey(QKeyEvent* key);  // true = swallowed
    bool HandleMnemonic(QKeyEvent* key);
    int LastItemWithCommand() const;
    int LastExistingGroup() const;

    const CommandMenu* menu_;
    int type_ = -1;
    QString typeName_;
    QString versionText_;
    PanelState state_;
    std::array<PanelButton*, 8> groups_{};
    std::array<PanelButton*, 6> items_{};
    CommandHandler handler_;
    bool running_ = false;
};

// The borderless MDI child that holds the panel; the focus it receives goes on to the
// panel's focused button.
class CMDIChild1 final : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CMDIChild1(CMainPanel* panel, QWidget* parent = nullptr);
    CMainPanel* Panel() const { return panel_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CMainPanel* panel_;
};

// Draws a two-pixel three-dimensional edge inside rect (the system's button colours).
void DrawEdge3d(QPainter& p, const QRect& rect, bool raised);

}  // namespace tarvix::shell::ui
