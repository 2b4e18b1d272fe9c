#pragma once
// The sample ring the acquisition fills and the display snapshot the window draws from.
//
// Frames: a stamp and seven value slots (slot i belongs to set entry i). A stamp is the
// millisecond tick × 1000 in 32 bits (it wraps about every 71.6 minutes); 0 marks a slot
// that holds no frame, so a frame whose real stamp is 0 is stored as 1 (StoredStamp).
// kNoValue in a value slot is a failed reading.
//
// Ring states: empty (write index 0, not wrapped, every stamp 0) → filling (index moved,
// not wrapped; slots at and after the index are empty) → wrapped (every slot a frame; the
// slot at the index is the oldest). Clear returns to empty.
//
// Threads: one writer (the acquisition thread) calls Store; the user-interface thread
// calls Clear (only while no writer runs: the acquisition is started after it) and
// CopyTo. Store and CopyTo take one short lock each, so a copy never sees a half-stored
// frame, also once the ring has wrapped and the slot being written is the oldest one.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "live/ParamSet.h"

namespace tarvix::live {

inline constexpr int kRingFrames = 1200;
inline constexpr int kNewest = kRingFrames - 1;  // snapshot index of the newest frame

struct Frame {
    std::uint32_t stamp = 0;
    double values[kMaxEntries] = {kNoValue, kNoValue, kNoValue, kNoValue,
                                  kNoValue, kNoValue, kNoValue};
};

// The snapshot: oldest first, the newest frame at kNewest. Owned and touched by the
// user-interface thread only (painting, cursors, the recorder, a replayed record).
struct Snapshot {
    std::array<Frame, kRingFrames> frames{};
    // Every stamp 0 and every value kNoValue.
    void Clear();
    // Index of the oldest frame that holds a stamp; kRingFrames when none does.
    int FirstFilled() const;
};

// i+1, or 0 with wrapped set when i is the last index.
int NextIndex(int i, bool* wrapped = nullptr);
// i-1, or the last index with wrapped set when i is 0.
int PreviousIndex(int i, bool* wrapped = nullptr);

// Stamp of a tick (× 1000, wrapping); StoredStamp keeps 0 free for "no frame".
constexpr std::uint32_t StampOfTick(std::uint32_t tickMs) { return tickMs * 1000u; }
constexpr std::uint32_t StoredStamp(std::uint32_t stamp) { return stamp == 0 ? 1u : stamp; }
// Difference of two stamps, unsigned as they wrap.
constexpr std::uint32_t StampSpan(std::uint32_t from, std::uint32_t to) { return to - from; }

class SampleRing {
public:
    SampleRing() { Clear(); }
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // Empty state. User-interface thread, no writer running.
    void Clear();
    // Stores one frame at the write index (count value slots from values, the others
    // kNoValue) and advances the index; the first pass over the last slot sets wrapped.
    // values may be empty (a failed frame: every slot kNoValue). Writer thread.
    void Store(std::uint32_t stamp, std::span<const double> values);
    // Rebuilds snap from the ring, oldest first, newest at kNewest. Any thread.
    void CopyTo(Snapshot& snap) const;

    int WriteIndex() const;
    bool Wrapped() const;
    // Frames stored since the last Clear (does not wrap; for tests and the command line).
    std::uint64_t Stored() const;
    // The newest stored frame; false when the ring is empty.
    bool Newest(Frame& f) const;
    // Appends to out the frames stored since sequence number next (0 = the first frame
    // after Clear) that the ring still holds, oldest first, and sets next past the newest.
    // Any thread.
    void FramesSince(std::uint64_t& next, std::vector<Frame>& out) const;

private:
    mutable std::mutex mu_;
    std::array<Frame, kRingFrames> frames_{};  // guarded by mu_
    int write_ = 0;                            // guarded by mu_
    bool wrapped_ = false;                     // guarded by mu_
    std::uint64_t stored_ = 0;                 // guarded by mu_
};

// Screen time: the span across the graph area in stamp units. It lies in
// [kMinScreenTimeUnits, MaxScreenTime(poll)].
inline constexpr std::int32_t kMinScreenTimeUnits = 1000000;
std::int32_t MaxScreenTime(int pollPeriodMs);
std::int32_t ClampScreenTime(std::int32_t t, int pollPeriodMs);
// "Шире (+)": halved, not below the minimum. "Уже (-)": doubled, capped at the maximum.
std::int32_t WiderScreenTime(std::int32_t t);
std::int32_t NarrowerScreenTime(std::int32_t t, int pollPeriodMs);
bool CanWiden(std::int32_t t);
bool CanNarrow(std::int32_t t, int pollPeriodMs);
// The screen time that fits a replayed record: with S the newest stamp less the first
// non-zero one and M the maximum, M halved while S is below half of it and it is at least
// 2 000 000; M itself when S exceeds M.
std::int32_t FitScreenTime(const Snapshot& snap, int pollPeriodMs);

}  // namespace tarvix::live
