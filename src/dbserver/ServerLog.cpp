/*
 * Appends time-stamped lines to the log and trims the file when a separator is asked for. The
 * clock is read once per call, so the separator and its line carry the same date.
 */
#include "dbserver/ServerLog.h"

#include <cstdio>

namespace tarvix::dbserver {

namespace {
std::string Date(const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.month % 100, t.day % 100, t.year % 100);
    return buf;
}
}  // namespace

void ServerLog::Line(std::string_view text, bool separator) {
    const LocalTime now = clock_.Now();
    if (separator) {
        std::uint64_t size = 0;
        // Trimming starts only above 100,000 bytes, so a file just cut to 50,000 is not rewritten
        // at each start.
        if (fs_.Size(path_, &size) && size > 2 * kLogKeptBytes) {
            std::string all;
            if (fs_.ReadAll(path_, &all) && all.size() > kLogKeptBytes) {
                // With 120,000 bytes the cut falls at 70,000 and moves past the next line end,
                // unless byte 69,999 already is one.
                std::size_t from = all.size() - kLogKeptBytes;
                // Keep whole lines: start after the line end the cut falls into.
                if (from > 0 && all[from - 1] != '\n') {
                    const std::size_t nl = all.find('\n', from);
                    from = nl == std::string::npos ? all.size() : nl + 1;
                }
                fs_.WriteReplacing(path_, std::string_view(all).substr(from));
            }
        }
        fs_.AppendLine(path_, Date(now) + "  -------------------");
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, " %02d:%02d:%02d ", now.hour % 100, now.minute % 100, now.second % 100);
    std::string line = Date(now) + stamp;
    line.append(text);
    fs_.AppendLine(path_, line);
}

}  // namespace tarvix::dbserver
