// The clients card index against a real base: filters and titles, the form's and the filter
// form's refusals, and the deletion of a client with its visits and recordings — under
// another user's lock, beside an open visits list, and with the process killed meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "platform/FatalError.h"
#include "support/TempDir.h"
#include "tables/AC.h"
#include "tables/TabDesc.h"
#include "workshop/Clients.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::workshop {
namespace {

using testing::W;
using testing::WorkshopEnv;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;

// Runs the clients' filters, form checks and deletions against a real base in a temporary
// directory. The helpers Client, Visit and Names go through the same calls as the program, and the
// record numbers they return are used later for locks and file names. DeletionEnv adds a fixed
// scene of two clients, four visits and their recordings. The deletion tests then compare three
// things: the rows left in the base, the files left on disk and the locks a second session can
// take. The last test does the deletions in a forked process, kills it and opens the base again.
std::uint32_t Client(WorkshopEnv& env, const char* name, std::uint32_t model, int ecu, int year, bool forgotten) {
    ClientData c;
    c.name = W(name);
    c.model = model;
    c.ecu = ecu;
    c.year = year;
    c.forgotten = forgotten;
    std::uint32_t rec = 0;
    EXPECT_TRUE(WriteClient(env.Db(), c, 0, &rec));
    return rec;
}

// The returned record number also names the visit's recording, through RecordFilePath, so callers
// need it to create or look for the file.
std::uint32_t Visit(WorkshopEnv& env, std::uint32_t client, const char* note = "") {
    VisitData v;
    v.client = client;
    v.note = W(note);
    std::uint32_t rec = 0;
    EXPECT_TRUE(AddVisit(env.Db(), v, &rec));
    return rec;
}

// Keeps the order in which ListClients gives the rows, so comparing with an expected list checks
// the sorting as well. Names are converted to UTF-8 to match the literals of this file.
std::vector<std::string> Names(WorkshopEnv& env, const ClientFilter& f) {
    std::vector<std::string> out;
    for (const ClientRow& r : ListClients(env.Db(), f)) out.push_back(cp1251::ToUtf8(r.data.name));
    return out;
}

TEST(Clients, FilterStatesGiveTheirRowsAndTitles) {
    WorkshopEnv env;
    env.Open();
    const std::uint32_t vaz = AddCarModel(env.Db(), "ВАЗ-2110");
    const std::uint32_t gaz = AddCarModel(env.Db(), "ГАЗ-3110");
    // Written out of alphabetical order on purpose of the comparison: the expected lists below are
    // sorted by name, so insertion order would not pass.
    Client(env, "Борисов", vaz, 2, 2003, false);
    Client(env, "Андреев", gaz, 0, 0, false);
    Client(env, "Лебедев", vaz, 2, 1998, true);
    Client(env, "Васин", vaz, 5, 2003, false);
    struct Case {
        ClientFilter f;
        std::vector<std::string> names;
        const char* title;
    };
    // The filter's values in order: show forgotten, show the others, model, whether the ECU type
    // counts, the type, the year. Type 0 is a real one, so it needs the separate switch, while 0
    // as model or year sets no condition. For {false, true, 0, true, 2}, Борисов and Лебедев have
    // type 2, but Лебедев is forgotten, so Борисов alone remains.
    const Case cases[] = {
        {{}, {"Андреев", "Борисов", "Васин"}, "Клиенты"},
        {{true, true}, {"Андреев", "Борисов", "Васин", "Лебедев"}, "Клиенты. С забытыми клиентами"},
        {{true, false}, {"Лебедев"}, "Клиенты. Только забытые клиенты"},
        {{false, true, vaz}, {"Борисов", "Васин"}, "Клиенты. ВАЗ-2110"},
        {{false, true, 0, true, 2}, {"Борисов"}, "Клиенты. Bosch М1.5.4, Янв5.1.x, VS5.1 Р83 - ВАЗ"},
        {{true, true, vaz, true, 2, 1998}, {"Лебедев"},
         "Клиенты. ВАЗ-2110. Bosch М1.5.4, Янв5.1.x, VS5.1 Р83 - ВАЗ. С забытыми клиентами. Выпуск 1998г."},
        {{false, true, 0, false, 0, 2003}, {"Борисов", "Васин"}, "Клиенты. Выпуск 2003г."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Names(env, c.f), c.names);
        // The title names just the conditions in force, and an empty filter gives the plain list
        // name.
        EXPECT_EQ(ClientsTitle(c.f, ModelName(env.Db(), c.f.model)), c.title);
    }
    // The model was added in capitals, so the search by name must ignore case, Cyrillic letters
    // included.
    EXPECT_EQ(FindCarModel(env.Db(), "газ-3110"), gaz);
}

TEST(Clients, RefusalsOfTheFilterAndTheClientForm) {
    int focus = 0;
    // With both groups switched off no client could match. The refusal also reports the control
    // that should get the focus.
    EXPECT_EQ(CheckFilter({false, false}, &focus), "Нечего показывать!");
    EXPECT_EQ(focus, kCtlUnmarkedOn);
    EXPECT_EQ(CheckFilter({false, true, 0, false, 0, 1899}, &focus), "Введите реальный год выпуска!");
    EXPECT_EQ(focus, kCtlYear);
    // The other side of the range: 1899 and 2101 are refused and 1900 passes, while 0 means that
    // no year was given. The focus argument may be left out.
    EXPECT_EQ(CheckFilter({false, true, 0, false, 0, 2101}), "Введите реальный год выпуска!");
    EXPECT_EQ(CheckFilter({false, true, 0, false, 0, 1900}), "");
    EXPECT_EQ(CheckFilter({false, true, 0, false, 0, 0}), "");
    ClientData c;
    EXPECT_EQ(CheckClient(c, &focus), "Введите фамилию клиента");
    EXPECT_EQ(focus, kCtlName);
    // With a name present, the check gets as far as the year and moves the focus there.
    c.name = "X";
    c.year = 1850;
    EXPECT_EQ(CheckClient(c, &focus), "Введите реальный год выпуска!");
    EXPECT_EQ(focus, kCtlYear);
    // The ECU type by name, and a stored type outside the table names nothing.
    EXPECT_EQ(EcuIndexOfName(EcuName(7)), 7);
    // An unknown name gives the number of types, one past the last valid index, so callers must
    // compare with it before using the result as an index.
    EXPECT_EQ(EcuIndexOfName("нет такого"), kEcuTypeCount);
    EXPECT_EQ(EcuName(12), "");
    EXPECT_EQ(EcuName(-1), "");
}

TEST(Clients, CellsOfTheListForAYearlessClientAndAnOutOfRangeType) {
    WorkshopEnv env;
    env.Open();
    // Type 12 and year 0 are written as they are, so it is the list that has to cope with them
    // when it shows the cells.
    Client(env, "Андреев", 0, 12, 0, true);
    tables::AC& ac = env.Db().GetAc(W("Клиенты"));
    ASSERT_EQ(ac.RowCount(), 2);
    // ClientCellText and RowForgotten take no row number. They work on the row last read into ac,
    // so row 1 has to be read first. Row 0 is the blank client.
    ac.ReadRow(1, true);
    EXPECT_EQ(ClientCellText(ac, "Год выпуска"), "");
    EXPECT_EQ(ClientCellText(ac, "Тип ЭБУ"), "");
    EXPECT_EQ(ClientCellText(ac, "Фамилия И.О."), "Андреев");
    EXPECT_TRUE(RowForgotten(ac));
}

// Андреев has three visits and Борисов one, each with a recording. The visits are created before
// the files, because a file's name comes from its visit's record number. The contents differ by
// client, RCD1a and RCD1b.
struct DeletionEnv : WorkshopEnv {
    std::uint32_t a = 0, b = 0;
    std::vector<std::uint32_t> visitsA, visitsB;
    DeletionEnv() {
        Open();
        a = Client(*this, "Андреев", 0, 1, 2000, false);
        b = Client(*this, "Борисов", 0, 1, 2000, false);
        for (int i = 0; i < 3; ++i) visitsA.push_back(Visit(*this, a, "визит"));
        visitsB.push_back(Visit(*this, b));
        ::mkdir((dir.Path() + "Records").c_str(), 0755);
        for (std::uint32_t v : visitsA) WriteFileBytes(RecordFilePath(dir.Path(), v), "RCD1a");
        for (std::uint32_t v : visitsB) WriteFileBytes(RecordFilePath(dir.Path(), v), "RCD1b");
        // The hexadecimal name of the first visit: another program's file, never deleted.
        char hex[16];
        // Four hexadecimal digits at least: record 26 would give 001A.RCD.
        std::snprintf(hex, sizeof hex, "%04X.RCD", visitsA[0]);
        hexFile = dir.Path() + "Records/" + hex;
        WriteFileBytes(hexFile, "RCD1h");
    }
    std::string hexFile;
    // Hides the Options of WorkshopEnv, which returns settings for opening a base. On a
    // DeletionEnv the name means the deletion's settings, with the recordings looked for under the
    // fixture's directory.
    DeleteOptions Options() {
        DeleteOptions o;
        o.programDir = dir.Path();
        return o;
    }
    // Judged by content, so an empty file counts as missing. Recordings made for these tests must
    // therefore hold at least one byte.
    bool Exists(std::uint32_t v) { return !ReadFileBytes(RecordFilePath(dir.Path(), v)).empty(); }
};

TEST(ClientDeletion, ThreeVisitsWithTheirFilesGoOthersStay) {
    DeletionEnv env;
    // Makes the client about to be deleted the current one, so that the reset checked below has
    // something to clear.
    TheCurrentClient() = {env.a, W("Андреев")};
    const DeleteResult r = DeleteClient(env.Db(), env.a, env.Options());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.visits, 3);
    EXPECT_EQ(r.files, 3);
    EXPECT_TRUE(r.undeletable.empty());
    for (std::uint32_t v : env.visitsA) EXPECT_FALSE(env.Exists(v));
    EXPECT_TRUE(env.Exists(env.visitsB[0]));
    EXPECT_EQ(ReadFileBytes(env.hexFile), "RCD1h");
    EXPECT_TRUE(VisitsOfClient(env.Db(), env.a).empty());
    // The neighbour keeps the same visit under the same number, not merely the same count.
    EXPECT_EQ(VisitsOfClient(env.Db(), env.b), env.visitsB);
    EXPECT_EQ(Names(env, {}), std::vector<std::string>{"Борисов"});
    // The deleted current client is forgotten: its number will be reused.
    EXPECT_EQ(TheCurrentClient().record, 0u);
    // The deleted numbers are not left locked: a new visit in a reused slot can be edited.
    env.StartOther("ДРУГОЙ");
    for (std::uint32_t v : env.visitsA) EXPECT_EQ(env.OtherLock(kVisits, v), 0);
    EXPECT_EQ(env.OtherLock(kClients, env.a), 0);
    EXPECT_TRUE(env.prompter.shown.empty()) << env.prompter.Last();
    // The blank client is never deleted.
    EXPECT_FALSE(DeleteClient(env.Db(), 0, env.Options()).ok);
}

TEST(ClientDeletion, AVisitLockedByItsEditorStopsEverything) {
    DeletionEnv env;
    env.StartOther("ПЕТРОВ");
    // The second session takes one of the three visits, which must be enough to stop the deletion
    // of the client and of the other two.
    ASSERT_EQ(env.OtherLock(kVisits, env.visitsA[1]), 0);
    DeleteResult r;
    // A record held by somebody else is an expected outcome: it comes back as ok being false with
    // one message to the user, not as an exception.
    ASSERT_NO_THROW(r = DeleteClient(env.Db(), env.a, env.Options()));
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(env.prompter.shown.size(), 1u);
    EXPECT_EQ(env.prompter.shown[0].text, "Запись занята пользователем\n  ПЕТРОВ");
    // No visit row, recording or client may be gone after the refusal, so the deletion cannot
    // leave a client half removed.
    EXPECT_EQ(VisitsOfClient(env.Db(), env.a), env.visitsA);
    for (std::uint32_t v : env.visitsA) EXPECT_TRUE(env.Exists(v));
    EXPECT_EQ(Names(env, {}), (std::vector<std::string>{"Андреев", "Борисов"}));
    // What this deletion had locked was released: the other user can lock every visit.
    for (std::uint32_t v : {env.visitsA[0], env.visitsA[2]}) EXPECT_EQ(env.OtherLock(kVisits, v), 0);
    // The client itself locked by somebody else stops it the same way.
    env.prompter.shown.clear();
    net::Bytes unlock = env.Engine().Execute(1, net::req::UnlockRecord(env.TableNumber(kVisits), static_cast<std::int32_t>(env.visitsA[1])));
    ASSERT_EQ(env.OtherLock(kClients, env.a), 0);
    EXPECT_FALSE(DeleteClient(env.Db(), env.a, env.Options()).ok);
    EXPECT_EQ(env.prompter.Last(), "Запись занята пользователем\n  ПЕТРОВ");
    EXPECT_EQ(VisitsOfClient(env.Db(), env.a).size(), 3u);
}

TEST(ClientDeletion, AnOpenVisitsListFollowsAndAFileThatCannotGoIsReported) {
    DeletionEnv env;
    // Opened before the deletion, so its row count shows whether an open list follows the removed
    // visits.
    tables::AC& visits = env.Db().GetAc(W("Записи"));
    ASSERT_EQ(visits.RowCount(), 5);  // the blank row and four visits
    // A folder where the recording should be: it cannot be deleted as a file.
    const std::string stuck = RecordFilePath(env.dir.Path(), env.visitsA[2]);
    ::unlink(stuck.c_str());
    // A directory now stands under the recording's name, and unlink does not remove directories.
    ASSERT_EQ(::mkdir(stuck.c_str(), 0755), 0);
    const DeleteResult r = DeleteClient(env.Db(), env.a, env.Options());
    // The stuck file does not undo the deletion: the records go and ok stays true. Two of the
    // three files are counted, and the third is listed and shown to the user.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.files, 2);
    EXPECT_EQ(r.undeletable, std::vector<std::string>{stuck});
    EXPECT_EQ(env.prompter.Last(), "Не удалён файл записи " + stuck);
    // Of five rows three went with the client, leaving the blank row and the visit of Борисов.
    EXPECT_EQ(visits.RowCount(), 2);
}

TEST(ClientDeletion, ADeletedVisitTakesOnlyItsDecimalFile) {
    DeletionEnv env;
    // Deletes one visit directly, without its client. The client keeps the other two visits, and
    // their recordings stay.
    const DeleteResult r = DeleteVisit(env.Db(), env.visitsA[0], env.Options());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.files, 1);
    EXPECT_FALSE(env.Exists(env.visitsA[0]));
    EXPECT_TRUE(env.Exists(env.visitsA[1]));
    EXPECT_EQ(ReadFileBytes(env.hexFile), "RCD1h");
    EXPECT_EQ(VisitsOfClient(env.Db(), env.a).size(), 2u);
}

// A workstation deleting clients one after another is killed at a random moment; whatever
// the base holds when it opens again (rolled back or not), every visit row still has its
// recording.
TEST(ClientDeletion, KilledDuringDeletionsEveryRemainingVisitKeepsItsFile) {
    // Twelve clients with three visits each make 36 recordings per round.
    const int kClientsN = 12, kVisitsEach = 3;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        tarvix::testing::TempDir dir;
        // Declared outside the block below, because both the child and the final check need the
        // numbers after the environment that created them is gone.
        std::vector<std::uint32_t> clients;
        {
            WorkshopEnv env;
            // The fixture's own directory is not the one the child uses: build in dir.
            db::BaseOptions o = env.Options();
            o.dir = dir.Path();
            env.prompter.answers = {true};
            env.w = OpenWorkshopDatabase(o);
            ::mkdir((dir.Path() + "Records").c_str(), 0755);
            for (int c = 0; c < kClientsN; ++c) {
                const std::uint32_t rec = Client(env, "Клиент", 0, 1, 2000, false);
                clients.push_back(rec);
                for (int v = 0; v < kVisitsEach; ++v)
                    WriteFileBytes(RecordFilePath(dir.Path(), Visit(env, rec)), "RCD1");
            }
            // Made while every visit still has its recording and before the child deletes
            // anything. The child itself opens the base without making a backup.
            ASSERT_TRUE(env.w->base->GetBackup().BackUpNow());
        }
        // The child writes a client's number here after each finished deletion, which lets the
        // parent choose how far it gets before the kill.
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            // The child is a copy of the test process, so no exception may travel up into the test
            // framework. _exit ends it without running the exit handlers inherited from the
            // parent.
            try {
                VirtualClock clock;
                db::BaseOptions o;
                o.dir = dir.Path();
                o.clock = &clock;
                o.backupOnOpen = false;
                auto w = OpenWorkshopDatabase(o);
                DeleteOptions d;
                d.programDir = dir.Path();
                for (std::uint32_t c : clients) {
                    DeleteClient(*w->database, c, d);
                    std::uint32_t done = c;
                    if (::write(pipefd[1], &done, 4) != 4) _exit(4);
                }
                // Having deleted everything, the child waits instead of exiting, so even then it
                // ends by the signal that is checked below.
                for (;;) ::pause();
            } catch (...) {
                _exit(5);
            }
        }
        ::close(pipefd[1]);
        // Seeded by the round: 13, 7932, 15851 and so on. The chosen delays repeat from run to
        // run, though the exact point reached still depends on timing.
        std::mt19937 rng(static_cast<unsigned>(round * 7919 + 13));
        // From 0 to 11 reports are awaited, so the parent never waits for the last client. With 0
        // the child may be killed while it is still opening the base.
        const int killAfter = static_cast<int>(rng() % kClientsN);
        std::uint32_t v = 0;
        // Each read blocks until the next report. The parent has closed its own write end, so if
        // the child dies early, read returns 0 and the loop ends instead of hanging.
        for (int i = 0; i < killAfter && ::read(pipefd[0], &v, 4) == 4; ++i) {
        }
        // Somewhere inside the next deletion, or between two.
        ::usleep(static_cast<useconds_t>(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipefd[0]);
        // A child that left by itself, with code 4 for a failed report or 5 for an exception, was
        // not killed at work, and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;

        WorkshopEnv env;
        db::BaseOptions o = env.Options();
        o.dir = dir.Path();
        env.prompter.answers = {true, true};  // roll back when asked
        ASSERT_NO_THROW(env.w = OpenWorkshopDatabase(o));
        int remaining = 0;
        for (std::uint32_t c : clients)
            for (std::uint32_t visit : VisitsOfClient(env.Db(), c)) {
                ++remaining;
                // Checked from the rows to the files. A recording whose visit row is already gone
                // does not fail the test, but a row without its recording does.
                EXPECT_EQ(ReadFileBytes(RecordFilePath(dir.Path(), visit)), "RCD1") << "visit " << visit;
            }
        // No exact number can be expected, since it depends on the moment of the kill. It may be
        // anything up to all 36 visits.
        EXPECT_LE(remaining, kClientsN * kVisitsEach);
    }
}

}  // namespace
}  // namespace tarvix::workshop
