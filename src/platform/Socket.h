#pragma once
// Socket options the transports set on a connected socket's descriptor: TCP keep-alive, so
// a peer that vanished without a word (a pulled cable, a crashed PC) is found within
// minutes and its session's locks are freed instead of being held for hours.
namespace tarvix::net_os {

// Keep-alive on fd: first probe after idleS seconds of silence, then every intervalS
// seconds, the connection dropped after count unanswered probes. false (and *sysErr) when
// the system refuses an option.
bool SetKeepAlive(int fd, int idleS, int intervalS, int count, int* sysErr = nullptr);

}  // namespace tarvix::net_os
