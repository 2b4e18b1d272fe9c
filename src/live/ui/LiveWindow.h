#pragma once
// The live parameter window: COscFrame, the MDI child that covers the main window's client
// area with menu and accelerators 3010 (live) or 3011 (replay), and COscView, its only
// pane, which draws the parameter set from the display snapshot through GraphRenderer into
// its back buffer and copies that to the window in one block, and a status line with the
// link's last error while frames fail.
//
// LiveWindows is the live window's side of the workstation: it opens the window from
// command 40157 / Operation::LiveWindow, the groups and sets dialog from
// Operation::GroupsAndSets, opens replay windows for the recorder and the tester import,
// and answers the station's and the key interception's questions about the window.
// Threads: the user-interface thread; the acquisition's threads reach the view only
// through its sink, which posts.
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "live/Acquisition.h"
#include "live/ui/ControlPanel.h"
#include "live/ui/GraphRenderer.h"
#include "live/ViewState.h"
#include "shell/ui/KeyInterception.h"
#include "station/StationParts.h"

class QAction;
class QPrinter;
class QMenu;
class QMenuBar;

namespace tarvix::station {
class Station;
}
namespace tarvix::shell::ui {
class Workstation;
}
namespace tarvix::sets {
class SetsStore;
}
namespace tarvix::sets::ui {
struct ChooseSetContext;
}

namespace tarvix::live::ui {

inline constexpr int kMenuLive = 3010;
inline constexpr int kMenuReplay = 3011;
inline constexpr int kCmdNarrower = 40055, kCmdWider = 40056, kCmdSet = 40112, kCmdControl = 40111;
inline constexpr int kCmdPrevSet = 40136, kCmdNextSet = 40127, kCmdScales = 40137, kCmdStopStart = 40057;
inline constexpr int kCmdC1Newer = 40104, kCmdC1NewerFast = 40107, kCmdC1Older = 40105, kCmdC1OlderFast = 40106;
inline constexpr int kCmdC2Newer = 40108, kCmdC2NewerFast = 40133, kCmdC2Older = 40109, kCmdC2OlderFast = 40132;
inline constexpr int kCmdRecord = 40001, kCmdPreview = 40129, kCmdPrint = 40130, kCmdPrintSetup = 57006;
inline constexpr int kCmdBlack = 40169, kCmdLimits = 40168, kCmdExit = 40059;
inline constexpr int kCmdShownFirst = 40116, kCmdTogetherFirst = 40150;
inline constexpr int kStatusLine = 59393;

class LiveWindows;

class COscView final : public QWidget {
    Q_OBJECT
public:
    COscView(LiveWindows& owner, QWidget* parent);
    ~COscView() override;
    ViewState& State() { return state_; }
    // What the acquisition's sink posts here.
    Q_INVOKABLE void OnWake();
    int Repaints() const { return repaints_; }
    // Asks for a repaint; at most one is pending however often this is called.
    void RequestRepaint();
    // The next repaint draws everything (layout, width, scale or option changes).
    void RequestFullRedraw() {
        state_.fullRedraw = true;
        RequestRepaint();
    }
    const QImage& BackBuffer() const { return back_.Picture(); }
    GraphRenderer& Renderer() { return renderer_; }
    // The scene of the next repaint (64-bit stamps taken back from the view's anchor).
    GraphScene Scene();
    std::uint64_t Extend(std::uint32_t stamp) const { return ExtendStamp(stamp, anchor64_, anchor32_); }
    bool LastRepaintWasStrip() const { return lastStrip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void TickNow();
    // Draws the back buffer (a strip or everything); false when nothing was drawn.
    bool Draw();
    // A requested repaint: draws, then scrolls the window's pixels and asks for the
    // changed part, or for all of it.
    void Render();

    LiveWindows& owner_;
    ViewState state_;
    RepaintPacer pacer_;
    GraphRenderer renderer_;
    live::ui::BackBuffer back_;
    bool painting_ = false;
    bool pending_ = false;
    bool lastStrip_ = false;
    bool stale_ = true;  // the back buffer is not what the window should show
    std::uint32_t drawMs_ = 0;
    int repaints_ = 0;
    // The view's own 64-bit time: the clock's 32-bit stamps carried on over their wraps.
    std::uint64_t now64_ = 0;
    std::uint32_t now32_ = 0;
    std::uint64_t origin64_ = 0;
    std::uint64_t anchor64_ = 0;  // newer than every snapshot frame
    std::uint32_t anchor32_ = 0;
};

class COscFrame final : public QMdiSubWindow {
    Q_OBJECT
public:
    COscFrame(LiveWindows& owner, bool replay, QWidget* parent);
    COscView* View() const { return view_; }
    QMenuBar* Menu() const { return menu_; }
    QAction* Action(int id) const;
    QMenu* Popup(const QString& text) const;
    QLabel* Status() const { return status_; }
    bool Replay() const { return replay_; }
    // Menu texts and enable rules after running changed or the screen time moved.
    void UpdateMenus();
    // The control panel's place: under the menu, above the view.
    void DockTop(QWidget* panel);
    QWidget* Body() const { return body_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Its menu stands in the main window's menu bar while it is active, as every child's does.
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    QAction* Add(QMenu* menu, int id, const QString& text, const QKeySequence& key);

    LiveWindows& owner_;
    bool replay_;
    QWidget* body_;
    QMenuBar* menu_;
    COscView* view_;
    QLabel* status_;
};

class LiveWindows final : public station::LiveParts, public shell::ui::LiveWindowKeyState {
public:
    LiveWindows(station::Station& station, shell::ui::Workstation& ws, Prompter& prompter);
    ~LiveWindows() override;

    // Operation::LiveWindow: raises an open live window, else chooses a set and opens one.
    void OpenLiveWindow(QWidget* mainWindow);
    // For the recorder and the tester import: the record is in the parameter set (source
    // 2) and the snapshot. Closes a live window first.
    void OpenReplayWindow(const std::string& title, int previousType);
    // Operation::GroupsAndSets.
    void EditGroupsAndSets(QWidget* mainWindow);
    COscFrame* Frame() const { return frame_.data(); }

    // --- the commands of the window ---
    void Command(int id);
    void ChooseAnotherSet();
    void StepSet(bool next);
    void Restart();
    void CloseWindow();
    // Closes and destroys the window at once: its threads stopped and a replay's type
    // switched back before this returns (the tester import then takes the port).
    void DestroyWindowNow();
    void ViewDestroyed();
    void SetTitle();
    void OnEvents(const LiveEvents& e);

    // --- station::LiveParts ---
    void ClearParamSet() override;
    void SyncStandardSets() override;
    bool ShowsLoadedRecord() const override;
    bool LiveWindowOpen() const override { return !frame_.isNull(); }
    void CloseLiveWindow() override { CloseWindow(); }
    void AppearanceChanged() override;
    // --- shell::ui::LiveWindowKeyState ---
    bool Exists() const override { return !frame_.isNull(); }
    bool FrameIsWindow() const override { return !frame_.isNull(); }
    bool SetChoiceOpen() const override { return choosing_; }
    bool ActuatorBarExists() const override { return panel_ != nullptr; }
    bool Printing() const override { return printing_; }
    bool ActuatorComboDropped() const override { return panel_ && panel_->ComboDropped(); }
    bool Running() const override;
    void CloseActuatorCombo() override {
        if (panel_) panel_->CloseCombo();
    }

    // F5: what makes the control panel (the actuator bar's subsystem registers it).
    void SetControlPanelFactory(ControlPanelFactory f) { panelFactory_ = std::move(f); }
    // F5 / 40111: shows the panel docked at the top, or closes it.
    void ToggleControlPanel();
    // The panel's close handler runs (questions, outputs given back), then it is gone.
    void HideControlPanel();
    ControlPanel* Panel() const { return panel_; }
    void DestroyFrame() override { CloseWindow(); }

    station::Station& GetStation() { return station_; }
    shell::ui::Workstation& GetWorkstation() { return ws_; }
    Prompter& GetPrompter() { return prompter_; }
    // The sets of the open base, or null without one.
    sets::SetsStore* Store();
    std::unique_ptr<sets::ui::ChooseSetContext> SetsContextFor();

    // 40129 / 40130 / 57006: enabled only stopped with a shown entry.
    void Preview();
    void Print();
    void PrintSetup();
    void ScaleLimits();
    QPrinter& GetPrinter();

private:
    bool SetupAndStart(bool start);
    void OpenFrame(bool replay);

    station::Station& station_;
    shell::ui::Workstation& ws_;
    Prompter& prompter_;
    QPointer<COscFrame> frame_;
    std::unique_ptr<LiveSink> sink_;
    std::unique_ptr<sets::SetsStore> store_;
    void* storeDb_ = nullptr;
    bool choosing_ = false;
    int previousType_ = -1;
    std::string replayTitle_;
    std::unique_ptr<QPrinter> printer_;
    bool printing_ = false;
    ControlPanelFactory panelFactory_;
    ControlPanel* panel_ = nullptr;   // its widget is a child of the frame
};

// The printed graph of scene on printer's one page (header: title, else today's date).
void PrintGraphPage(QPrinter& printer, const GraphScene& scene);

// Registers the live window's operations with the workstation and its parts with the
// station and the key interception. The object lives as long as the workstation.
std::unique_ptr<LiveWindows> RegisterLiveWindows(station::Station& station, shell::ui::Workstation& ws,
                                                 Prompter& prompter);

}  // namespace tarvix::live::ui
