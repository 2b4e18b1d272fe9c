#pragma once
// A server-mode engine over a fresh base with a small users table and a data table, a
// SessionHost on a virtual clock and a transport that records what the host sends.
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
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::dbserver::testing {

using net::Bytes;

inline std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

struct RecordingTransport final : HostTransport {
    std::map<ConnId, std::vector<Bytes>> sent;
    std::vector<ConnId> closed;
    void Send(ConnId id, const Bytes& b) override { sent[id].push_back(b); }
    void Close(ConnId id) override { closed.push_back(id); }
    bool IsClosed(ConnId id) const {
        for (ConnId c : closed)
            if (c == id) return true;
        return false;
    }
    std::vector<Bytes> Take(ConnId id) {
        std::vector<Bytes> out;
        out.swap(sent[id]);
        return out;
    }
};

// Record wire forms: S texts up to their NUL, T and N as 4 bytes.
struct Wire {
    Bytes b;
    Wire& S(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Wire& N(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// A server-mode base with the users ИВАНОВ (password "1"), АДМИН ("2", administrator)
// and БЕЗПАРОЛЯ (none), and one car, its engine and the table login.
struct BaseEnv {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    Clock& clock;
    FileFaults faults;
    std::unique_ptr<db::BaseFile> base;
    std::unique_ptr<db::Dispatcher> engine;
    std::vector<std::string> log;
    std::unique_ptr<TableLogin> login;
    int users = -1, cars = -1;

    explicit BaseEnv(Clock& c) : clock(c) {
        db::BaseOptions o;
        o.dir = dir.Path();
        o.mode = db::BaseMode::Server;
        o.prompter = &prompter;
        o.clock = &clock;
        o.backupOnOpen = false;
        o.faults = &faults;
        o.distributorLogin = [] { return true; };
        o.log = [this](std::string_view l) { log.emplace_back(l); };
        base = std::make_unique<db::BaseFile>(o);
        prompter.answers.push_back(true);  // create the new base
        base->Open();
        engine = std::make_unique<db::Dispatcher>(*base);
        // The schema is made as the server's start does it: in a session of its own, ended
        // before the first connection.
        engine->CreateSession(0);
        engine->Execute(0, net::req::CreateTable(W("Пользователи"), false, 1,
                                                 {{W("Имя"), 'S', 16, 0, ""},
                                                  {W("Пароль"), 'S', 128, 0, ""},
                                                  {W("Администратор"), 'N', 4, 0, ""}}));
        engine->Execute(0, net::req::CreateTable(W("Авто"), false, 1, {{W("Наименование"), 'S', 40, 0, ""}}));
        users = base->FindTable(W("Пользователи"));
        cars = base->FindTable(W("Авто"));
        AddUser("ИВАНОВ", "H:1", 0);
        AddUser("АДМИН", "H:2", 1);
        AddUser("БЕЗПАРОЛЯ", "", 0);
        engine->Execute(0, net::req::InsertRecord(static_cast<std::uint32_t>(cars), false, Wire().S(W("ГАЗ")).b));
        engine->EndSession(0);
        log.clear();
        // A password "verifies" when the stored text is "H:" and the password.
        login = std::make_unique<TableLogin>(
            *base, UsersTable{W("Пользователи"), W("Имя"), W("Пароль"), W("Администратор")},
            [](std::string_view stored, std::string_view pw) { return stored == "H:" + std::string(pw); },
            std::string("H:") + "SERVICE");
    }
    ~BaseEnv() {
        engine.reset();
        base.reset();
    }
    void AddUser(const char* name, const std::string& stored, std::uint32_t admin) {
        engine->Execute(0, net::req::InsertRecord(static_cast<std::uint32_t>(users), false,
                                                  Wire().S(W(name)).S(stored).N(admin).b));
    }
    static Bytes LoginRequest(const std::string& name, const std::string& password, std::uint32_t admin = 0) {
        return net::PacketWriter(1).Text(name).U32(admin).Text(password).Finish();
    }
    bool HasLog(const std::string& text) const {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    SecretField Secret() const { return {W("Пользователи"), W("Пароль")}; }
};

// The clock is made before the base that reads it.
struct VirtualClockHolder {
    VirtualClock vclock;
};

struct HostEnv : VirtualClockHolder, BaseEnv {
    RecordingTransport transport;
    std::unique_ptr<SessionHost> host;

    HostEnv() : BaseEnv(vclock) {
        host = std::make_unique<SessionHost>(*engine, clock, *login, transport,
                                             [this](std::string_view l) { log.emplace_back(l); }, Secret());
    }
    ~HostEnv() { host.reset(); }

    void Feed(ConnId id, const Bytes& b) { host->Received(id, b.data(), b.size()); }
    // Sends a request and returns what came back to this connection.
    std::vector<Bytes> Ask(ConnId id, const Bytes& r) {
        Feed(id, r);
        return transport.Take(id);
    }
    // A connection logged in as name (its password "1" for ИВАНОВ, "2" for АДМИН).
    ConnId LoggedIn(const char* name, const char* password) {
        const ConnId id = host->Accept("127.0.0.1");
        Ask(id, LoginRequest(W(name), password));
        return id;
    }
};

inline std::uint16_t Status(const Bytes& b) { return net::PacketHead(b); }

}  // namespace tarvix::dbserver::testing
