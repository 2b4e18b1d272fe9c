// The tester import's frame loop against the simulated tester at wire speed: frames per
// second next to the limit of the wire (request, echo and reply bytes at 10 bits per byte
// at 9600 Bd, and the tester's reply delay), and processor time per frame. The limit is
// computed from the bytes this run really put on the wire.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/MeteredSimLink.h"
#include "ecu/link/EcuLink.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimHandheld.h"
#include "ecu/tables/EcuTypes.h"
#include "live/TesterImport.h"
#include "platform/Clock.h"

namespace {

using namespace tarvix;

using bench::Counts;

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Marks the frame loop: from the progress window's opening to its closing.
struct TimedUi final : live::ImportUi {
    explicit TimedUi(Counts& c) : counts(c) {}
    void ProgressCreate(const std::string&, int) override {
        counts = Counts{};
        cpu0 = CpuSeconds();
        t0 = std::chrono::steady_clock::now();
    }
    bool ProgressStep(int, const std::string&) override {
        ++frames;
        return true;
    }
    void ProgressClose() override {
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = CpuSeconds() - cpu0;
        sent = counts;
    }
    bool Choose(const std::vector<std::string>&, std::vector<int>&) override { return true; }
    Counts& counts;
    Counts sent;
    int frames = 0;
    double cpu0 = 0, cpu = 0, elapsed = 0;
    std::chrono::steady_clock::time_point t0;
};

bool Run(int type, int frames) {
    RealClock clock;
    constexpr int kReplyDelayMs = 3;
    ecu::sim::SimConfig cfg;
    cfg.wireSpeed = true;
    cfg.replyDelayMs = kReplyDelayMs;
    cfg.handheld = true;
    auto contents = std::make_shared<ecu::sim::TesterContents>();
    contents->frames = frames;
    cfg.tester = contents;
    bench::MeteredSimLink metered(clock, type, cfg);
    ecu::CEcuLink& link = metered.link;
    Counts& counts = metered.counts;
    link.SetEcuType(&ecu::EcuType(0));
    live::ImportHost host;
    host.link = &link;
    host.selectEcuType = [&link](int t) { link.SetEcuType(&ecu::EcuType(t)); };
    host.port = 1;
    TimedUi ui(counts);
    const live::ImportResult r = live::RunTesterImport(host, ui);
    if (!r.done) {
        std::printf("type %d: the import stopped: %s\n", type, link.LastError().c_str());
        return false;
    }
    const int n = ui.frames;
    const double tx = static_cast<double>(ui.sent.written) / n;
    const double rx = static_cast<double>(ui.sent.read - ui.sent.written) / n;
    // Each frame: its request on the wire (its echo comes back at the same time), the
    // tester's delay, its reply.
    const double limitMs = (tx + rx) * 10.0 * 1000.0 / 9600.0 + kReplyDelayMs;
    const double limitFps = 1000.0 / limitMs;
    const double fps = n / ui.elapsed;
    std::printf("type %2d  %4d frames  %4.1f+%5.1f bytes  limit %6.2f fps  achieved %6.2f fps  "
                "ratio %.3f  cpu %.3f ms/frame\n",
                type, n, tx, rx, limitFps, fps, fps / limitFps, ui.cpu * 1000.0 / n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1200;
    bool ok = true;
    for (int type : {5, 0}) ok = Run(type, frames) && ok;
    return ok ? 0 : 1;
}
