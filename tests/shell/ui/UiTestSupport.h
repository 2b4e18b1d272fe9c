#pragma once
// Helpers of the window tests: one QApplication for the test binary, and answering the
// next modal dialog from inside its own event loop.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "shell/ui/Fonts.h"

namespace tarvix::shell::ui::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "shell_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        InstallFontSubstitutions();
        return a;
    }();
    return *app;
}

// The texts of a main window's visible menu bar items (a child's menus stand in there while
// it is active).
inline QStringList VisibleMenuTexts(QMainWindow* m) {
    QStringList out;
    for (QAction* a : m->menuBar()->actions())
        if (a->isVisible()) out << a->text();
    return out;
}

// Runs `act` on the first modal dialog that opens (polling from the event loop it runs);
// gives up after `left` polls so that a dialog that never opens fails the test instead of
// hanging it.
inline void OnNextDialog(std::function<void(QDialog*)> act, int left = 200) {
    QTimer::singleShot(0, [act = std::move(act), left]() mutable {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            act(d);
            return;
        }
        if (left > 0) OnNextDialog(std::move(act), left - 1);
    });
}

// With TARVIX_UI_PNG_DIR set, saves a picture of the widget there (for looking at the
// windows the tests drive).
inline void MaybeSave(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(QString::fromUtf8(dir) + '/' + QString::fromUtf8(name) + ".png");
}

}  // namespace tarvix::shell::ui::testing
