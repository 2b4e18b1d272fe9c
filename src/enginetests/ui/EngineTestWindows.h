#pragma once
// The windows of the engine tests: the settings dialogs (3060, 3062, 3059, 3063, 3064), the
// runner (3061), the result sheet (3080) with its print and save, and the panel's six
// operations. The logic is src/enginetests; these only draw and route.
//
// Threads: the user-interface thread only.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "enginetests/EngineTests.h"
#include "enginetests/SheetPage.h"

class QLabel;
class QLineEdit;
class QPainter;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarvix {
class Prompter;
}
namespace tarvix::station {
class Station;
}
namespace tarvix::shell::ui {
class Workstation;
}

namespace tarvix::enginetests::ui {

// Resource numbers.
inline constexpr int kDlgRunner = 3061;
inline constexpr int kDlgSheet = 3080;
inline constexpr int kPrompt = 57061;        // runner prompt; settings' current value
inline constexpr int kValueLabel = 57036;
inline constexpr int kValueField = 57042;
inline constexpr int kProgress = 57079;
inline constexpr int kProgressCaption = 4050;
inline constexpr int kLeftEnd = 57003;
inline constexpr int kRightEnd = 4068;
inline constexpr int kStopButton = 2;        // "&Остановить тест (Esc)"
inline constexpr int kSheetTitle = 4087;
inline constexpr int kSheetLabels[kSheetPairs] = {4079, 4080, 4081, 4082, 4088};
inline constexpr int kSheetValues[kSheetPairs] = {4083, 4084, 4085, 4086, 4089};
inline constexpr int kSheetIcon = 4074;
inline constexpr int kSheetClose = 1;
inline constexpr int kSheetRepeatButton = 4072;
// Ours: the sheet's print and save buttons.
inline constexpr int kSheetPrint = 4090;
inline constexpr int kSheetSave = 4091;

class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(TestKind kind, const TestSettings& s, const std::string& current, QWidget* parent);
    const TestSettings& Settings() const { return s_; }
    void accept() override;  // checks, then closes with the block changed
    // The refusal the last OK met (also shown in a box); empty when accepted.
    QString Refusal() const { return refusal_; }

private:
    TestKind kind_;
    TestSettings s_;
    std::vector<std::pair<int, QLineEdit*>> fields_;
    QString refusal_;
};

class RunnerDialog final : public QDialog {
    Q_OBJECT
public:
    RunnerDialog(TestRunner& runner, QWidget* parent);
    void Tick();  // the 100 ms timer
    void reject() override;  // Esc and the stop button only ask the runner to stop

protected:
    void closeEvent(class QCloseEvent* e) override;

private:
    void Show(const RunnerDisplay& d);
    TestRunner& runner_;
    QLabel *prompt_, *valueLabel_, *caption_, *left_, *right_;
    QLineEdit* value_;
    QProgressBar* progress_;
    QTimer* timer_;
};

// What a printed or saved sheet says beyond the sheet.
struct SheetContext {
    std::string ecuName;
    std::function<std::string()> client;  // "client, car" when chosen; may be empty
    std::string recordsDir;               // where "&Сохранить" proposes to save
    Clock* clock = nullptr;
};

class SheetDialog final : public QDialog {
    Q_OBJECT
public:
    SheetDialog(const ResultSheet& sheet, TestKind kind, const TestSettings& s, SheetContext ctx,
                QWidget* parent);
    SheetPage Page() const;
    // Writes the sheet to path: ".tsv" as UTF-8 TSV, anything else as a one-page PDF.
    bool SaveTo(const QString& path, QString& error) const;
    // Asked for a file name by the save dialog (replaceable for tests).
    std::function<QString(const QString& proposed)> askFileName;

private:
    void Print();
    void Save();
    ResultSheet sheet_;
    TestKind kind_;
    TestSettings settings_;
    SheetContext ctx_;
};

// Draws the page into the painter's device (a printer page or a PDF page).
void PaintSheetPage(QPainter& painter, const QRect& page, const SheetPage& content);
// The page as a PDF in memory.
QByteArray SheetPdf(const SheetPage& content);

// The TestHost of the workstation: the dialogs above over owner.
class WindowHost final : public TestHost {
public:
    WindowHost(QWidget* owner, Prompter& prompter, SheetContext ctx);
    ~WindowHost() override;
    bool EditSettings(TestKind kind, TestSettings& s, const std::string& current) override;
    ecu::service::WaitUi& Waiting() override;
    void Prompt(const std::string&) override {}
    int RunRunner(TestRunner& runner) override;
    int ShowSheet(const ResultSheet& sheet, TestKind kind, const TestSettings& s) override;
    void Warning(const std::string& text) override;
    void LinkError(const std::string& text) override;
    // The runner shown now, if any (closing the main window stops it).
    TestRunner* Running() const { return running_; }

private:
    QWidget* owner_;
    Prompter& prompter_;
    SheetContext ctx_;
    std::unique_ptr<ecu::service::WaitUi> wait_;
    TestRunner* running_ = nullptr;
};

// Registers TestCranking … TestWarmUp. A close of the main window while a test runs stops
// the test first and closes the window once the test has ended. The printed page's client
// line is client's when given, else the station's current client and car.
void RegisterEngineTests(shell::ui::Workstation& ws, station::Station& station, Prompter& prompter,
                         std::function<std::string()> client = {});

}  // namespace tarvix::enginetests::ui
