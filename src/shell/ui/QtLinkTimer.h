#pragma once
// The keep-alive timer of the link on the user-interface thread, as the workstation runs
// it: a toolkit timer whose ticks call the link's procedure between window messages.
// Start, Stop and Running may be called from any thread; a call from another thread is
// carried over to the user-interface thread and waits there, so after Stop returns no
// tick is running. Stop from inside a tick only prevents further ticks.
#include <QObject>
#include <QTimer>
#include <atomic>

#include "ecu/link/LinkTimer.h"
#include "platform/Clock.h"

namespace tarvix::shell::ui {

class QtLinkTimer final : public QObject, public ecu::LinkTimer {
    Q_OBJECT
public:
    explicit QtLinkTimer(Clock* clock, QObject* parent = nullptr);
    void Start(std::uint32_t periodMs, Callback fn) override;
    void Stop() override;
    bool Running() const override { return running_.load(); }

private:
    void Tick();

    Clock* clock_;
    QTimer timer_;
    Callback fn_;  // user-interface thread only
    std::atomic<bool> running_{false};
};

}  // namespace tarvix::shell::ui
