/*
 * Keeps the running flag, the display start and the two cursors of the live window in step, and
 * flips the per-entry display flags. Opening a replay, stopping, or moving cursor 1 copies the
 * values under that cursor into the caller's current array. Nothing here draws; Open and StopStart
 * request a repaint through fullRedraw.
 */
#include "live/ViewState.h"

#include <algorithm>
#include <string>

namespace tarvix::live {
namespace {
void TakeCurrent(const Snapshot& snap, int at, double (&current)[kMaxEntries]) {
    const Frame& f = snap.frames[static_cast<std::size_t>(std::clamp(at, 0, kNewest))];
    std::copy(std::begin(f.values), std::end(f.values), current);
}
}  // namespace

void ViewState::Open(const ParamSet& set, const Snapshot& snap, double (&current)[kMaxEntries]) {
    fullRedraw = true;
    displayStart = kNewest;
    if (set.source == kSourceRecord) {
        cursor1 = kNewest - 1;
        cursor2 = kNewest;
        TakeCurrent(snap, cursor1, current);
        running = false;
    } else {
        running = true;
    }
}

void ViewState::StopStart(const ParamSet& set, const Snapshot& snap, double (&current)[kMaxEntries]) {
    running = !running;
    fullRedraw = true;
    if (!running) {
        // A replay keeps the cursors where they were; only a live set has them placed anew.
        if (set.source == kSourceLive) {
            cursor1 = PreviousIndex(displayStart);
            cursor2 = displayStart;
        }
        TakeCurrent(snap, cursor1, current);
    } else {
        displayStart = kNewest;
    }
}

void ViewState::MoveCursor(int which, int frames, const Snapshot& snap, double (&current)[kMaxEntries]) {
    int& c = which == 1 ? cursor1 : cursor2;
    // Older frames lie at lower snapshot indexes; never before the first frame held.
    const int first = std::min(snap.FirstFilled(), kNewest);
    // From 1198, a move of 10 goes to 1188. With an empty snapshot, first is brought down from
    // 1200 to 1199, because std::clamp needs a lower bound not above the upper one.
    c = std::clamp(c - frames, first, kNewest);
    if (which == 1) TakeCurrent(snap, cursor1, current);
}

bool ToggleShown(ParamSet& set, int i) {
    if (i < 0 || i >= set.count) return false;
    if (set.entries[i].together) return ToggleTogether(set, i);
    set.entries[i].shown = set.entries[i].shown ? 0 : 1;
    return true;
}

bool ToggleTogether(ParamSet& set, int i) {
    if (i < 0 || i >= set.count || set.entries[i].desc.display == kDisplayBits) return false;
    if (!set.entries[i].shown) set.entries[i].shown = 1;
    set.entries[i].together = set.entries[i].together ? 0 : 1;
    Renumber(set);
    return true;
}

std::string LiveTitle(const std::string& typeName, const std::string& group, const std::string& set) {
    return "ТАРВИКС Блок " + typeName + " Параметры " + group + " " + set;
}

}  // namespace tarvix::live
