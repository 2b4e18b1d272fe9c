// tarvix-bench-list-view: the clients list on 100,000 clients, offscreen, against
// QSqlRelationalTableModel + QTableView on SQLite holding the same rows, sort and columns,
// measured in the same run. Both sides are checked to hold the same rows first. Prints each
// ratio (ours / reference; ≤ 1.0 is the target), the percentiles of a painted page (wall time
// and the thread's processor time, which a busy machine inflates less) against reading the same
// rows straight from the engine.
//   tarvix-bench-list-view [ROWS]        TARVIX_BENCH_TRACE=1 names the pages over 6 ms (=MS over MS)
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRelationalTableModel>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "db/BaseFile.h"
#include "db/Client.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "tables/ListAC.h"
#include "tables/ui/LatView.h"
#include "workshop/WorkshopSchema.h"

using namespace tarvix;

namespace {

// The bench runs unattended, so no prompt may block. Messages go to stderr, which leaves stdout to
// the results, a question gets yes, and a wait for the link ends at once with false, without
// calling its probe.
class QuietPrompter final : public Prompter {
public:
    void Message(std::string_view t, MsgIcon, std::string_view, bool, bool) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
    }
    bool AskYesNo(std::string_view, std::string_view) override { return true; }
    bool WaitForLink(std::string_view, const std::function<bool()>&, int) override { return false; }
};

// Taken from nanoseconds, since a cheap page can take a fraction of a millisecond and elapsed()
// counts whole ones.
double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The thread's own processor time: a page's cost without the time the machine gave to others.
double ThreadCpuMs() {
    // The clock covers the calling thread alone, so work done on other threads doesn't show in it.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty. With the
// five repeats used below it returns index 2, the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Name(std::mt19937& rng) {
    static const char* first[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Соколов", "Лебедев"};
    // A Cyrillic letter takes two bytes in UTF-8. The longest surname has 8 letters (16 bytes),
    // the initials with their dots and spaces take 8 and the number 5: 29 bytes and the
    // terminator, well inside 64.
    char b[64];
    std::snprintf(b, sizeof b, "%s А.Б. %05u", first[rng() % 8], static_cast<unsigned>(rng() % 100000));
    return b;
}

// The reference: the same columns and order through Qt's relational model.
class SortedModel final : public QSqlRelationalTableModel {
public:
    using QSqlRelationalTableModel::QSqlRelationalTableModel;
    // Qualified: both tables have a "name", and an ambiguous ORDER BY makes the query fail
    // (the model then holds no rows and the reference measures nothing).
    QString orderByClause() const override { return QStringLiteral("ORDER BY clients.name, relTblAl_3.name"); }
};

// The caller owns the model, as it gets no parent. A failed select() isn't reported here: the
// caller has to look at lastError(). On SQLite select() brings in only the first batch of rows,
// the rest come through fetchMore().
SortedModel* OpenReference(QSqlDatabase& sql) {
    auto* model = new SortedModel(nullptr, sql);
    model->setTable(QStringLiteral("clients"));
    // Column 3 is car, counting id as 0. The relation must be set before select(), which builds
    // the join from it; relTblAl_3 in the ORDER BY is the alias Qt gives the table joined for this
    // column.
    model->setRelation(3, QSqlRelation(QStringLiteral("cars"), QStringLiteral("id"), QStringLiteral("name")));
    model->select();
    return model;
}

// The reference view shows the list's eight columns (the key column hidden) in a viewport of
// the same size as ours.
QTableView* ShowReference(SortedModel* model, const QSize& size) {
    auto* view = new QTableView;
    view->setModel(model);
    view->setColumnHidden(0, true);
    // The same fixed height as in our list, so that equal viewports hold equally many rows and Qt
    // spends no time sizing rows by their contents.
    view->verticalHeader()->setDefaultSectionSize(tables::ui::kRowHeight);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->hide();
    view->resize(size);
    view->show();
    // repaint() paints before it returns, so a timer read after this function includes the page.
    // update() would only queue the paint.
    view->viewport()->repaint();
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin while it is constructed. A
    // value already set is kept, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Counts the clients inserted below. The blank record comes on top, so the default gives the
    // reference 100,001 rows.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // The process number in the name keeps two runs at the same time out of each other's files.
    const std::string dir = (std::filesystem::temp_directory_path() / ("tarvix-bench-list-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    QuietPrompter prompter;
    RealClock clock;
    db::BaseOptions o;
    o.dir = dir + "/";
    o.prompter = &prompter;
    o.clock = &clock;
    o.backupOnOpen = false;
    auto base = std::make_unique<db::BaseFile>(o);
    base->Open();
    auto client = std::make_unique<db::DbClient>(base.get(), &prompter);
    auto database = std::make_unique<tables::Database>(*client, &prompter, base.get());
    database->OpenDatabase([](tables::Schema& s, std::vector<tables::ListDef>& l) {
        return workshop::BuildWorkshopSchema(s, l, 0);
    });

    // The same rows on both sides.
    QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    sql.setDatabaseName(QString::fromStdString(dir + "/ref.sqlite"));
    if (!sql.open()) {
        std::fprintf(stderr, "sqlite: %s\n", sql.lastError().text().toUtf8().constData());
        return 1;
    }
    QSqlQuery q(sql);
    q.exec(QStringLiteral("CREATE TABLE cars(id INTEGER PRIMARY KEY, name TEXT)"));
    q.exec(QStringLiteral("CREATE TABLE clients(id INTEGER PRIMARY KEY, name TEXT, ecu INTEGER, car INTEGER, "
                          "number TEXT, engine TEXT, phone TEXT, year INTEGER, note TEXT)"));
    // The fixed seed makes each run of the same build produce the same names, cars and phones, so
    // timings from two runs can be compared.
    std::mt19937 rng(7);
    tables::TabDesc& cars = database->GetTab(workshop::kCarModels);
    std::vector<std::uint32_t> carRecs;
    // One transaction holds all the SQLite inserts up to the commit below. Without it each insert
    // would be a transaction of its own, and filling 100,000 rows would take far longer.
    sql.transaction();
    // Record 0 is the blank record on our side (the list's row 0): the same on theirs.
    q.exec(QStringLiteral("INSERT INTO cars VALUES(0, '')"));
    // Its car 0 finds the blank cars row inserted just before. The relation is an inner join, so
    // without that row the blank client would drop out of the reference and the row counts would
    // differ by one.
    q.exec(QStringLiteral("INSERT INTO clients VALUES(0, '', 0, 0, '', '', '', 0, '')"));
    for (int i = 0; i < 40; ++i) {
        const std::string n = "Модель " + std::to_string(i);
        cars.ClearRecord();
        // Our base takes its field names and texts in CP1251, while SQLite gets the same name
        // through QString from the UTF-8 original.
        cars.SetText(cp1251::FromUtf8("Наименование"), cp1251::FromUtf8(n));
        std::uint32_t r = 0;
        // The record number comes back in r. It also becomes the id in the SQLite table, so one
        // car number means the same model on both sides.
        database->InsertRec(cars, false, &r);
        carRecs.push_back(r);
        q.prepare(QStringLiteral("INSERT INTO cars VALUES(?, ?)"));
        q.addBindValue(static_cast<int>(r));
        q.addBindValue(QString::fromStdString(n));
        q.exec();
    }
    tables::TabDesc& t = database->GetTab(workshop::kClients);
    const std::uint32_t table = t.TableNumber();
    client->Engine()->CreateSession(1);
    for (int i = 0; i < rows; ++i) {
        const std::string n = Name(rng);
        // Drawn from the records really inserted, so each client has a model to join and none is
        // lost from the reference.
        const std::uint32_t car = carRecs[rng() % carRecs.size()];
        // The remainder runs from 0 to 8,999,999, so the phone always has seven digits, 1000000 to
        // 9999999.
        const std::string phone = std::to_string(1000000 + rng() % 9000000);
        t.ClearRecord();
        t.SetText(cp1251::FromUtf8("Фамилия И.О."), cp1251::FromUtf8(n));
        t.SetText(cp1251::FromUtf8("Телефон"), phone);
        t.SetNumber(cp1251::FromUtf8("Авто"), static_cast<std::int32_t>(car));
        // Years run from 1990 to 2009 and start over: row 19 gets 2009, row 20 gets 1990 again.
        // The SQLite insert below repeats the same formula and must change with it.
        t.SetNumber(cp1251::FromUtf8("Год выпуска"), 1990 + i % 20);
        client->Engine()->Execute(1, net::req::InsertRecord(table, false, t.RecordWire()));
        q.prepare(QStringLiteral("INSERT INTO clients VALUES(?, ?, 0, ?, '', '', ?, ?, '')"));
        // Id 0 belongs to the blank record, so the first client, i = 0, gets id 1.
        q.addBindValue(i + 1);
        q.addBindValue(QString::fromStdString(n));
        q.addBindValue(static_cast<int>(car));
        q.addBindValue(QString::fromStdString(phone));
        q.addBindValue(1990 + i % 20);
        q.exec();
    }
    sql.commit();
    client->Engine()->Sessions().Get(0)->TakeOutbox();

    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(1100, 800);
    main.show();
    // Lets the main window finish showing and laying out first, so that this work doesn't fall
    // into the first timed open.
    QApplication::processEvents();

    const std::string listName = cp1251::FromUtf8("Клиенты");
    const QSize frameSize(1000, 700);
    QSize viewSize;
    {
        // Both sides must hold the same rows, or the reference measures something else.
        tables::ui::CAcView* v = tables::ui::ShowAcList(area, *database, listName);
        v->Frame()->resize(frameSize);
        QApplication::processEvents();
        // Read once the resize has been laid out. The frame's border and title take part of the
        // 1000×700, and the reference has no such frame, so it is given the size of the view
        // itself.
        viewSize = v->size();
        const int oursRows = v->Ac().KnownRowCount();
        v->Frame()->close();
        QApplication::processEvents();
        // processEvents() leaves deferred deletes pending when no event loop is running, so they
        // are sent by hand. A window that deletes itself on close is then gone before the next one
        // opens; v must not be used after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::unique_ptr<SortedModel> model(OpenReference(sql));
        if (model->lastError().isValid()) {
            std::fprintf(stderr, "reference query: %s\n", model->lastError().text().toUtf8().constData());
            return 1;
        }
        while (model->canFetchMore()) model->fetchMore();
        // On SQLite the model counts only the rows fetched so far, so the loop above has to reach
        // the end before the comparison means anything.
        if (model->rowCount() != oursRows) {
            std::fprintf(stderr, "row counts differ: ours %d, reference %d\n", oursRows, model->rowCount());
            return 1;
        }
        std::printf("both sides hold %d rows\n", oursRows);
    }
    // 1. Open (sorted by name, then model) to the first complete paint.
    std::vector<double> ours, ref;
    // An odd number, so the median is one of the measured times.
    const int reps = 5;
    for (int k = 0; k < reps; ++k) {
        QElapsedTimer tm;
        tm.start();
        tables::ui::CAcView* v = tables::ui::ShowAcList(area, *database, listName);
        v->Frame()->resize(frameSize);
        v->viewport()->repaint();
        // Taken before the window closes, so tearing it down isn't counted. The reference below is
        // likewise read before its deletes.
        ours.push_back(Ms(tm));
        v->Frame()->close();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        tm.restart();
        SortedModel* model = OpenReference(sql);
        QTableView* view = ShowReference(model, viewSize);
        ref.push_back(Ms(tm));
        // The view goes first because it still refers to the model, which it doesn't own.
        delete view;
        delete model;
    }
    const double open1 = Median(ours), open2 = Median(ref);

    // 2. Ctrl+End to the painted last page.
    std::vector<double> endOurs, endRef;
    for (int k = 0; k < reps; ++k) {
        tables::ui::CAcView* v = tables::ui::ShowAcList(area, *database, listName);
        v->Frame()->resize(frameSize);
        v->viewport()->repaint();
        QElapsedTimer tm;
        // Started after the first page is painted: only the jump to the end is measured, not the
        // opening.
        tm.start();
        QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
        v->viewport()->repaint();
        endOurs.push_back(Ms(tm));
        v->Frame()->close();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        SortedModel* model = OpenReference(sql);
        QTableView* view = ShowReference(model, viewSize);
        tm.restart();
        // The relational model knows only the rows it fetched: the end needs them all.
        while (model->canFetchMore()) model->fetchMore();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        view->viewport()->repaint();
        endRef.push_back(Ms(tm));
        delete view;
        delete model;
    }
    const double end1 = Median(endOurs), end2 = Median(endRef);

    // 3. PageDown top to bottom, per painted page, against reading the same rows straight
    // from the engine (the AC's window, the cell texts, no Qt).
    tables::ui::CAcView* v = tables::ui::ShowAcList(area, *database, listName);
    v->Frame()->resize(frameSize);
    v->viewport()->repaint();
    // Also the step of the engine-only reading below, so that a page means the same number of rows
    // in both measurements.
    const int page = v->RowsPerPage();
    const int cols = v->Ac().ColumnCount();
    std::vector<double> pages, pagesCpu;
    const char* trace = getenv("TARVIX_BENCH_TRACE");
    // Without the variable the limit is 0 and nothing is traced. A value of 1 or less, or one that
    // isn't a number, gives 6 ms; 12.5 gives 12.5 ms.
    const double slowPage = trace ? (std::atof(trace) > 1 ? std::atof(trace) : 6.0) : 0.0;
    int guard = 0;
    // Ends when the current row is the last one. The guard stops the loop after as many pages as
    // there are clients, should a key press fail to move the row.
    while (v->CurrentRow() < v->Ac().KnownRowCount() - 1 && guard++ < rows) {
        QElapsedTimer tm;
        const double cpu0 = ThreadCpuMs();
        tm.start();
        QTest::keyClick(v, Qt::Key_PageDown);
        v->viewport()->repaint();
        pages.push_back(Ms(tm));
        pagesCpu.push_back(ThreadCpuMs() - cpu0);
        // The limit applies to processor time, so a page that was slow only because the machine
        // was busy isn't named. Its time is already in the list, so pages are numbered from 1.
        if (slowPage > 0 && pagesCpu.back() > slowPage)
            std::fprintf(stderr, "slow page %zu: %.2f cpu, %.2f wall\n", pages.size(), pagesCpu.back(), pages.back());
    }
    v->Frame()->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tables::ListAC& raw = tables::GetListAc(*database, listName);
    std::vector<double> rawPages;
    // The text lengths are summed and printed later, so the compiler can't drop the reads as
    // unused.
    std::size_t sink = 0;
    for (int top = 0; top < raw.RowCount(); top += page) {
        QElapsedTimer tm;
        tm.start();
        // The last page may be short: with 100,001 rows at 30 a page, the page starting at 99,990
        // reads 11 rows.
        for (int r = top; r < top + page && r < raw.KnownRowCount(); ++r) {
            raw.PrepareRow(r);
            for (int c = 0; c < cols; ++c) sink += raw.CellText(r, c, false).text.size();
        }
        rawPages.push_back(Ms(tm));
    }
    auto mean = [](const std::vector<double>& x) {
        double s = 0;
        for (double d : x) s += d;
        return x.empty() ? 0.0 : s / static_cast<double>(x.size());
    };
    auto p99 = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x.empty() ? 0.0 : x[std::min(x.size() - 1, x.size() * 99 / 100)];
    };
    // Takes the value at index n * per / 100 of a sorted copy, or 0 for an empty list. Of 200
    // pages, 50 gives index 100; 100 would give index 200, one past the end, and is cut to 199,
    // the maximum.
    auto pct = [](std::vector<double> x, int per) {
        std::sort(x.begin(), x.end());
        return x.empty() ? 0.0 : x[std::min(x.size() - 1, x.size() * static_cast<std::size_t>(per) / 100)];
    };
    std::printf("rows %d, rows per page %d, pages %zu (sink %zu)\n", rows, page, pages.size(), sink);
    std::printf("   painted page: p50 %.3f, p90 %.3f, p95 %.3f, p99 %.3f, max %.3f ms\n", pct(pages, 50),
                pct(pages, 90), pct(pages, 95), pct(pages, 99), pct(pages, 100));
    std::printf("   its thread's processor time: mean %.3f, p50 %.3f, p99 %.3f ms\n", mean(pagesCpu), pct(pagesCpu, 50),
                pct(pagesCpu, 99));
    std::printf("1. open to first paint: ours %.2f ms, QSqlRelationalTableModel %.2f ms, ratio %.3f (target <= 1.0)\n",
                open1, open2, open1 / open2);
    std::printf("2. Ctrl+End to painted last page: ours %.2f ms, QSqlRelationalTableModel %.2f ms, ratio %.3f (target <= 1.0)\n",
                end1, end2, end1 / end2);
    std::printf("3. PageDown per painted page: mean %.3f ms, p99 %.3f ms (target < 4.2); engine rows only: mean %.3f ms, "
                "p99 %.3f ms; ratio of means %.2f, of p99 %.2f\n",
                mean(pages), p99(pages), mean(rawPages), p99(rawPages), mean(pages) / mean(rawPages),
                p99(pages) / p99(rawPages));
    // Reverse order of construction: the database was built on the client and the base, the client
    // on the base. All of them, and the SQLite connection, go before their directory is removed.
    database.reset();
    client.reset();
    base.reset();
    sql.close();
    std::error_code ec;
    // With an error code passed in, a failed removal doesn't throw, and the results already
    // printed stand.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
