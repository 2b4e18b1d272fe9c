#pragma once
// The tester import's windows: the progress window 28030 the frame loop steps, the choice
// dialog 3085 for recordings of eight or more parameters, and Operation::TesterImport,
// which closes an open live or replay window (its threads stopped) before the port is
// touched, runs the import under the wait cursor and, when every frame came, installs the
// set and the snapshot and opens the replay window with the title.
//
// While the frame loop runs the progress window is modal to the whole program (the panel
// starts no other command) but never blocks: each step dispatches the pending events. A
// close of the main window meanwhile cancels the import; the main window closes once the
// import has ended.
// Threads: the user-interface thread.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "live/TesterImport.h"

class QLabel;
class QProgressBar;
class QTreeWidget;

namespace tarvix {
class Clock;
}

namespace tarvix::live::ui {

class LiveWindows;

inline constexpr int kDlgImportProgress = 28030;
inline constexpr int kImportProgressBar = 57079;
inline constexpr int kImportProgressText = 57080;
inline constexpr int kDlgImportChoice = 3085;
inline constexpr int kImportChoiceList = 4018;
inline constexpr int kImportRefreshMs = 200;
inline constexpr char kChoiceCaption[] = "Выберите для показа";
inline constexpr char kChoiceColumn[] = "Замеры по каналу";

class ImportProgressWindow final : public QDialog {
    Q_OBJECT
public:
    ImportProgressWindow(const QString& text, int maximum, Clock& clock, QWidget* parent);
    // false once the user cancelled (Esc) or asked the window away.
    bool Step(int position, const QString& text);
    bool Cancelled() const { return cancelled_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* Text() const { return text_; }
    void Cancel() { cancelled_ = true; }
    void reject() override;

private:
    Clock& clock_;
    QProgressBar* bar_;
    QLabel* text_;
    bool cancelled_ = false;
    bool drawnOnce_ = false;
    std::uint32_t lastRefresh_ = 0;
};

class ImportChoiceDialog final : public QDialog {
    Q_OBJECT
public:
    ImportChoiceDialog(const std::vector<std::string>& lines, QWidget* parent);
    QTreeWidget* List() const { return list_; }
    // The selected lines' indexes, ascending.
    std::vector<int> Selected() const;

private:
    QTreeWidget* list_;
};

// The window side of the import.
class GuiImportUi final : public ImportUi {
public:
    GuiImportUi(QWidget* mainWindow, Clock& clock) : main_(mainWindow), clock_(clock) {}
    ~GuiImportUi() override;
    void ProgressCreate(const std::string& text, int maximum) override;
    bool ProgressStep(int position, const std::string& text) override;
    void ProgressClose() override;
    bool Choose(const std::vector<std::string>& lines, std::vector<int>& selected) override;
    void Yield() override;
    // The main window was asked to close: the next step stops the import.
    void Cancel();
    ImportProgressWindow* Progress() const { return progress_.data(); }
    // Tests: what the choice dialog answers instead of the user (called with it open).
    std::function<void(ImportChoiceDialog&)> onChoice;

private:
    QWidget* main_;
    Clock& clock_;
    QPointer<ImportProgressWindow> progress_;
    bool cancelled_ = false;
};

// Operation::TesterImport. onUi (tests): called with the window side before the import.
void RunTesterImportCommand(LiveWindows& live, QWidget* mainWindow,
                            const std::function<void(GuiImportUi&)>& onUi = {});

}  // namespace tarvix::live::ui
