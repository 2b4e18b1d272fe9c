/*
 * Reads frames in a loop and hands each to a callback, spacing the reads by the link's poll
 * period.
 */
#include "ecu/link/FramePacing.h"

#include <vector>

#include "ecu/link/EcuLink.h"

namespace tarvix::ecu {

int PollFrames(CEcuLink& link, std::span<const int> rows, int frames,
               const std::function<bool(const PacedFrame&)>& onFrame) {
    Clock& clock = link.clock();
    std::vector<double> values(rows.size());
    int read = 0;
    for (; frames < 0 || read < frames;) {
        const std::uint32_t start = clock.TickMs();
        std::uint32_t stamp = 0;
        const bool ok = link.ReadFrame(rows, stamp, values) == 1;
        // All frames show the same values buffer, which the next read overwrites.
        const PacedFrame frame{read, start, stamp, ok, values};
        ++read;
        if (!onFrame(frame)) break;
        if (frames >= 0 && read >= frames) break;
        // Unsigned subtraction survives a tick wrap. With a period of 100, a 30 ms turn sleeps 70.
        const std::uint32_t spent = clock.TickMs() - start;
        const std::uint32_t period = static_cast<std::uint32_t>(link.PollPeriodMs());
        if (spent < period) clock.SleepMs(period - spent);
    }
    return read;
}

}  // namespace tarvix::ecu
