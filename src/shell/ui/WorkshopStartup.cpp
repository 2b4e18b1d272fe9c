#include "shell/ui/WorkshopStartup.h"

#include "platform/Prompter.h"
#include "station/Station.h"

namespace tarvix::shell::ui {

WorkshopStartup::WorkshopStartup(station::Station& station, Prompter& prompter)
    : station_(station) {
    {
        WaitCursor wait(&prompter);
        station_.OpenWorkshop(&prompter);
    }
    open_ = true;
    timer_.setObjectName(QString::fromLatin1(kEngineTimerName));
    timer_.setInterval(kEngineTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
}

WorkshopStartup::~WorkshopStartup() { Close(); }

void WorkshopStartup::Close() {
    timer_.stop();
    if (!open_) return;
    open_ = false;
    if (auto* w = station_.Workshop()) lastSwitches_ = w->Switches();
    station_.CloseWorkshop();
}

bool WorkshopStartup::IsOpen() const { return open_ && station_.Workshop(); }

void WorkshopStartup::ReadSwitches() {
    if (auto* w = open_ ? station_.Workshop() : nullptr) w->ReadSwitches();
}

const WorkshopSwitches& WorkshopStartup::Switches() const {
    if (auto* w = open_ ? station_.Workshop() : nullptr) return w->Switches();
    return lastSwitches_;
}

workshop::WorkshopDatabase* WorkshopStartup::Database() const {
    auto* w = open_ ? station_.Workshop() : nullptr;
    return w ? w->Database() : nullptr;
}

void WorkshopStartup::Tick() {
    if (open_) station_.EngineTick();
}

}  // namespace tarvix::shell::ui
