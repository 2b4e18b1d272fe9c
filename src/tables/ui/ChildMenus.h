#pragma once
// The main window's menu bar and toolbar give way to the active MDI child's: while a
// CMDIChild is the active window of its MDI area, the main window's menu bar shows that
// child's menus (the main window's own items are hidden) and its toolbars are hidden with the
// child's toolbar docked in their place. When another window, or none, becomes active the
// main window's own come back. A child outside a main window keeps its menus inside itself.
//
// Threads: the user-interface thread only.
class QMdiArea;

namespace tarvix::tables::ui {

class CMDIChild;

// Attaches the swapping to the area of child (once per area) and applies it to the area's
// active window.
void HostChildMenus(CMDIChild* child);

}  // namespace tarvix::tables::ui
