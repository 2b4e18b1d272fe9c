/*
 * Builds the workstation's main window: a multiple-document frame whose client area paints a
 * stretched bitmap and keeps its topmost child centred. The constructor creates the commands as
 * actions named by their number, and a triggered action calls the handler the frame holds at that
 * moment, so handlers can be assigned after construction. BuildMainPanel comes later: it puts the
 * command panel into a borderless child, takes the users item out of the menu bar and maximises
 * the frame. Each resize of the client area places the covering child and the centred one again.
 */
#include "shell/ui/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QToolBar>

#include "shell/ui/BmpCheck.h"
#include "shell/ui/CommandPanel.h"
#include "shell/ui/Icons.h"
#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

// The toolbar picture of the live window command: a small graph.
QIcon GraphIcon() {
    QPixmap p(16, 15);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(Qt::black);
    // With a one-pixel pen this outline spans 16 × 15 pixels, the whole pixmap; the fill below
    // starts at (1, 1) and is 14 × 13, so it stays inside the border.
    g.drawRect(0, 0, 15, 14);
    g.fillRect(1, 1, 14, 13, Qt::white);
    g.setPen(QPen(Qt::red, 1));
    g.drawPolyline(QPolygon({QPoint(1, 11), QPoint(4, 7), QPoint(7, 9), QPoint(10, 3),
                             QPoint(14, 5)}));
    g.setPen(QPen(Qt::blue, 1));
    g.drawPolyline(QPolygon({QPoint(1, 6), QPoint(5, 12), QPoint(9, 10), QPoint(14, 12)}));
    return QIcon(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------

WallpaperArea::WallpaperArea(QWidget* parent) : QMdiArea(parent) {
    setObjectName(IdName(kMdiClientId));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool WallpaperArea::LoadWallpaper(const QString& path) {
    // The old picture is dropped first, so each failing return below leaves image_ null and
    // paintEvent falls back to the default background.
    image_ = QImage();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (!IsWellFormedBmp(bytes)) return false;
    QImage img;
    if (!img.loadFromData(bytes, "BMP")) return false;
    image_ = img.convertToFormat(QImage::Format_RGB32);
    viewport()->update();
    return true;
}

void WallpaperArea::paintEvent(QPaintEvent* event) {
    if (image_.isNull()) {
        QMdiArea::paintEvent(event);
        return;
    }
    // Colour-on-colour stretching: pixels are repeated or dropped, never blended.
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(viewport()->rect(), image_);
}

void WallpaperArea::resizeEvent(QResizeEvent* event) {
    QMdiArea::resizeEvent(event);
    CentreTopChild();
}

void WallpaperArea::SetCoveringChild(QMdiSubWindow* child) {
    cover_ = child;
    if (cover_) cover_->setGeometry(viewport()->rect());
}

void WallpaperArea::CentreTopChild() {
    // The covering child follows the viewport even when another child is on top. cover_ is a
    // QPointer and reads as null once that child is deleted.
    if (cover_) cover_->setGeometry(viewport()->rect());
    const QList<QMdiSubWindow*> list = subWindowList(QMdiArea::StackingOrder);
    if (list.isEmpty()) return;
    QMdiSubWindow* top = list.last();
    if (top->isMaximized() || top == cover_) return;
    const QRect area = viewport()->rect();
    // The centre of a 1000 × 600 area is (499, 299), so a 400 × 300 child moves to (299, 149).
    top->move(area.center() - QPoint(top->width() / 2, top->height() / 2));
}

// ---------------------------------------------------------------------------------------

CMainFrame::CMainFrame(bool administrator, QWidget* parent) : QMainWindow(parent) {
    setObjectName(IdName(kFrameResource));
    setWindowTitle(QString::fromUtf8(kAppCaption));
    setWindowIcon(QIcon(ResourceIcon(kIconProgram)));

    client_ = new WallpaperArea(this);
    setCentralWidget(client_);

    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("toolbar%1").arg(kFrameResource));
    toolBar_->setIconSize(QSize(16, 15));
    toolBar_->setMovable(true);
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    addToolBar(Qt::TopToolBarArea, toolBar_);

    QAction* about = AddCommand(kCmdAbout, QStringLiteral("Версия"), &onAbout);
    about->setIcon(QIcon(ResourceIcon(kIconProgram).scaled(16, 15, Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation)));
    about->setToolTip(QStringLiteral("Версия"));
    about->setStatusTip(QStringLiteral("Информация о разработчиках"));
    toolBar_->addAction(about);
    toolBar_->addSeparator();
    QAction* live = AddCommand(kCmdLiveWindow, QStringLiteral("Параметры"), &onLiveWindow);
    live->setIcon(GraphIcon());
    live->setToolTip(QStringLiteral("Параметры"));
    live->setStatusTip(QStringLiteral("Показ параметров в динамике"));
    live->setEnabled(!administrator);
    toolBar_->addAction(live);

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menu%1").arg(kFrameResource));
    QAction* users = AddCommand(kCmdUsers, QStringLiteral("&Пользователи"), &onUsers);
    bar->addAction(users);

    QAction* help = AddCommand(kCmdHelp, QStringLiteral("Справка"), &onHelp);
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::ApplicationShortcut);
    // Neither the menu bar nor the toolbar holds this action; adding it to the frame itself is
    // what makes its shortcut work.
    addAction(help);
    QAction* ctx = AddCommand(kCmdContextHelp, QStringLiteral("Контекстная справка"),
                              &onContextHelp);
    ctx->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    ctx->setShortcutContext(Qt::ApplicationShortcut);
    addAction(ctx);
}

// handler points at one of the frame's std::function members, not at a copy, and is tested on each
// trigger. It must live as long as the frame, which owns the action and is the connection's
// context.
QAction* CMainFrame::AddCommand(int id, const QString& text, std::function<void()>* handler) {
    auto* a = new QAction(text, this);
    a->setObjectName(IdName(id));
    connect(a, &QAction::triggered, this, [handler] {
        if (*handler) (*handler)();
    });
    return a;
}

QAction* CMainFrame::Action(int command) const {
    return findChild<QAction*>(IdName(command));
}

CMainPanel* CMainFrame::BuildMainPanel() {
    if (panel_) return panel_;
    panel_ = new CMainPanel;
    child_ = new CMDIChild1(panel_);
    client_->addSubWindow(child_, Qt::FramelessWindowHint);
    // The size is fixed before centring because CentreTopChild offsets the child by half its width
    // and height.
    child_->setFixedSize(panel_->size());
    client_->CentreTopChild();
    child_->show();
    client_->setActiveSubWindow(child_);
    panel_->FocusCurrentButton();
    // The text must equal the one given in the constructor, ampersand included. The action is only
    // detached from the bar, not deleted, so Action(kCmdUsers) still finds it.
    RemoveTopMenuItem(QStringLiteral("&Пользователи"));
    // Without a window manager a maximise request is not honoured; fill the screen then.
    if (QScreen* s = screen()) setGeometry(s->availableGeometry());
    showMaximized();
    client_->CentreTopChild();
    return panel_;
}

int CMainFrame::RemoveTopMenuItem(const QString& text) {
    QMenuBar* bar = menuBar();
    for (QAction* a : bar->actions()) {
        if (a->text() == text) {
            bar->removeAction(a);
            bar->update();
            return 1;
        }
    }
    return 0;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (canClose && !canClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace tarvix::shell::ui
