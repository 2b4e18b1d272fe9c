#pragma once
// The main window's menu bar and toolbar give way to the active MDI child's: while a
// CMDIChild is the active window of its MDI area, the main window's menu bar shows that
// child's menus (the main window's own items are hidden) and its toolbars are hidden with the
// child's toolbar docked in their place. When another window, or none, becomes active the
// main window's own come back. A child outside a main window keeps its menus inside itself.
// Any other MDI child with a menu bar of its own (the live window's frame) is hosted the same
// way once it asks to be.
//
// Threads: the user-interface thread only.
class QMdiArea;
class QMdiSubWindow;
class QMenuBar;
class QToolBar;

namespace tarvix::tables::ui {

class CMDIChild;

// Attaches the swapping to the area of child (once per area) and applies it to the area's
// active window.
void HostChildMenus(CMDIChild* child);
// The same for window w with its menu bar and toolbar (either may be null): call it when w is
// shown. Without a main window around its area nothing changes.
void HostMenusOf(QMdiSubWindow* w, QMenuBar* menu, QToolBar* tools);

}  // namespace tarvix::tables::ui
