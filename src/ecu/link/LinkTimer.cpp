/*
 * Drives a periodic callback, either from a thread that waits in real time or by hand through
 * Fire. Start stores or launches the schedule and Stop ends it; in the threaded timer stop_ under
 * mu_ carries the request to the waiting thread, and cv_ cuts its wait short.
 */
#include "ecu/link/LinkTimer.h"

#include <chrono>

namespace tarvix::ecu {

void ThreadLinkTimer::Start(std::uint32_t periodMs, Callback fn) {
    Stop();
    std::lock_guard<std::mutex> g(mu_);
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, periodMs, fn = std::move(fn)] { Run(periodMs, fn); });
}

void ThreadLinkTimer::Run(std::uint32_t periodMs, Callback fn) {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (cv_.wait_for(lk, std::chrono::milliseconds(periodMs), [this] { return stop_; }))
            break;
        // The callback runs unlocked so that it may call Stop or Running, which take mu_
        // themselves.
        lk.unlock();
        fn(clock_->TickMs());
        lk.lock();
        if (stop_) break;
    }
    running_ = false;
}

void ThreadLinkTimer::Stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) return;  // from inside the tick
        t = std::move(thread_);
    }
    cv_.notify_all();
    // Joined with mu_ released, because Run needs the mutex to see stop_ and leave.
    t.join();
}

bool ThreadLinkTimer::Running() const {
    std::lock_guard<std::mutex> g(mu_);
    return running_ && !stop_;
}

void ManualLinkTimer::Start(std::uint32_t periodMs, Callback fn) {
    std::lock_guard<std::mutex> g(mu_);
    fn_ = std::move(fn);
    period_ = periodMs;
    ++starts;
}

void ManualLinkTimer::Stop() {
    std::lock_guard<std::mutex> g(mu_);
    fn_ = nullptr;
}

bool ManualLinkTimer::Running() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<bool>(fn_);
}

bool ManualLinkTimer::Fire(std::uint32_t tickMs) {
    Callback fn;
    {
        std::lock_guard<std::mutex> g(mu_);
        // A copy is called outside the lock, so the callback may itself call Start or Stop.
        fn = fn_;
    }
    if (!fn) return false;
    fn(tickMs);
    return true;
}

std::uint32_t ManualLinkTimer::PeriodMs() const {
    std::lock_guard<std::mutex> g(mu_);
    return period_;
}

}  // namespace tarvix::ecu
