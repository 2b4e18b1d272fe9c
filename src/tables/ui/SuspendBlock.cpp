/*
 * Takes a sleep inhibitor from the login manager over the system bus and hands it out as an object
 * whose destruction gives it up; a step that fails returns null, as does a build without Qt D-Bus,
 * so callers must accept having no block.
 */
#include "tables/ui/SuspendBlock.h"

#ifdef TARVIX_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#endif

namespace tarvix::tables::ui {

#ifdef TARVIX_HAVE_QTDBUS
namespace {

// The inhibitor lasts while its descriptor is open (the object holds its own copy).
class Inhibitor final : public SuspendBlock {
public:
    explicit Inhibitor(QDBusUnixFileDescriptor fd) : fd_(std::move(fd)) {}

private:
    QDBusUnixFileDescriptor fd_;
};

}  // namespace
#endif

// The blocker is one shared object returned by reference: assigning to it replaces the way later
// blocks are made.
SuspendBlocker& CurrentSuspendBlocker() {
    static SuspendBlocker blocker = BlockSuspendBySystemBus;
    return blocker;
}

std::unique_ptr<SuspendBlock> BlockSuspendBySystemBus() {
#ifdef TARVIX_HAVE_QTDBUS
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return nullptr;
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    if (!manager.isValid()) return nullptr;
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep"), QStringLiteral("ТАРВИКС"),
                     QStringLiteral("Выбор записи"), QStringLiteral("block"));
    // A reply can arrive without a usable descriptor, so both are checked.
    if (!reply.isValid() || !reply.value().isValid()) return nullptr;
    return std::make_unique<Inhibitor>(reply.value());
#else
    return nullptr;
#endif
}

}  // namespace tarvix::tables::ui
