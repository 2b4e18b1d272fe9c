// The database server under 32 loopback clients of mixed work: 70 % reads (40 rows of a
// buffer or one record), 25 % updates that every other client's buffer hears of, 5 %
// inserts and deletes. Prints requests per second and the 99th percentile latency beside
// two references measured in the same run: the same requests dispatched in-process (the
// engine's own cost; the ratio is what the network adds) and a null server on the same
// transport answering canned replies of the same sizes (the transport's floor).
//   bench_db_server [REQUESTS_PER_CLIENT]
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "dbclient/BlockingClient.h"
#include "dbserver/ServerSession.h"
#include "dbserver/SessionHost.h"
#include "dbserver/TableLogin.h"
#include "dbserver/qt/TcpHost.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"

using namespace tarvix;
using net::Bytes;
using Clk = std::chrono::steady_clock;

namespace {

// Builds a fixed list of requests for each client and plays the same lists three times: through
// the real server, directly into the dispatcher, and against a server that sends blank replies.
// Requests are made before any clock starts, with gaps for the buffer and record numbers that are
// filled in just before sending. In the network runs the clients block on their own threads while
// the main thread turns the Qt event loop that serves them. The real run has to come first,
// because its reply sizes shape the blank replies.
constexpr int kClients = 32;
// The mix reads and updates record numbers 1 to 2000, so this many records must exist before it
// starts. Window starts stay below 1960, which leaves 40 rows after each.
constexpr std::uint32_t kCars = 2000;

// The literals in this source are UTF-8, while the table and field names go to the base in code
// page 1251.
std::string W(const char* s) { return cp1251::FromUtf8(s); }

// Text travels with a closing zero byte, so "CAR 1" takes six bytes.
Bytes Name(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// A throwaway base in its own temporary directory. Each of the three runs builds a new one, so
// changes made by one run are not seen by the next. The clock is declared before the base because
// the options hand out its address, and members are destroyed in reverse order.
struct Base {
    std::string dir;
    RealClock clock;
    std::unique_ptr<db::BaseFile> base;
    std::unique_ptr<db::Dispatcher> engine;
    std::uint32_t cars = 0, users = 0;

    Base() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tarvix-bench-server-XXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/";
        db::BaseOptions o;
        o.dir = dir;
        o.mode = db::BaseMode::Server;
        o.clock = &clock;
        o.backupOnOpen = false;
        o.allowCreate = true;
        base = std::make_unique<db::BaseFile>(o);
        base->CreateNewBaseFile(dir + "BASE.BD");
        base->Open();
        engine = std::make_unique<db::Dispatcher>(*base);
        // Session 0 serves the setup alone and is ended afterwards, which frees its number for the
        // first client of the in-process run.
        engine->CreateSession(0);
        engine->Execute(0, net::req::CreateTable(W("Пользователи"), false, 1,
                                                 {{W("Имя"), 'S', 16, 0, ""},
                                                  {W("Пароль"), 'S', 128, 0, ""},
                                                  {W("Администратор"), 'N', 4, 0, ""}}));
        engine->Execute(0, net::req::CreateTable(W("Авто"), false, 1, {{W("Наименование"), 'S', 40, 0, ""}}));
        // Requests address tables by number, so the numbers are looked up by name once the tables
        // exist.
        users = static_cast<std::uint32_t>(base->FindTable(W("Пользователи")));
        cars = static_cast<std::uint32_t>(base->FindTable(W("Авто")));
        // The record follows the field order: the name and its zero, one zero byte for the second
        // text, four bytes for the number, 11 bytes in all. The clients log in under this name.
        Bytes user = Name("BENCH");
        user.push_back(0);
        user.insert(user.end(), {0, 0, 0, 0});
        engine->Execute(0, net::req::InsertRecord(users, false, user));
        // 100003 is prime, so the 2000 names are all different and arrive unsorted: i = 1 gives
        // "CAR 7919" and i = 13 gives "CAR 2944".
        for (std::uint32_t i = 0; i < kCars; ++i)
            engine->Execute(0, net::req::InsertRecord(cars, false, Name("CAR " + std::to_string(i * 7919 % 100003))));
        engine->EndSession(0);
    }
    ~Base() {
        // The dispatcher refers to the base and goes first; the files can be deleted once both are
        // gone.
        engine.reset();
        base.reset();
        FileSystem fs;
        std::vector<std::string> names;
        fs.ListSorted(dir, &names);
        // rmdir removes nothing but an empty directory, so the files have to go before it.
        for (const auto& n : names) fs.Remove(dir + n);
        rmdir(dir.c_str());
    }
};

// One client's work: a buffer first, then the mix.
struct Work {
    std::vector<Bytes> requests;
};

// The seed depends on the client number alone, so a client's list is the same on every run of the
// program. Rolls 0 to 34 read a window, 35 to 69 a record, 70 to 94 update, 95 to 97 insert, and
// 98 and 99 delete. Without an earlier insert to delete, those last two insert instead, so a
// delete never comes before the client's first insert.
Work MakeWork(int k, std::uint32_t cars, int count) {
    std::mt19937 rng(static_cast<unsigned>(1000 + k));
    Work w;
    std::vector<std::uint32_t> mine;  // records this client inserted and has not deleted
    for (int i = 0; i < count; ++i) {
        const unsigned roll = rng() % 100;
        if (roll < 35) {
            w.requests.push_back(net::req::ReadRows(0xFFFFFFFF, rng() % (kCars - 40), 40));  // buffer patched later
        } else if (roll < 70) {
            w.requests.push_back(net::req::ReadRecord(cars, 1 + rng() % kCars, false));
        } else if (roll < 95) {
            // The new name carries the client and the step, so updates differ from one another. It
            // changes the field the buffers are sorted by, and "UPD" sorts after "CAR", so the row
            // moves.
            w.requests.push_back(net::req::UpdateRecord(cars, 1 + rng() % kCars, false,
                                                        Name("UPD " + std::to_string(k) + "-" + std::to_string(i))));
        } else if (roll < 98 || mine.empty()) {
            w.requests.push_back(net::req::InsertRecord(cars, false, Name("NEW " + std::to_string(k) + "-" + std::to_string(i))));
            mine.push_back(0);  // its number is known only at run time
        } else {
            w.requests.push_back(net::req::DeleteRecord(cars, 0xFFFFFFFF, false));  // the last insert
            mine.pop_back();
        }
    }
    return w;
}

// Fills in what is known only at run time: the buffer number, the last inserted record.
void Patch(Bytes& r, std::uint32_t buffer, std::uint32_t lastInsert) {
    const std::uint16_t cmd = net::PacketHead(r);
    auto put = [&](std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) r[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    if (cmd == static_cast<std::uint16_t>(net::Cmd::ReadRows)) put(6, buffer);
    if (cmd == static_cast<std::uint16_t>(net::Cmd::DeleteRecord)) put(10, lastInsert);
}

// The buffer shows and sorts by the field that the updates rewrite, so an update concerns the open
// buffers of all clients.
net::AcDefinition Names() {
    net::AcDefinition d;
    d.columns = {{W("Наименование")}};
    d.sorts = {{{W("Наименование")}, 1}};
    return d;
}

// The percentiles are in milliseconds. The reply sizes are keyed by the request's command and are
// filled by the network runs.
struct Result {
    double rps = 0, p50 = 0, p99 = 0;
    std::map<std::uint16_t, std::size_t> replySize;
};

// Sorts the caller's vector in place. With 200 values and p = 0.5 it takes index 100; the cap at
// the last index covers p = 1, and an empty vector gives 0.
double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// 32 clients over TCP against whatever listens on port; the Qt loop runs meanwhile.
Result RunClients(quint16 port, const std::vector<Work>& work, std::uint32_t cars, bool login) {
    // Each thread writes to its own element, so no lock is needed; the main thread reads them
    // after the join.
    std::vector<std::vector<double>> lat(kClients);
    std::vector<std::map<std::uint16_t, std::size_t>> sizes(kClients);
    // These form a common start: the threads connect, log in and open their buffers, count
    // themselves ready and wait for go, which keeps the setup out of the measured time.
    std::atomic<int> left{kClients}, ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k) {
        threads.emplace_back([&, k] {
            RealClock c;
            dbclient::BlockingClient cl(c);
            std::string e;
            std::uint32_t buffer = 0, lastInsert = 0;
            if (cl.Connect("127.0.0.1", port, &e)) {
                if (login) cl.Login("BENCH", "");
                const Bytes open = cl.Execute(net::req::OpenBuffer(cars, 40, 0, Names()));
                net::PacketReader in(open, net::kHeaderSize);
                buffer = in.U32();
            }
            // The count stands outside the connect branch, so a client that could not connect does
            // not leave the main thread waiting for it.
            ++ready;
            while (!go.load()) std::this_thread::yield();
            for (Bytes r : work[k].requests) {
                Patch(r, buffer, lastInsert);
                const auto t0 = Clk::now();
                const Bytes reply = cl.Execute(r);
                lat[k].push_back(std::chrono::duration<double, std::milli>(Clk::now() - t0).count());
                // The latest size for a command replaces the earlier one.
                sizes[k][net::PacketHead(r)] = reply.size();
                // Ten bytes are enough for the header and the new record's number, which a later
                // delete by this client needs.
                if (net::PacketHead(r) == static_cast<std::uint16_t>(net::Cmd::InsertRecord) && reply.size() >= 10) {
                    net::PacketReader in(reply, net::kHeaderSize);
                    lastInsert = in.U32();
                }
                // Notices about other clients' changes are drained after the latency has been
                // taken; the time still counts in the requests per second.
                cl.TakeNotifications();
            }
            --left;
        });
    }
    while (ready.load() < kClients) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto t0 = Clk::now();
    go = true;
    while (left.load() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double secs = std::chrono::duration<double>(Clk::now() - t0).count();
    for (auto& t : threads) t.join();
    Result res;
    std::vector<double> all;
    std::size_t n = 0;
    for (int k = 0; k < kClients; ++k) {
        n += lat[k].size();
        all.insert(all.end(), lat[k].begin(), lat[k].end());
        for (auto& [cmd, s] : sizes[k]) res.replySize[cmd] = s;
    }
    res.rps = static_cast<double>(n) / secs;
    res.p50 = Percentile(all, 0.50);
    res.p99 = Percentile(all, 0.99);
    return res;
}

// Gives the same accepting result for any name, so the login step does not depend on the table of
// users.
struct NoLogin final : dbserver::LoginChecker {
    dbserver::LoginResult Check(const std::string&, const std::string&) override { return {true, 1, 0, false}; }
};

// The transport floor: frames requests and answers each with a canned reply of the size
// the real server gave for that command.
class NullServer : public QObject {
public:
    explicit NullServer(std::map<std::uint16_t, std::size_t> sizes) : sizes_(std::move(sizes)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Turns off the delay TCP may add to small packets, which would otherwise show up
                // as latency.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // Each socket has its own splitter, since one read can end in the middle of a
                // request. The lambda's copy of the shared pointer keeps it alive as long as the
                // connection to the signal.
                auto rx = std::make_shared<dbserver::ServerSession>();
                connect(s, &QTcpSocket::readyRead, this, [this, s, rx] {
                    const QByteArray b = s->readAll();
                    std::vector<Bytes> reqs;
                    rx->Receive(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size()), 0,
                                reqs);
                    for (const Bytes& r : reqs) {
                        const std::uint16_t cmd = net::PacketHead(r);
                        std::size_t size = sizes_.count(cmd) ? sizes_[cmd] : 10;
                        // Buffers are opened before the clients start to note sizes, so this
                        // command has no entry in the map.
                        if (cmd == static_cast<std::uint16_t>(net::Cmd::OpenBuffer)) size = 18;
                        Bytes reply(std::max<std::size_t>(size, 10), 0);
                        // The first four bytes hold the length of the whole packet, themselves
                        // included: 18 becomes 12 00 00 00 in hexadecimal.
                        for (int i = 0; i < 4; ++i) reply[i] = static_cast<std::uint8_t>(reply.size() >> (8 * i));
                        s->write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port, which Port() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    std::map<std::uint16_t, std::size_t> sizes_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The default makes 32 * 400 = 12,800 requests per run.
    const int perClient = argc > 1 ? std::atoi(argv[1]) : 400;

    Result real, inproc, null;
    std::vector<Work> work;
    {
        Base b;
        // The lists are built once with this base's table number. Later bases create their tables
        // in the same order, and the lists rely on the number being the same there.
        for (int k = 0; k < kClients; ++k) work.push_back(MakeWork(k, b.cars, perClient));
        NoLogin login;
        dbserver::qt::TcpHost tcp;
        dbserver::SessionHost host(*b.engine, b.clock, login, tcp, [](std::string_view) {}, {W("Пользователи"), W("Пароль")});
        // The host is built with the transport, and the transport then needs the host, so the link
        // is closed here, before listening starts.
        tcp.SetHost(&host);
        QString error;
        if (!tcp.Listen("127.0.0.1", 0, &error)) {
            std::fprintf(stderr, "listen: %s\n", error.toStdString().c_str());
            return 1;
        }
        real = RunClients(tcp.Port(), work, b.cars, true);
    }
    {
        // The same requests, the same 32 sessions, no network: the engine's own rate.
        Base b;
        std::vector<std::uint32_t> buffers(kClients), last(kClients);
        for (int k = 0; k < kClients; ++k) {
            b.engine->CreateSession(k);
            b.engine->SetUser(k, "BENCH", 0);
            const Bytes open = b.engine->Execute(k, net::req::OpenBuffer(b.cars, 40, 0, Names()));
            net::PacketReader in(open, net::kHeaderSize);
            buffers[k] = in.U32();
        }
        std::vector<double> lat;
        const auto t0 = Clk::now();
        std::size_t n = 0;
        // The sessions take turns, one request each, so their work is interleaved as it would be
        // with clients running side by side.
        for (int i = 0; i < perClient; ++i) {
            for (int k = 0; k < kClients; ++k) {
                Bytes r = work[k].requests[i];
                Patch(r, buffers[k], last[k]);
                const auto s0 = Clk::now();
                const Bytes reply = b.engine->Execute(k, r);
                lat.push_back(std::chrono::duration<double, std::milli>(Clk::now() - s0).count());
                if (net::PacketHead(r) == static_cast<std::uint16_t>(net::Cmd::InsertRecord) && reply.size() >= 10) {
                    net::PacketReader in(reply, net::kHeaderSize);
                    last[k] = in.U32();
                }
                // An update leaves notices in other sessions' outboxes. Emptying them all is
                // counted in the rate but not in the latency of the request.
                for (int o = 0; o < kClients; ++o) b.engine->Sessions().Get(o)->TakeOutbox();
                ++n;
            }
        }
        inproc.rps = static_cast<double>(n) / std::chrono::duration<double>(Clk::now() - t0).count();
        inproc.p99 = Percentile(lat, 0.99);
    }
    {
        NullServer ns(real.replySize);
        Base b;  // only for the table numbers of the requests
        null = RunClients(ns.Port(), work, b.cars, true);
    }
    std::printf("32 clients, %d requests each (70%% reads, 25%% updates heard by 31 buffers, 5%% insert/delete)\n",
                perClient);
    std::printf("server over loopback:  %9.0f requests/s   p50 %.3f ms   p99 %.3f ms\n", real.rps, real.p50, real.p99);
    std::printf("null server, same transport: %9.0f requests/s   p99 %.3f ms\n", null.rps, null.p99);
    std::printf("engine in-process:     %9.0f requests/s   p99 %.3f ms\n", inproc.rps, inproc.p99);
    // Dividing by the null server takes the transport out of the judgement: 6,000 requests per
    // second against 10,000 gives 0.60.
    std::printf("ratio server / null server: %.2f (target >= 0.60)\n", real.rps / null.rps);
    std::printf("ratio server / in-process:  %.2f (what the network costs)\n", real.rps / inproc.rps);
    std::printf("p99 %.3f ms (target < 10 ms)\n", real.p99);
    return 0;
}
