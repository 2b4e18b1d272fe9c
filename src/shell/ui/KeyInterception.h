#pragma once
// The keys the application examines before any window sees them: Escape, F7 and F1..F16
// while the live window exists. Installed on the QApplication; it filters both the key
// press and the shortcut-override event that precedes it, so a swallowed key cannot fire
// a menu shortcut or an accelerator first. Escape never closes the live window while a
// modal window is open (it belongs to that window then).
// Threads: the user-interface thread.
#include <QObject>

class QKeyEvent;

namespace tarvix::shell::ui {

// What the interception needs to know about the live window; the live window's user
// interface implements it. Without one (nullptr) every key passes.
class LiveWindowKeyState {
public:
    virtual ~LiveWindowKeyState() = default;
    virtual bool Exists() const = 0;             // the live window exists
    virtual bool FrameIsWindow() const = 0;      // its frame is a window
    virtual bool SetChoiceOpen() const = 0;      // the set choice dialog is open from it
    virtual bool ActuatorBarExists() const = 0;
    virtual bool Printing() const = 0;           // a print job of the live window runs
    virtual bool ActuatorComboDropped() const = 0;  // control 4026 is dropped down
    virtual bool Running() const = 0;            // not stopped
    virtual void CloseActuatorCombo() = 0;
    virtual void DestroyFrame() = 0;
};

class KeyInterception final : public QObject {
    Q_OBJECT
public:
    explicit KeyInterception(QObject* parent = nullptr) : QObject(parent) {}
    void SetLiveWindow(LiveWindowKeyState* live) { live_ = live; }

    enum class Verdict { Pass, Swallow, CloseCombo, CloseLiveWindow };
    // The decision for one key, without acting on it.
    Verdict Decide(const QKeyEvent& key) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LiveWindowKeyState* live_ = nullptr;
};

}  // namespace tarvix::shell::ui
