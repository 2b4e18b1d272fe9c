#pragma once
// The workstation's side of one server connection, without the socket: requests go out one
// at a time, the bytes that come back are cut into packets, notifications are kept in
// arrival order and the reply is recognised as the first packet that is not one. Every
// transport failure becomes its fatal text, exactly as the user is shown it.
//
// The time-out covers the whole reply, from the request to its last byte, so a server that
// sends a length and then nothing cannot hold the workstation. Notifications that arrive
// while waiting are not handled inside the wait (their handling may send requests of its
// own): the caller takes them after the reply, when the connection is no longer busy.
//
// Use (the transport loop):
//     if (auto e = c.Begin(request, now, 30000); !e.empty()) Fatal(e);
//     write request; if (auto e = c.Sent(written, err); ...) ...
//     while (!c.HasReply()) { wait for bytes up to c.MsLeft(now);  c.Received(...) / c.TimedOut() ... }
//     reply = c.TakeReply(); for (n : c.TakeNotifications()) handle(n);
// Threads: the user-interface thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/Packet.h"

namespace tarvix::dbclient {

inline constexpr std::uint32_t kMaxReplyBytes = 64u << 20;
inline constexpr std::uint32_t kUnaskedTimeoutMs = 5000;
inline constexpr std::uint32_t kConnectTimeoutMs = 5000;

// The text for a socket error number (Linux errno).
std::string SocketErrorText(int sysErr);
// What a close by the server says by itself (empty: nothing; the next request says it).
std::string ClosedText(int sysErr);

class ClientConnection {
public:
    // Starts a request. Empty, or the fatal text ("Busy" while another is outstanding).
    std::string Begin(const net::Bytes& request, std::uint32_t now, std::uint32_t timeoutMs);
    // The transport wrote `written` bytes (−1: failed with sysErr).
    std::string Sent(long written, int sysErr);
    // Bytes from the server. Empty, or the fatal text.
    std::string Received(const std::uint8_t* p, std::size_t n, std::uint32_t now);
    std::string ReceiveFailed(int sysErr);
    // The server closed the connection while we wait.
    std::string PeerClosed();
    // Milliseconds left of the wait (0: over; the caller then calls TimedOut).
    std::uint32_t MsLeft(std::uint32_t now) const;
    std::string TimedOut();

    bool Busy() const { return busy_; }
    bool HasReply() const { return hasReply_; }
    // The reply; the connection is no longer busy.
    net::Bytes TakeReply();
    std::vector<net::Bytes> TakeNotifications();
    // Part of a packet is in and none is asked for: the unasked data's own wait.
    bool PartialUnasked() const { return !busy_ && pending_.size() > 0; }

    std::uint16_t Command() const { return command_; }

private:
    std::string Fatal(const std::string& what) const;
    std::string Take(std::uint32_t now);

    bool busy_ = false;
    bool hasReply_ = false;
    std::uint16_t command_ = 0;
    std::uint32_t deadline_ = 0;
    std::vector<std::uint8_t> pending_;
    net::Bytes reply_;
    std::deque<net::Bytes> notifications_;
};

}  // namespace tarvix::dbclient
