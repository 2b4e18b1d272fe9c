#pragma once
// The accelerator tables of the list frames, by resource number: each key of a list window is
// a shortcut of its frame's command, so a key works only while that command is enabled and its
// frame is (an editor that holds the list, or an open transaction, leaves it without keys).
// Keys that are not commands stay with the list itself: Space on release and the double click
// activate a row.
//
// Threads: the user-interface thread only.
#include <QKeySequence>
#include <vector>

namespace tarvix::tables::ui {

inline constexpr int kResourceUsers = 3002;
inline constexpr int kResourceClients = 3007;
inline constexpr int kResourceVisits = 3031;
inline constexpr int kResourceCars = 28009;

struct Accelerator {
    int command;
    QKeySequence key;
};

// The table of a resource; a list frame of a resource without one of its own gets the keys
// every list has.
const std::vector<Accelerator>& AcceleratorTable(int resource);
// The keys of one command in a resource's table (none: empty).
QList<QKeySequence> AcceleratorKeys(int resource, int command);

}  // namespace tarvix::tables::ui
