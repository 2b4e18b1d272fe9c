#pragma once
// Ending a program from outside: the termination signals (SIGTERM, SIGINT) become a flag
// that the program's own loop polls, so it stops at a point of its choosing and tidies up
// (a server removes its links, closes its files).
//
// Threads: the flag may be read from any thread. Install once, from main, before the
// program starts threads of its own.
#include <atomic>

namespace tarvix {

// Installs handlers for SIGTERM and SIGINT that only set the returned flag (and ignores
// SIGPIPE, so a peer gone away is a write error, not a death). Later calls return the same
// flag.
const std::atomic<bool>& StopFlagOnTerminationSignals();

// Installs a handler for SIGUSR1 that counts the signals: a server's "tell me your state"
// (it logs its sessions when the count moves). Later calls return the same counter.
const std::atomic<unsigned>& CountOfReportSignals();

}  // namespace tarvix
