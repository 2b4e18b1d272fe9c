// bench_db_buffers [--visits N]: three buffer cases against SQLite on the same data in the
// same run, each printed as "ours / sqlite" (below 1.0: ours is faster).
//  1. open a buffer of every visit sorted by the client's name (through the relation) and
//     read its first 40 rows, against SELECT ... JOIN ... ORDER BY name LIMIT 40;
//  2. 10,000 random 40-row windows of the open buffer, against LIMIT 40 OFFSET k;
//  3. 10,000 updates of the sort field with five buffers open and current, against an
//     UPDATE and a re-read of each of the five windows; with the 99th percentile of ours.
// Every request goes through the dispatcher as packets, as the program sends them.
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "net/Protocol.h"

namespace fs = std::filesystem;
using namespace tarvix;
using namespace tarvix::db;
using Wall = std::chrono::steady_clock;

namespace {

// Fills a base and an SQLite file with the same random clients and visits, then times matching
// work on both and prints the ratios. Requests to our side pass through one lambda that executes a
// packet for session 0 and empties that session's outbox, while the bulk load goes straight to the
// tables. The arrays of owners and sums feed both loads and are indexed by record number, so both
// sides have to number rows from 1 in insertion order. The updates come last because they change
// the sums that an earlier case sorts by.
double Since(Wall::time_point t0) { return std::chrono::duration<double>(Wall::now() - t0).count(); }

// Stops the process with status 1 at the first failed step, so no ratio is printed from a run
// whose work did not succeed.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what);
        std::exit(1);
    }
}

// The SQL may hold several statements separated by semicolons; sqlite3_exec stops at the first
// that fails, and the SQL text itself becomes the failure message.
void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

// The two letters spread the names over the alphabet and the number keeps them distinct: 27 gives
// 'B' (27 % 26), 'b' (27 / 26) and so "ClientBb27".
std::string Name(unsigned i) {
    std::string s = "Client";
    s += static_cast<char>('A' + i % 26);
    s += static_cast<char>('a' + (i / 26) % 26);
    s += std::to_string(i);
    return s;
}

// Builds field values as little-endian 32-bit numbers, low byte first, and chains: N(1).N(2)
// yields 01 00 00 00 02 00 00 00.
struct Wire {
    net::Bytes b;
    Wire& N(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// The caller has to know that four bytes exist at the offset, as nothing is checked here. The copy
// avoids an unaligned read and takes the bytes in the machine's own order.
std::uint32_t U32(const net::Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Steps through SQLite rows, touching each column like a list window would.
std::size_t Drain(sqlite3_stmt* st) {
    // The sum of the values is returned so that the reads have a visible result. A visit without a
    // client has a null name under the LEFT JOIN and adds 0.
    std::size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        n += static_cast<std::size_t>(sqlite3_column_int(st, 0));
        const unsigned char* t = sqlite3_column_text(st, 1);
        n += t ? t[0] : 0;
    }
    // The reset makes the statement ready for its next run and keeps its bound values.
    sqlite3_reset(st);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering lets each result appear as soon as its case ends, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    unsigned visits = 100000, clients = 2000;
    int only = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--visits") visits = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--only") only = std::atoi(argv[++i]);
    }
    // The process number in the name keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tarvix_bench_buffers_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string() + "/";
    // The fixed seed gives the same owners, sums, windows and updates on every run with the same
    // number of visits, so runs can be compared.
    std::mt19937 rng(7);

    // ---- our base ----
    BaseOptions o;
    o.dir = d;
    o.backupOnOpen = false;
    auto base = std::make_unique<BaseFile>(o);
    base->CreateNewBaseFile(d + "LBASE.BD");
    base->Open();
    auto engine = std::make_unique<Dispatcher>(*base);
    // The outbox is emptied after each request so that notices do not pile up over thousands of
    // updates. That cost is part of our measured times.
    auto run = [&](const net::Bytes& r) {
        net::Bytes reply = engine->Execute(0, r);
        engine->Sessions().Get(0)->TakeOutbox();
        return reply;
    };
    Check(net::PacketHead(run(net::req::CreateTable("Clients", false, 1, {{"Name", 'S', 41, 0, ""}}))) == 0, "clients");
    // The three fields of 4 bytes put Client at offset 0, Date at 4 and Sum at 8, the layout that
    // the load and the updates below write by hand. The relation names Clients, which is created
    // first.
    Check(net::PacketHead(run(net::req::CreateTable(
              "Visits", false, 1, {{"Client", 'R', 4, 0, "Clients"}, {"Date", 'D', 4, 0, ""}, {"Sum", 'N', 4, 0, ""}}))) == 0,
          "visits");
    const int ct = base->FindTable("Clients"), vt = base->FindTable("Visits");
    // One extra element lets the record number be the index; element 0 stays unused.
    std::vector<std::uint32_t> sums(visits + 1), owner(visits + 1);
    {
        Table* c = base->GetTable(ct);
        Table* v = base->GetTable(vt);
        c->BeginFullMap();
        v->BeginFullMap();
        std::vector<std::uint8_t> rec(c->DataLength());
        for (unsigned i = 1; i <= clients; ++i) {
            // Without clearing, a short name would keep the tail of a longer one before it:
            // "ClientBb1" written over "ClientAa1000" would still end in "000".
            std::fill(rec.begin(), rec.end(), 0);
            // 7919 is prime and does not divide 2000, so the names come out scrambled but without
            // repeats: client 1 gets number 1919, "ClientVv1919". Insertion order therefore says
            // nothing about name order.
            const std::string n = Name(i * 7919 % clients);
            std::memcpy(rec.data(), n.data(), n.size());
            std::uint32_t no = 0;
            Check(c->InsertRecord(rec.data(), false, &no) == DbStatus::DB_OK, "insert client");
        }
        std::vector<std::uint8_t> vr(v->DataLength());
        for (unsigned i = 1; i <= visits; ++i) {
            // Owners run from 1 to the number of clients, matching the clients' record numbers, so
            // every relation finds its target.
            owner[i] = 1 + rng() % clients;
            sums[i] = rng() % 100000;
            // The year sits in the upper 16 bits, then a byte for the month and one for the day.
            // Visit 1 gets 2020, month 2, day 2; the day never passes 28, so each month can hold
            // it.
            const std::uint32_t date = (2020u << 16) | ((1 + i % 12) << 8) | (1 + i % 28);
            std::memcpy(vr.data(), &owner[i], 4);
            std::memcpy(vr.data() + 4, &date, 4);
            std::memcpy(vr.data() + 8, &sums[i], 4);
            std::uint32_t no = 0;
            Check(v->InsertRecord(vr.data(), false, &no) == DbStatus::DB_OK, "insert visit");
        }
        v->EndFullMap();
        c->EndFullMap();
    }

    // ---- SQLite on the same rows ----
    sqlite3* sq = nullptr;
    Check(sqlite3_open((d + "ref.sqlite").c_str(), &sq) == SQLITE_OK, "sqlite open");
    // With a write-ahead log and NORMAL, SQLite does not sync the disk at every commit.
    Exec(sq, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    Exec(sq, "CREATE TABLE clients(id INTEGER PRIMARY KEY, name TEXT);"
             "CREATE TABLE visits(id INTEGER PRIMARY KEY, client INTEGER, date INTEGER, sum INTEGER);");
    // One transaction around the load spares SQLite a commit per row.
    Exec(sq, "BEGIN");
    {
        sqlite3_stmt* ic = nullptr;
        sqlite3_prepare_v2(sq, "INSERT INTO clients VALUES(?,?)", -1, &ic, nullptr);
        for (unsigned i = 1; i <= clients; ++i) {
            const std::string n = Name(i * 7919 % clients);
            sqlite3_bind_int(ic, 1, static_cast<int>(i));
            sqlite3_bind_text(ic, 2, n.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ic);
            sqlite3_reset(ic);
        }
        sqlite3_finalize(ic);
        sqlite3_stmt* iv = nullptr;
        sqlite3_prepare_v2(sq, "INSERT INTO visits VALUES(?,?,?,?)", -1, &iv, nullptr);
        for (unsigned i = 1; i <= visits; ++i) {
            sqlite3_bind_int(iv, 1, static_cast<int>(i));
            sqlite3_bind_int(iv, 2, static_cast<int>(owner[i]));
            // The date is bound as 0 because none of the queries below reads it.
            sqlite3_bind_int(iv, 3, 0);
            sqlite3_bind_int(iv, 4, static_cast<int>(sums[i]));
            sqlite3_step(iv);
            sqlite3_reset(iv);
        }
        sqlite3_finalize(iv);
    }
    Exec(sq, "COMMIT");
    // The indexes are built after the load, which is cheaper than keeping them up row by row, and
    // ANALYZE gives the planner statistics on the finished data.
    Exec(sq, "CREATE INDEX visits_client ON visits(client); CREATE INDEX clients_name ON clients(name);"
             "CREATE INDEX visits_sum ON visits(sum); ANALYZE;");

    net::AcDefinition byName;
    // The path goes from the visit through Client to the client's Name, which SQLite has to do
    // with a join. The 1 means ascending, as the case 3 queries show by pairing the same flag with
    // ASC.
    byName.sorts.push_back({{"Client", "Name"}, 1});
    byName.columns = {net::Path{"Sum"}, net::Path{"Client", "Name"}};

    // ---- 1: open sorted through the relation, first 40 rows ----
    const int rounds = 5;
    // Both sides keep their fastest round, which drops rounds slowed by other work on the machine;
    // the large start value loses to the first real time.
    double ours1 = 1e9, ref1 = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Wall::now();
        // The reply carries the new buffer's number at offset 6, and the row reply its row count
        // at offset 10. Opening and reading are timed together; closing happens after the clock is
        // read.
        const net::Bytes open = run(net::req::OpenBuffer(static_cast<std::uint32_t>(vt), 40, 0, byName));
        Check(net::PacketHead(open) == 0, "open");
        const net::Bytes rows = run(net::req::ReadRows(U32(open, 6), 0, 40));
        Check(U32(rows, 10) == 40, "first rows");
        ours1 = std::min(ours1, Since(t0));
        run(net::req::CloseBuffer(U32(open, 6), false));
    }
    sqlite3_stmt* q1 = nullptr;
    // The statement is prepared outside the timing, so SQLite is charged for running it and not
    // for planning. The id as second key settles the order of visits whose clients share a name.
    sqlite3_prepare_v2(sq,
                       "SELECT v.sum, c.name FROM visits v LEFT JOIN clients c ON c.id = v.client "
                       "ORDER BY c.name, v.id LIMIT 40",
                       -1, &q1, nullptr);
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Wall::now();
        Drain(q1);
        ref1 = std::min(ref1, Since(t0));
    }
    std::printf("1 open %u visits by client name + 40 rows: ours %.3f ms, sqlite %.3f ms, ratio %.2f\n", visits,
                ours1 * 1e3, ref1 * 1e3, ours1 / ref1);

    if (only == 1) return 0;
    // ---- 2: random 40-row windows ----
    const net::Bytes open = run(net::req::OpenBuffer(static_cast<std::uint32_t>(vt), 40, 0, byName));
    const std::uint32_t buf = U32(open, 6);
    const int windows = 10000;
    std::vector<std::uint32_t> firsts(windows);
    // The positions are drawn before either clock starts, so both sides get the same windows and
    // neither pays for the generator.
    for (auto& f : firsts) f = static_cast<std::uint32_t>(rng() % visits);
    auto t2 = Wall::now();
    // Reply sizes and drained values gather here and are printed at the end, which keeps the reads
    // from looking unused.
    std::size_t bytes = 0;
    for (std::uint32_t f : firsts) bytes += run(net::req::ReadRows(buf, f, 40)).size();
    const double ours2 = Since(t2);
    sqlite3_stmt* q2 = nullptr;
    sqlite3_prepare_v2(sq,
                       "SELECT v.sum, c.name FROM visits v LEFT JOIN clients c ON c.id = v.client "
                       "ORDER BY c.name, v.id LIMIT 40 OFFSET ?",
                       -1, &q2, nullptr);
    // OFFSET walks k rows, so SQLite is timed on the first 500 windows and scaled.
    const int sample = 100;
    auto r2 = Wall::now();
    for (int i = 0; i < sample; ++i) {
        // The start is held back so that 40 rows remain: with 100,000 visits, 99,990 becomes
        // 99,960.
        sqlite3_bind_int(q2, 1, static_cast<int>(std::min<std::uint32_t>(firsts[i], visits - 40)));
        bytes += Drain(q2);
    }
    // The sample's time is multiplied up to the full number of windows: 20 ms for 100 windows
    // counts as 2,000 ms for 10,000.
    const double ref2 = Since(r2) * windows / sample;
    std::printf("2 %d random 40-row windows: ours %.3f ms, sqlite (OFFSET) %.3f ms, ratio %.3f\n", windows,
                ours2 * 1e3, ref2 * 1e3, ours2 / ref2);

    // 2b: the same windows where SQLite's order comes from an index (by sum), so OFFSET only
    // walks the index.
    run(net::req::CloseBuffer(buf, false));
    {
        net::AcDefinition bySum;
        bySum.sorts.push_back({{"Sum"}, 1});
        bySum.columns = {net::Path{"Sum"}, net::Path{"Client", "Name"}};
        const net::Bytes o2 = run(net::req::OpenBuffer(static_cast<std::uint32_t>(vt), 40, 0, bySum));
        const std::uint32_t b2 = U32(o2, 6);
        auto t = Wall::now();
        for (std::uint32_t f : firsts) bytes += run(net::req::ReadRows(b2, f, 40)).size();
        const double ours = Since(t);
        sqlite3_stmt* q = nullptr;
        // An SQLite index entry ends with the row's id, so visits_sum already delivers the order
        // of sum and then id without a sort.
        sqlite3_prepare_v2(sq,
                           "SELECT v.sum, c.name FROM visits v LEFT JOIN clients c ON c.id = v.client "
                           "ORDER BY v.sum, v.id LIMIT 40 OFFSET ?",
                           -1, &q, nullptr);
        auto r = Wall::now();
        for (int i = 0; i < sample; ++i) {
            sqlite3_bind_int(q, 1, static_cast<int>(std::min<std::uint32_t>(firsts[i], visits - 40)));
            bytes += Drain(q);
        }
        const double ref = Since(r) * windows / sample;
        std::printf("2b %d random 40-row windows by sum: ours %.3f ms, sqlite (indexed OFFSET) %.3f ms, ratio %.3f\n",
                    windows, ours * 1e3, ref * 1e3, ours / ref);
        sqlite3_finalize(q);
        run(net::req::CloseBuffer(b2, false));
    }

    // ---- 3: updates of the sort field, five buffers current ----
    std::vector<std::uint32_t> bufs;
    for (int k = 0; k < 5; ++k) {
        net::AcDefinition bySum;
        // Buffer 0 has no filter; buffers 1 to 4 take sums up to 99,000, 98,000, 97,000 and
        // 96,000. An update can therefore move a row inside a buffer or across its border: going
        // from 96,500 to 98,500 takes it out of buffers 2 and 3.
        if (k > 0) bySum.filters.push_back({0, {"Sum"}, {}, Wire().N(0).b, Wire().N(100000 - 1000 * k).b, 0, 0});
        // The direction alternates, descending for 0, 2 and 4 and ascending for 1 and 3; the
        // SQLite windows below repeat this pattern.
        bySum.sorts.push_back({{"Sum"}, static_cast<std::uint8_t>(k % 2)});
        bySum.columns = {net::Path{"Sum"}, net::Path{"Client", "Name"}};
        const net::Bytes b = run(net::req::OpenBuffer(static_cast<std::uint32_t>(vt), 40, 0, bySum));
        Check(net::PacketHead(b) == 0, "open sum buffer");
        bufs.push_back(U32(b, 6));
        // Reading from the middle matches the start row that the SQLite windows take with OFFSET
        // visits / 2.
        run(net::req::ReadRows(U32(b, 6), visits / 2, 40));
    }
    const int updates = 10000;
    std::vector<double> lat;
    // Reserving up front keeps the vector from growing inside the timed loop.
    lat.reserve(updates);
    std::vector<std::uint32_t> recs(updates), vals(updates);
    for (int i = 0; i < updates; ++i) {
        recs[i] = 1 + static_cast<std::uint32_t>(rng() % visits);
        vals[i] = static_cast<std::uint32_t>(rng() % 100000);
    }
    auto t3 = Wall::now();
    for (int i = 0; i < updates; ++i) {
        auto u0 = Wall::now();
        // An update sends the whole record, so the owner is repeated to leave the relation as it
        // was; the date is overwritten with 0.
        const net::Bytes w = Wire().N(owner[recs[i]]).N(0).N(vals[i]).b;
        Check(net::PacketHead(run(net::req::UpdateRecord(static_cast<std::uint32_t>(vt), recs[i], false, w))) == 0, "update");
        lat.push_back(Since(u0));
    }
    const double ours3 = Since(t3);
    sqlite3_stmt* up = nullptr;
    sqlite3_prepare_v2(sq, "UPDATE visits SET sum = ? WHERE id = ?", -1, &up, nullptr);
    // Each window is re-read by keyset: from the (sum, id) of its first row onwards.
    sqlite3_stmt* win[5];
    // The start rows are looked up once, before SQLite's updates and outside its timing, and stay
    // fixed through the run.
    int startSum[5], startId[5];
    for (int k = 0; k < 5; ++k) {
        const std::string where = "v.sum <= " + std::to_string(100000 - 1000 * k);
        const bool asc = k % 2;
        const std::string order = asc ? " ORDER BY v.sum ASC, v.id ASC" : " ORDER BY v.sum DESC, v.id DESC";
        sqlite3_stmt* first = nullptr;
        const std::string q = "SELECT v.sum, v.id FROM visits v WHERE " + where + order + " LIMIT 1 OFFSET " +
                              std::to_string(visits / 2);
        sqlite3_prepare_v2(sq, q.c_str(), -1, &first, nullptr);
        Check(sqlite3_step(first) == SQLITE_ROW, "window start");
        startSum[k] = sqlite3_column_int(first, 0);
        startId[k] = sqlite3_column_int(first, 1);
        sqlite3_finalize(first);
        // Descending, every row after the start already passes the filter: leaving the filter
        // out lets SQLite take the start as its only index bound.
        const std::string sql = "SELECT v.sum, c.name FROM visits v LEFT JOIN clients c ON c.id = v.client WHERE " +
                                (asc ? where + " AND v.sum >= ?1 AND (v.sum > ?1 OR v.id >= ?2)"
                                     : std::string("v.sum <= ?1 AND (v.sum < ?1 OR v.id <= ?2)")) +
                                order + " LIMIT 40";
        Check(sqlite3_prepare_v2(sq, sql.c_str(), -1, &win[k], nullptr) == SQLITE_OK, "keyset query");
    }
    auto r3 = Wall::now();
    // All SQLite updates share one transaction, and its commit falls inside the measured time.
    Exec(sq, "BEGIN");
    for (int i = 0; i < updates; ++i) {
        sqlite3_bind_int(up, 1, static_cast<int>(vals[i]));
        sqlite3_bind_int(up, 2, static_cast<int>(recs[i]));
        sqlite3_step(up);
        sqlite3_reset(up);
        for (int k = 0; k < 5; ++k) {
            sqlite3_bind_int(win[k], 1, startSum[k]);
            sqlite3_bind_int(win[k], 2, startId[k]);
            bytes += Drain(win[k]);
        }
    }
    Exec(sq, "COMMIT");
    const double ref3 = Since(r3);
    // Sorting puts the 99th percentile at index 10,000 * 99 / 100 = 9,900. It happens after the
    // total has been taken, so it costs our side nothing.
    std::sort(lat.begin(), lat.end());
    std::printf("3 %d sort-field updates, 5 buffers current: ours %.3f ms, sqlite %.3f ms, ratio %.3f, ours p99 %.3f ms\n",
                updates, ours3 * 1e3, ref3 * 1e3, ours3 / ref3, lat[lat.size() * 99 / 100] * 1e3);

    // The statements have to be finalized first, since sqlite3_close refuses to close a connection
    // that still has some.
    sqlite3_finalize(q1);
    sqlite3_finalize(q2);
    sqlite3_finalize(up);
    for (auto* s : win) sqlite3_finalize(s);
    sqlite3_close(sq);
    // The dispatcher refers to the base and so goes before it; both are gone before their
    // directory is removed.
    engine.reset();
    base.reset();
    fs::remove_all(dir);
    std::printf("(checksum %zu)\n", bytes);
    return 0;
}
