#pragma once
// The Prompter of the workstation window: message boxes with the caption "ТАРВИКС" and a
// beep where asked, Yes/No questions with No preselected, the wait cursor and the
// OK/Cancel questions, the wait-for-link dialog (3057).
//
// Threads: boxes are shown only on the user-interface thread. A call from another thread
// is carried over to it and waits for the answer there, so a worker thread that breaks
// the Prompter contract cannot open a window off the user-interface thread.
#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "platform/Prompter.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace tarvix::shell::ui {

// The modal wait-for-link dialog: runs the probe every periodMs (the window timer 153)
// until it succeeds (accepted) or the user presses "Прервать (Esc)" (rejected). While a
// probe is running no further tick starts one. After every failed probe the error text
// on display is refreshed and the icon changes with the tick counter.
class WaitForLinkDialog final : public QDialog {
    Q_OBJECT
public:
    WaitForLinkDialog(const QString& caption, const QString& errorText,
                      std::function<bool()> probe, std::function<std::string()> currentError,
                      int periodMs, QWidget* parent = nullptr);
    int Ticks() const { return ticks_; }
    QString ShownError() const;
    int ShownIcon() const { return shownIcon_; }  // resource number of the icon on display
    // One timer tick, as the timer runs it (public for tests on a virtual clock).
    void Tick();

private:
    void ShowIcon();

    std::function<bool()> probe_;
    std::function<std::string()> currentError_;
    QLineEdit* error_ = nullptr;
    QLabel* icon_ = nullptr;
    QTimer* timer_ = nullptr;
    int ticks_ = 0;
    int shownIcon_ = 0;
    bool inTick_ = false;
};

class GuiPrompter final : public Prompter {
public:
    void Message(std::string_view text, MsgIcon icon, std::string_view caption = {},
                 bool beep = false, bool systemModal = false) override;
    bool AskYesNo(std::string_view text, std::string_view caption = {}) override;
    // OK and Cancel buttons (the deletion questions of the lists), beep first.
    bool AskOkCancel(std::string_view text, std::string_view caption = {}) override;
    void BeginWait() override;
    void EndWait() override;
    bool WaitForLink(std::string_view text, const std::function<bool()>& probe,
                     int periodMs) override;

    // The wait-for-link dialog's caption ("Блок %s. Порт N%d") and the link's current
    // error text, read after every failed probe; both may be left empty.
    void SetWaitCaption(std::function<std::string()> caption) { waitCaption_ = std::move(caption); }
    void SetCurrentError(std::function<std::string()> error) { currentError_ = std::move(error); }

    // Tests: answer boxes without showing them. Each box is then recorded in `shown` and
    // the answer function (when set) gives the Yes/No result.
    bool headless = false;
    std::function<bool(const std::string& text)> answer;
    std::vector<std::string> shown;

    bool WaitDialogOpen() const { return waitOpen_; }

private:
    std::function<std::string()> waitCaption_;
    std::function<std::string()> currentError_;
    bool waitOpen_ = false;
    int waitDepth_ = 0;
};

}  // namespace tarvix::shell::ui
