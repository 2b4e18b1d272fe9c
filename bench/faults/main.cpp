// The fault window's refresh against the simulated ECU at wire speed: type 2 and type 7
// (the frame request 21 01 and the stored codes 18 00 FF 00, two exchanges a pass). Each
// pass's time is set against the limit of the wire computed from the bytes this run put on
// it (10 bits per byte at the line rate), the ECU's reply delay and the request gap of every
// exchange; and against the window's 300 ms tick.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/MeteredSimLink.h"
#include "ecu/link/EcuLink.h"
#include "ecu/service/Faults.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"

namespace {

using namespace tarvix;

using bench::Counts;

bool Run(int type, int refreshes, double& worstRatio, double& worstShare) {
    RealClock clock;
    ecu::sim::SimConfig cfg;
    cfg.wireSpeed = true;
    cfg.replyDelayMs = 15;
    bench::MeteredSimLink metered(clock, type, cfg);
    ecu::CEcuLink& link = metered.link;
    Counts& counts = metered.counts;
    link.SetEcuType(&ecu::EcuType(type));
    link.SetConfiguredPort(1);
    if (link.OpenPort(1, false) != 1) {
        std::printf("type %d: no connection: %s\n", type, link.LastError().c_str());
        return false;
    }
    ecu::service::FaultReader reader(link, false);
    // One pass first, so the gap after the connection step does not count.
    reader.Refresh();
    const int exchanges = 2;
    const double gapMs = link.RequestGapMs();
    const double baud = ecu::sim::LineRateFor(type);
    counts = Counts{};
    int failed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < refreshes; ++i)
        if (reader.Refresh() == ecu::service::FaultReader::Pass::Failed) ++failed;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / refreshes;
    const double tx = static_cast<double>(counts.written) / refreshes;
    const double rx = static_cast<double>(counts.read - counts.written) / refreshes;
    const double limitMs = exchanges * (gapMs + cfg.replyDelayMs) + (tx + rx) * 10.0 * 1000.0 / baud;
    const double ratio = ms / limitMs;
    worstRatio = std::max(worstRatio, ratio);
    worstShare = std::max(worstShare, ms / 300.0);
    std::printf("type %d  %d exchanges  %5.0f baud  %5.1f+%5.1f bytes  gap %4.1f ms  "
                "limit %7.2f ms  refresh %7.2f ms  ratio %.3f  of the 300 ms tick %.1f%%  failed %d\n",
                type, exchanges, baud, tx, rx, gapMs, limitMs, ms, ratio, 100.0 * ms / 300.0, failed);
    link.ClosePort();
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 10;
    double worst = 0, share = 0;
    bool ok = Run(2, refreshes, worst, share);
    ok = Run(7, refreshes, worst, share) && ok;
    std::printf("worst ratio %.3f (target <= 1.05); slowest pass %.1f%% of the 300 ms tick\n", worst,
                100.0 * share);
    // Two exchanges with the link's 150 ms request gap each cannot fit one 300 ms tick: the
    // window's ticks do not pile up (the toolkit's timer does not queue and a tick finding the
    // pass still busy is dropped), so the list refreshes about every other tick.
    return ok && worst <= 1.05 ? 0 : 1;
}
