/*
 * Moves the graph's visible window and its cursors over the snapshot, and finds the frame under a
 * click. A higher index is a newer frame, so displayStart, the newer edge, is normally the larger
 * number. The moves edit the caller's ViewState in place, and CursorFast is built from the two
 * single moves.
 */
#include "live/GraphMoves.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarvix::live {
namespace {
// No 32-bit distance can take this below zero, so extended stamps keep their order under plain
// comparison.
constexpr std::uint64_t kAnchor = std::uint64_t{1} << 40;

bool NoValue(double v) { return v == kNoValue || !std::isfinite(v); }
}  // namespace

std::uint64_t SnapStamp64(const Snapshot& snap, int index) {
    return ExtendStamp(snap.frames[static_cast<std::size_t>(std::clamp(index, 0, kNewest))].stamp, kAnchor,
                       snap.frames[kNewest].stamp);
}

void NarrowerMove(ViewState& v, const Snapshot& snap, std::int32_t newTime) {
    if (v.running) return;
    // With cursor 1 at 1000 and newTime 600 the limit is 1300: the start climbs to the first frame
    // stamped 1300 or later, or to the newest.
    const std::uint64_t limit = SnapStamp64(snap, v.cursor1) + static_cast<std::uint64_t>(newTime / 2);
    while (v.displayStart < kNewest && SnapStamp64(snap, v.displayStart) < limit) ++v.displayStart;
}

void WiderMove(ViewState& v, const Snapshot& snap, std::int32_t newTime, std::int32_t source) {
    if (v.running || (source != kSourceLive && source != kSourceRecord)) return;
    const std::uint64_t limit = SnapStamp64(snap, v.cursor1) + static_cast<std::uint64_t>(newTime / 2);
    // An empty frame has stamp 0, so the start stops at the oldest filled one.
    while (v.displayStart > 0 && snap.frames[static_cast<std::size_t>(v.displayStart - 1)].stamp != 0 &&
           SnapStamp64(snap, v.displayStart) > limit)
        --v.displayStart;
}

bool CursorNewer(ViewState& v, int which) {
    int& c = which == 1 ? v.cursor1 : v.cursor2;
    if (c >= kNewest) return false;
    if (c == v.displayStart) {
        ++v.displayStart;
        v.displayEnd = std::min(v.displayEnd + 1, kNewest);
    }
    ++c;
    return true;
}

bool CursorOlder(ViewState& v, int which, const Snapshot& snap, std::int32_t screenTime) {
    int& c = which == 1 ? v.cursor1 : v.cursor2;
    if (c <= 0 || snap.frames[static_cast<std::size_t>(c - 1)].stamp == 0) return false;
    if (c == v.displayEnd) {
        --v.displayEnd;
        const std::uint64_t end = SnapStamp64(snap, v.displayEnd);
        // The start is newer than the end here, so the unsigned difference does not wrap; a span
        // equal to screenTime is kept.
        while (v.displayStart > v.displayEnd &&
               SnapStamp64(snap, v.displayStart) - end > static_cast<std::uint64_t>(screenTime))
            --v.displayStart;
    }
    --c;
    return true;
}

int CursorFast(ViewState& v, int which, bool older, const Snapshot& snap, std::int32_t screenTime) {
    int made = 0;
    // Integer division: 40 frames across allow 10 moves while the width holds, and fewer than 4
    // allow none.
    while (made < (v.displayStart - v.displayEnd) / 4) {
        const bool changed = older ? CursorOlder(v, which, snap, screenTime) : CursorNewer(v, which);
        if (!changed) break;  // at either end of the snapshot: a further move would change nothing
        ++made;
    }
    return made;
}

int NearestFrame(const ViewState& v, const Snapshot& snap, int x, int rightEdge,
                 const std::function<int(int frame)>& xOf) {
    int last = -1, lastX = 0;
    for (int j = std::clamp(v.displayStart, 0, kNewest); j >= 0; --j) {
        const Frame& f = snap.frames[static_cast<std::size_t>(j)];
        if (f.stamp == 0) break;
        if (NoValue(f.values[0])) continue;
        const int fx = xOf(j);
        if (fx > rightEdge) break;
        // x is expected to grow with age. For x 50 between 47 and 54, distances 3 and 4 pick the
        // newer frame.
        if (fx > x) {
            if (last < 0) return j;
            // The nearer of the two; the older one on a tie.
            return std::abs(fx - x) <= std::abs(x - lastX) ? j : last;
        }
        last = j;
        lastX = fx;
    }
    return last;
}

}  // namespace tarvix::live
