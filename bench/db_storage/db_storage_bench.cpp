// bench_db_storage [--scale F] [--only N]: four storage cases against SQLite, each printed as
// "ours / sqlite" wall time measured in this run (page cache warm for both).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/BaseFile.h"

namespace fs = std::filesystem;
using namespace tarvix::db;

namespace {

// Times a piece of work with a steady clock, and the cases below pass our side and the SQLite side
// through it to print both times and their ratio. Each case has its own directory and builds both
// stores from the same generated values, so cases can run alone. Cases 1 and 2 time the whole life
// of a store from creation to close, whereas 3 and 4 prepare the data first and time just the
// reads or the opening. Any failed step ends the program before its case reports.
double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Used inside the timed loops as well, so a store that starts to refuse work cannot pass for a
// fast one.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what);
        std::exit(1);
    }
}

// SQLite creates the file if it is missing, so the same function serves to build a store and, in
// case 4, to open it again. The settings are applied at each opening and count in the time where
// the opening is timed.
sqlite3* OpenSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

// Makes repeatable text without a random generator: seed 0 starts "aho" and seed 1 "fmt". Both
// sides ask for the same seeds and so store the same bytes.
std::string Text(std::size_t n, unsigned seed) {
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed * 31 + i * 7) % 26);
    return s;
}

// A new base in the given directory. The path has to end with a slash, because the file name is
// simply appended to it.
struct Engine {
    explicit Engine(const std::string& dir) {
        BaseOptions o;
        o.dir = dir;
        o.allowCreate = true;
        o.backupOnOpen = false;
        b = std::make_unique<BaseFile>(o);
        b->CreateNewBaseFile(dir + "LBASE.BD");
        b->Open();
    }
    Table* Make(const char* name, bool unique) {
        int n = -1;
        // The sizes 4, 21 and 8 place Id at offset 0, Name at 4 and Note at 25, and InsertWithText
        // writes at exactly these places. The flag on Name is what sets apart the table of case 2.
        std::vector<FieldDesc> f{{"Id", 'N', 4, 0, ""}, {"Name", 'S', 21, unique ? 1u : 0u, ""}, {"Note", 'X', 8, 0, ""}};
        Check(b->CreateTable(name, kTypeBlank, f, 1, &n) == DbStatus::DB_OK, "create table");
        return b->GetTable(n);
    }
    std::unique_ptr<BaseFile> b;
};

// Builds one record by hand and inserts it. A note is stored first, because the record keeps its
// number and its length instead of the text; with an empty note nothing is stored and those eight
// bytes stay zero.
void InsertWithText(BaseFile& b, Table* t, std::uint32_t id, const std::string& name, const std::string& note,
                    bool checkKey) {
    std::vector<std::uint8_t> rec(t->DataLength(), 0);
    Put32(rec.data(), id);
    // At most 20 characters are copied into the 21 bytes, so a zero always closes the name.
    std::memcpy(rec.data() + 4, name.data(), std::min<std::size_t>(name.size(), 20));
    if (!note.empty()) {
        std::uint32_t xd = 0;
        Check(b.StoreNewText(reinterpret_cast<const std::uint8_t*>(note.data()), static_cast<std::uint32_t>(note.size()), 1,
                             &xd) == DbStatus::DB_OK,
              "text");
        // The text's number takes the first half of Note and its length the second half, at 25 + 4
        // = 29.
        Put32(rec.data() + 25, xd);
        Put32(rec.data() + 29, static_cast<std::uint32_t>(note.size()));
    }
    std::uint32_t no;
    Check(t->InsertRecord(rec.data(), checkKey, &no) == DbStatus::DB_OK, "insert");
}

// A ratio below 1 means ours took less time: 0.5 s against 1.0 s gives 0.50.
void Report(const char* name, double ours, double theirs) {
    std::printf("%-44s ours %8.3f s   sqlite %8.3f s   ratio %6.2f\n", name, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    int only = 0;  // --only N: run case N alone
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--scale") scale = std::atof(argv[i + 1]);
        // 0, the default, runs all four cases.
        if (std::string(argv[i]) == "--only") only = std::atoi(argv[i + 1]);
    }
    // The scale multiplies the row counts and the fraction is cut off: 0.1 gives 10,000 bulk rows,
    // 2,000 unique ones and 10,000 reads.
    const int kBulk = static_cast<int>(100000 * scale), kUnique = static_cast<int>(20000 * scale),
              kRead = static_cast<int>(100000 * scale);
    fs::path root = fs::temp_directory_path() / ("tarvix-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Creates the case's directory and returns it with the closing slash that later code relies on
    // when it appends file names.
    auto dir = [&](const char* n) {
        fs::create_directories(root / n);
        return (root / n).string() + "/";
    };

    // (1) bulk insert, two interleaved tables, a 200-byte text each; ours includes the flush.
    if (!only || only == 1) {
        std::string d = dir("bulk");
        // Creating the base and its tables is part of the measured time, as creating the file and
        // its tables is for SQLite below.
        double ours = Seconds([&] {
            Engine e(d);
            Table* a = e.Make("A", false);
            Table* c = e.Make("B", false);
            a->BeginFullMap();
            c->BeginFullMap();
            for (int i = 0; i < kBulk; ++i)
                InsertWithText(*e.b, i % 2 ? c : a, static_cast<std::uint32_t>(i), "name", Text(200, i), false);
            a->EndFullMap();
            c->EndFullMap();
            // Closing inside the timed block makes our side pay for the writing it may have put
            // off until then.
            e.b->Close();
        });
        double theirs = Seconds([&] {
            sqlite3* db = OpenSqlite(d + "bulk.sqlite");
            Exec(db, "CREATE TABLE A(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                     "CREATE TABLE B(id INTEGER PRIMARY KEY, name TEXT, note TEXT);");
            sqlite3_stmt *sa, *sb;
            sqlite3_prepare_v2(db, "INSERT INTO A(name, note) VALUES(?, ?)", -1, &sa, nullptr);
            sqlite3_prepare_v2(db, "INSERT INTO B(name, note) VALUES(?, ?)", -1, &sb, nullptr);
            Exec(db, "BEGIN");
            for (int i = 0; i < kBulk; ++i) {
                // Even rows go to A and odd rows to B, the same split as on our side.
                sqlite3_stmt* s = i % 2 ? sb : sa;
                // The text is generated inside both loops, so its cost weighs on both times
                // equally.
                std::string note = Text(200, i);
                sqlite3_bind_text(s, 1, "name", -1, SQLITE_STATIC);
                // TRANSIENT makes SQLite copy the text, which is needed because the string ends
                // with this turn of the loop. The literal above lives on and can be bound without
                // a copy.
                sqlite3_bind_text(s, 2, note.data(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
                Check(sqlite3_step(s) == SQLITE_DONE, "sqlite insert");
                sqlite3_reset(s);
            }
            Exec(db, "COMMIT");
            sqlite3_finalize(sa);
            sqlite3_finalize(sb);
            sqlite3_close(db);
        });
        Report("(1) bulk insert, 2 tables, 200-byte texts", ours, theirs);
    }

    // (2) inserts with the unique field checked.
    if (!only || only == 2) {
        std::string d = dir("unique");
        double ours = Seconds([&] {
            Engine e(d);
            // The names n0, n1, n2 and so on never repeat, so every insert passes the check and
            // what is measured is the cost of looking.
            Table* t = e.Make("U", true);
            t->BeginFullMap();
            for (int i = 0; i < kUnique; ++i)
                InsertWithText(*e.b, t, static_cast<std::uint32_t>(i), "n" + std::to_string(i), "", true);
            t->EndFullMap();
            e.b->Close();
        });
        double theirs = Seconds([&] {
            sqlite3* db = OpenSqlite(d + "unique.sqlite");
            // UNIQUE makes SQLite keep an index on the name and consult it at each insert. NOCASE
            // makes it compare without regard to ASCII case, so "n1" and "N1" would clash.
            Exec(db, "CREATE TABLE U(id INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE, note TEXT);");
            sqlite3_stmt* s;
            sqlite3_prepare_v2(db, "INSERT INTO U(name) VALUES(?)", -1, &s, nullptr);
            Exec(db, "BEGIN");
            for (int i = 0; i < kUnique; ++i) {
                std::string name = "n" + std::to_string(i);
                sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
                Check(sqlite3_step(s) == SQLITE_DONE, "sqlite unique insert");
                sqlite3_reset(s);
            }
            Exec(db, "COMMIT");
            sqlite3_finalize(s);
            sqlite3_close(db);
        });
        Report("(2) inserts with a unique field checked", ours, theirs);
    }

    // (3) reading records by record number (each read checks the record's checksum).
    if (!only || only == 3) {
        std::string d = dir("read");
        Engine e(d);
        Table* t = e.Make("R", false);
        t->BeginFullMap();
        // The records are numbered from 1 while the ids start at 0, so record i holds id i - 1.
        for (int i = 0; i < kRead; ++i) InsertWithText(*e.b, t, static_cast<std::uint32_t>(i), "name", "", false);
        sqlite3* db = OpenSqlite(d + "read.sqlite");
        Exec(db, "CREATE TABLE R(id INTEGER PRIMARY KEY, name TEXT, note TEXT);");
        sqlite3_stmt* ins;
        sqlite3_prepare_v2(db, "INSERT INTO R(id, name) VALUES(?, 'name')", -1, &ins, nullptr);
        Exec(db, "BEGIN");
        // SQLite's id plays the part of the record number here, so it starts at 1.
        for (int i = 1; i <= kRead; ++i) {
            sqlite3_bind_int(ins, 1, i);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        Exec(db, "COMMIT");
        sqlite3_finalize(ins);
        std::uint64_t sumOurs = 0, sumTheirs = 0;
        std::vector<std::uint8_t> rec(t->DataLength());
        double ours = Seconds([&] {
            for (int i = 1; i <= kRead; ++i) {
                Check(t->ReadRecord(static_cast<std::uint32_t>(i), rec.data()) == DbStatus::DB_OK, "read");
                // Adding up the id and the first letter of the name makes each read yield
                // something that can be compared: record 1 gives 0 + 110, the code of 'n'.
                sumOurs += Get32(rec.data()) + rec[4];
            }
        });
        sqlite3_stmt* sel;
        sqlite3_prepare_v2(db, "SELECT id, name, note FROM R WHERE id = ?", -1, &sel, nullptr);
        double theirs = Seconds([&] {
            for (int i = 1; i <= kRead; ++i) {
                sqlite3_bind_int(sel, 1, i);
                Check(sqlite3_step(sel) == SQLITE_ROW, "sqlite read");
                // One is taken off because this id is the record number, one above the id stored
                // on our side.
                sumTheirs += static_cast<std::uint64_t>(sqlite3_column_int(sel, 0) - 1) +
                             static_cast<unsigned char>(sqlite3_column_text(sel, 1)[0]);
                sqlite3_reset(sel);
            }
        });
        sqlite3_finalize(sel);
        sqlite3_close(db);
        // The map begun before the load is kept until the timed reads are over.
        t->EndFullMap();
        // Equal sums show that both sides really delivered the same rows; otherwise the two times
        // would not be comparable.
        Check(sumOurs == sumTheirs, "same records read");
        Report("(3) reading records by record number", ours, theirs);
    }

    // (4) open (check and load) of a 100 MB base against SQLite open and row count.
    if (!only || only == 4) {
        std::string d = dir("open");
        const int kBig = static_cast<int>(390000 * scale);
        {
            // The inner block ends the engine's life, so the base is closed and released before
            // the timed runs open it again.
            Engine e(d);
            Table* t = e.Make("Big", false);
            t->BeginFullMap();
            for (int i = 0; i < kBig; ++i) InsertWithText(*e.b, t, static_cast<std::uint32_t>(i), "name", Text(200, i), false);
            t->EndFullMap();
            e.b->Close();
            sqlite3* db = OpenSqlite(d + "open.sqlite");
            Exec(db, "CREATE TABLE Big(id INTEGER PRIMARY KEY, name TEXT, note TEXT);");
            sqlite3_stmt* s;
            sqlite3_prepare_v2(db, "INSERT INTO Big(name, note) VALUES('name', ?)", -1, &s, nullptr);
            Exec(db, "BEGIN");
            for (int i = 0; i < kBig; ++i) {
                std::string note = Text(200, i);
                sqlite3_bind_text(s, 1, note.data(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_reset(s);
            }
            Exec(db, "COMMIT");
            sqlite3_finalize(s);
            sqlite3_close(db);
        }
        std::printf("    base %.1f MB, sqlite %.1f MB\n", fs::file_size(d + "LBASE.BD") / 1e6,
                    fs::file_size(d + "open.sqlite") / 1e6);
        // One open takes tens of milliseconds, so a single run is mostly noise from the rest
        // of the machine: both sides are opened in turn several times and the medians compared.
        std::uint32_t live = 0;
        // Opens the existing file without allowing creation. The live count is taken inside the
        // timing, so the table must be usable by then and not merely opened.
        auto oursOnce = [&] {
            BaseOptions o;
            o.dir = d;
            o.backupOnOpen = false;
            BaseFile b(o);
            b.Open();
            live = b.GetTable(b.FindTable("Big"))->LiveCount();
            b.Close();
        };
        long long rows = 0;
        // Opening an SQLite file reads very little, so the count is there to make it go through
        // the table's rows.
        auto theirsOnce = [&] {
            sqlite3* db = OpenSqlite(d + "open.sqlite");
            sqlite3_stmt* s;
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Big", -1, &s, nullptr);
            Check(sqlite3_step(s) == SQLITE_ROW, "count");
            rows = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            sqlite3_close(db);
        };
        std::vector<double> oursRuns, theirsRuns;
        // Taking turns spreads any slow spell of the machine over both sides. Nine is odd, so
        // after sorting there is a true middle value, at index 4.
        for (int run = 0; run < 9; ++run) {
            oursRuns.push_back(Seconds(oursOnce));
            theirsRuns.push_back(Seconds(theirsOnce));
        }
        std::sort(oursRuns.begin(), oursRuns.end());
        std::sort(theirsRuns.begin(), theirsRuns.end());
        double ours = oursRuns[oursRuns.size() / 2], theirs = theirsRuns[theirsRuns.size() / 2];
        // LiveCount is expected to be one above the number of inserted rows, 390,001 at scale 1,
        // while SQLite counts exactly the inserted rows.
        Check(rows == kBig && live == static_cast<std::uint32_t>(kBig) + 1, "same row count");
        Report("(4) open a 100 MB base (check and load)", ours, theirs);
    }
    // By now the cases' blocks have ended and their stores are gone, so the whole tree can be
    // removed at once.
    fs::remove_all(root);
    return 0;
}
