#pragma once
// The control panel the live window docks at the top of its frame on F5 (40111): the
// actuator bar, which its own subsystem builds and hands in through a factory
// (LiveWindows::SetControlPanelFactory), so the live window knows only this interface.
//
// While docked, the panel is the acquisition thread's ActuatorStatusSource. Hiding it
// (F5 again) or closing the window calls ClosePanel in the close handler (its questions
// come there), then the widget is destroyed.
#include <functional>

#include "live/Acquisition.h"

class QWidget;

namespace tarvix::live::ui {

class ControlPanel : public ActuatorStatusSource {
public:
    // The panel's widget, parented to the frame given to the factory.
    virtual QWidget* Widget() = 0;
    // The close handler's part: the adjustment questions, then every output given back.
    virtual void ClosePanel() = 0;
    // Its actuator list (4026) is dropped down / is closed up.
    virtual bool ComboDropped() const = 0;
    virtual void CloseCombo() = 0;
};

// Makes the panel on parent; null when it cannot (the item stays "Упр.F5").
using ControlPanelFactory = std::function<ControlPanel*(QWidget* parent)>;

}  // namespace tarvix::live::ui
