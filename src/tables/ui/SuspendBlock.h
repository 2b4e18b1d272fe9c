#pragma once
// Refusing the machine's suspension while a modal pick waits for the user: the answer the
// list gives to a suspension query while its choose loop runs. On this platform that is a
// "sleep" inhibitor of the login manager, taken over the system bus and held for as long as
// the block lives; without a system bus (or a login manager) there is nothing to hold and the
// pick goes on regardless.
//
// Threads: the user-interface thread only.
#include <functional>
#include <memory>

namespace tarvix::tables::ui {

class SuspendBlock {
public:
    virtual ~SuspendBlock() = default;
};

// Makes the block for one choose loop (null when none could be taken). Replaceable for tests.
using SuspendBlocker = std::function<std::unique_ptr<SuspendBlock>()>;
SuspendBlocker& CurrentSuspendBlocker();

// The login manager's sleep inhibitor (null when the bus or the manager is not there).
std::unique_ptr<SuspendBlock> BlockSuspendBySystemBus();

}  // namespace tarvix::tables::ui
