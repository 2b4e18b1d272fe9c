/*
 * Shuttles bytes between the pseudo-terminal and the simulated ECU in one loop. Each pass waits
 * for input or for the next output to fall due, feeds what arrived to the ECU, then writes out
 * whatever TakeDue hands over. Purges and line rate changes reach the ECU before the bytes read
 * with them.
 */
#include "ecu/sim/PtyServer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvix::ecu::sim {

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (auto x : bytes) {
        std::snprintf(b, sizeof b, "%02X", x);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

PtyServer::PtyServer(SimEcu& ecu, Pty& pty, bool checkLineRate, Log log)
    : ecu_(ecu), pty_(pty), checkLineRate_(checkLineRate), log_(std::move(log)) {}

void PtyServer::LogNewRequests() {
    if (!log_) return;
    const SimStats s = ecu_.Stats();
    // The kept list may be shorter than the count of new requests; then only those still in it are
    // logged.
    const int fresh = std::min<int>(s.requests - requestsLogged_, static_cast<int>(s.lastRequests.size()));
    for (int i = static_cast<int>(s.lastRequests.size()) - fresh; i < static_cast<int>(s.lastRequests.size()); ++i)
        log_("request " + HexBytes(s.lastRequests[static_cast<std::size_t>(i)]));
    requestsLogged_ = s.requests;
}

bool PtyServer::Run(const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> in, out;
    while (!stop.load()) {
        std::uint32_t waitMs = 20;
        std::int64_t next = 0;
        if (ecu_.NextOutputUs(next)) {
            const std::int64_t now = ecu_.NowUs();
            // Rounds down to whole milliseconds: output due in 5400 µs waits 5 ms, and the last
            // 400 µs are polled with a zero wait.
            waitMs = next <= now ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(20, (next - now) / 1000));
        }
        const int r = pty_.WaitReadable(waitMs);
        if (r < 0) return false;
        if (r > 0) {
            in.clear();
            bool purged = false;
            if (!pty_.Read(in, purged)) return false;
            if (purged) ecu_.Purge();
            if (!in.empty()) {
                if (checkLineRate_) {
                    const std::uint32_t rate = pty_.SlaveLineRate();
                    // rate_ starts at 0, so the first non-zero rate is passed on too.
                    if (rate != rate_) {
                        rate_ = rate;
                        ecu_.SetLineRate(rate);
                        if (log_) log_("line rate " + std::to_string(rate));
                    }
                }
                ecu_.Write(in.data(), in.size());
                LogNewRequests();
            }
        }
        out.clear();
        if (ecu_.TakeDue(out) && !pty_.Write(out.data(), out.size())) return false;
    }
    return true;
}

}  // namespace tarvix::ecu::sim
