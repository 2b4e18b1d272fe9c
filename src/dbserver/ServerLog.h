#pragma once
// The server's log file: one line per event, "MM/DD/YY HH:MM:SS text" and CR LF, in the
// server's directory. A line may ask for a separator (the server's start does): a file
// grown past twice the kept size is first cut to its last 50,000 bytes, from the first
// line start among them, so the log never grows without bound and never begins mid-line;
// then a line of the date and dashes marks where this run begins.
// Threads: one writer (the server's thread).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace tarvix::dbserver {

inline constexpr std::size_t kLogKeptBytes = 50000;

class ServerLog {
public:
    ServerLog(std::string path, Clock& clock, const FileSystem& fs) : path_(std::move(path)), clock_(clock), fs_(fs) {}

    void Line(std::string_view text, bool separator = false);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    Clock& clock_;
    const FileSystem& fs_;
};

}  // namespace tarvix::dbserver
