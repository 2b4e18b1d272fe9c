#pragma once
// A stop request that the link's long waits honour on the calling thread.
//
// The live window's acquisition thread runs recovery steps (the fast initialisation with
// its 5.5 s idle wait, type 9's ten attempts) that would otherwise hold a stopping window
// for seconds. The thread opens a StopScope with its stop token around the step; every
// wait of the link made on that thread then ends early once a stop is requested, and the
// step fails with the stopped text. Other threads see no token and wait in full.
//
// Threads: a scope belongs to the thread that made it; scopes nest (the innermost holds).
#include <cstdint>
#include <stop_token>

#include "platform/Clock.h"

namespace tarvix::ecu {

inline constexpr const char* kStoppedText = "Опрос остановлен";

class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token previous_;
};

// True when the calling thread's scope has had a stop requested.
bool StopRequested();
// Sleeps ms of clock time in slices of at most 10 ms; false (at once after the slice in
// progress) when a stop is requested on this thread, true after the whole sleep.
bool SleepUnlessStopped(Clock& clock, std::uint32_t ms);

}  // namespace tarvix::ecu
