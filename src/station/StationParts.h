#pragma once
// What the station tells, and what it asks of, the parts of the program that come and go
// with the windows. Every method has a default that does nothing, so an implementation
// overrides what it takes part in and a program without a window installs none.
//
// Threads: the user-interface thread, like every call on the station that raises them.
namespace tarvix::station {

// Told of changes of the station's state; add with Station::AddListener. The panel is one.
class StationListener {
public:
    virtual ~StationListener() = default;
    // A type is selected: the link already reads its tables and the configured port, and
    // the command menu is the type's.
    virtual void EcuTypeSelected(int type) { (void)type; }
    // The port dialog was confirmed; the link already uses the port.
    virtual void PortChosen(int port) { (void)port; }
    // The workshop database has closed (the power-off path and the exit).
    virtual void DatabaseClosed() {}
};

// The live window's side, installed with Station::SetLiveParts by the live window's
// subsystem. Without it the station behaves as a program with no live window: there is no
// set to clear, no record is shown, nothing to close.
class LiveParts {
public:
    virtual ~LiveParts() = default;
    // Clears the live parameter set to zeros (first step of loading the configuration).
    virtual void ClearParamSet() {}
    // Makes the standard sensor sets of the database equal to the built-in ones (after a
    // type change and at start-up).
    virtual void SyncStandardSets() {}
    // True while the live window shows a loaded record (then ScreenTime is not saved).
    virtual bool ShowsLoadedRecord() const { return false; }
    // Whether the live window is open, and the close request posted to it: closing the
    // main frame while it is open closes only the live window.
    virtual bool LiveWindowOpen() const { return false; }
    virtual void CloseLiveWindow() {}
    // The black background or the scale limits were changed outside the live window (the
    // appearance dialog): its check marks and picture follow.
    virtual void AppearanceChanged() {}
};

// Runs the port dialog when start-up finds no valid port. The command line has none: the
// port stays as read.
class PortChooser {
public:
    virtual ~PortChooser() = default;
    virtual void ChoosePort() = 0;
};

}  // namespace tarvix::station
