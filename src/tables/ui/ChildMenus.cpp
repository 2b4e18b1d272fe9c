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
constexpr const char* kSourceName = "hostedMenus";

// What a child window gives to be shown in the main window while it is active.
class MenuSource final : public QObject {
public:
    MenuSource(QMdiSubWindow* w, QMenuBar* m, QToolBar* t) : QObject(w), menu(m), tools(t) {
        setObjectName(QString::fromLatin1(kSourceName));
    }
    QPointer<QMenuBar> menu;
    QPointer<QToolBar> tools;
};

MenuSource* SourceOf(QMdiSubWindow* w) {
    return w ? w->findChild<MenuSource*>(QString::fromLatin1(kSourceName), Qt::FindDirectChildrenOnly) : nullptr;
}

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
        MenuSource* src = SourceOf(w);
        if (src && w == shown_) return;
        Leave();
        if (src) Enter(w, src);
    }

protected:
    // A child that adds commands after it was shown (a list's own menus) is shown anew.
    bool eventFilter(QObject* o, QEvent* e) override {
        if ((e->type() == QEvent::ActionAdded || e->type() == QEvent::ActionRemoved) && !pending_ && shown_ &&
            src_ && (o == src_->menu || o == src_->tools)) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                QPointer<QMdiSubWindow> c = shown_;
                Leave();
                if (c && area_ && area_->activeSubWindow() == c)
                    if (MenuSource* src = SourceOf(c)) Enter(c, src);
            });
        }
        return false;
    }

private:
    void Enter(QMdiSubWindow* c, MenuSource* src) {
        if (!main_) return;
        shown_ = c;
        src_ = src;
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
        if (src->menu) {
            for (QAction* a : src->menu->actions()) {
                bar->insertAction(before, a);
                added_.emplace_back(a);
            }
            src->menu->hide();
            src->menu->installEventFilter(this);
        }
        // A window without a toolbar of its own leaves the main window's where it is.
        if (!tools_ || !src->tools) return;
        for (QToolBar* t : main_->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (t != tools_ && t->isVisible()) {
                t->hide();
                hiddenTools_.emplace_back(t);
            }
        tools_->addActions(src->tools->actions());
        tools_->setVisible(!src->tools->actions().isEmpty());
        src->tools->hide();
        src->tools->installEventFilter(this);
    }

    void Leave() {
        if (src_) {
            if (src_->menu) src_->menu->removeEventFilter(this);
            if (src_->tools) src_->tools->removeEventFilter(this);
        }
        shown_ = nullptr;
        src_ = nullptr;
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
    QPointer<QMdiSubWindow> shown_;
    QPointer<MenuSource> src_;
    std::vector<QPointer<QAction>> added_, hidden_;
    std::vector<QPointer<QToolBar>> hiddenTools_;
    bool pending_ = false;
};

}  // namespace

void HostMenusOf(QMdiSubWindow* w, QMenuBar* menu, QToolBar* tools) {
    QMdiArea* area = w ? w->mdiArea() : nullptr;
    if (!area) return;
    auto* main = qobject_cast<QMainWindow*>(area->window());
    if (!main) return;
    if (!SourceOf(w)) new MenuSource(w, menu, tools);
    auto* host = area->findChild<ChildMenuHost*>(QString::fromLatin1(kHostName), Qt::FindDirectChildrenOnly);
    if (!host) host = new ChildMenuHost(area, main);
    host->Activated(area->activeSubWindow());
}

void HostChildMenus(CMDIChild* child) {
    if (child) HostMenusOf(child, child->Menu(), child->Tools());
}

}  // namespace tarvix::tables::ui
