/*
 * Keeps the latest kRingFrames samples in a ring and works out the time scale for showing them.
 * Store overwrites the oldest slot, and readers take copies under the same mutex, so none sees a
 * half-written frame. Clear zeroes write_ and stored_ together and Store advances them together,
 * so write_ equals stored_ modulo kRingFrames, which FramesSince relies on to find a frame by its
 * running number.
 */
#include "live/SampleRing.h"

#include <algorithm>

namespace tarvix::live {

void Snapshot::Clear() { frames.fill(Frame{}); }

int Snapshot::FirstFilled() const {
    for (int i = 0; i < kRingFrames; ++i)
        if (frames[static_cast<std::size_t>(i)].stamp != 0) return i;
    return kRingFrames;
}

int NextIndex(int i, bool* wrapped) {
    const bool w = i >= kNewest;
    if (wrapped) *wrapped = w;
    return w ? 0 : i + 1;
}

int PreviousIndex(int i, bool* wrapped) {
    const bool w = i <= 0;
    if (wrapped) *wrapped = w;
    return w ? kNewest : i - 1;
}

void SampleRing::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    frames_.fill(Frame{});
    write_ = 0;
    wrapped_ = false;
    stored_ = 0;
}

void SampleRing::Store(std::uint32_t stamp, std::span<const double> values) {
    Frame f;
    f.stamp = StoredStamp(stamp);
    // Values beyond kMaxEntries are dropped; when fewer are given, the remaining places keep the
    // defaults of a new Frame.
    const std::size_t n = std::min<std::size_t>(values.size(), kMaxEntries);
    std::copy_n(values.begin(), n, f.values);
    std::lock_guard<std::mutex> g(mu_);
    frames_[static_cast<std::size_t>(write_)] = f;
    bool w = false;
    write_ = NextIndex(write_, &w);
    if (w) wrapped_ = true;
    ++stored_;
}

void SampleRing::CopyTo(Snapshot& snap) const {
    std::lock_guard<std::mutex> g(mu_);
    // write_ is the slot to be overwritten next, hence the oldest. With write_ at 3, slots 3 to
    // the end go to the front and slots 0 to 2 to the last three places, so the newest frame lands
    // at kNewest. Before the first wrap the unfilled slots come out in front.
    const auto split = frames_.begin() + write_;
    std::copy(split, frames_.end(), snap.frames.begin());
    std::copy(frames_.begin(), split, snap.frames.begin() + (kRingFrames - write_));
}

int SampleRing::WriteIndex() const {
    std::lock_guard<std::mutex> g(mu_);
    return write_;
}

bool SampleRing::Wrapped() const {
    std::lock_guard<std::mutex> g(mu_);
    return wrapped_;
}

std::uint64_t SampleRing::Stored() const {
    std::lock_guard<std::mutex> g(mu_);
    return stored_;
}

bool SampleRing::Newest(Frame& f) const {
    std::lock_guard<std::mutex> g(mu_);
    if (stored_ == 0) return false;
    f = frames_[static_cast<std::size_t>(PreviousIndex(write_))];
    return true;
}

void SampleRing::FramesSince(std::uint64_t& next, std::vector<Frame>& out) const {
    std::lock_guard<std::mutex> g(mu_);
    std::uint64_t from = next;
    // A reader that fell behind skips what was overwritten: with a ring of 1200, 1500 stored and
    // next at 100, reading starts at 300. If Clear has made stored_ smaller than next, nothing is
    // appended and next moves back to stored_.
    if (stored_ > static_cast<std::uint64_t>(kRingFrames) && from < stored_ - kRingFrames)
        from = stored_ - kRingFrames;
    for (std::uint64_t k = from; k < stored_; ++k)
        out.push_back(frames_[static_cast<std::size_t>(k % kRingFrames)]);
    next = stored_;
}

std::int32_t MaxScreenTime(int pollPeriodMs) {
    constexpr std::int64_t kPerPollMs = 1440000;
    // Multiplied in 64 bits, as periods from 1492 ms up exceed 32 bits and are capped.
    const std::int64_t m = kPerPollMs * std::max(pollPeriodMs, 1);
    return static_cast<std::int32_t>(std::min<std::int64_t>(m, INT32_MAX));
}

std::int32_t ClampScreenTime(std::int32_t t, int pollPeriodMs) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    return std::clamp(t, kMinScreenTimeUnits, std::max(kMinScreenTimeUnits, MaxScreenTime(pollPeriodMs)));
}

std::int32_t WiderScreenTime(std::int32_t t) { return std::max(kMinScreenTimeUnits, t / 2); }

std::int32_t NarrowerScreenTime(std::int32_t t, int pollPeriodMs) {
    const std::int64_t d = static_cast<std::int64_t>(t) * 2;
    return static_cast<std::int32_t>(std::min<std::int64_t>(d, MaxScreenTime(pollPeriodMs)));
}

bool CanWiden(std::int32_t t) { return t > kMinScreenTimeUnits; }
bool CanNarrow(std::int32_t t, int pollPeriodMs) { return t < MaxScreenTime(pollPeriodMs); }

std::int32_t FitScreenTime(const Snapshot& snap, int pollPeriodMs) {
    const std::int32_t m = MaxScreenTime(pollPeriodMs);
    const int first = snap.FirstFilled();
    if (first >= kRingFrames) return m;
    const std::uint32_t s = StampSpan(snap.frames[static_cast<std::size_t>(first)].stamp,
                                      snap.frames[kNewest].stamp);
    // Halves from the maximum while the span is under half the screen. At 10 ms the maximum is
    // 14400000; a span of 3000000 gives 7200000, then 3600000, and stops because 1800000 would be
    // too short. Values under 2000000 are not halved further.
    std::int32_t t = m;
    if (s > static_cast<std::uint32_t>(m)) return t;
    while (s < static_cast<std::uint32_t>(t / 2) && t >= 2000000) t /= 2;
    return t;
}

}  // namespace tarvix::live
