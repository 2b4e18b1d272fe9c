#pragma once
// Time as core code sees it: a millisecond tick count, sleeping, and the local date and
// time. Production code uses RealClock; tests use VirtualClock so that a 5500 ms idle wait
// or a 6000 ms link time-out costs nothing.
//
// Threads: every Clock may be called from any thread.
#include <cstdint>
#include <mutex>

namespace tarvix {

struct LocalTime {
    int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 0;  // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary origin; wraps at 2^32 like the system tick count.
    virtual std::uint32_t TickMs() = 0;
    // Blocks the calling thread for at least ms milliseconds of this clock's time.
    virtual void SleepMs(std::uint32_t ms) = 0;
    virtual LocalTime Now() = 0;

    // The sample stamp: ticks × 1000 as an unsigned 32-bit number (wraps).
    std::uint32_t Stamp() { return TickMs() * 1000u; }

    // true when time moves only when told (a test's clock): waiting on it costs nothing,
    // and code that would otherwise wait for a real moment may simply go on.
    virtual bool IsVirtual() const { return false; }
    // Microseconds since an arbitrary origin, never wrapping: timing finer than a tick
    // (bytes on the wire at 10400 baud take under a millisecond each). The default extends
    // TickMs() across its wraps (whole milliseconds; it must be asked at least once per
    // 49 days), so a clock that wraps another needs only the three functions above.
    virtual std::int64_t MonotonicUs();
    // Blocks until MonotonicUs() reaches atUs (returns at once when it already has). The
    // default sleeps the whole milliseconds up to it with SleepMs.
    virtual void SleepUntilUs(std::int64_t atUs);

private:
    std::mutex extendMu_;
    bool extendStarted_ = false;     // guarded by extendMu_
    std::uint32_t extendLast_ = 0;   // guarded by extendMu_
    std::int64_t extendMs_ = 0;      // guarded by extendMu_
};

// The system's monotonic clock and local time.
class RealClock final : public Clock {
public:
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;
    LocalTime Now() override;
    bool IsVirtual() const override { return false; }
    std::int64_t MonotonicUs() override;
    void SleepUntilUs(std::int64_t atUs) override;
};

// Time moves only when told to: by Advance, or by a SleepMs, which advances the clock by
// its own length at once. Now() is the start time plus the elapsed virtual time.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint32_t startTick = 1000);
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;
    LocalTime Now() override;
    bool IsVirtual() const override { return true; }
    // The start tick plus all time advanced, in microseconds (not wrapped at 2^32 ms).
    std::int64_t MonotonicUs() override;
    // Advances the clock by the whole milliseconds that reach atUs, so TickMs() and
    // MonotonicUs() stay whole-millisecond views of the same time.
    void SleepUntilUs(std::int64_t atUs) override;

    void Advance(std::uint32_t ms);
    void SetNow(const LocalTime& t);

private:
    std::mutex mu_;
    std::uint32_t tick_;           // guarded by mu_
    std::uint64_t elapsed_ = 0;    // guarded by mu_: ms since SetNow
    std::int64_t totalMs_;         // guarded by mu_: start tick plus every advance
    LocalTime base_{2026, 1, 15, 10, 0, 0, 0, 4};  // guarded by mu_
};

// Adds ms milliseconds to a local time (calendar-correct, Gregorian).
LocalTime AddMilliseconds(const LocalTime& t, std::uint64_t ms);

}  // namespace tarvix
