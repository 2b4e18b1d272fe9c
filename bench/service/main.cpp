// RefreshTable against the simulated ECU at wire speed: a type 0 fuel table (256 bytes in
// one reply at 9600 Bd) and type 9's ADC channels (six memory reads and the parameter-list
// reply at 10400 Bd). Each refresh's time is set against the limit of the wire computed from
// the bytes this run put on it (10 bits per byte at the line rate), the ECU's reply delay
// and the request gap of every exchange; and against the window's 800 ms period.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/MeteredSimLink.h"
#include "ecu/link/EcuLink.h"
#include "ecu/service/TableWindow.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"

namespace {

using namespace tarvix;

using bench::Counts;

bool Run(int type, int exchanges, int refreshes, double& worstRatio) {
    RealClock clock;
    ecu::sim::SimConfig cfg;
    cfg.wireSpeed = true;
    const bool kwp = type == 2 || type == 7 || type == 9 || type == 10;
    cfg.replyDelayMs = kwp ? 15 : 3;
    bench::MeteredSimLink metered(clock, type, cfg);
    ecu::CEcuLink& link = metered.link;
    Counts& counts = metered.counts;
    link.SetEcuType(&ecu::EcuType(type));
    link.SetConfiguredPort(1);
    ecu::service::TableLayout shape;
    if (!ecu::service::PrepareTableWindow(link, nullptr, 1, {}, shape)) {
        std::printf("type %d: no connection: %s\n", type, link.LastError().c_str());
        return false;
    }
    ecu::service::TableModel model(link, shape);
    // One refresh first, so the gap after the connection step does not count.
    model.RefreshTable();
    const double gapMs = kwp ? link.RequestGapMs() : 0.0;
    const double baud = ecu::sim::LineRateFor(type);
    counts = Counts{};
    int failed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < refreshes; ++i)
        if (!model.RefreshTable()) ++failed;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / refreshes;
    const double tx = static_cast<double>(counts.written) / refreshes;
    const double rx = static_cast<double>(counts.read - counts.written) / refreshes;
    const double limitMs = exchanges * (gapMs + cfg.replyDelayMs) + (tx + rx) * 10.0 * 1000.0 / baud;
    const double ratio = ms / limitMs;
    worstRatio = std::max(worstRatio, ratio);
    std::printf("type %d  %s  %d exchanges  %5.0f baud  %5.1f+%5.1f bytes  gap %4.1f ms  "
                "limit %7.2f ms  refresh %7.2f ms  ratio %.3f  of the 800 ms period %.1f%%  failed %d\n",
                type, shape.IsAdc() ? "ADC channels" : "fuel table  ", exchanges, baud, tx, rx, gapMs,
                limitMs, ms, ratio, 100.0 * ms / ecu::service::kTableRefreshMs, failed);
    link.ClosePort();
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 5;
    double worst = 0;
    bool ok = Run(0, 1, refreshes, worst);
    ok = Run(9, 7, refreshes, worst) && ok;
    std::printf("worst ratio %.3f (target <= 1.05)\n", worst);
    return ok ? 0 : 1;
}
