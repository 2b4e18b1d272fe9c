// Frame reads against the simulated ECU at wire speed, per framing: frames per second
// achieved next to the limit of the wire (request and reply bytes at 10 bits per byte at
// the line rate, the ECU's reply delay and the request gap), and processor time per frame.
// The limit is computed from the bytes this run really put on the wire.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/MeteredSimLink.h"
#include "ecu/link/EcuLink.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Clock.h"

namespace {

using namespace tarvix;

using bench::Counts;

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool RunType(int type, double seconds) {
    RealClock clock;
    ecu::sim::SimConfig cfg;
    cfg.wireSpeed = true;
    const bool kwp = type == 2 || type == 7 || type == 9 || type == 10;
    cfg.replyDelayMs = kwp ? 15 : 3;
    bench::MeteredSimLink metered(clock, type, cfg);
    ecu::CEcuLink& link = metered.link;
    Counts& counts = metered.counts;
    const ecu::EcuTypeInfo& info = ecu::EcuType(type);
    link.SetEcuType(&info);
    link.SetConfiguredPort(1);
    const int rows[] = {ecu::FindParam(info.params, info.codes.rpm, 0, false),
                        ecu::FindParam(info.params, info.codes.coolant, 0, false)};
    if (rows[0] < 0 || rows[1] < 0 || !link.SetupParamList(rows)) {
        std::printf("type %d: no connection: %s\n", type, link.LastError().c_str());
        return false;
    }
    // The gap the framing keeps between exchanges, as set up by the connection.
    const double gapMs = kwp ? link.RequestGapMs() : (type == 5 || type == 8) ? 20.0 : 0.0;
    const double baud = ecu::sim::LineRateFor(type);

    // One frame first, so the gap after the connection step does not count.
    std::uint32_t stamp = 0;
    double v[2];
    link.ReadFrame(rows, stamp, v);
    counts = Counts{};
    int frames = 0, failed = 0;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds || frames < 5) {
        if (link.ReadFrame(rows, stamp, v)) ++frames;
        else ++failed;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double cpu = CpuSeconds() - cpu0;
    const int all = frames + failed;
    const double tx = static_cast<double>(counts.written) / all;
    const double rx = static_cast<double>(counts.read - counts.written) / all;
    const double limitMs = gapMs + (tx + rx) * 10.0 * 1000.0 / baud + cfg.replyDelayMs;
    const double limitFps = 1000.0 / limitMs;
    const double fps = frames / elapsed;
    std::printf("type %2d  %5.0f baud  %4.1f+%5.1f bytes  gap %5.1f ms  limit %7.2f fps  "
                "achieved %7.2f fps  ratio %.3f  cpu %.3f ms/frame  failed %d\n",
                type, baud, tx, rx, gapMs, limitFps, fps, fps / limitFps,
                frames ? cpu * 1000.0 / frames : 0.0, failed);
    link.ClosePort();
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
    bool ok = true;
    for (int type : {0, 2, 4, 5, 9}) ok = RunType(type, seconds) && ok;
    return ok ? 0 : 1;
}
