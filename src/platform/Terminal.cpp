#include "platform/Terminal.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace tarvix::terminal {
namespace {

// Reads byte by byte so that nothing after the line end is taken from the descriptor (a
// second password line may follow).
bool ReadLine(int fd, std::string& line, bool& sawEnd) {
    line.clear();
    sawEnd = false;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') {
            sawEnd = true;
            break;
        }
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool ReadSecretLine(int inFd, int outFd, std::string_view prompt, std::string& line) {
    line.clear();
    termios saved{};
    if (::tcgetattr(inFd, &saved) != 0) return false;
    termios quiet = saved;
    // Canonical input stays on (the user may correct the line); only the echo goes, and the
    // line end is echoed by us so the next prompt starts on a line of its own.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(inFd, TCSAFLUSH, &quiet) != 0) return false;
    WriteAll(outFd, prompt);
    bool sawEnd = false;
    const bool any = ReadLine(inFd, line, sawEnd);
    ::tcsetattr(inFd, TCSAFLUSH, &saved);
    WriteAll(outFd, "\n");
    return any && sawEnd;
}

bool ReadPlainLine(int fd, std::string& line) {
    bool sawEnd = false;
    return ReadLine(fd, line, sawEnd);
}

}  // namespace tarvix::terminal
