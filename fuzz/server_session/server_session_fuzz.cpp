// The server's sessions fed by hostile peers: bytes on several connections, peers that go,
// time that passes. The host must never crash, never serve a request it has not received
// whole, and never serve a peer that is not logged in anything but the login road.
//
// Input: a sequence of (u8 op, u8 connection, u16 length L, L bytes): op 0 bytes received,
// 1 the peer goes, 2 time passes (L ms) and the tick runs, 3 a new connection.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "dbserver/SessionHost.h"
#include "dbserver/TableLogin.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

using namespace tarvix;

namespace {

struct NullTransport final : dbserver::HostTransport {
    std::map<dbserver::ConnId, bool> closed;
    void Send(dbserver::ConnId id, const net::Bytes& b) override {
        if (closed[id]) std::abort();  // nothing is sent on a connection the host closed
        if (b.size() < 6) std::abort();
    }
    void Close(dbserver::ConnId id) override { closed[id] = true; }
};

struct World {
    std::string dir;
    VirtualClock clock;
    std::unique_ptr<db::BaseFile> base;
    std::uint32_t users = 0;

    World() {
        dir = "/tmp/tarvix_fuzz_server_" + std::to_string(::getpid()) + "/";
        FileSystem().MakeFolders(dir);
        db::BaseOptions o;
        o.dir = dir;
        o.mode = db::BaseMode::Server;
        o.clock = &clock;
        o.backupOnOpen = false;
        o.allowCreate = true;
        base = std::make_unique<db::BaseFile>(o);
        base->CreateNewBaseFile(dir + "BASE.BD");
        base->Open();
        db::Dispatcher d(*base);
        d.CreateSession(0);
        d.Execute(0, net::req::CreateTable("USERS", false, 1,
                                           {{"NAME", 'S', 16, 0, ""}, {"PASS", 'S', 32, 0, ""}, {"ADM", 'N', 4, 0, ""}}));
        d.Execute(0, net::req::CreateTable("CARS", false, 1, {{"NAME", 'S', 40, 0, ""}}));
        users = static_cast<std::uint32_t>(base->FindTable("USERS"));
        const net::Bytes u = {'A', 0, 'P', 0, 0, 0, 0, 0};
        d.Execute(0, net::req::InsertRecord(users, false, u));
        d.EndSession(0);
    }
};

World& TheWorld() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = TheWorld();
    db::Dispatcher engine(*w.base);
    dbserver::TableLogin login(*w.base, {"USERS", "NAME", "PASS", "ADM"},
                               [](std::string_view s, std::string_view p) { return s == p; }, "SERVICE");
    NullTransport transport;
    dbserver::SessionHost host(engine, w.clock, login, transport, [](std::string_view) {}, {"USERS", "PASS"});
    std::vector<dbserver::ConnId> conns{host.Accept("10.0.0.1"), host.Accept("10.0.0.2")};
    std::size_t i = 0;
    while (i + 4 <= size && !host.Down()) {
        const std::uint8_t op = data[i] % 4;
        const std::uint8_t c = data[i + 1];
        std::size_t len = static_cast<std::size_t>(data[i + 2] | data[i + 3] << 8);
        i += 4;
        if (len > size - i) len = size - i;
        const dbserver::ConnId id = conns[c % conns.size()];
        switch (op) {
            case 0: host.Received(id, data + i, len); break;
            case 1: host.Closed(id); break;
            case 2:
                w.clock.Advance(static_cast<std::uint32_t>(len) * 100);
                host.Tick();
                break;
            case 3:
                if (conns.size() < 40) conns.push_back(host.Accept("10.0.0.3"));
                break;
        }
        if (op == 0) i += len;
    }
    if (engine.Sessions().Connected() > db::kMaxSessions) std::abort();
    return 0;
}
