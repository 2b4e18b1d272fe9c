// Compacting a base with holes among its visits: the recordings follow their visits to the
// new numbers, a stale file under a new number is set aside, and a crash at each step leaves
// every visit with its own recording once the renames are recovered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "db/BaseFile.h"
#include "ecu/tables/EcuTypes.h"
#include "live/RecordCompact.h"
#include "live/RecordFile.h"
#include "live/RecordOpen.h"
#include "tables/AC.h"
#include "workshop/Clients.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::live {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;
using workshop::testing::W;
using workshop::testing::WorkshopEnv;

// A one-parameter record file (FREQ of type 0) whose first stamp names the visit it was
// made for.
std::string RecordFor(std::uint32_t visit) {
    std::string b = "RCD1";
    auto put = [&b](const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); };
    const std::int32_t n = 1, code = 41, m = 2;
    const std::uint8_t mask = 0;
    const std::uint32_t s0 = visit * 1000, s1 = s0 + 500;
    const double v0 = 800, v1 = 810;
    put(&n, 4), put(&code, 4), put(&mask, 1), put(&m, 4), put(&s0, 4), put(&s1, 4), put(&v0, 8), put(&v1, 8);
    return b;
}

// Ten visits noted with their first numbers and recorded (visit 9 only under its hex name);
// visits 2, 5 and 6 deleted, and a stale file left under 2.
struct HolesEnv : WorkshopEnv {
    HolesEnv() {
        Open();
        ::mkdir((dir.Path() + "Records").c_str(), 0755);
        workshop::ClientData c;
        c.name = W("Андреев");
        std::uint32_t client = 0;
        EXPECT_TRUE(workshop::WriteClient(Db(), c, 0, &client));
        for (int k = 1; k <= 10; ++k) {
            workshop::VisitData v;
            v.client = client;
            v.date = 0x07D30101;
            v.note = W("визит ") + std::to_string(k);
            std::uint32_t rec = 0;
            EXPECT_TRUE(workshop::AddVisit(Db(), v, &rec));
            EXPECT_EQ(rec, static_cast<std::uint32_t>(k));
            WriteFileBytes(k == 9 ? dir.Path() + "Records/0009.RCD" : RecordPath(dir.Path(), k), RecordFor(rec));
        }
        workshop::DeleteOptions o;
        o.programDir = dir.Path();
        for (std::uint32_t k : {2u, 5u, 6u}) EXPECT_TRUE(workshop::DeleteVisit(Db(), k, o).ok);
        WriteFileBytes(RecordPath(dir.Path(), 2), "stale");
        Close();
    }
    // Every visit row's recording (as the list finds it) is its own and opens.
    void ExpectEveryVisitKeepsItsRecording() {
        Open();
        tables::AC& ac = Db().GetAc(W("Записи"));
        int seen = 0;
        for (int r = 1; r < ac.RowCount(); ++r) {
            ac.ReadRow(r, true);
            const std::uint32_t rec = ac.GetTabRec();
            const std::string note = ac.RowText(W("Прим.~512"));
            const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(note.substr(note.find(' ') + 1)));
            SCOPED_TRACE("visit " + std::to_string(rec) + " first " + std::to_string(first));
            const std::string file = FindRecordFile(FileSystem(), dir.Path(), rec);
            ASSERT_FALSE(file.empty());
            EXPECT_EQ(ReadFileBytes(file), RecordFor(first));
            ParamSet set{};
            Snapshot snap;
            EXPECT_TRUE(ReadRecordFile(FileSystem(), file, ecu::EcuType(0).params, set, snap));
            ++seen;
        }
        EXPECT_EQ(seen, 7);
        EXPECT_FALSE(FileSystem().Exists(dir.Path() + "Records/compact.jnl"));
        std::vector<std::string> names;
        FileSystem().ListSorted(dir.Path() + "Records", &names);
        for (const std::string& n : names) EXPECT_EQ(n.find(".to-"), std::string::npos) << n;
        Close();
    }
};

TEST(RecordCompaction, RecordingsFollowTheirVisitsToTheNewNumbers) {
    HolesEnv e;
    db::BaseFile b(e.Options());
    b.Open();
    EXPECT_EQ(PlanVisitRenumbering(b), (std::vector<RecordMove>{{10, 2}, {9, 5}, {8, 6}}));
    const CompactOutcome r = CompactBaseWithRecords(b, e.dir.Path());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.moved, 3);
    EXPECT_EQ(ReadFileBytes(RecordPath(e.dir.Path(), 2) + ".orphan"), "stale");
    // The hex-named recording of 9 is 5's now, under its decimal name.
    EXPECT_EQ(ReadFileBytes(RecordPath(e.dir.Path(), 5)), RecordFor(9));
    EXPECT_FALSE(FileSystem().Exists(e.dir.Path() + "Records/0009.RCD"));
    e.ExpectEveryVisitKeepsItsRecording();
    // Nothing left to close up: a second compaction renames nothing.
    db::BaseFile again(e.Options());
    again.Open();
    const CompactOutcome r2 = CompactBaseWithRecords(again, e.dir.Path());
    EXPECT_TRUE(r2.ok);
    EXPECT_EQ(r2.moved, 0);
}

TEST(RecordCompaction, ACrashAtEachStepLeavesEveryRecordingFindable) {
    for (const char* step : {"journal", "phase 1", "compact"}) {
        SCOPED_TRACE(step);
        HolesEnv e;
        {
            db::BaseFile b(e.Options());
            b.Open();
            CompactOptions o;
            o.after = [step](const char* at) {
                if (std::strcmp(at, step) == 0) throw std::runtime_error("crash");
            };
            EXPECT_THROW(CompactBaseWithRecords(b, e.dir.Path(), o), std::runtime_error);
        }
        // The next compaction (or the visits commands) finds the journal and finishes.
        db::BaseFile b(e.Options());
        b.Open();
        std::string message;
        EXPECT_TRUE(RecoverRecordRenames(b, e.dir.Path(), &message)) << message;
        b.Close();
        e.ExpectEveryVisitKeepsItsRecording();
    }
}

}  // namespace
}  // namespace tarvix::live
