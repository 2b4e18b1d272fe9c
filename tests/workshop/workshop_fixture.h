#pragma once
// A fresh workshop base in a temporary directory, opened as the workstation opens it, with
// a second engine session that plays another user of the base.
#include <memory>
#include <string>

#include "db/Client.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop::testing {

inline std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

struct WorkshopEnv {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;
    std::unique_ptr<WorkshopDatabase> w;

    db::BaseOptions Options() {
        db::BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.backupOnOpen = false;
        return o;
    }
    // Opens (creating the base on the first call); the prompter's record is cleared after.
    void Open(std::deque<bool> answers = {true}) {
        prompter.answers = std::move(answers);
        w = OpenWorkshopDatabase(Options());
        prompter.answers.clear();
        prompter.shown.clear();
    }
    void Close() { w.reset(); }
    tables::Database& Db() { return *w->database; }
    db::Dispatcher& Engine() { return *w->client->Engine(); }
    std::uint32_t TableNumber(int id) { return Db().GetTab(id).TableNumber(); }
    // Session 1: another workstation's user.
    void StartOther(const char* user) {
        Engine().CreateSession(1);
        Engine().SetUser(1, W(user), 0);
    }
    std::uint16_t OtherLock(int table, std::uint32_t record) {
        return net::PacketHead(Engine().Execute(1, net::req::LockRecord(TableNumber(table), static_cast<std::int32_t>(record))));
    }
    // What session 0's lock holder is called in the engine (the name of a lock message).
    std::string EngineUser() { return Engine().Sessions().Get(0)->user; }
};

}  // namespace tarvix::workshop::testing
