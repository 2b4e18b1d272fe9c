#pragma once
// The periodic timer behind the keep-alive of the KWP types.
//
// The link does not care what drives the timer: the workstation runs it on its
// user-interface thread (a toolkit timer), the command line on a thread of its own
// (ThreadLinkTimer), and tests fire it by hand in virtual time (ManualLinkTimer). The
// callback receives the tick time of the timer message, in the link clock's milliseconds.
//
// Contract for every implementation:
//  - Start replaces any running schedule;
//  - after Stop returns, the callback is not running and will not run again, unless Stop
//    is called from inside the callback itself (then it only prevents further ticks);
//  - Start, Stop and Running may be called from any thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace tarvix::ecu {

class LinkTimer {
public:
    using Callback = std::function<void(std::uint32_t tickMs)>;
    virtual ~LinkTimer() = default;
    virtual void Start(std::uint32_t periodMs, Callback fn) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
};

// A timer on its own thread. Waits in real time; the tick passed on is clock->TickMs().
class ThreadLinkTimer final : public LinkTimer {
public:
    explicit ThreadLinkTimer(Clock* clock) : clock_(clock) {}
    ~ThreadLinkTimer() override { Stop(); }
    ThreadLinkTimer(const ThreadLinkTimer&) = delete;
    ThreadLinkTimer& operator=(const ThreadLinkTimer&) = delete;

    void Start(std::uint32_t periodMs, Callback fn) override;
    void Stop() override;
    bool Running() const override;

private:
    void Run(std::uint32_t periodMs, Callback fn);

    Clock* clock_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;        // guarded by mu_
    bool running_ = false;     // guarded by mu_
    std::thread thread_;       // started and joined under the caller's control
};

// A timer that ticks only when the test says so.
class ManualLinkTimer final : public LinkTimer {
public:
    void Start(std::uint32_t periodMs, Callback fn) override;
    void Stop() override;
    bool Running() const override;

    // Runs the callback once with the given tick, when running. Returns whether it ran.
    bool Fire(std::uint32_t tickMs);
    std::uint32_t PeriodMs() const;
    int starts = 0;

private:
    mutable std::mutex mu_;
    Callback fn_;              // guarded by mu_
    std::uint32_t period_ = 0; // guarded by mu_
};

}  // namespace tarvix::ecu
