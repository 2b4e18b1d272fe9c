#pragma once
// What the live graph's commands do to the view state: the screen time commands' moves of
// the display start while stopped, the cursor moves (single and fast) and the frame a
// mouse click picks. Stamps are compared on a 64-bit extension, so a wrap of the 32-bit
// stamps inside the snapshot changes nothing.
// Threads: the user-interface thread.
#include <cstdint>
#include <functional>

#include "live/SampleRing.h"
#include "live/ViewState.h"

namespace tarvix::live {

// 64-bit stamp of t, given an anchor (its 64-bit and 32-bit forms) no older than t: the
// distance back is the unsigned 32-bit difference.
inline std::uint64_t ExtendStamp(std::uint32_t t, std::uint64_t anchor64, std::uint32_t anchor32) {
    return anchor64 - static_cast<std::uint32_t>(anchor32 - t);
}
// A snapshot frame's stamp extended from the snapshot's newest frame.
std::uint64_t SnapStamp64(const Snapshot& snap, int index);

// "Уже (-)" / "Шире (+)" while stopped, after the screen time has changed to newTime:
// the display start moves newer (narrower) or older (wider, set source 1 or 2) while it
// lies beyond cursor 1 plus half the new screen time.
void NarrowerMove(ViewState& v, const Snapshot& snap, std::int32_t newTime);
void WiderMove(ViewState& v, const Snapshot& snap, std::int32_t newTime, std::int32_t source);

// One frame newer / older for cursor which (1 or 2); true when anything changed.
bool CursorNewer(ViewState& v, int which);
bool CursorOlder(ViewState& v, int which, const Snapshot& snap, std::int32_t screenTime);
// The fast move: the single move repeated while the moves made are below a quarter of
// display start − display end (re-evaluated after each), ending at the first move that
// changes nothing. Returns the moves that changed something.
int CursorFast(ViewState& v, int which, bool older, const Snapshot& snap, std::int32_t screenTime);

// The frame a click at x picks (x of a frame from xOf; rightEdge the client's right edge),
// or -1 when no frame was visited.
int NearestFrame(const ViewState& v, const Snapshot& snap, int x, int rightEdge,
                 const std::function<int(int frame)>& xOf);

}  // namespace tarvix::live
