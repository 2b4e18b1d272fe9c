#pragma once
// The live window's state that is not drawing: running or stopped, the cursors, and the
// per-entry toggles of the keys 1..7 and Shift+1..7. The window (src/live/ui) keeps one
// and draws from it.
//
// States: running (the picture follows the ring; display start 1199) ⇄ stopped (F9; the
// snapshot is frozen, cursor 1 on the second newest frame, cursor 2 on the newest). A
// replay is stopped from the start and never runs.
// Threads: the user-interface thread.
#include "live/ParamSet.h"
#include "live/SampleRing.h"

namespace tarvix::live {

struct ViewState {
    bool running = true;
    int displayStart = kNewest;
    int cursor1 = kNewest - 1;
    int cursor2 = kNewest;
    bool fullRedraw = true;
    // The oldest frame the last full redraw drew (the span the cursors keep within).
    int displayEnd = 0;

    // A live window (running) or a replay (stopped, cursors on the last two frames, the
    // current values from frame 1198).
    void Open(const ParamSet& set, const Snapshot& snap, double (&current)[kMaxEntries]);
    // F9: inverts running. Stopping a live set puts cursor 1 before display start and
    // cursor 2 on it and takes the current values from cursor 1; starting returns display
    // start to 1199.
    void StopStart(const ParamSet& set, const Snapshot& snap, double (&current)[kMaxEntries]);
    // Cursor moves by frames (positive: older), kept inside the snapshot.
    void MoveCursor(int which, int frames, const Snapshot& snap, double (&current)[kMaxEntries]);
};

// Key i (0-based): ignored at or beyond count; a together entry toggles together instead.
// true when something changed.
bool ToggleShown(ParamSet& set, int i);
// Shift+key: ignored at or beyond count and for display type 12; a hidden entry is shown
// first; then together is inverted and the set renumbered.
bool ToggleTogether(ParamSet& set, int i);

// The title of the main window while the live window is open (UTF-8).
std::string LiveTitle(const std::string& typeName, const std::string& group, const std::string& set);
inline constexpr const char* kPlainTitle = "ТАРВИКС";

}  // namespace tarvix::live
