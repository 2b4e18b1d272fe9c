/*
 * Runs a periodic callback on the thread that owns the timer object, whichever thread starts or
 * stops it. Start and Stop pass their work through OnUiThread, so fn_ and the QTimer are touched
 * on that thread alone, while running_ is atomic for readers elsewhere.
 */
#include "shell/ui/QtLinkTimer.h"

#include <QCoreApplication>
#include <QThread>

namespace tarvix::shell::ui {
namespace {

template <class Fn>
void OnUiThread(QObject* owner, Fn&& fn) {
    // A blocking queued call to the caller's own thread would deadlock, so there fn runs directly.
    if (QThread::currentThread() == owner->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(owner, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
}

}  // namespace

QtLinkTimer::QtLinkTimer(Clock* clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QtLinkTimer::Tick);
}

void QtLinkTimer::Start(std::uint32_t periodMs, Callback fn) {
    // Capturing by reference is sound because OnUiThread returns after the lambda has run.
    OnUiThread(this, [&] {
        fn_ = std::move(fn);
        running_.store(true);
        timer_.start(static_cast<int>(periodMs));
    });
}

void QtLinkTimer::Stop() {
    OnUiThread(this, [&] {
        timer_.stop();
        running_.store(false);
        fn_ = nullptr;
    });
}

void QtLinkTimer::Tick() {
    if (!running_.load() || !fn_) return;
    const Callback fn = fn_;  // Stop from inside the tick may clear fn_
    fn(clock_->TickMs());
}

}  // namespace tarvix::shell::ui
