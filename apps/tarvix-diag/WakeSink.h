#pragma once
// Wakes a command's printing loop; the acquisition threads only notify.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "live/LiveModel.h"

namespace tarvix::diag {

class WakeSink final : public live::LiveSink {
public:
    void Wake() override {
        {
            std::lock_guard<std::mutex> g(mu_);
            woken_ = true;
        }
        cv_.notify_one();
    }
    // Returns when woken or after ms, whichever is first.
    void WaitFor(std::chrono::milliseconds ms) {
        std::unique_lock<std::mutex> g(mu_);
        cv_.wait_for(g, ms, [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace tarvix::diag
