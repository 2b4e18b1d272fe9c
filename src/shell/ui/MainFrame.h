#pragma once
// CMainFrame: the multiple-document frame of the workstation with its toolbar, menu 3001,
// accelerators and the wallpaper window as its MDI client. The command panel lives in a
// borderless MDI child that the frame keeps centred.
// Threads: the user-interface thread.
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <functional>

#include "shell/ui/BmpCheck.h"

class QAction;
class QToolBar;

namespace tarvix::shell::ui {

class CMainPanel;
class CMDIChild1;

// The MDI client: paints "WP.BMP" stretched over itself, or the default background.
class WallpaperArea final : public QMdiArea {
    Q_OBJECT
public:
    explicit WallpaperArea(QWidget* parent = nullptr);
    // Loads the file once; a file that cannot be read or is not a well-formed BMP leaves
    // no wallpaper. Returns whether there is one.
    bool LoadWallpaper(const QString& path);
    bool HasWallpaper() const { return !image_.isNull(); }
    // Centres the topmost child unless it is maximised or is the covering child.
    void CentreTopChild();
    // A child kept covering the whole client area while it exists (the live window's
    // frame); null = none.
    void SetCoveringChild(QMdiSubWindow* child);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    QPointer<QMdiSubWindow> cover_;
};

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(bool administrator, QWidget* parent = nullptr);

    WallpaperArea* Client() const { return client_; }
    QToolBar* ToolBar() const { return toolBar_; }
    QAction* Action(int command) const;  // null when the frame has no such command

    // Creates the command panel and its MDI child, centres and shows them, focuses the
    // first group, removes the users menu and maximises the frame.
    CMainPanel* BuildMainPanel();
    CMainPanel* Panel() const { return panel_; }
    CMDIChild1* PanelChild() const { return child_; }

    // 1 when a top-level menu item with exactly this text existed and was removed.
    int RemoveTopMenuItem(const QString& text);

    // Called when the frame is asked to close; false keeps it open (the live window was
    // asked to close instead). Empty: the frame closes.
    std::function<bool()> canClose;
    // The frame's commands; an empty one does nothing.
    std::function<void()> onAbout, onUsers, onLiveWindow, onHelp, onContextHelp;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* AddCommand(int id, const QString& text, std::function<void()>* handler);

    WallpaperArea* client_;
    QToolBar* toolBar_;
    CMainPanel* panel_ = nullptr;
    CMDIChild1* child_ = nullptr;
};

}  // namespace tarvix::shell::ui
