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
};

// The system's monotonic clock and local time.
class RealClock final : public Clock {
public:
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;
    LocalTime Now() override;
};

// Time moves only when told to: by Advance, or by a SleepMs, which advances the clock by
// its own length at once. Now() is the start time plus the elapsed virtual time.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint32_t startTick = 1000);
    std::uint32_t TickMs() override;
    void SleepMs(std::uint32_t ms) override;
    LocalTime Now() override;

    void Advance(std::uint32_t ms);
    void SetNow(const LocalTime& t);

private:
    std::mutex mu_;
    std::uint32_t tick_;           // guarded by mu_
    std::uint64_t elapsed_ = 0;    // guarded by mu_: ms since SetNow
    LocalTime base_{2026, 1, 15, 10, 0, 0, 0, 4};  // guarded by mu_
};

// Adds ms milliseconds to a local time (calendar-correct, Gregorian).
LocalTime AddMilliseconds(const LocalTime& t, std::uint64_t ms);

}  // namespace tarvix
