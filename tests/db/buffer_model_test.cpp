// Three sessions change one base at random while every session keeps the row windows of
// its buffers current from notifications alone; at the end every window must equal a
// fresh read. A failure prints the seed; TARVIX_SEED repeats a run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "requests_fixture.h"

namespace tarvix::db {
namespace {

using net::Bytes;
using net::Path;
using testing::EngineEnv;
using testing::U32At;
using testing::WireRec;

// How a column is laid out in a row: N is four bytes, S is text up to a zero byte, X is two
// four-byte numbers, the second a length, followed by more bytes when that length is not zero.
enum class Col { N, S, X };

// Splits the rows of a payload by the column layout of a handle.
bool SplitRows(const Bytes& b, std::size_t pos, std::size_t count, const std::vector<Col>& cols,
               std::vector<Bytes>& rows) {
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t start = pos;
        // Each row starts with four bytes ahead of its columns. They stay part of the stored
        // image, so comparing rows compares them too.
        pos += 4;
        for (Col c : cols) {
            if (pos > b.size()) return false;
            switch (c) {
                case Col::N: pos += 4; break;
                case Col::S:
                    while (pos < b.size() && b[pos] != 0) ++pos;
                    // Steps over the zero. If the text has none, pos ends one past the payload and
                    // the check after the columns rejects the row.
                    ++pos;
                    break;
                case Col::X: {
                    const std::uint32_t len = U32At(b, pos + 4);
                    // A nonzero length is followed by four more bytes and then the text. With
                    // length 3 the column takes 8 + 4 + 3 = 15 bytes; with length 0 it takes 8.
                    pos += 8 + (len ? 4 + len : 0);
                    break;
                }
            }
        }
        if (pos > b.size()) return false;
        rows.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    // Leftover bytes count as an error too, so a wrong column layout is unlikely to pass
    // unnoticed.
    return pos == b.size();
}

// A list window's cache as the client keeps it.
struct View {
    int session = 0;
    std::uint32_t buffer = 0;
    std::uint32_t size = 0;
    std::vector<Col> cols;
    // Buffer row number of rows[0]; row r of the buffer is rows[r - first] while it is cached.
    std::uint32_t first = 0;
    // Rows in the whole buffer, not just in the window.
    std::uint32_t total = 0;
    std::vector<Bytes> rows;
    // True until the first read, so the Deliver call after opening fills the window.
    bool stale = true;
    // More than a label: Step finds a session's handle on the visits by the prefix "visits by
    // sum".
    std::string name;
};

// Drives the random run. Step makes one change or scroll, Deliver applies the resulting
// notifications to the views, and Check compares the views with the engine. The lists of live
// records follow the accepted requests, giving a second count that does not depend on the buffers.
class Model : public ::testing::Test {
protected:
    EngineEnv env;
    int clients = -1, visits = -1;
    std::vector<View> views;
    std::mt19937 rng;
    // Starts with the blank record 0, so that visits may refer to it and the size matches the
    // table. liveVisits leaves its blank record out, hence the + 1 at the end of the test.
    std::vector<std::uint32_t> liveClients{0};
    std::set<std::uint32_t> liveVisits;
    std::string failure;
    std::uint32_t lastOp = 0;
    std::array<int, 13> kinds{};

    // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps round at 0.
    std::uint32_t Rand(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }

    void Fail(const std::string& why) {
        // Keeps the first message only, as later ones tend to follow from it. Nothing is thrown;
        // the main loop stops when it sees the text.
        if (failure.empty()) failure = why;
    }

    void Read(View& v, std::uint32_t first) {
        const Bytes r = env.Run(v.session, net::req::ReadRows(v.buffer, first, v.size));
        if (EngineEnv::StatusOf(r) != 0) return Fail("read rows status " + std::to_string(EngineEnv::StatusOf(r)));
        // The start is taken from the reply and not from the request, so the cache follows
        // whatever position the engine settled on.
        v.first = U32At(r, 6);
        const std::uint32_t count = U32At(r, 10);
        v.total = U32At(r, 14);
        v.rows.clear();
        if (!SplitRows(r, 18, count, v.cols, v.rows)) Fail("rows do not split");
        v.stale = false;
    }

    // Kind 2 removes a row above the window, so the window only shifts; 3 and 4 remove one inside
    // it, 3 with a row that fills the gap at the end; 5 removes one below, which changes the total
    // alone.
    void Removal(View& v, std::int32_t r, std::uint32_t kind, const Bytes* image) {
        --v.total;
        if (kind == 2) {
            --v.first;
        } else if (kind == 3 || kind == 4) {
            // Computed in 64 bits so that a row above the window gives a negative index instead of
            // a huge one. With first 10, row 12 is index 2 and row 9 is -1.
            const std::int64_t at = std::int64_t(r) - v.first;
            if (at < 0 || at >= static_cast<std::int64_t>(v.rows.size())) return Fail(v.name + ": removal outside cache");
            v.rows.erase(v.rows.begin() + at);
            if (kind == 3 && image) v.rows.push_back(*image);
        } else if (kind != 5) {
            Fail(v.name + ": bad removal kind");
        }
    }

    // Mirrors Removal: 6 is above the window, 7 inside it with the row's image, 8 below. An index
    // equal to the number of cached rows is allowed, because a window that is not full can grow at
    // its end.
    void Insertion(View& v, std::int32_t r, std::uint32_t kind, const Bytes* image) {
        ++v.total;
        if (kind == 6) {
            ++v.first;
        } else if (kind == 7) {
            const std::int64_t at = std::int64_t(r) - v.first;
            if (!image || at < 0 || at > static_cast<std::int64_t>(v.rows.size())) return Fail(v.name + ": insertion outside cache");
            v.rows.insert(v.rows.begin() + at, *image);
            // The window keeps its size: with five rows of five, an insertion at index 2 makes six
            // and the last one drops out.
            if (v.rows.size() > v.size) v.rows.pop_back();
        } else if (kind != 8) {
            Fail(v.name + ": bad insertion kind");
        }
    }

    void Apply(View& v, const net::Notification& n) {
        std::vector<Bytes> image;
        // Kinds 0 and 1 discard the cache. Deliver rereads it after all notifications have been
        // applied, so the ones that follow in the same batch are already part of that read and are
        // skipped.
        if (n.kind == 0 || n.kind == 1) {
            v.stale = true;
            return;
        }
        if (v.stale) return;
        if (n.kind == 9) {
            net::MoveHead m;
            if (!net::ReadMoveHead(n.payload, m)) return Fail("short move");
            if (n.payload.size() > net::kMoveHeadSize) {
                Bytes rest(n.payload.begin() + net::kMoveHeadSize, n.payload.end());
                if (!SplitRows(rest, 0, 1, v.cols, image)) return Fail("move row does not split");
            }
            // A move carries at most one row image. It belongs to the insertion when that lands in
            // the window (kind 7), and otherwise fills the gap left by the removal. The removal
            // must be applied first, since newRow is looked up in the cache without the old row.
            const Bytes* img = image.empty() ? nullptr : &image[0];
            // −1 on either side: the record was not, or is no longer, in the buffer.
            if (m.oldRow >= 0) Removal(v, m.oldRow, m.removalKind, m.insertionKind == 7 ? nullptr : img);
            if (m.newRow >= 0) Insertion(v, m.newRow, m.insertionKind, img);
            return;
        }
        if (!n.payload.empty() && !SplitRows(n.payload, 0, 1, v.cols, image)) return Fail("row does not split");
        const Bytes* img = image.empty() ? nullptr : &image[0];
        if (n.kind >= 2 && n.kind <= 5) Removal(v, n.row, n.kind, img);
        else if (n.kind >= 6 && n.kind <= 8) Insertion(v, n.row, n.kind, img);
        else Fail("unexpected kind " + std::to_string(n.kind));
    }

    // Hands every session its notifications, then rereads what was reset.
    void Deliver() {
        for (int s = 0; s < 3; ++s) {
            for (const Bytes& p : env.Notes(s)) {
                net::Notification n;
                if (!net::DecodeNotification(p, n)) {
                    Fail("bad notification");
                    continue;
                }
                if (n.kind < kinds.size()) ++kinds[n.kind];
                // The buffer number alone is not enough: sessions 0 and 1 share one buffer with
                // the same number but have windows of their own.
                for (View& v : views)
                    if (v.session == s && v.buffer == n.buffer) Apply(v, n);
            }
        }
        // Rereads from the old position, after every session has had its notifications.
        for (View& v : views)
            if (v.stale) Read(v, v.first);
    }

    // Reads rows without touching the model: total and the rows from first.
    std::uint32_t Peek(const View& v, std::uint32_t first, std::uint32_t count, std::vector<Bytes>& rows) {
        const Bytes r = env.Run(v.session, net::req::ReadRows(v.buffer, first, count));
        rows.clear();
        if (EngineEnv::StatusOf(r) != 0 || !SplitRows(r, 18, U32At(r, 10), v.cols, rows)) Fail("peek failed");
        return U32At(r, 14);
    }

    void Check(const char* when) {
        for (View& v : views) {
            std::vector<Bytes> rows;
            const std::uint32_t total = Peek(v, 0, 0, rows);
            // A window near the end is shorter than its size: with total 23, first 20 and size 7,
            // three rows are expected. A start beyond the total expects none.
            const std::uint32_t expectLen = v.first <= total ? std::min(v.size, total - v.first) : 0;
            // The first Peek asks for no rows and only fetches the total; this one fetches the
            // rows that the cache should hold.
            Peek(v, v.first, expectLen, rows);
            if (total != v.total || v.rows.size() != expectLen || rows != v.rows) {
                Fail(std::string(when) + " op " + std::to_string(lastOp) + ": " + v.name + " differs (first " + std::to_string(v.first) + ", total " +
                     std::to_string(v.total) + "/" + std::to_string(total) + ", rows " +
                     std::to_string(v.rows.size()) + "/" + std::to_string(expectLen) + ")");
            }
            Read(v, v.first);  // the engine's window follows the read again
        }
    }

    View Open(int session, int table, std::uint32_t size, const net::AcDefinition& d, std::vector<Col> cols,
              const std::string& name) {
        const Bytes r = env.Run(session, net::req::OpenBuffer(static_cast<std::uint32_t>(table), size, 0, d));
        // EXPECT and not ASSERT, because the function returns a value and gtest's fatal checks
        // need void.
        EXPECT_EQ(EngineEnv::StatusOf(r), 0) << name;
        View v;
        v.session = session;
        v.buffer = U32At(r, 6);
        v.size = size;
        v.cols = std::move(cols);
        v.name = name;
        return v;
    }

    Bytes VisitWire(std::uint32_t client, std::uint32_t sum, const std::string& note, std::uint32_t xdir = 0) {
        return WireRec().N(client).N(sum).X(note, xdir).bytes;
    }

    std::string RandomText() {
        static const char* words[] = {"", "oil", "brakes", "Filter", "ignition", "CO trim", "idle"};
        return words[Rand(7)];
    }

    // The XDir number of a visit's note, read back through the record request.
    std::uint32_t NoteDir(int session, std::uint32_t rec) {
        const Bytes r = env.Run(session, net::req::ReadRecord(static_cast<std::uint32_t>(visits), rec, false));
        // The note follows the six-byte head, the client and the sum: 6 + 4 + 4 = 14.
        return EngineEnv::StatusOf(r) == 0 ? U32At(r, 14) : 0;
    }

    // One random action by a random session. Out of 100 draws, 25 insert a visit, 30 update one,
    // 15 delete one, 8 change a client, 5 add a client and 17 scroll a window. Draws with nothing
    // to act on return without a change.
    void Step() {
        const int s = static_cast<int>(Rand(3));
        const std::uint32_t vt = static_cast<std::uint32_t>(visits), ct = static_cast<std::uint32_t>(clients);
        // Picks among the inserted visits, so the blank record is not changed or deleted; -1 means
        // there are none.
        auto pickVisit = [&]() -> std::int64_t {
            if (liveVisits.empty()) return -1;
            auto it = liveVisits.begin();
            std::advance(it, Rand(static_cast<std::uint32_t>(liveVisits.size())));
            return *it;
        };
        // A handle of this session on the visits table, when it has one.
        View* own = nullptr;
        // Only sessions 0 and 1 have such a handle, so session 2 sends its visit changes straight
        // to the table.
        for (View& v : views)
            if (v.session == s && v.name.rfind("visits by sum", 0) == 0) own = &v;
        const std::uint32_t op = Rand(100);
        lastOp = op;
        if (op < 25) {
            const Bytes rec = VisitWire(liveClients[Rand(static_cast<std::uint32_t>(liveClients.size()))], Rand(1000), RandomText());
            const Bytes r = own && Rand(2) ? env.Run(s, net::req::InsertRow(own->buffer, true, rec))
                                           : env.Run(s, net::req::InsertRecord(vt, true, rec));
            if (EngineEnv::StatusOf(r) != 0) return Fail("insert failed");
            liveVisits.insert(U32At(r, 6));
        } else if (op < 55) {
            const std::int64_t rec = pickVisit();
            if (rec < 0) return;
            // An update sends back the number the note already has; a new visit sends 0.
            const std::uint32_t xdir = NoteDir(s, static_cast<std::uint32_t>(rec));
            const Bytes w = VisitWire(liveClients[Rand(static_cast<std::uint32_t>(liveClients.size()))], Rand(1000),
                                      RandomText(), xdir);
            // Through a shared buffer the row is named by its record number, not by its position
            // as in a working copy.
            const Bytes r = own && Rand(2) ? env.Run(s, net::req::UpdateRow(own->buffer, static_cast<std::uint32_t>(rec), true, w))
                                           : env.Run(s, net::req::UpdateRecord(vt, static_cast<std::uint32_t>(rec), true, w));
            if (EngineEnv::StatusOf(r) != 0) return Fail("update failed " + std::to_string(EngineEnv::StatusOf(r)));
        } else if (op < 70) {
            const std::int64_t rec = pickVisit();
            if (rec < 0) return;
            const Bytes r = own && Rand(2) ? env.Run(s, net::req::DeleteRow(own->buffer, static_cast<std::uint32_t>(rec)))
                                           : env.Run(s, net::req::DeleteRecord(vt, static_cast<std::uint32_t>(rec), true));
            if (EngineEnv::StatusOf(r) != 0) return Fail("delete failed " + std::to_string(EngineEnv::StatusOf(r)));
            liveVisits.erase(static_cast<std::uint32_t>(rec));
        } else if (op < 78) {
            if (liveClients.size() < 2) return;
            // Skips index 0, the blank client, which is why at least two entries are needed.
            const std::uint32_t c = liveClients[1 + Rand(static_cast<std::uint32_t>(liveClients.size() - 1))];
            static const char* names[] = {"Ivanov", "Petrov", "Sidorov", "Kuznetsov", "Orlov", "Belov"};
            // A new name moves this client's visits in the buffer sorted by it and changes their
            // rows in the one that shows it, so a single update can cause many notifications.
            const Bytes r = env.Run(s, net::req::UpdateRecord(ct, c, true, WireRec().S(names[Rand(6)]).N(Rand(90)).bytes));
            if (EngineEnv::StatusOf(r) != 0) return Fail("client update failed");
        } else if (op < 83) {
            static const char* names[] = {"Zaitsev", "Volkov", "Lebedev", "Morozov"};
            const Bytes r = env.Run(s, net::req::InsertRecord(ct, true, WireRec().S(names[Rand(4)]).N(Rand(90)).bytes));
            if (EngineEnv::StatusOf(r) != 0) return Fail("client insert failed");
            liveClients.push_back(U32At(r, 6));
        } else {
            // The user scrolls one of the windows.
            View* mine[8];
            int n = 0;
            for (View& v : views)
                if (v.session == s) mine[n++] = &v;
            if (n == 0) return;
            View& v = *mine[Rand(static_cast<std::uint32_t>(n))];
            // Draws a start from 0 to total + 2, so reads at the end of the buffer and just past
            // it are covered.
            Read(v, Rand(v.total + 3));
        }
    }
};

TEST_F(Model, WindowsRebuiltFromNotificationsEqualAFreshRead) {
    std::uint32_t seed = 20261222;
    if (const char* e = std::getenv("TARVIX_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(e, nullptr, 10));
    std::printf("buffer model seed %u\n", seed);
    rng.seed(seed);

    // Clients come first because the visits refer to them by table name.
    clients = env.Table("Clients", 1, {{"Name", 'S', 21, 0, ""}, {"Age", 'N', 4, 0, ""}});
    visits = env.Table("Visits", 1, {{"Client", 'R', 4, 0, "Clients"}, {"Sum", 'N', 4, 0, ""}, {"Note", 'X', 8, 0, ""}});
    ASSERT_GE(clients, 0);
    ASSERT_GE(visits, 0);
    ASSERT_TRUE(env.engine->CreateSession(1));
    ASSERT_TRUE(env.engine->CreateSession(2));

    // All visits by sum, with the client's name and the note: one buffer shared by two sessions.
    net::AcDefinition bySum;
    bySum.sorts.push_back({{"Sum"}, 1});
    bySum.columns = {Path{"Sum"}, Path{"Client", "Name"}, Path{"Note", "20"}};
    // Visits with a sum in 100..500, by client name descending.
    net::AcDefinition mid;
    net::AcFilter f;
    f.a = {"Sum"};
    f.low = WireRec().N(100).bytes;
    f.high = WireRec().N(500).bytes;
    mid.filters.push_back(f);
    mid.sorts.push_back({{"Client", "Name"}, 0});
    mid.columns = {Path{"Sum"}, Path{"Client", "Name"}};
    // Clients by name.
    net::AcDefinition byName;
    byName.sorts.push_back({{"Name"}, 1});
    byName.columns = {Path{"Name"}, Path{"Age"}};

    // Must list the types of each definition's columns in the same order, or SplitRows cuts the
    // rows in the wrong places.
    const std::vector<Col> sumCols{Col::N, Col::S, Col::X}, midCols{Col::N, Col::S}, nameCols{Col::S, Col::N};
    // The two handles on the shared buffer differ in window size, 7 and 12, so one change may need
    // a different notification for each.
    views.push_back(Open(0, visits, 7, bySum, sumCols, "visits by sum s0"));
    views.push_back(Open(1, visits, 12, bySum, sumCols, "visits by sum s1"));
    views.push_back(Open(2, visits, 5, mid, midCols, "visits mid s2"));
    views.push_back(Open(2, clients, 6, byName, nameCols, "clients s2"));
    views.push_back(Open(0, clients, 4, byName, nameCols, "clients s0"));
    ASSERT_EQ(views[0].buffer, views[1].buffer) << "identical definitions share one buffer";
    Deliver();

    for (int i = 0; i < 3000 && failure.empty(); ++i) {
        Step();
        Deliver();
        // Checks after every 250 steps, or after each step when TARVIX_MODEL_EVERY is set, which
        // narrows a failure down to the step that caused it.
        if (std::getenv("TARVIX_MODEL_EVERY") || i % 250 == 249) Check(("step " + std::to_string(i)).c_str());
    }
    Check("at the end");
    EXPECT_EQ(failure, "") << "seed " << seed;
    // Shows which kinds of notification the run exercised; a zero means that this seed did not
    // test that kind.
    std::printf("notifications by kind:");
    for (int k : kinds) std::printf(" %d", k);
    std::printf("\n");

    // The counts agree with the table itself (the blank row included).
    EXPECT_EQ(views[0].total, liveVisits.size() + 1);
    EXPECT_EQ(views[3].total, liveClients.size());
}

}  // namespace
}  // namespace tarvix::db
