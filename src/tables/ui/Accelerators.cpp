/*
 * Builds the key tables of the list windows and looks keys up in them, by resource for a whole
 * table or by resource and command for the shortcuts of one action. The tables are built on the
 * first call and then handed out by reference. CMDIChild::AddCommand asks for the keys while it
 * creates a command.
 */
#include "tables/ui/Accelerators.h"

#include <map>

#include "tables/ui/LatView.h"

namespace tarvix::tables::ui {
namespace {

// The clients' filter and the visits' filter (their lists add the commands).
constexpr int kClientsFilter = 40012;
constexpr int kVisitsFilter = 40135;

std::vector<Accelerator> ListKeys() {
    return {
        {kCmdNew, QKeySequence(Qt::Key_Insert)},
        {kCmdEdit, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {kCmdEdit, QKeySequence(Qt::CTRL | Qt::Key_Enter)},
        {kCmdDelete, QKeySequence(Qt::Key_Delete)},
        {kCmdFind, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {kCmdFindAgain, QKeySequence(Qt::Key_F3)},
        {kCmdOk, QKeySequence(Qt::Key_Return)},
        {kCmdOk, QKeySequence(Qt::Key_Enter)},
        {kCmdCancel, QKeySequence(Qt::Key_Escape)},
    };
}

// Takes the keys by value, so the additions go into this copy.
std::vector<Accelerator> With(std::vector<Accelerator> keys, std::initializer_list<Accelerator> more) {
    keys.insert(keys.end(), more);
    return keys;
}

}  // namespace

const std::vector<Accelerator>& AcceleratorTable(int resource) {
    static const std::map<int, std::vector<Accelerator>> tables = {
        {kResourceUsers, ListKeys()},
        {kResourceClients, With(ListKeys(), {{kClientsFilter, QKeySequence(Qt::ALT | Qt::Key_F)}})},
        {kResourceVisits, With(ListKeys(), {{kVisitsFilter, QKeySequence(Qt::ALT | Qt::Key_A)}})},
        {kResourceCars, ListKeys()},
    };
    static const std::vector<Accelerator> plain = ListKeys();
    const auto it = tables.find(resource);
    return it == tables.end() ? plain : it->second;
}

// Keeps the table's order: kCmdEdit gives Ctrl+Return, then Ctrl+Enter, and QAction treats the
// first as its primary shortcut.
QList<QKeySequence> AcceleratorKeys(int resource, int command) {
    QList<QKeySequence> keys;
    for (const Accelerator& a : AcceleratorTable(resource))
        if (a.command == command) keys << a.key;
    return keys;
}

}  // namespace tarvix::tables::ui
