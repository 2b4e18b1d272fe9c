/*
 * Sends the requests that give taken outputs back and keeps whatever did not get through for
 * another try. Sync replaces the active entries, MarkAllPending asks for their release, and Run
 * takes entries out, sends their steps and puts back the unfinished ones. One list under mu_ is
 * shared, with an atomic flag beside it for AnyPending.
 */
#include "ecu/link/HeldOutputs.h"

#include <algorithm>

namespace tarvix::ecu {

// Must follow every change to the entries while mu_ is still held, since AnyPending reads the flag
// without the lock.
void HeldOutputs::Recount() {
    anyPending_.store(std::any_of(entries_.begin(), entries_.end(),
                                  [](const HeldOutput& e) { return e.pending; }));
}

// Known keys keep their place but get the new steps. With 1 active and 2 pending, an active list
// of 3, 1 gives 1, 2, 3.
void HeldOutputs::Sync(std::vector<HeldOutput> active) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<HeldOutput> next;
    for (HeldOutput& e : entries_) {
        auto it = std::find_if(active.begin(), active.end(), [&](const HeldOutput& a) { return a.key == e.key; });
        if (it != active.end()) {
            it->pending = false;
            next.push_back(std::move(*it));
            active.erase(it);
        } else if (e.pending) {
            next.push_back(std::move(e));
        }
    }
    for (HeldOutput& a : active) {
        a.pending = false;
        next.push_back(std::move(a));
    }
    entries_ = std::move(next);
    Recount();
}

void HeldOutputs::MarkAllPending() {
    std::lock_guard<std::mutex> g(mu_);
    for (HeldOutput& e : entries_) e.pending = true;
    Recount();
}

bool HeldOutputs::Run(const Exchange& exchange, bool pendingOnly) {
    // The entries are taken out while their requests run: an exchange must not find them
    // (the link's hook after a good exchange) and the owner's Sync may run in between on
    // another thread only through the link lock the caller holds.
    std::vector<HeldOutput> work;
    {
        std::lock_guard<std::mutex> g(mu_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!pendingOnly || it->pending) {
                work.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        Recount();
    }
    std::vector<HeldOutput> left;
    for (HeldOutput& e : work) {
        std::size_t done = 0;
        while (done < e.steps.size() && exchange(e.steps[done])) ++done;
        if (done == e.steps.size()) continue;
        // If the second of three steps fails, done is 1 and steps two and three stay, so the first
        // is not repeated.
        e.steps.erase(e.steps.begin(), e.steps.begin() + static_cast<std::ptrdiff_t>(done));
        e.pending = true;
        left.push_back(std::move(e));
    }
    std::lock_guard<std::mutex> g(mu_);
    entries_.insert(entries_.begin(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    Recount();
    // Moving the elements out did not change left's size, so this still tells whether a step
    // failed.
    return left.empty();
}

bool HeldOutputs::Any() const {
    std::lock_guard<std::mutex> g(mu_);
    return !entries_.empty();
}

std::vector<ReleaseStep> HeldOutputs::StepsOf(int key) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const HeldOutput& e : entries_)
        if (e.key == key) return e.steps;
    return {};
}

std::vector<HeldOutput> HeldOutputs::Entries() const {
    std::lock_guard<std::mutex> g(mu_);
    return entries_;
}

}  // namespace tarvix::ecu
