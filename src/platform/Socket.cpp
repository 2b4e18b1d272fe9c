/*
 * Switches on TCP keep-alive for one descriptor and sets its three timings.
 */
#include "platform/Socket.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarvix::net_os {

bool SetKeepAlive(int fd, int idleS, int intervalS, int count, int* sysErr) {
    const int on = 1;
    // The chain stops at the first refusal, so errno still belongs to that option; those set
    // before it stay set.
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
        if (sysErr) *sysErr = errno;
        return false;
    }
    return true;
}

}  // namespace tarvix::net_os
