// The application object's message loop when an exception escapes an event handler. Its
// own binary: the process's one QApplication must be the workstation's.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "platform/FatalError.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"

namespace tarvix::shell::ui {
namespace {

TarvixApplication& App() {
    static int argc = 1;
    static char name[] = "shell_ui_exit_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new TarvixApplication(argc, argv);
    return *app;
}

struct EscapeCase {
    const char* what;
    std::function<void()> thrower;
};

TEST(TarvixApplication, EscapingExceptionClosesTheMainWindowAndEndsTheLoopWithZero) {
    TarvixApplication& app = App();
    const EscapeCase cases[] = {
        {"fatal error", [] { RaiseFatal(nullptr, "Нет ExePath"); }},
        {"other exception", [] { throw std::runtime_error("bad"); }},
        {"non-standard", [] { throw 7; }},
    };
    for (const EscapeCase& c : cases) {
        QWidget mainWindow;
        mainWindow.show();
        QTimer::singleShot(0, &app, c.thrower);
        const int rc = app.exec();
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_FALSE(mainWindow.isVisible()) << c.what;
    }
}

}  // namespace
}  // namespace tarvix::shell::ui
