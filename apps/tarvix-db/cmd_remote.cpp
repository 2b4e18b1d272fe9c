// tarvix-db --server HOST[:PORT] --user NAME COMMAND: commands run on a database server
// through one logged-in session. The password comes from TARVIX_PASSWORD or the terminal
// (never from an argument, where every user of the machine could read it).
//   ping          the session number and the round trip of one request
//   exec [--hex]  request packets from standard input, replies and notifications out
//   requests      the command numbers (the same as without a server)
//   dump TABLE    a workshop table as TSV, read record by record
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "DbTool.h"
#include "dbclient/BlockingClient.h"
#include "fields/FieldType.h"
#include "net/Protocol.h"
#include "platform/Cp1251.h"
#include "platform/Terminal.h"
#include "tables/Schema.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::dbtool {
namespace {

// Runs one command over a logged-in connection to a database server. RunOnServer checks the
// command and options, obtains the password, connects and logs in, in that order, and only then
// handles ping itself or passes the open client to Exec or Dump. Exec relays ready-made packets
// between the standard streams and the server. Dump asks for one record at a time and decodes each
// reply with the field descriptions of the locally built schema, so both sides must agree on the
// table's layout.
std::string Escaped(const std::string& s) {
    // Each tab or line break becomes one space, so a value cannot split its row or column in the
    // TSV output.
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

// One record wire form read field by field, each cell formatted as the local dump does.
bool Cells(const tables::TabDesc& t, net::PacketReader& in, std::vector<std::string>& cells) {
    // The wire form carries no field names or types, so the fields have to be taken in schema
    // order, each with its full length; one wrong size would shift all that follow.
    for (const tables::FieldDesc& f : t.Fields()) {
        const char letter = f.type.Letter();
        const std::uint32_t size = f.type.Size();
        if (letter == 'S') {
            cells.push_back(Escaped(cp1251::ToUtf8(in.Text())));
        } else if (letter == 'X') {
            // A long text is a skipped 32-bit value, a length, and, only when the length is not
            // zero, another skipped value and the bytes. Length 5 thus takes 4 + 4 + 4 + 5 = 17
            // bytes, and length 0 takes 8.
            in.U32();
            const std::uint32_t len = in.U32();
            std::string text;
            if (len > 0) {
                in.U32();
                const std::uint8_t* p = in.Take(len);
                if (p) text.assign(reinterpret_cast<const char*>(p), len);
            }
            while (!text.empty() && text.back() == '\0') text.pop_back();
            cells.push_back(Escaped(cp1251::ToUtf8(text)));
        } else {
            const std::uint8_t* p = in.Take(size);
            // A null pointer means the packet ended before the field did, and formatting it would
            // read past the data.
            if (!p) return false;
            // The four bytes are joined lowest first, so 2C 01 00 00 gives 44 + 256 = 300. For Y
            // the bytes are consumed but the cell stays empty, which keeps the columns aligned.
            if (letter == 'R') cells.push_back(std::to_string(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                                              std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24));
            else if (letter == 'Y') cells.emplace_back();
            else cells.push_back(Escaped(cp1251::ToUtf8(f.type.Format(p, 0))));
        }
        // The text branches add their cell before knowing whether the read succeeded, so a short
        // packet is caught here.
        if (in.Failed()) return false;
    }
    return true;
}

int Dump(ToolContext& ctx, dbclient::BlockingClient& c) {
    if (ctx.args.size() != 1) {
        ctx.err << "usage: tarvix-db --server HOST --user NAME dump TABLE\n";
        return 2;
    }
    tables::Schema schema;
    std::vector<tables::ListDef> lists;
    workshop::BuildWorkshopSchema(schema, lists, 0);
    const std::string name = cp1251::FromUtf8(ctx.args[0]);
    const tables::TabDesc* t = nullptr;
    for (const tables::TabDesc* d : schema.All())
        if (d && d->Name() == name) t = d;
    if (!t) {
        ctx.err << "нет таблицы " << ctx.args[0] << "\n";
        return 1;
    }
    // The table is opened by name together with its local signature, and any status but 0 ends the
    // dump.
    const net::Bytes opened = c.Execute(net::req::OpenTables({{t->Name(), t->Signature()}}));
    if (net::PacketHead(opened) != 0) {
        ctx.err << "нет таблицы " << ctx.args[0] << " (статус " << net::PacketHead(opened) << ")\n";
        return 1;
    }
    net::PacketReader head(opened, net::kHeaderSize);
    // The first value of the reply is skipped; the second is the number by which ReadRecord
    // addresses the table in this session.
    head.U32();
    const std::uint32_t number = head.U32();
    ctx.out << "#";
    for (const tables::FieldDesc& f : t->Fields()) ctx.out << "\t" << cp1251::ToUtf8(f.name);
    ctx.out << "\n";
    // No record count is asked for: numbers run from 1 until the server answers status 7, at the
    // cost of one request for each slot, deleted ones included.
    for (std::uint32_t r = 1;; ++r) {
        const net::Bytes reply = c.Execute(net::req::ReadRecord(number, r, false));
        const std::uint16_t st = net::PacketHead(reply);
        if (st == 7) break;    // past the last slot
        if (st == 8) continue;  // a deleted slot
        if (st != 0) {
            ctx.err << "record " << r << ": status " << st << "\n";
            return 1;
        }
        net::PacketReader in(reply, net::kHeaderSize);
        std::vector<std::string> cells;
        // The row is printed only once all its cells are decoded, so a malformed reply never
        // leaves half a row. Rows printed earlier remain in the output.
        if (!Cells(*t, in, cells)) {
            ctx.err << "record " << r << ": malformed reply\n";
            return 1;
        }
        ctx.out << r;
        for (const auto& cell : cells) ctx.out << "\t" << cell;
        ctx.out << "\n";
    }
    return 0;
}

int Exec(ToolContext& ctx, dbclient::BlockingClient& c) {
    bool hex = false;
    for (const auto& a : ctx.args) {
        if (a != "--hex") {
            ctx.err << "tarvix-db exec: unknown option " << a << "\n";
            return 2;
        }
        hex = true;
    }
    auto put = [&](const net::Bytes& p) {
        if (hex) ctx.out << net::ToHex(p) << "\n";
        else ctx.out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    };
    auto run = [&](const net::Bytes& request) {
        const net::Bytes reply = c.Execute(request);
        // Notifications that have gathered by the end of the request are written ahead of its
        // reply, so the reply is the last packet written for each request.
        for (const auto& n : c.TakeNotifications()) put(n);
        put(reply);
    };
    net::Bytes request;
    if (hex) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // The length stored in the packet must equal the number of bytes on the line. A bad
            // line is answered locally with status 20 and never sent, and reading continues, since
            // the next line starts afresh.
            if (!net::FromHex(line, request) || request.size() < net::kHeaderSize ||
                net::PacketLength(request) != request.size()) {
                put(net::StatusReply(20));
                continue;
            }
            run(request);
        }
    } else {
        for (;;) {
            std::uint8_t h[4];
            std::cin.read(reinterpret_cast<char*>(h), 4);
            if (std::cin.gcount() == 0) break;
            // The length counts the whole packet, these four bytes included: a length of 12 leaves
            // 8 to read. Input that ends exactly between packets stops the loop quietly, while one
            // to three stray bytes give length 0 and are refused.
            const std::uint32_t len = std::cin.gcount() == 4 ? net::PacketLength(h, 4) : 0;
            // The cap of 16 << 20 = 16777216 bytes keeps a garbled length from forcing a huge
            // allocation. Unlike a bad hex line, a bad length ends the loop, because the start of
            // the next packet can no longer be found.
            if (len < net::kHeaderSize || len > (16u << 20)) {
                put(net::StatusReply(20));
                break;
            }
            request.assign(h, h + 4);
            request.resize(len);
            std::cin.read(reinterpret_cast<char*>(request.data() + 4), len - 4);
            if (static_cast<std::uint32_t>(std::cin.gcount()) != len - 4) {
                put(net::StatusReply(20));
                break;
            }
            run(request);
        }
    }
    ctx.out.flush();
    return 0;
}

bool Password(ToolContext& ctx, std::string* password) {
    // The variable wins whenever it is set, even to an empty string.
    if (const char* env = std::getenv("TARVIX_PASSWORD")) {
        *password = env;
        return true;
    }
    // Input must be a terminal for the question to be asked, so exec with piped packets needs the
    // variable. The prompt uses descriptor 2, which keeps it out of the command's output.
    if (terminal::IsTerminal(0)) return terminal::ReadSecretLine(0, 2, "Пароль: ", *password);
    ctx.err << "tarvix-db: пароль: TARVIX_PASSWORD или терминал\n";
    return false;
}

}  // namespace

int RunOnServer(ToolContext& ctx, const std::string& name) {
    if (name != "ping" && name != "exec" && name != "requests" && name != "dump") {
        ctx.err << "tarvix-db: " << name << " does not run on a server (ping, exec, requests, dump)\n";
        return 2;
    }
    // This one needs no session, so it runs before the user, server and password are asked for.
    if (name == "requests") return FindAndRun(ctx, name);
    if (ctx.user.empty()) {
        ctx.err << "tarvix-db: --server needs --user NAME\n";
        return 2;
    }
    std::string host;
    std::uint16_t port = 0;
    if (!dbclient::SplitServer(ctx.server, &host, &port)) {
        ctx.err << "tarvix-db: --server wants HOST[:PORT], not '" << ctx.server << "'\n";
        return 2;
    }
    std::string password;
    if (!Password(ctx, &password)) return 1;
    RealClock clock;
    dbclient::BlockingClient c(clock);
    std::string error;
    if (!c.Connect(host, port, &error)) {
        ctx.err << error << "\n";
        return 1;
    }
    // Name and password are both upper-cased in cp1251 before they are sent, so the case in which
    // they were typed makes no difference.
    const dbclient::LoginReply login =
        c.Login(cp1251::Upper(cp1251::FromUtf8(ctx.user)), cp1251::Upper(cp1251::FromUtf8(password)));
    if (login.status != 0) {
        ctx.err << "Неверный пароль\n";
        return 1;
    }
    if (name == "ping") {
        // Only this one request is timed, on a clock that never runs backwards; connecting and
        // logging in are already done.
        const auto t0 = std::chrono::steady_clock::now();
        const net::Bytes reply = c.Execute(net::req::Identify());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        net::PacketReader in(reply, net::kHeaderSize);
        const std::uint32_t session = in.U32();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", ms);
        ctx.out << "session\t" << session << "\nround_trip_ms\t" << buf << "\nuser\t" << login.record << "\t"
                << login.admin << "\n";
        return 0;
    }
    if (name == "exec") return Exec(ctx, c);
    return Dump(ctx, c);
}

}  // namespace tarvix::dbtool
