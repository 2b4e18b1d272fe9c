#pragma once
// Live polling at the poll period: read a frame, then sleep what is left of the period,
// counted from the start of the read (a read that took longer is followed at once). The
// command line's live stream and the live window's acquisition thread share it.
//
// Threads: any thread that may use the link (its exchanges take the link lock); the
// callback runs on that thread, between the read and the sleep.
#include <cstdint>
#include <functional>
#include <span>

namespace tarvix::ecu {

class CEcuLink;

struct PacedFrame {
    int index;                     // 0 for the first frame
    std::uint32_t startMs;         // the link clock's tick when the read started
    std::uint32_t stamp;           // the frame's stamp (set only when ok)
    bool ok;                       // ReadFrame succeeded
    std::span<const double> values;  // one per row; meaningful only when ok
};

// Reads frames of rows until frames were read (frames < 0: no limit) or onFrame returns
// false. The poll period is asked of the link before each sleep, since the fast
// initialisation of type 9 may change it. No sleep follows the last frame. Returns the
// number of frames read.
int PollFrames(CEcuLink& link, std::span<const int> rows, int frames,
               const std::function<bool(const PacedFrame&)>& onFrame);

}  // namespace tarvix::ecu
