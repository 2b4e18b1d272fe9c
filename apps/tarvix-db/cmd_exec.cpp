// tarvix-db exec [--hex]: request packets from standard input executed as session 0 of the
// program directory's base; every notification and reply packet goes to standard output,
// the notifications a request caused ahead of its reply.
#include <cstdio>
#include <iostream>
#include <string>

#include "DbTool.h"
#include "db/Client.h"
#include "db/Dispatcher.h"
#include "net/Packet.h"

namespace tarvix::dbtool {
namespace {

bool ReadExact(std::istream& in, std::uint8_t* p, std::size_t n) {
    in.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
}

int Exec(ToolContext& ctx) {
    bool hex = false;
    for (const auto& a : ctx.args) {
        if (a == "--hex") hex = true;
        else {
            ctx.err << "tarvix-db exec: unknown option " << a << "\n";
            return 2;
        }
    }
    db::BaseFile base(ctx.Options(false));
    base.Open();
    db::DbClient client(&base, &ctx.prompter);
    auto put = [&](const net::Bytes& packet) {
        if (hex) ctx.out << net::ToHex(packet) << "\n";
        else ctx.out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    };
    client.SetNotificationHandler(put);
    const net::Bytes refused = net::StatusReply(db::Code(db::DbStatus::DB_PACKETINCORRECT));
    net::Bytes request, reply;
    if (hex) {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (!net::FromHex(line, request)) {
                put(refused);
                continue;
            }
            client.Execute(request, reply);
            put(reply);
        }
    } else {
        for (;;) {
            std::uint8_t head[4];
            std::cin.read(reinterpret_cast<char*>(head), 4);
            if (std::cin.gcount() == 0) break;
            const std::uint32_t length = std::cin.gcount() == 4 ? net::PacketLength(head, 4) : 0;
            // A length the engine cannot hold, or a stream that ends early, loses the framing:
            // answer it and stop reading.
            if (length < net::kHeaderSize || length > db::kMaxRequestLength) {
                put(refused);
                break;
            }
            request.assign(head, head + 4);
            request.resize(length);
            if (!ReadExact(std::cin, request.data() + 4, length - 4)) {
                put(refused);
                break;
            }
            client.Execute(request, reply);
            put(reply);
        }
    }
    ctx.out.flush();
    return 0;
}

const ToolCommand kExec{"exec", "exec [--hex]           request packets from stdin, replies and notifications to stdout",
                        Exec};

}  // namespace
}  // namespace tarvix::dbtool
