#include "tables/ui/ChildMenus.h"

#include <QActionEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <vector>

#include "tables/ui/LatView.h"

namespace tarvix::tables::ui {
namespace {

constexpr const char* kHostName = "childMenuHost";

class ChildMenuHost final : public QObject {
public:
    ChildMenuHost(QMdiArea* area, QMainWindow* main) : QObject(area), area_(area), main_(main) {
        setObjectName(QString::fromLatin1(kHostName));
        tools_ = new QToolBar(main);
        tools_->setObjectName(QStringLiteral("childToolbar"));
        tools_->setMovable(false);
        main->addToolBar(Qt::TopToolBarArea, tools_);
        tools_->hide();
        connect(area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) { Activated(w); });
    }

    void Activated(QMdiSubWindow* w) {
        auto* c = qobject_cast<CMDIChild*>(w);
        if (c && c == shown_) return;
        Leave();
        if (c) Enter(c);
    }

protected:
    // A child that adds commands after it was shown (a list's own menus) is shown anew.
    bool eventFilter(QObject* o, QEvent* e) override {
        if ((e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved) && !pending_ && shown_ &&
            (o == shown_->Menu() || o == shown_->Tools())) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                QPointer<CMDIChild> c = shown_;
                Leave();
                if (c && area_ && area_->activeSubWindow() == c) Enter(c);
            });
        }
        return false;
    }

private:
    void Enter(CMDIChild* c) {
        if (!main_) return;
        shown_ = c;
        QMenuBar* bar = main_->menuBar();
        bar_ = bar;
        // A menu bar made just now would only be shown by a queued call: the list's size is
        // measured before that, in the room the bar takes.
        if (main_->isVisible() && !bar->isVisible() && !bar->testAttribute(Qt::WA_WState_ExplicitShowHide)) bar->show();
        for (QAction* a : bar->actions())
            if (a->isVisible()) {
                a->setVisible(false);
                hidden_.emplace_back(a);
            }
        const QList<QAction*> own = bar->actions();
        QAction* before = own.isEmpty() ? nullptr : own.first();
        for (QAction* a : c->Menu()->actions()) {
            bar->insertAction(before, a);
            added_.emplace_back(a);
        }
        c->Menu()->hide();
        for (QToolBar* t : main_->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (t != tools_ && t->isVisible()) {
                t->hide();
                hiddenTools_.emplace_back(t);
            }
        if (!tools_) return;
        tools_->addActions(c->Tools()->actions());
        tools_->setVisible(!c->Tools()->actions().isEmpty());
        c->Tools()->hide();
        c->Menu()->installEventFilter(this);
        c->Tools()->installEventFilter(this);
    }

    void Leave() {
        if (shown_) {
            shown_->Menu()->removeEventFilter(this);
            shown_->Tools()->removeEventFilter(this);
        }
        shown_ = nullptr;
        // Only what is still there: the main window may be on its way out (its menu bar is
        // not asked for again, that would build one on a window being destroyed).
        for (const QPointer<QAction>& a : added_)
            if (a && bar_) bar_->removeAction(a);
        added_.clear();
        for (const QPointer<QAction>& a : hidden_)
            if (a) a->setVisible(true);
        hidden_.clear();
        if (tools_) {
            tools_->clear();
            tools_->hide();
        }
        for (const QPointer<QToolBar>& t : hiddenTools_)
            if (t) t->show();
        hiddenTools_.clear();
    }

    QPointer<QMdiArea> area_;
    QPointer<QMainWindow> main_;
    QPointer<QToolBar> tools_;
    QPointer<QMenuBar> bar_;
    QPointer<CMDIChild> shown_;
    std::vector<QPointer<QAction>> added_, hidden_;
    std::vector<QPointer<QToolBar>> hiddenTools_;
    bool pending_ = false;
};

}  // namespace

void HostChildMenus(CMDIChild* child) {
    QMdiArea* area = child ? child->mdiArea() : nullptr;
    if (!area) return;
    auto* host = area->findChild<ChildMenuHost*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly);
    if (!host) {
        auto* main = qobject_cast<QMainWindow*>(area->window());
        if (!main) return;
        host = new ChildMenuHost(area, main);
    }
    host->Activated(area->activeSubWindow());
}

}  // namespace tarvix::tables::ui
