#pragma once
// The byte side of one server connection: cuts the received stream into whole requests and
// keeps the state that guards the server against a peer that does not play by the rules.
//
// A request is taken as soon as its announced length has arrived; several requests in one
// read are all taken, in order. Fewer than four bytes are a length still coming in, not an
// error. The store grows with the bytes received, never to the announced length, so a peer
// announcing 16 MiB and sending 10 bytes holds 10 bytes. An announced length below the
// packet header or above the request limit cannot be resynchronised: the connection ends.
// Threads: the server's one thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/Packet.h"

namespace tarvix::dbserver {

inline constexpr std::uint32_t kMaxRequestBytes = 16u << 20;

class ServerSession {
public:
    enum class Feed { Ok, BadLength };

    // Adds received bytes; whole requests are appended to requests in arrival order.
    // BadLength: the stream cannot be read further (requests taken before it stay taken).
    Feed Receive(const std::uint8_t* p, std::size_t n, std::uint32_t now, std::vector<net::Bytes>& requests);

    // Part of a request is in; since when (the tick of its first byte).
    bool Receiving() const { return pending_.size() > head_; }
    std::uint32_t ReceivingSince() const { return since_; }
    // What the bad length was, for the log.
    std::uint32_t BadAnnounced() const { return bad_; }

private:
    std::vector<std::uint8_t> pending_;
    std::size_t head_ = 0;  // first byte not yet taken
    std::uint32_t since_ = 0;
    std::uint32_t bad_ = 0;
};

}  // namespace tarvix::dbserver
