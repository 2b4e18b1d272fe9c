// The server on real loopback sockets: the Qt event loop serves on the test's main thread
// while clients work from threads of their own, as workstations would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "../host_fixture.h"
#include "dbclient/BlockingClient.h"
#include "dbserver/qt/TcpHost.h"
#include "platform/TcpStream.h"

namespace tarvix::dbserver::testing {
namespace {

// A base class of its own, listed before BaseEnv, because bases are built in order and BaseEnv
// keeps a reference to this clock.
struct RealClockHolder {
    RealClock rclock;
};

// The host sends through tcp and tcp hands its input to the host, so neither can be complete
// first. The host is built on tcp, then SetHost closes the circle, and only after that does
// listening begin.
struct Loopback : RealClockHolder, BaseEnv {
    qt::TcpHost tcp;
    std::unique_ptr<SessionHost> host;
    quint16 port = 0;

    Loopback() : BaseEnv(rclock) {
        host = std::make_unique<SessionHost>(*engine, clock, *login, tcp, [](std::string_view) {}, Secret());
        tcp.SetHost(host.get());
        QString error;
        // Port 0 lets the system pick a free port, which is read back for the clients to use.
        if (!tcp.Listen("127.0.0.1", 0, &error)) ADD_FAILURE() << error.toStdString();
        port = tcp.Port();
    }
    // The host goes first, while tcp and the engine it refers to still exist; BaseEnv's destructor
    // drops the engine later.
    ~Loopback() { host.reset(); }

    // Serves until every worker has returned (or the time is up), then joins them.
    void Serve(std::vector<std::function<void()>> work, int limitMs = 60000) {
        // The workers hold a reference to this counter, so Serve must join them before it returns.
        std::atomic<int> left{static_cast<int>(work.size())};
        std::vector<std::thread> threads;
        for (auto& w : work)
            threads.emplace_back([&left, w] {
                w();
                --left;
            });
        // All three timers fire on this thread inside exec(), so Tick never runs alongside the
        // host's socket handling. Workers only lower the counter; the 5 ms poll notices zero and
        // ends the loop from here.
        QTimer tick, done, limit;
        QObject::connect(&tick, &QTimer::timeout, [&] { host->Tick(); });
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (left.load() == 0) QCoreApplication::quit();
        });
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::quit(); });
        tick.start(50);
        done.start(5);
        limit.setSingleShot(true);
        limit.start(limitMs);
        QCoreApplication::exec();
        EXPECT_EQ(left.load(), 0) << "clients still working at the time limit";
        for (auto& t : threads) t.join();
    }

    // Must be called from a worker thread: connecting and logging in block until the server
    // answers, and the server is served by the main thread's event loop. Returns null when either
    // step fails.
    std::unique_ptr<dbclient::BlockingClient> Client(RealClock& c, const char* name, const char* pw) {
        auto cl = std::make_unique<dbclient::BlockingClient>(c);
        std::string e;
        if (!cl->Connect("127.0.0.1", port, &e)) return nullptr;
        if (cl->Login(W(name), pw).status != 0) return nullptr;
        return cl;
    }
};

// The name is read only to move on to the next row's record number. The Failed check ends the loop
// if the count promises more rows than the packet holds.
std::vector<std::uint32_t> Records(const Bytes& rows) {
    // Command 6's reply: first, count, total, then per row its record and the name text.
    net::PacketReader in(rows, net::kHeaderSize);
    in.U32();
    const std::uint32_t count = in.U32();
    in.U32();
    std::vector<std::uint32_t> recs;
    for (std::uint32_t i = 0; i < count && !in.Failed(); ++i) {
        recs.push_back(in.U32());
        in.Text();
    }
    return recs;
}

TEST(LoopbackTest, ThirtyTwoClientsOfMixedWorkSeeOneBaseAndTheThirtyThirdGets26) {
    Loopback lb;
    const auto cars = static_cast<std::uint32_t>(lb.cars);
    net::AcDefinition names;
    names.columns = {{W("Наименование")}};
    names.sorts = {{{W("Наименование")}, 1}};
    // Two meeting points. readyCount reaches 32 when the clients are in and 33 once the extra
    // connection has been tried, which releases them; stopped reaches 32 when their inserts are
    // over.
    std::atomic<int> failures{0}, readyCount{0}, stopped{0};
    std::atomic<std::uint16_t> extraStatus{0};
    std::vector<std::function<void()>> work;
    for (int k = 0; k < 32; ++k) {
        // k is copied because the loop has moved on by the time the thread runs; the rest is
        // captured by reference and outlives Serve.
        work.push_back([&, k] {
            RealClock c;
            auto cl = lb.Client(c, k % 2 ? "ИВАНОВ" : "БЕЗПАРОЛЯ", k % 2 ? "1" : "");
            if (!cl) {
                ++failures;
                ++readyCount;
                return;
            }
            Bytes open = cl->Execute(net::req::OpenBuffer(cars, 40, 0, names));
            net::PacketReader in(open, net::kHeaderSize);
            const std::uint32_t buffer = in.U32();
            ++readyCount;
            // The 33rd connection is tried while all 32 are in.
            while (readyCount.load() < 33) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Seeding with k gives each client a repeatable sequence of requests, though how the
            // threads interleave still varies.
            std::mt19937 rng(static_cast<unsigned>(k));
            for (int i = 0; i < 40; ++i) {
                // Rolls 0 to 69 read rows, 70 to 94 insert and 95 to 99 read one record, so about
                // 70, 25 and 5 percent.
                const unsigned roll = rng() % 100;
                Bytes r;
                if (roll < 70) r = cl->Execute(net::req::ReadRows(buffer, 0, 40));
                else if (roll < 95)
                    r = cl->Execute(net::req::InsertRecord(
                        cars, false, Wire().S(W("Авто ") + std::to_string(k) + "-" + std::to_string(i)).b));
                else r = cl->Execute(net::req::ReadRecord(cars, 1, false));
                if (net::PacketHead(r) != 0) ++failures;
            }
            // The comparison is only fair after the last insert, so each client waits for the
            // others. At most 32 * 40 inserts plus the first car make 1281 rows, which fits the
            // 2000 asked for.
            ++stopped;
            while (stopped.load() < 32) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The buffer kept up with everyone's inserts: it equals a fresh one.
            const Bytes mine = cl->Execute(net::req::ReadRows(buffer, 0, 2000));
            const Bytes fresh = cl->Execute(net::req::OpenBuffer(cars, 40, 0, names));
            net::PacketReader f(fresh, net::kHeaderSize);
            const Bytes again = cl->Execute(net::req::ReadRows(f.U32(), 0, 2000));
            // The minimum of two keeps a pair of equally empty lists from passing: the base starts
            // with one car, so at least one insert must be visible.
            if (Records(mine) != Records(again) || Records(mine).size() < 2) ++failures;
        });
    }
    work.push_back([&] {
        while (readyCount.load() < 32) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TcpStream s;
        int err = 0;
        if (s.Connect("127.0.0.1", lb.port, 5000, &err)) {
            const Bytes id = net::req::Identify();
            s.WriteAll(id.data(), id.size(), &err);
            std::uint8_t buf[16];
            const long n = s.Read(buf, sizeof buf, 5000, &err);
            // The status follows the four-byte length, low byte first, so 26 arrives as 26, 0. A
            // shorter read leaves extraStatus at 0 and the final check fails.
            if (n >= 6) extraStatus = static_cast<std::uint16_t>(buf[4] | buf[5] << 8);
        }
        // Counted whatever the outcome, since all the clients are waiting for the 33.
        ++readyCount;
    });
    lb.Serve(work);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(extraStatus.load(), 26);
}

TEST(LoopbackTest, GarbageSlowAndVanishingPeersNeverHoldARealClient) {
    Loopback lb;
    const auto cars = static_cast<std::uint32_t>(lb.cars);
    std::atomic<int> served{0};
    // Starts at a non-zero value, so the test cannot pass unless a lock request was really
    // answered with 0.
    std::atomic<std::uint16_t> lockAfter{99};
    std::atomic<bool> lockedByVanished{false};
    std::vector<std::function<void()>> work;
    // A slowloris: three bytes of a length, then nothing.
    work.push_back([&] {
        TcpStream s;
        int err = 0;
        if (!s.Connect("127.0.0.1", lb.port, 5000, &err)) return;
        // One byte short of a length field, so the server cannot yet tell how long the packet is.
        // The socket then stays open for half a second while the others work.
        const std::uint8_t part[] = {20, 0, 0};
        s.WriteAll(part, 3, &err);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    // Garbage with an impossible length.
    work.push_back([&] {
        TcpStream s;
        int err = 0;
        if (!s.Connect("127.0.0.1", lb.port, 5000, &err)) return;
        // Read low byte first, the length is 0x7FFFFFFF, or 2147483647.
        const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8};
        s.WriteAll(junk, sizeof junk, &err);
        std::uint8_t buf[8];
        s.Read(buf, sizeof buf, 2000, &err);  // the server ends it
    });
    // A client that locks a record, starts a request and vanishes mid-request.
    work.push_back([&] {
        RealClock c;
        auto cl = lb.Client(c, "ИВАНОВ", "1");
        if (!cl) return;
        lockedByVanished = net::PacketHead(cl->Execute(net::req::LockRecord(cars, 1))) == 0;
        // The process "dies": its socket closes without a word.
        cl.reset();
    });
    // A real client meanwhile: a hundred requests, then the vanished client's lock.
    work.push_back([&] {
        RealClock c;
        auto cl = lb.Client(c, "АДМИН", "2");
        if (!cl) return;
        for (int i = 0; i < 100; ++i)
            if (net::PacketHead(cl->Execute(net::req::Identify())) == 0) ++served;
        while (!lockedByVanished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The lock is freed only once the server has noticed the closed socket, so a refusal is
        // retried up to 200 times with 5 ms pauses, about a second or more in all.
        for (int i = 0; i < 200; ++i) {
            lockAfter = net::PacketHead(cl->Execute(net::req::LockRecord(cars, 1)));
            if (lockAfter.load() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    lb.Serve(work);
    EXPECT_EQ(served.load(), 100);
    EXPECT_TRUE(lockedByVanished.load());
    EXPECT_EQ(lockAfter.load(), 0);
    EXPECT_FALSE(lb.host->Down());
}

}  // namespace
}  // namespace tarvix::dbserver::testing

// The application object must exist before the timers and exec() in Serve, and the tests run on
// this same thread, so one object serves them all.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
