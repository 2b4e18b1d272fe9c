#pragma once
// The ECU outputs the tester holds, as the link knows them: for every output taken over
// (keyed by whoever took it: a register, a routine, a whole mode-4 message), the requests
// that give it back to the ECU.
//
// An entry is active while its owner holds the output, and pending once a release was
// asked for and did not get through. Pending entries stay with the link, whoever asked,
// and are tried again at the link's next good exchange, when a port is opened and before
// a port is closed; closing a port gives back active entries too, since nobody could
// release them afterwards. An owner that takes a pending output again makes it active.
//
// Threads: every member is guarded by its own mutex; the link runs the requests of an
// entry under its link lock (Run is called with it held).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tarvix::ecu {

struct ReleaseStep {
    std::vector<std::uint8_t> request;
    int expected = 0;       // reply bytes to read; 0 = send only
    bool exact = true;
    int firstByte = -1;     // the reply's byte 0 must be this (-1: any reply will do)
};

struct HeldOutput {
    int key = 0;
    // Run in order; a step that fails keeps itself and the steps after it.
    std::vector<ReleaseStep> steps;
    bool pending = false;
};

class HeldOutputs {
public:
    // One step's exchange: 1 when the ECU took it (reply of `expected` bytes, first byte
    // checked by the caller of Run).
    using Exchange = std::function<bool(const ReleaseStep&)>;

    // The owner's active entries become exactly `active`: new keys are added, keys it no
    // longer holds are dropped (given back by a command), pending entries stay pending
    // unless `active` takes their key again.
    void Sync(std::vector<HeldOutput> active);
    // Every entry marked pending (a release asked for).
    void MarkAllPending();
    // Runs the entries; pendingOnly leaves active ones alone. True when none of those run
    // is left.
    bool Run(const Exchange& exchange, bool pendingOnly);

    bool Any() const;
    bool AnyPending() const { return anyPending_.load(); }
    // The steps of key, empty when the link holds nothing for it.
    std::vector<ReleaseStep> StepsOf(int key) const;
    std::vector<HeldOutput> Entries() const;

private:
    void Recount();  // with mu_ held
    mutable std::mutex mu_;
    std::vector<HeldOutput> entries_;  // guarded by mu_, in the order taken
    std::atomic<bool> anyPending_{false};
};

}  // namespace tarvix::ecu
