/*
 * Turns SIGTERM and SIGINT into a stop flag and SIGUSR1 into a running count: each accessor
 * installs its handlers on its first call and returns the static atomic they change.
 */
#include "platform/Signals.h"

#include <signal.h>

#include <cstring>

namespace tarvix {

namespace {

std::atomic<bool> g_stopRequested{false};

// A handler may interrupt code anywhere, even inside malloc, so it only stores to an atomic and
// leaves the tidying up to the polling loop.
extern "C" void OnTerminationSignal(int) { g_stopRequested.store(true); }

std::atomic<unsigned> g_reports{0};

extern "C" void OnReportSignal(int) { g_reports.fetch_add(1); }

}  // namespace

const std::atomic<bool>& StopFlagOnTerminationSignals() {
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnTerminationSignal;
        sigemptyset(&sa.sa_mask);
        // No SA_RESTART: a blocking wait returns with EINTR and the loop sees the flag.
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        struct sigaction ign;
        std::memset(&ign, 0, sizeof ign);
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGPIPE, &ign, nullptr);
        return true;
    }();
    (void)installed;
    return g_stopRequested;
}

const std::atomic<unsigned>& CountOfReportSignals() {
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnReportSignal;
        // Unlike the stop signals, a report request should not disturb the program: restartable
        // calls resume instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, nullptr);
        return true;
    }();
    (void)installed;
    return g_reports;
}

}  // namespace tarvix
