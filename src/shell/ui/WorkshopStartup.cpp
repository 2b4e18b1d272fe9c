#include "shell/ui/WorkshopStartup.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

#include "db/BaseFile.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"
#include "station/Station.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::shell::ui {
namespace {

// Set by a fatal error raised off the user-interface thread; read by the next tick.
std::atomic<bool> fatalSeen{false};
// The open base whose backups the hook stops; touched on the user-interface thread only.
WorkshopStartup* current = nullptr;

bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void DisableBackups(WorkshopStartup& s) {
    if (auto* w = s.Database(); w && w->base && !w->base->GetBackup().Disabled())
        w->base->GetBackup().Disable();
}

// A switch field's name, CP1251 as the descriptor holds it.
std::string F(const char* utf8) { return cp1251::FromUtf8(utf8); }

}  // namespace

void StopBackupsAfterFatal() {
    if (OnUiThread() && current) {
        DisableBackups(*current);
        return;
    }
    fatalSeen = true;
}

WorkshopStartup::WorkshopStartup(station::Station& station, Prompter& prompter)
    : station_(station), prompter_(prompter), logPath_(station.ProgramDir() + kEngineLogName) {
    db::BaseOptions o;
    o.dir = station.ProgramDir();
    o.prompter = &prompter;
    o.clock = &station.GetClock();
    o.log = [this](std::string_view line) { LogLine(line); };
    // Text keys read the configuration file the moment the engine needs them; a key that
    // is missing is written with an empty value, as every text key of the program is.
    o.config = [&station](std::string_view key) {
        std::string value;
        station.Config().ReadTextKey(key, value);
        return value;
    };
    {
        WaitCursor wait(&prompter);
        db_ = workshop::OpenWorkshopDatabase(o);
    }
    fatalSeen = false;
    current = this;
    // Installed before any worker thread exists and never removed: with no base open the
    // hook has nothing to stop, and a hook replaced while a worker may raise would race.
    SetFatalErrorHook(&StopBackupsAfterFatal);
    timer_.setObjectName(QString::fromLatin1(kEngineTimerName));
    timer_.setInterval(kEngineTimerMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
}

WorkshopStartup::~WorkshopStartup() { Close(); }

void WorkshopStartup::Close() {
    timer_.stop();
    if (current == this) current = nullptr;
    // The cursors and descriptors, the client, then the base: flushed and closed.
    db_.reset();
}

void WorkshopStartup::Tick() {
    if (!db_) return;
    if (fatalSeen.exchange(false)) DisableBackups(*this);
    db_->base->Tick();
}

void WorkshopStartup::ReadSwitches() {
    if (!db_) return;
    tables::Database& d = *db_->database;
    tables::TabDesc& t = d.GetTab(workshop::kOptions);
    // A missing record is the ordinary case of a new base, not an error to report.
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool found = d.ReadRec(t, 1, false);
    t.quietError = quiet;
    if (found) {
        switches_.telephone = t.Number(F("Телефон"));
        switches_.car = t.Number(F("Автомобиль"));
        switches_.note = t.Number(F("Примечание"));
        switches_.visit = t.Number(F("Посещение"));
        return;
    }
    switches_ = WorkshopSwitches{};
    t.ClearRecord();
    t.SetNumber(F("Телефон"), switches_.telephone);
    t.SetNumber(F("Автомобиль"), switches_.car);
    t.SetNumber(F("Примечание"), switches_.note);
    t.SetNumber(F("Посещение"), switches_.visit);
    d.InsertRec(t, false);
}

void WorkshopStartup::LogLine(std::string_view line) {
    const LocalTime now = station_.GetClock().Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d ", now.day, now.month, now.year,
                  now.hour, now.minute, now.second);
    std::lock_guard<std::mutex> lock(logMu_);
    // A log that cannot be written never stops the program.
    FileSystem().AppendLine(logPath_, stamp + cp1251::FromUtf8(line));
}

}  // namespace tarvix::shell::ui
