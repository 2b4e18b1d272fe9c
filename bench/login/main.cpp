// One log-in's password check at the workstation's cost (Argon2id, 2 passes over 64 MiB),
// as a ratio to 100 ms: the time a user waits after OK, and what each guess costs whoever
// tries passwords against a stolen base. A ratio far below 1 means the cost was weakened;
// far above it, the workstation's PC is too slow for the interactive cost.
// The verify is timed as the median of seven, after one warm-up that maps the memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/Passwords.h"

int main() {
    using namespace tarvix::shell;
    using Clock = std::chrono::steady_clock;
    SetPasswordCost(ProductionCost());
    const std::string hash = HashPassword("СЕКРЕТ");
    if (!VerifyPassword(hash, "СЕКРЕТ")) {
        std::fprintf(stderr, "bench_login: the hash does not verify\n");
        return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < 8; ++i) {
        const auto t0 = Clock::now();
        const bool ok = VerifyPassword(hash, i % 2 ? "СЕКРЕТ" : "НЕВЕРНО");
        const double t = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (ok != (i % 2 == 1)) return 1;
        if (i > 0) ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("login verify (argon2id m=65536 KiB t=2): median %.1f ms over %zu, min %.1f, max %.1f\n", median,
                ms.size(), ms.front(), ms.back());
    std::printf("ratio to 100 ms: %.2f\n", median / 100.0);
    return 0;
}
