// The pseudo-terminal a simulator serves: bytes pass unchanged both ways, and a purge of
// the slave's receive queue reaches the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "platform/Pty.h"

namespace tarvix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds both ends of one pseudo-terminal: the Pty object as master and a plain descriptor as
// slave. The destructor body closes the slave before the pty member is destroyed.
struct PtyPair {
    PtyPair() {
        int error = 0;
        pty = Pty::Open(error);
        EXPECT_TRUE(pty) << error;
        // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process.
        slave = open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }
    ~PtyPair() {
        if (slave >= 0) close(slave);
    }
    // Reads until bytes or a purge turn up, because one read may bring neither. An empty result
    // without a purge means a wait of one second passed or failed.
    Bytes MasterRead(bool& purged) {
        Bytes got;
        purged = false;
        while (pty->WaitReadable(1000) == 1) {
            bool p = false;
            EXPECT_TRUE(pty->Read(got, p));
            purged = purged || p;
            if (!got.empty() || purged) break;
        }
        return got;
    }
    std::unique_ptr<Pty> pty;
    int slave = -1;
};

TEST(Pty, SlaveStartsRawSoCarriageReturnsAndEchoesAreNotCooked) {
    PtyPair p;
    // Cooked mode would change CR to LF and treat 0x03 and 0x7F as interrupt and erase.
    const Bytes frame = {0x61, 0x0D, 0x40, 0xCD, 0x0A, 0x03, 0x7F, 0x0D};
    ASSERT_EQ(write(p.slave, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    bool purged = false;
    Bytes got;
    // The bytes may arrive in pieces. An empty piece fails the assertion, so lost data cannot keep
    // the loop running.
    while (got.size() < frame.size()) {
        Bytes part = p.MasterRead(purged);
        ASSERT_FALSE(part.empty());
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, frame);

    ASSERT_TRUE(p.pty->Write(frame.data(), frame.size()));
    Bytes back(frame.size());
    std::size_t n = 0;
    while (n < back.size()) {
        const ssize_t r = read(p.slave, back.data() + n, back.size() - n);
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(back, frame);
    // Nothing came back to the master by itself: the terminal does not echo.
    EXPECT_EQ(p.pty->WaitReadable(0), 0);
}

TEST(Pty, PurgeOfTheSlaveReceiveQueueIsReported) {
    PtyPair p;
    // Nothing was written before, so the purge itself has to wake the master and be told apart
    // from data.
    ASSERT_EQ(tcflush(p.slave, TCIFLUSH), 0);
    bool purged = false;
    const Bytes got = p.MasterRead(purged);
    EXPECT_TRUE(purged);
    EXPECT_TRUE(got.empty());
}

TEST(Pty, CustomLineRateOfTheSlaveIsVisible) {
    PtyPair p;
    termios t{};
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &t), 0);
    // The rate set on the slave side must be readable through the master, as a plain number and
    // not a termios constant.
    EXPECT_EQ(p.pty->SlaveLineRate(), 9600u);
}

}  // namespace
}  // namespace tarvix
