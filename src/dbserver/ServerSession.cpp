/*
 * Collects a client's bytes and cuts them into whole requests by their length prefix. head_ marks
 * how much of pending_ is already consumed, so several requests can be taken without shifting the
 * buffer each time.
 */
#include "dbserver/ServerSession.h"

namespace tarvix::dbserver {

ServerSession::Feed ServerSession::Receive(const std::uint8_t* p, std::size_t n, std::uint32_t now,
                                           std::vector<net::Bytes>& requests) {
    if (n == 0) return Feed::Ok;
    if (!Receiving()) since_ = now;
    pending_.insert(pending_.end(), p, p + n);
    for (;;) {
        const std::size_t have = pending_.size() - head_;
        if (have < 4) break;
        const std::uint8_t* q = pending_.data() + head_;
        const std::uint32_t announced = std::uint32_t(q[0]) | std::uint32_t(q[1]) << 8 | std::uint32_t(q[2]) << 16 |
                                        std::uint32_t(q[3]) << 24;
        // A bad length loses the packet boundaries, so the buffer is dropped; requests cut earlier
        // in this call stay in the list.
        if (announced < net::kHeaderSize || announced > kMaxRequestBytes) {
            bad_ = announced;
            pending_.clear();
            head_ = 0;
            return Feed::BadLength;
        }
        if (have < announced) break;
        requests.emplace_back(q, q + announced);
        head_ += announced;
        // The next request's clock starts with its own first byte.
        since_ = now;
    }
    if (head_ == pending_.size()) {
        pending_.clear();
        head_ = 0;
    } else if (head_ > (64u << 10) && head_ * 2 > pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return Feed::Ok;
}

}  // namespace tarvix::dbserver
