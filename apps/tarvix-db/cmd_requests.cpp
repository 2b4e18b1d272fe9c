// tarvix-db requests: the command numbers of request packets with their names.
#include "DbTool.h"
#include "net/Protocol.h"

namespace tarvix::dbtool {
namespace {

int Requests(ToolContext& ctx) {
    for (std::uint16_t c = 0; c <= net::kLastCommand; ++c) {
        ctx.out << c << "\t" << net::CommandName(c);
        if (!net::CommandOffered(c)) ctx.out << " (not offered)";
        ctx.out << "\n";
    }
    return 0;
}

const ToolCommand kRequests{"requests", "requests               the command numbers of request packets", Requests};

}  // namespace
}  // namespace tarvix::dbtool
