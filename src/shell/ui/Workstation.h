#pragma once
// The application object of the workstation window: start-up and shut-down of the window
// side, the command operations of the panel and the frame, and the three settings
// dialogs with what confirming them changes.
//
// Ownership: the station and the prompter are the caller's and outlive this object;
// the main frame is owned here. The workstation listens to the station (the panel follows
// every type selection) and is its port chooser at start-up.
// Threads: the user-interface thread only.
#include <QApplication>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/CommandMenu.h"
#include "shell/ui/KeyInterception.h"
#include "shell/ui/WorkshopStartup.h"
#include "station/StationParts.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::station {
class Station;
}

namespace tarvix::shell {
class LoginUi;
}

namespace tarvix::shell::ui {

class CMainFrame;

// A QApplication whose message loop turns an escaping exception into the end of the
// program: the main window closes and the loop ends with exit code 0.
class TarvixApplication final : public QApplication {
    Q_OBJECT
public:
    TarvixApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

class Workstation final : public station::StationListener, public station::PortChooser {
public:
    using OperationFn = std::function<void(QWidget* mainWindow)>;

    // prompter: the GUI's in the program, a scripted one in tests.
    Workstation(station::Station& station, Prompter& prompter);
    ~Workstation() override;
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    // Start-up: the workshop database (before any window; its fatal error leaves no
    // window), the frame (hidden until the panel is built), LoadConfig (may run the port
    // dialog), the caption of message boxes, the standard sets, the command panel shown
    // maximised, then the workshop switches. The login has its own subsystem; until it
    // runs the user is an ordinary user. A failed step throws FatalError.
    void Start(bool administrator = false);
    // Start-up with the log-in between the base and the first window: the base (step 2),
    // the log-in through ui (step 3; osName as the system gives it), then Start with the
    // account's administrator flag. false: the log-in was refused or cancelled; the base is
    // closed again and no window was made.
    bool StartWithLogin(shell::LoginUi& ui, const std::string& osName);
    // Step 2 alone (Start runs it when it has not run).
    void OpenDatabase();
    // The users list (command 40159, and an administrator's start); the users list's own
    // code sets it. Unset: an information box.
    std::function<void(CMainFrame* frame)> openUsers;
    // The exit steps after the message loop: the database is closed, then the
    // configuration is written.
    void Finish();

    // The workshop database while it is open; null before Start and after it closed.
    WorkshopStartup* Workshop() const { return workshop_.get(); }
    // The four switches of "Конфигурации" record 1 (read in Start; defaults until then).
    WorkshopSwitches Switches() const { return workshop_ ? workshop_->Switches() : lastSwitches_; }
    // Closes the database (cursors, client, base flushed and closed). Idempotent.
    void CloseDatabase();

    CMainFrame* Frame() const { return frame_.data(); }
    KeyInterception& Keys() { return keys_; }

    // Runs one panel or frame command. An operation that has no implementation here
    // and none registered says so in an information box.
    void Run(Operation op, const QString& caption);
    void RegisterOperation(Operation op, OperationFn fn) { operations_[op] = std::move(fn); }

    // The settings dialogs; parent null = the main frame.
    bool ChooseEcuType(QWidget* parent = nullptr);  // true = the type changed
    void ChoosePort(QWidget* parent);
    void ChoosePort() override { ChoosePort(nullptr); }
    void ChooseAppearance(QWidget* parent = nullptr);
    void ShowAbout(QWidget* parent = nullptr);
    void ShutDownComputer();

    // The desktop's power-off request; false with a reason when the system refuses.
    // Replaceable for tests; the default asks the system's service manager.
    std::function<bool(std::string& reason)> powerOff;

    // The panel follows the type the station selected.
    void EcuTypeSelected(int type) override;

private:
    QWidget* Owner(QWidget* parent) const;
    void ReadWorkshopSwitches();

    station::Station& station_;
    Prompter& prompter_;
    std::unique_ptr<WorkshopStartup> workshop_;
    WorkshopSwitches lastSwitches_;
    QPointer<CMainFrame> frame_;
    KeyInterception keys_;
    std::map<Operation, OperationFn> operations_;
};

}  // namespace tarvix::shell::ui
