// tarvix-db reads passwords from a terminal without echo: run over the platform's
// pseudo-terminal set up like an ordinary cooked terminal, the typed password never comes
// back on the screen, the terminal's echo is on again afterwards, and the stored password is
// the one typed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Pty.h"
#include "support/TempDir.h"

namespace tarvix {
namespace {

// Adds flags to the current settings and leaves the rest alone. ECHO matters most: on a terminal
// that did not echo to begin with, a missing password on the screen would prove nothing about the
// program.
void MakeCooked(int fd) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

struct Session {
    std::string screen;  // everything the program wrote to the terminal
    // Stays -1 unless the program ends by itself; a signal or the timeout leaves it so.
    int rc = -1;
};

// Runs tarvix-db with the terminal as stdin, stdout and stderr; answers each prompt in turn.
Session RunOnTerminal(Pty& pty, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& dialogue) {
    Session r;
    const char* tool = std::getenv("TARVIX_DB");
    if (!tool) {
        ADD_FAILURE() << "TARVIX_DB not set";
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Has to come before the open: a session leader without a controlling terminal can get the
        // slave as its own when it opens it without O_NOCTTY.
        setsid();
        const int s = open(pty.SlavePath().c_str(), O_RDWR);
        // _exit ends the forked copy without running the test program's exit handlers. The codes
        // 120 and 121 reach the caller as rc and tell a failed open from a failed exec.
        if (s < 0) _exit(120);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        std::vector<char*> argv{const_cast<char*>(tool)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool, argv.data());
        _exit(121);
    }
    // answeredAt is where the search for the next prompt starts, just past the last one answered,
    // so one prompt on the screen is never answered twice.
    std::size_t next = 0, answeredAt = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        pty.WaitReadable(20);
        std::vector<std::uint8_t> got;
        bool purged = false;
        pty.Read(got, purged);
        // Output is collected before searching, so a prompt split between two reads is still
        // found.
        r.screen.append(got.begin(), got.end());
        if (next < dialogue.size()) {
            const std::size_t at = r.screen.find(dialogue[next].first, answeredAt);
            if (at != std::string::npos) {
                answeredAt = at + dialogue[next].first.size();
                // In canonical mode the reader gets nothing until the line ends, hence the
                // newline.
                const std::string line = dialogue[next].second + "\n";
                pty.Write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
                ++next;
            }
        }
        // WNOHANG returns 0 while the child runs, which keeps the loop reading; it returns pid
        // once, with status filled in.
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits for the killed child so that no zombie is left behind.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "tarvix-db did not end; screen:\n" << r.screen;
            return r;
        }
    }
    std::vector<std::uint8_t> rest;
    bool purged = false;
    // Picks up what was written between the loop's last read and the child's end.
    pty.Read(rest, purged);
    r.screen.append(rest.begin(), rest.end());
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(ToolTerminal, PasswordsAreReadWithoutEcho) {
    testing::TempDir dir;
    int error = 0;
    auto pty = Pty::Open(error);
    ASSERT_TRUE(pty) << error;
    // Held open so the terminal's settings can be looked at between the runs.
    const int watch = open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    // The settings belong to the terminal, not to the descriptor, so the program finds them when
    // it opens the slave itself.
    MakeCooked(watch);
    const std::vector<std::string> base{"--dir", dir.Path()};
    // Puts the same --dir before each command, so the runs share one base and depend on their
    // order: init, add, then check.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(RunOnTerminal(*pty, with({"init"}), {}).rc, 0);

    Session add = RunOnTerminal(*pty, with({"users", "add", "мастер", "--admin"}),
                            {{"Новый пароль: ", "тайна"}, {"Повторите пароль: ", "тайна"}});
    EXPECT_EQ(add.rc, 0) << add.screen;
    EXPECT_EQ(add.screen.find("тайна"), std::string::npos) << add.screen;
    // Shows that the run got as far as the second password, so the missing text above is not due
    // to an early end.
    EXPECT_NE(add.screen.find("Повторите пароль: "), std::string::npos) << add.screen;
    termios t{};
    ASSERT_EQ(tcgetattr(watch, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO) << "echo was not switched on again";

    // The user was added in small letters and is looked up in capitals.
    Session check = RunOnTerminal(*pty, with({"users", "check", "МАСТЕР"}), {{"Пароль: ", "тайна"}});
    EXPECT_EQ(check.rc, 0) << check.screen;
    EXPECT_NE(check.screen.find("1\t1"), std::string::npos) << check.screen;
    EXPECT_EQ(check.screen.find("тайна"), std::string::npos) << check.screen;

    Session mismatch = RunOnTerminal(*pty, with({"users", "add", "второй"}),
                                 {{"Новый пароль: ", "раз"}, {"Повторите пароль: ", "два"}});
    EXPECT_EQ(mismatch.rc, 1);
    EXPECT_NE(mismatch.screen.find("Пароли не совпадают"), std::string::npos) << mismatch.screen;
    close(watch);
}

}  // namespace
}  // namespace tarvix
