#include "workshop/WorkshopSession.h"

#include <cstdio>

#include "db/BaseFile.h"
#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "tables/Database.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop {
namespace {

// A switch field's name, CP1251 as the descriptor holds it.
std::string F(const char* utf8) { return cp1251::FromUtf8(utf8); }

}  // namespace

std::string EngineLogLine(const LocalTime& now, std::string_view utf8) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d:%02d ", now.day, now.month,
                  now.year, now.hour, now.minute, now.second);
    return stamp + cp1251::FromUtf8(utf8);
}

WorkshopSession::WorkshopSession(Options o)
    : clock_(*o.clock), logPath_(o.dir + kEngineLogName), owner_(std::this_thread::get_id()) {
    db::BaseOptions b;
    b.dir = o.dir;
    b.prompter = o.prompter;
    b.clock = o.clock;
    b.log = [this](std::string_view line) { LogLine(line); };
    b.config = std::move(o.config);
    db_ = OpenWorkshopDatabase(b, o.remote);
}

WorkshopSession::~WorkshopSession() { Close(); }

void WorkshopSession::Close() {
    // The cursors and descriptors, the client, then the base: flushed and closed.
    db_.reset();
}

void WorkshopSession::StopBackups() {
    if (db_ && db_->base && !db_->base->GetBackup().Disabled()) db_->base->GetBackup().Disable();
}

void WorkshopSession::FatalErrorRaised() {
    if (std::this_thread::get_id() == owner_) StopBackups();
    else fatalSeen_ = true;
}

void WorkshopSession::Tick() {
    if (!db_) return;
    if (fatalSeen_.exchange(false)) StopBackups();
    db_->base->Tick();
}

void WorkshopSession::ReadSwitches() {
    if (!db_) return;
    tables::Database& d = *db_->database;
    tables::TabDesc& t = d.GetTab(kOptions);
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

void WorkshopSession::LogLine(std::string_view line) {
    const std::string text = EngineLogLine(clock_.Now(), line);
    std::lock_guard<std::mutex> lock(logMu_);
    // A log that cannot be written never stops the program.
    FileSystem().AppendLine(logPath_, text);
}

}  // namespace tarvix::workshop
