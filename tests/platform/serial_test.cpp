// The tty serial port over a real pseudo-terminal pair: the test holds the master side
// (the "adapter"), the port opens the slave. Time-outs run on a virtual clock: the waiter
// below advances it instead of sleeping and delivers scripted bytes when their time comes.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/PosixSerialPort.h"

namespace tarvix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The kernel hands pty data over asynchronously: wait (really, but only for the hand-over,
// which takes microseconds) until fd has something to read.
bool Arrives(int fd) {
    // The two seconds merely bound a hang when the data does not come; virtual time does not move
    // meanwhile.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1;
}

// Replaces real waiting. Each wait first asks the kernel whether the descriptor is ready, and
// otherwise moves the virtual clock, either to the next scripted chunk or by the whole wait. Only
// the front chunk is looked at, so chunks must be added in order of time.
class ScriptedWaiter final : public DeviceWaiter {
public:
    ScriptedWaiter(VirtualClock& clock, int master) : clock_(clock), master_(master) {}

    // bytes are written by the "adapter" atMs after the script's start.
    void At(std::uint32_t atMs, Bytes bytes) { script_.push_back({atMs, std::move(bytes)}); }
    // Chunk times count from here, so a test calls this just before the read it measures.
    void Start() { origin_ = clock_.TickMs(); }

    int WaitReadable(int fd, std::uint32_t ms) override {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) return 1;
        // Unsigned subtraction stays right when the tick counter wraps.
        const std::uint32_t now = clock_.TickMs() - origin_;
        // The endless wait is tested first because now + ms would overflow with it. Example: at 10
        // with a wait of 170, a chunk due at 40 is within 180, so the clock moves on by 30 and the
        // chunk is written.
        if (!script_.empty() && (ms == UINT32_MAX || script_.front().atMs <= now + ms)) {
            if (script_.front().atMs > now) clock_.Advance(script_.front().atMs - now);
            const Bytes& b = script_.front().bytes;
            if (::write(master_, b.data(), b.size()) != static_cast<ssize_t>(b.size())) return -1;
            script_.pop_front();
            // Returning before the kernel has handed the bytes over would report a descriptor as
            // readable that is not yet so.
            return Arrives(fd) ? 1 : -1;
        }
        if (ms == UINT32_MAX) return -1;  // would wait forever: a broken test
        // No chunk falls within the wait, so the whole wait passes and counts as a time-out.
        clock_.Advance(ms);
        return 0;
    }
    int WaitWritable(int fd, std::uint32_t ms) override {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1) return 1;
        if (ms == UINT32_MAX) return -1;
        clock_.Advance(ms);  // nobody drains the line in these tests
        return 0;
    }

private:
    struct Chunk {
        std::uint32_t atMs;
        Bytes bytes;
    };
    VirtualClock& clock_;
    int master_;
    std::uint32_t origin_ = 0;
    std::deque<Chunk> script_;
};

// Builds a fresh terminal pair, waiter, factory and open port for each test. The waiter and the
// factory are given references to the clock, which is declared first and therefore destroyed after
// them.
class SerialPty : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0) << errno;
        // The slave can be opened only after grantpt and unlockpt have been called on the master.
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        device_ = name;
        waiter_ = std::make_unique<ScriptedWaiter>(clock_, master_);
        factory_ = std::make_unique<PosixSerialPortFactory>(clock_, *waiter_);
        port_ = OpenPort();
        ASSERT_NE(port_, nullptr);
        ASSERT_TRUE(port_->SetLine(SerialLine{10400, 8, 0, 0}));
    }
    void TearDown() override {
        // The port goes first, while the master and the waiter it works with still exist.
        port_.reset();
        if (master_ >= 0) ::close(master_);
    }

    std::unique_ptr<PosixSerialPort> OpenPort() {
        int error = 0;
        bool denied = false;
        auto p = factory_->Open(device_, error, denied);
        // Ownership moves to a pointer of the concrete type, which gives the tests Fd(). A null
        // result stays null and is caught by the caller.
        return std::unique_ptr<PosixSerialPort>(static_cast<PosixSerialPort*>(p.release()));
    }

    void AdapterSends(const Bytes& b) {
        ASSERT_EQ(::write(master_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        // Waiting here makes sure that a following purge or read finds the bytes already in the
        // port's queue.
        ASSERT_TRUE(Arrives(port_->Fd()));
    }

    // Collects pieces until n bytes are in; if the wait or the read fails first, it returns what
    // it has.
    Bytes AdapterReceives(std::size_t n) {
        Bytes out;
        while (out.size() < n && Arrives(master_)) {
            std::uint8_t buf[256];
            ssize_t r = ::read(master_, buf, sizeof buf);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // Time-outs are given as interval, read multiplier, read constant, write multiplier, write
    // constant. A read that times out still succeeds with a short count. A caller that expects a
    // real failure passes ok, which turns off the check for success.
    Bytes ReadPort(std::size_t n, const SerialTimeouts& t, bool* ok = nullptr) {
        EXPECT_TRUE(port_->SetTimeouts(t));
        Bytes buf(n);
        std::size_t got = 0;
        bool r = port_->Read(buf.data(), n, got);
        if (ok) {
            *ok = r;
        } else {
            EXPECT_TRUE(r) << port_->LastError();
        }
        buf.resize(got);
        return buf;
    }

    VirtualClock clock_;
    int master_ = -1;
    std::string device_;
    std::unique_ptr<ScriptedWaiter> waiter_;
    std::unique_ptr<PosixSerialPortFactory> factory_;
    std::unique_ptr<PosixSerialPort> port_;
};

TEST_F(SerialPty, EveryEcuRateIsReallySetOnTheDevice) {
    // 10400 and 10415 have no termios speed constant, so the rate has to be set as a plain number
    // and is read back through termios2.
    for (std::uint32_t baud : {8192u, 9600u, 10400u, 10415u, 115200u}) {
        ASSERT_TRUE(port_->SetLine(SerialLine{baud, 8, 0, 0})) << baud;
        // Read back through the other side, not through the port's own view.
        termios2 tio{};
        ASSERT_EQ(::ioctl(master_, TCGETS2, &tio), 0);
        EXPECT_EQ(tio.c_ospeed, baud);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // No parity, one stop bit and no hardware flow control.
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        SerialLine line;
        ASSERT_TRUE(port_->GetLine(line));
        EXPECT_EQ(line.baud, baud);
        EXPECT_EQ(line.byteSize, 8);
    }
}

TEST_F(SerialPty, LineIsRawSoFrameBytesPassUnchanged) {
    // CR, LF, XON/XOFF and the interrupt character are ordinary frame bytes.
    const Bytes frame = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x00, 0xFF};
    AdapterSends(frame);
    EXPECT_EQ(ReadPort(frame.size(), {0, 0, 100, 0, 0}), frame);
    std::size_t written = 0;
    ASSERT_TRUE(port_->Write(frame.data(), frame.size(), written));
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(AdapterReceives(frame.size()), frame);
    // The tty itself echoes nothing back to the port.
    EXPECT_TRUE(ReadPort(1, {0, 0, 20, 0, 0}).empty());
}

TEST_F(SerialPty, EchoOfAWrittenRequestIsReadBack) {
    const Bytes request = {0x81, 0x10, 0xF1, 0x81, 0x03};
    std::size_t written = 0;
    ASSERT_TRUE(port_->Write(request.data(), request.size(), written));
    ASSERT_EQ(written, request.size());
    Bytes onWire = AdapterReceives(request.size());
    ASSERT_EQ(onWire, request);
    AdapterSends(onWire);  // the single-wire line returns every byte
    EXPECT_EQ(ReadPort(request.size(), {60, 60, 300, 20, 100}), request);
}

TEST_F(SerialPty, TotalTimeoutEndsAnEmptyReadAfterMultiplierTimesBytesPlusConstant) {
    waiter_->Start();
    const std::uint32_t start = clock_.TickMs();
    // 20 × 5 + 100 = 200 ms. The interval of 30 plays no part, since no byte starts it.
    EXPECT_TRUE(ReadPort(5, {30, 20, 100, 0, 0}).empty());
    EXPECT_EQ(clock_.TickMs() - start, 20u * 5 + 100);
}

TEST_F(SerialPty, TotalTimeoutReturnsWhatArrivedSoFar) {
    waiter_->Start();
    waiter_->At(10, {1, 2});
    waiter_->At(40, {3});
    const std::uint32_t start = clock_.TickMs();
    // No interval time-out: only the total (20 × 4 + 100 = 180) ends it.
    EXPECT_EQ(ReadPort(4, {0, 20, 100, 0, 0}), (Bytes{1, 2, 3}));
    EXPECT_EQ(clock_.TickMs() - start, 180u);
}

TEST_F(SerialPty, IntervalTimeoutEndsAReadOnAGapAfterTheFirstByte) {
    waiter_->Start();
    waiter_->At(50, {1, 2});   // before the first byte the interval does not count
    waiter_->At(75, {3});      // a gap of 25 < 30 keeps the read going
    waiter_->At(200, {4});     // a gap of 125 ends it
    const std::uint32_t start = clock_.TickMs();
    // The last byte comes at 75, so the read ends at 105 and the chunk due at 200 is still in the
    // script.
    EXPECT_EQ(ReadPort(4, {30, 0, 0, 0, 0}), (Bytes{1, 2, 3}));
    EXPECT_EQ(clock_.TickMs() - start, 75u + 30);
}

TEST_F(SerialPty, ReadReturnsAsSoonAsAllBytesArrived) {
    waiter_->Start();
    waiter_->At(5, {9, 8, 7});
    const std::uint32_t start = clock_.TickMs();
    EXPECT_EQ(ReadPort(3, {60, 60, 300, 0, 0}), (Bytes{9, 8, 7}));
    // The read must not sit out its interval or total once the count is reached.
    EXPECT_EQ(clock_.TickMs() - start, 5u);
}

TEST_F(SerialPty, WriteTimeoutEndsABlockedWriteWithAShortCount) {
    ASSERT_TRUE(port_->SetTimeouts({0, 0, 0, 1, 10}));
    const Bytes big(1 << 20, 0x55);  // far more than the line buffers while nobody reads
    std::size_t written = 0;
    const std::uint32_t start = clock_.TickMs();
    ASSERT_TRUE(port_->Write(big.data(), big.size(), written));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    // The limit is reckoned from the bytes asked for, not those written: 1048576 × 1 + 10 ms, all
    // of it virtual time.
    EXPECT_EQ(clock_.TickMs() - start, big.size() * 1 + 10);
}

TEST_F(SerialPty, PurgeDropsEverythingReceivedButNotWhatComesAfter) {
    AdapterSends({1, 2, 3, 4});
    ASSERT_TRUE(port_->PurgeReceive());
    EXPECT_TRUE(ReadPort(4, {0, 0, 10, 0, 0}).empty());
    // The purge empties the queue once; it must not leave the port discarding later input.
    AdapterSends({5});
    EXPECT_EQ(ReadPort(1, {0, 0, 10, 0, 0}), Bytes{5});
}

TEST_F(SerialPty, SecondOpenerIsDeniedUntilTheFirstCloses) {
    int error = 0;
    bool denied = false;
    EXPECT_EQ(factory_->Open(device_, error, denied), nullptr);
    EXPECT_TRUE(denied);  // "занят", not "неверный номер", even for a privileged opener
    EXPECT_EQ(error, EBUSY);
    // Closing the port must release its claim on the device, or the open below would be denied
    // too.
    port_.reset();
    EXPECT_NE(factory_->Open(device_, error, denied), nullptr);
}

TEST_F(SerialPty, MissingDeviceIsNotReportedAsBusy) {
    int error = 0;
    // Starts as true so that the check proves Open clears it for a missing device.
    bool denied = true;
    EXPECT_EQ(factory_->Open("/dev/tarvix-no-such-port", error, denied), nullptr);
    EXPECT_FALSE(denied);
    EXPECT_EQ(error, ENOENT);
}

// A pseudo-terminal has no DTR or RTS wires, yet the calls must report success so that the same
// code can run over it.
TEST_F(SerialPty, ModemLinesAndBreakSucceedWithoutModemLines) {
    EXPECT_TRUE(port_->SetDtr(true));
    EXPECT_TRUE(port_->SetRts(false));
    EXPECT_TRUE(port_->SetDtr(false));
    EXPECT_TRUE(port_->SetBreak(true));
    EXPECT_TRUE(port_->SetBreak(false));
}

TEST_F(SerialPty, ReadFailsWithASystemErrorWhenTheAdapterGoesAway) {
    ::close(master_);
    // Keeps TearDown from closing the descriptor a second time.
    master_ = -1;
    bool ok = true;
    // With the master closed, Linux fails a read on the slave with EIO. This must be told apart
    // from a time-out, which is a success with no bytes.
    ReadPort(1, {0, 0, 50, 0, 0}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(port_->LastError(), EIO);
}

// The rule behind every read, case by case.
struct StepCase {
    const char* name;
    SerialTimeouts t;
    std::size_t asked, got;
    // Milliseconds since the read began and since the last byte; the rows without any byte give
    // both the same value.
    std::uint32_t elapsed, sinceLast;
    bool done;
    std::uint32_t wait;
};

TEST(NextReadStep, FollowsTheWin32Rules) {
    // With 20 × 4 + 100 = 180 in total, 50 elapsed leaves a wait of 130. For the shorter of the
    // two, the interval leaves 30 - 5 = 25 and the total 180 - 170 = 10, so 10 wins. 0xFFFFFFFF ×
    // 16 does not fit in 32 bits, and the wait is then capped at UINT32_MAX.
    const StepCase cases[] = {
        {"all bytes in", {30, 20, 100, 0, 0}, 4, 4, 0, 0, true, 0},
        {"total not yet spent", {0, 20, 100, 0, 0}, 4, 0, 50, 50, false, 130},
        {"total spent", {0, 20, 100, 0, 0}, 4, 2, 180, 10, true, 0},
        {"interval waits for the first byte", {30, 0, 0, 0, 0}, 4, 0, 500, 500, false, UINT32_MAX},
        {"interval after a byte", {30, 0, 0, 0, 0}, 4, 1, 500, 10, false, 20},
        {"interval spent", {30, 0, 0, 0, 0}, 4, 1, 500, 30, true, 0},
        {"the shorter of the two", {30, 20, 100, 0, 0}, 4, 1, 170, 5, false, 10},
        {"no time-outs block", {0, 0, 0, 0, 0}, 4, 1, 100000, 100000, false, UINT32_MAX},
        {"MAXDWORD interval returns at once", {0xFFFFFFFFu, 0, 0, 0, 0}, 4, 0, 0, 0, true, 0},
        {"multiplier does not overflow", {0, 0xFFFFFFFFu, 0, 0, 0}, 16, 0, 1, 1, false, UINT32_MAX},
    };
    for (const StepCase& c : cases) {
        ReadStep s = NextReadStep(c.t, c.asked, c.got, c.elapsed, c.sinceLast);
        EXPECT_EQ(s.done, c.done) << c.name;
        // A finished read has no wait to check; the zeros in those rows are fillers.
        if (!c.done) {
            EXPECT_EQ(s.waitMs, c.wait) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarvix
