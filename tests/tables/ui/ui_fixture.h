#pragma once
// The window tests: one QApplication, a main window with an MDI area, the workshop base.
#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QTest>
#include <memory>

#include "db/Client.h"
#include "tables/ui/LatView.h"
#include "workshop_fixture.h"

namespace tarvix::tables::ui::testing {

using tables::testing::W;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "tables_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class Desk : public tables::testing::Shop {
public:
    explicit Desk(const SchemaBuilder& b = tables::testing::BuildWorkshop) : Shop(b) {
        App();
        main = std::make_unique<QMainWindow>();
        area = new QMdiArea;
        main->setCentralWidget(area);
        main->resize(1000, 700);
        main->show();
        // A list's keys are its frame's shortcuts, which only an active window receives.
        main->activateWindow();
        (void)QTest::qWaitForWindowActive(main.get(), 2000);
    }
    ~Desk() {
        main.reset();
        QApplication::processEvents();
    }
    // Inserts n clients named К000000 … as the second session (before any list is open,
    // no buffer needs telling).
    void Bulk(int n) {
        const std::uint32_t table = TableNumber(workshop::kClients);
        TabDesc& t = Db().GetTab(workshop::kClients);
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "K%06d", i);
            t.ClearRecord();
            t.SetText(W("Фамилия И.О."), name);
            Engine().Execute(1, net::req::InsertRecord(table, false, t.RecordWire()));
        }
        Deliver();
    }
    static void Settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    CAcView* Open(const char* name, bool choose = false) {
        CAcView* v = ShowAcList(area, Db(), W(name), choose);
        Settle();
        return v;
    }
    std::unique_ptr<QMainWindow> main;
    QMdiArea* area = nullptr;
};

// With TARVIX_UI_PNG_DIR set, saves a picture of the widget there.
inline void MaybeSave(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TARVIX_UI_PNG_DIR");
    if (dir.isEmpty() || !w) return;
    w->grab().save(QString::fromUtf8(dir) + '/' + QString::fromUtf8(name) + ".png");
}

inline QString Pane(CAcView* v, int id) { return v->Frame()->Pane(id)->text(); }

}  // namespace tarvix::tables::ui::testing
