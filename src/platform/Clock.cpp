/*
 * Extends a wrapping 32-bit tick to 64-bit microseconds, reads the system clocks, and models a
 * clock whose time moves only through Advance. The virtual clock keeps a wrapping tick, an
 * unwrapped total and the time since SetNow under one mutex, and Advance moves all three together.
 * AddMilliseconds turns its start date and elapsed time into a calendar date by way of a day
 * count.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>
#include <time.h>

namespace tarvix {

std::int64_t Clock::MonotonicUs() {
    const std::uint32_t t = TickMs();
    std::lock_guard lock(extendMu_);
    if (!extendStarted_) {
        extendStarted_ = true;
        extendMs_ = t;
    } else {
        // Unsigned subtraction gives the ticks passed even across a wrap: from 4294967290 to 4 it
        // yields 10.
        extendMs_ += static_cast<std::uint32_t>(t - extendLast_);
    }
    extendLast_ = t;
    return extendMs_ * 1000;
}

void Clock::SleepUntilUs(std::int64_t atUs) {
    const std::int64_t now = MonotonicUs();
    // Rounds up so the sleep does not fall short of atUs: 2500 us left becomes 3 ms.
    if (atUs > now) SleepMs(static_cast<std::uint32_t>((atUs - now + 999) / 1000));
}

std::uint32_t RealClock::TickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Dropping the high bits is what makes the count wrap at 2^32 ms.
    return static_cast<std::uint32_t>(ms);
}

void RealClock::SleepMs(std::uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    // A signal ends nanosleep early and leaves the unslept time in req, so the loop sleeps only
    // the rest.
    while (nanosleep(&req, &req) != 0) {
    }
}

std::int64_t RealClock::MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void RealClock::SleepUntilUs(std::int64_t atUs) {
    const timespec at{static_cast<time_t>(atUs / 1000000), static_cast<long>(atUs % 1000000) * 1000L};
    // The target is absolute, so restarting after a signal adds no drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

LocalTime RealClock::Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), tm.tm_wday};
}

VirtualClock::VirtualClock(std::uint32_t startTick) : tick_(startTick), totalMs_(startTick) {}

std::int64_t VirtualClock::MonotonicUs() {
    std::lock_guard lock(mu_);
    return totalMs_ * 1000;
}

void VirtualClock::SleepUntilUs(std::int64_t atUs) {
    std::int64_t now = MonotonicUs();
    // No lock is held here, because Advance takes mu_ itself and std::mutex is not recursive.
    if (atUs > now) Advance(static_cast<std::uint32_t>((atUs - now + 999) / 1000));
}

std::uint32_t VirtualClock::TickMs() {
    std::lock_guard lock(mu_);
    return tick_;
}

void VirtualClock::SleepMs(std::uint32_t ms) { Advance(ms); }

void VirtualClock::Advance(std::uint32_t ms) {
    std::lock_guard lock(mu_);
    tick_ += ms;
    elapsed_ += ms;
    totalMs_ += ms;
}

LocalTime VirtualClock::Now() {
    std::lock_guard lock(mu_);
    return AddMilliseconds(base_, elapsed_);
}

void VirtualClock::SetNow(const LocalTime& t) {
    std::lock_guard lock(mu_);
    base_ = t;
    // Restarts the offset so that Now() gives t itself; the tick and the total keep running.
    elapsed_ = 0;
}

namespace {
// Days from 1970-01-01 for a Gregorian date, and back (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day falls at its end; January and February belong
    // to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 2026-01-15 gives era 5 and doe 9451, hence day 20468.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365; without this the last days of an era would
    // land in year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}
}  // namespace

LocalTime AddMilliseconds(const LocalTime& t, std::uint64_t ms) {
    std::int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    std::uint64_t dayMs = ((static_cast<std::uint64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond + ms;
    // Whole days carry into the date: 23:59:59.500 plus 700 ms is 86400200, one day and 200 ms.
    days += static_cast<std::int64_t>(dayMs / 86400000u);
    dayMs %= 86400000u;
    LocalTime r;
    CivilFromDays(days, r.year, r.month, r.day);
    r.hour = static_cast<int>(dayMs / 3600000u);
    r.minute = static_cast<int>(dayMs / 60000u % 60);
    r.second = static_cast<int>(dayMs / 1000u % 60);
    r.millisecond = static_cast<int>(dayMs % 1000u);
    r.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return r;
}

}  // namespace tarvix
