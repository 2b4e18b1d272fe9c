/*
 * Keeps the live graph's window in step with the acquisition: it opens and closes the window,
 * draws the graph, answers its menus, keys and mouse, and prints it. The acquisition wakes the
 * view through a sink, and the view takes the waiting events, hands them to LiveWindows and queues
 * a repaint that draws into a back buffer before the window is updated. Menu actions, digit keys
 * and clicks on the label panel meet in LiveWindows::Command, which changes the shared LiveModel,
 * the view's state or the settings and then asks for a full redraw. The set must be in the model
 * before a frame is opened, and the sink must be in place before the acquisition starts. However
 * the frame goes, the view's destructor ends in ViewDestroyed, which stops the acquisition and
 * takes the sink away.
 */
#include "live/ui/LiveWindow.h"
#include "live/ui/RecordUi.h"
#include "live/ui/TesterImportUi.h"

#include "live/GraphMoves.h"
#include "live/ui/ScaleLimitsDialog.h"
#include "fields/Date.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QVBoxLayout>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "sets/Sets.h"
#include "sets/SetsStore.h"
#include "sets/ui/ChooseSet.h"
#include "shell/Login.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "shell/ui/WorkshopStartup.h"
#include "station/Station.h"
#include "tables/ui/ChildMenus.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::live::ui {
namespace {

// Posts a call to the view's thread; never waits for it.
class ViewSink final : public LiveSink {
public:
    explicit ViewSink(COscView* view) : view_(view) {}
    // OnWake is found by its name at run time, so it must stay invokable through Qt's meta-object
    // system under exactly this name; the compiler doesn't check the string.
    void Wake() override { QMetaObject::invokeMethod(view_, "OnWake", Qt::QueuedConnection); }

private:
    // Not owned. ViewDestroyed stops the acquisition and drops the sink while the view is being
    // destroyed, so the pointer isn't used after the view has gone.
    COscView* view_;
};

// EntryRows fills the fixed array and returns how many rows it wrote; only those n are copied, so
// the unset tail never reaches the link. Callers renumber the set first.
std::vector<int> RowsOf(const ParamSet& set) {
    std::int32_t rows[kMaxEntries];
    const int n = EntryRows(set, rows);
    return std::vector<int>(rows, rows + n);
}

}  // namespace

// ---------------------------------------------------------------- COscView

COscView::COscView(LiveWindows& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setObjectName(QStringLiteral("COscView"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt doesn't clear the background before a paint event, so paintEvent has to cover every
    // exposed pixel itself; it does so with the back buffer's picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    LiveModel& m = owner_.GetStation().LiveData();
    state_.Open(m.set, m.snapshot, m.current);
    // The origin: now, one wrap in so that older stamps stay positive.
    now32_ = owner_.GetStation().GetClock().Stamp();
    // The low 32 bits of now64_ equal now32_. With now32_ = 100, a frame stamped 4294967290 is 106
    // units old and extends to 2^32 - 6, which is still positive; without the added wrap it would
    // fall below zero.
    now64_ = (std::uint64_t{1} << 32) + now32_;
    origin64_ = now64_;
    anchor64_ = now64_;
    anchor32_ = now32_;
    // A record's stamps have nothing to do with the present clock. Anchoring on its newest frame
    // puts that frame at now64_, the origin, and older ones before it. Draw leaves this anchor
    // alone for a record.
    if (m.set.source == kSourceRecord) anchor32_ = m.snapshot.frames[kNewest].stamp;
}

// Runs for a closed frame as well as for one deleted directly, so the clean-up hangs on the view
// and not on closeEvent.
COscView::~COscView() { owner_.ViewDestroyed(); }

// Carries the 64-bit time on by the unsigned 32-bit difference, which stays right over a wrap:
// from 4294967290 to 10 it adds 16. This holds as long as less than one whole wrap passes between
// two calls.
void COscView::TickNow() {
    const std::uint32_t s = owner_.GetStation().GetClock().Stamp();
    now64_ += static_cast<std::uint32_t>(s - now32_);
    now32_ = s;
}

// Joins requests: until Render clears pending_, further calls add nothing, so a burst of wakes or
// commands costs one drawing.
void COscView::RequestRepaint() {
    if (pending_) return;
    pending_ = true;
    // Drawn outside a paint event, so that a strip can scroll the window's own pixels.
    QMetaObject::invokeMethod(this, &COscView::Render, Qt::QueuedConnection);
}

// Takes what the acquisition has gathered since the last wake in one go. A fatal event makes
// OnEvents close the frame, but a closed frame is deleted later from the event loop, so the view
// still stands for the line after it. The pacer is asked only when ticks came in, and decides from
// them and the running and painting states whether to draw.
void COscView::OnWake() {
    LiveEvents e = owner_.GetStation().LiveData().acquisition.TakeEvents();
    owner_.OnEvents(e);
    if (e.ticks > 0 && pacer_.OnTicks(e.ticks, state_.running, painting_)) RequestRepaint();
}

// The scene points at the model's set, snapshot and read-outs and at the view's state and copies
// none of them. It is good only while both live, and a drawing shows what they hold at that
// moment. Title and date stay empty here; PageScene fills them for paper.
GraphScene COscView::Scene() {
    LiveModel& m = owner_.GetStation().LiveData();
    auto& settings = owner_.GetStation().GetSettings();
    GraphScene sc;
    sc.set = &m.set;
    sc.snap = &m.snapshot;
    sc.state = &state_;
    sc.current = m.current;
    sc.anchor64 = anchor64_;
    sc.anchor32 = anchor32_;
    sc.origin64 = origin64_;
    // A span of zero or less can't give a scale, so the smallest allowed one takes its place for
    // the drawing; the stored setting isn't changed.
    sc.screenTime = settings.screenTime > 0 ? settings.screenTime : kMinScreenTimeUnits;
    sc.black = settings.notebook != 0;
    sc.showMinMax = settings.showMinMax != 0;
    sc.buttonFace = palette().color(QPalette::Button);
    sc.buttonText = palette().color(QPalette::ButtonText);
    sc.grayText = palette().color(QPalette::Disabled, QPalette::Text);
    return sc;
}

// Brings the back buffer up to date and returns whether any pixel was drawn. It doesn't touch the
// window: Render and paintEvent do that. Full-redraw and stale flags are used up here, so whoever
// needs their old value must read it before the call.
bool COscView::Draw() {
    if (painting_) return false;  // one repaint at a time
    painting_ = true;
    LiveModel& m = owner_.GetStation().LiveData();
    if (state_.running && m.set.source != kSourceRecord) {
        // Frames are copied before the clock is read, because the renderer needs an anchor newer
        // than every frame. In the other order a frame arriving in between could be newer than the
        // anchor, and its unsigned distance would come out as almost a whole wrap. Once stopped,
        // neither step runs, so the snapshot and the anchor stay as they were.
        m.ring.CopyTo(m.snapshot);
        TickNow();
        anchor64_ = now64_;
        anchor32_ = now32_;
    }
    // The buffer is in device pixels, rounded to whole ones: a view 801 wide at a ratio of 1.25
    // gives 1001. paintEvent compares against the same expression, so the two must change
    // together.
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    // A resized buffer has undefined contents until everything is drawn, so a strip repaint must
    // not follow directly.
    if (back_.Size() != px) {
        back_.Resize(px, dpr);
        state_.fullRedraw = true;
    }
    bool drawn = false;
    if (!px.isEmpty()) {
        const GraphScene sc = Scene();
        drawn = renderer_.PaintScreen(back_, sc, state_.fullRedraw);
        lastStrip_ = renderer_.LastWasStrip();
        // A strip walks only the frames needed for its few columns, so the end it reaches isn't
        // the end of the display; only a full redraw may set displayEnd.
        if (renderer_.DisplayEnd() >= 0 && !lastStrip_) state_.displayEnd = renderer_.DisplayEnd();
    }
    state_.fullRedraw = false;
    stale_ = false;
    painting_ = false;
    ++repaints_;
    return drawn;
}

// The queued half of RequestRepaint. pending_ is cleared first, so that a request made while
// drawing queues another Render and isn't lost.
void COscView::Render() {
    pending_ = false;
    if (!isVisible()) {
        stale_ = true;  // nothing to show it on: the next paint draws it whole
        return;
    }
    QElapsedTimer took;
    took.start();
    // Read before Draw, which clears stale_. Scrolling is right only if the window already shows
    // the buffer's previous picture; after a skipped drawing the whole window has to be copied.
    const bool shown = !stale_;  // the window's pixels are the last repaint's
    // Nothing drawn means time has not moved by a whole pixel, so the window is already right and
    // no paint event is asked for.
    if (!Draw()) return;
    // A strip: the window's pixels scroll with the graph area and only what was drawn
    // afterwards is copied; device pixels other than logical ones copy everything.
    if (shown && lastStrip_ && devicePixelRatioF() == 1.0) {
        // The window's own pixels move first, by as much as the buffer's graph area did; then only
        // the region drawn since is marked for copying. Both rectangles are in device pixels while
        // these calls take logical ones, hence the test for a ratio of 1.
        scroll(renderer_.Scrolled(), 0, renderer_.ScrollArea());
        update(renderer_.Changed());
    } else {
        update();
    }
    // Kept until the paint event that follows, which adds its own copying time.
    drawMs_ = static_cast<std::uint32_t>(took.elapsed());
}

void COscView::paintEvent(QPaintEvent*) {
    QElapsedTimer took;
    took.start();
    // Covers what Render could not: a view that was hidden when its repaint came due, and a size
    // or pixel ratio that changed since the last drawing. The picture is then drawn whole right
    // here, before it is copied.
    if (stale_ || back_.Size() != (QSizeF(size()) * devicePixelRatioF()).toSize()) {
        state_.fullRedraw = true;
        Draw();
    }
    {
        QPainter p(this);
        p.drawImage(0, 0, back_.Picture());  // one block copy, clipped to what changed
    }
    // The pacer gets drawing and copying as one figure: 6 ms in Render and 2 ms here report 8.
    // drawMs_ is then zeroed, so a paint that merely uncovers the window doesn't count an old
    // drawing again.
    pacer_.SetLastDuration(drawMs_ + static_cast<std::uint32_t>(took.elapsed()));
    drawMs_ = 0;
}

// A left click on the label panel toggles the entry under it, shown or, with Shift, together. A
// click further right, while stopped, puts the first cursor, or with Shift the second, on the
// nearest frame. Positions are turned into device pixels first, because the layout and the
// renderer work in those.
void COscView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    LiveModel& m = owner_.GetStation().LiveData();
    const qreal dpr = devicePixelRatioF();
    const int cx = static_cast<int>(event->position().x() * dpr);
    const int cy = static_cast<int>(event->position().y() * dpr);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int drawH = static_cast<int>(height() * dpr) - 4;
    const GraphLayout lay = ComputeLayout(m.set, drawH);
    const int panel = owner_.GetStation().GetSettings().showMinMax ? 144 : 108;
    if (cx >= 0 && cx < panel) {
        // Walks the rows from the top in display order, where an entry's order field is its
        // position; the command gets the entry's index, not the position. The gap below a row
        // belongs to no entry: with a gap of 4 and heights of 40, the first row takes y 2 to 37,
        // the next starts at 42, and 38 to 41 hit nothing.
        int y = lay.gap / 2;
        for (int pos = 0; pos < m.set.count; ++pos) {
            int idx = 0;
            for (int i = 0; i < m.set.count; ++i)
                if (m.set.entries[i].order == pos) idx = i;
            const int h = lay.height[idx];
            if (cy >= y && cy < y + h - lay.gap) {
                owner_.Command((shift ? kCmdTogetherFirst : kCmdShownFirst) + idx);
                return;
            }
            y += h;
        }
        // A click on the panel that misses every row ends here, so it can't move a cursor.
        return;
    }
    // Cursors are placed only on a stopped graph, and a scale of zero means the renderer has not
    // yet drawn one to measure against.
    if (state_.running || renderer_.K() <= 0) return;
    const std::int64_t P = renderer_.P();
    const double k = renderer_.K();
    const int left = renderer_.GraphLeft();
    // NearestFrame is given a function that yields each frame's x with the scale and position of
    // the last repaint, so a click is matched to what the user sees. Newer frames lie left and
    // older ones right: with k = 0.001 and P = 0, a frame 250000 units before the origin is at 250
    // + left + 2.
    const int picked = NearestFrame(state_, m.snapshot, cx, static_cast<int>(width() * dpr), [&](int j) {
        const std::uint64_t t64 = Extend(m.snapshot.frames[static_cast<std::size_t>(j)].stamp);
        const std::int64_t px = std::llround(static_cast<double>(static_cast<std::int64_t>(t64 - origin64_)) * k);
        // The distance is cut at 2^28 before it becomes an int, so a frame very far off gives a
        // large x and not an overflowed one that might look near.
        return static_cast<int>(std::min<std::int64_t>(std::llabs(px - P), 1 << 28)) + left + 2;
    });
    if (picked < 0) return;
    (shift ? state_.cursor2 : state_.cursor1) = picked;
    state_.MoveCursor(1, 0, m.snapshot, m.current);
    RequestFullRedraw();
}

void COscView::keyPressEvent(QKeyEvent* event) {
    // Digits toggle shown, shifted digits together (the characters of Shift+1..7 on the
    // keyboard, or a digit key with Shift held).
    static const QString kShifted = QStringLiteral("!@#$%^&\"№;:?");
    const QString t = event->text();
    const int k = event->key();
    int digit = -1;
    bool shift = event->modifiers() & Qt::ShiftModifier;
    // Yields an entry index from 0 to 6. Depending on the keyboard layout, Shift with a digit
    // arrives either as the digit key or as its symbol, so the key code is tried first, then the
    // text: Shift+4 sent as "$" is found at place 3 and toggles the fourth entry.
    if (k >= Qt::Key_1 && k <= Qt::Key_7) digit = k - Qt::Key_1;
    else if (t.size() == 1 && t[0] >= '1' && t[0] <= '7') digit = t[0].unicode() - '1';
    else if (t.size() == 1 && shift) {
        const int at = QStringLiteral("!@#$%^&").indexOf(t[0]);
        if (at >= 0) digit = at;
    }
    (void)kShifted;
    if (digit >= 0) {
        owner_.Command((shift ? kCmdTogetherFirst : kCmdShownFirst) + digit);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- COscFrame

COscFrame::COscFrame(LiveWindows& owner, bool replay, QWidget* parent)
    : QMdiSubWindow(parent, Qt::FramelessWindowHint), owner_(owner), replay_(replay) {
    setObjectName(QStringLiteral("COscFrame"));
    // Closing destroys the frame and the view inside it, which is what leads to ViewDestroyed; a
    // merely hidden frame would leave the acquisition running.
    setAttribute(Qt::WA_DeleteOnClose);
    body_ = new QWidget(this);
    auto* lay = new QVBoxLayout(body_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    menu_ = new QMenuBar(body_);
    menu_->setObjectName(QString::number(replay ? kMenuReplay : kMenuLive));
    // Keeps the bar inside the frame's own layout on platforms that would otherwise move it to the
    // top of the screen.
    menu_->setNativeMenuBar(false);
    lay->addWidget(menu_);
    view_ = new COscView(owner, body_);
    lay->addWidget(view_, 1);
    status_ = new QLabel(body_);
    status_->setObjectName(QString::number(kStatusLine));
    status_->setMinimumHeight(20);
    lay->addWidget(status_);
    setWidget(body_);
    // The view must exist by now: UpdateMenus reads its state, and it finds only the actions that
    // Build has made.
    Build();
    UpdateMenus();
}

// With no menu given the action goes straight onto the bar. The command number becomes the object
// name, which is how Action finds it again, and is also what Command receives when the action is
// triggered.
QAction* COscFrame::Add(QMenu* menu, int id, const QString& text, const QKeySequence& key) {
    QAction* a = menu ? menu->addAction(text) : menu_->addAction(text);
    a->setObjectName(QString::number(id));
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // The key works while the focus is in the body or anything inside it, such as the view or
        // a docked panel. That needs the action added to the body as well; on the menu alone it
        // would depend on the menu having the focus.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        body_->addAction(a);
    }
    QObject::connect(a, &QAction::triggered, this, [this, id] { owner_.Command(id); });
    return a;
}

void COscFrame::Build() {
    const bool live = !replay_;
    Add(nullptr, kCmdNarrower, QStringLiteral("Уже (-)"), QKeySequence(QStringLiteral("-")));
    Add(nullptr, kCmdWider, QStringLiteral("Шире (+)"), QKeySequence(QStringLiteral("+")));
    if (live) {
        Add(nullptr, kCmdSet, QStringLiteral("Набор F2"), QKeySequence(Qt::Key_F2));
        Add(nullptr, kCmdControl, QStringLiteral("Упр.F5"), QKeySequence(Qt::Key_F5));
        Add(nullptr, kCmdPrevSet, QStringLiteral("Пред.Sft-F6"), QKeySequence(Qt::SHIFT | Qt::Key_F6));
        Add(nullptr, kCmdNextSet, QStringLiteral("След.F6"), QKeySequence(Qt::Key_F6));
    }
    // A replay keeps the scales command but without its key, and has no commands for choosing
    // sets, the control panel, stopping or the view options.
    Add(nullptr, kCmdScales, QStringLiteral("Масш.F8"), live ? QKeySequence(Qt::Key_F8) : QKeySequence());
    if (live) Add(nullptr, kCmdStopStart, QStringLiteral("Стоп (F9)"), QKeySequence(Qt::Key_F9));
    QMenu* cursors = menu_->addMenu(QStringLiteral("Визир"));
    // Left means newer, because the newest frame is drawn at the left edge. The text after the tab
    // fills the menu's shortcut column in place of the key's own name.
    Add(cursors, kCmdC1Newer, QStringLiteral("Влево\t<---"), QKeySequence(Qt::Key_Left));
    Add(cursors, kCmdC1NewerFast, QStringLiteral("Влево быстро\tCtrl <---"), QKeySequence(Qt::CTRL | Qt::Key_Left));
    Add(cursors, kCmdC1Older, QStringLiteral("Вправо\t--->"), QKeySequence(Qt::Key_Right));
    Add(cursors, kCmdC1OlderFast, QStringLiteral("Вправо быстро\tCtrl --->"), QKeySequence(Qt::CTRL | Qt::Key_Right));
    Add(cursors, kCmdC2Newer, QStringLiteral("Влево 2й\tShift <---"), QKeySequence(Qt::SHIFT | Qt::Key_Left));
    Add(cursors, kCmdC2NewerFast, QStringLiteral("Влево 2й быстро\tCtrl Shift <---"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left));
    Add(cursors, kCmdC2Older, QStringLiteral("Вправо 2й\tShift --->"), QKeySequence(Qt::SHIFT | Qt::Key_Right));
    Add(cursors, kCmdC2OlderFast, QStringLiteral("Вправо 2й быстро\tCtrl Shift --->"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right));
    Add(nullptr, kCmdRecord, QStringLiteral("Запись (F7)"), QKeySequence(Qt::Key_F7));
    QMenu* print = menu_->addMenu(QStringLiteral("&Печать"));
    Add(print, kCmdPreview, QStringLiteral("П&росмотр"), {});
    Add(print, kCmdPrint, QStringLiteral("&Печать"), {});
    Add(print, kCmdPrintSetup, QStringLiteral("&Установки"), {});
    if (live) {
        QMenu* view = menu_->addMenu(QStringLiteral("Вид"));
        QAction* black = Add(view, kCmdBlack, QStringLiteral("Черный фон"), {});
        black->setCheckable(true);
        QAction* limits = Add(view, kCmdLimits, QStringLiteral("Пределы шкал"), {});
        limits->setCheckable(true);
    }
    Add(nullptr, kCmdExit, QStringLiteral("Выход (Esc)"), QKeySequence(Qt::Key_Escape));
}

// Returns null for a command this kind of frame was built without, so callers test the result.
QAction* COscFrame::Action(int id) const { return findChild<QAction*>(QString::number(id)); }

// Compares the whole caption, the "&" included, so a popup renamed in Build has to be renamed in
// UpdateMenus too.
QMenu* COscFrame::Popup(const QString& text) const {
    for (QAction* a : menu_->actions())
        if (a->menu() && a->text() == text) return a->menu();
    return nullptr;
}

// Sets every caption, check mark and enabled state afresh from the view, the set and the settings,
// so it can be called after any change. Nothing here triggers an action, so it can't lead back
// into Command.
void COscFrame::UpdateMenus() {
    const ViewState& s = view_->State();
    const auto& st = owner_.GetStation();
    const int poll = const_cast<station::Station&>(st).Ecu().PollPeriodMs();
    const std::int32_t screen = const_cast<station::Station&>(st).GetSettings().screenTime;
    if (QAction* a = Action(kCmdNarrower)) a->setEnabled(CanNarrow(screen, poll));
    if (QAction* a = Action(kCmdWider)) a->setEnabled(CanWiden(screen));
    if (QAction* a = Action(kCmdStopStart)) a->setText(s.running ? QStringLiteral("Стоп (F9)") : QStringLiteral("Старт (F9)"));
    const bool stopped = !s.running;
    // In the live menu the cursor and print popups follow the window's state; found by
    // their texts as the menu is built.
    if (!replay_) {
        if (QMenu* m = Popup(QStringLiteral("Визир"))) m->menuAction()->setEnabled(stopped);
        if (QMenu* m = Popup(QStringLiteral("&Печать"))) m->menuAction()->setEnabled(stopped);
    }
    const int shown = CountShown(owner_.GetStation().LiveData().set);
    if (QAction* a = Action(kCmdRecord)) a->setEnabled(stopped);
    if (QAction* a = Action(kCmdPreview)) a->setEnabled(stopped && shown > 0);
    if (QAction* a = Action(kCmdPrint)) a->setEnabled(stopped && shown > 0);
    if (QAction* a = Action(kCmdBlack)) a->setChecked(owner_.GetStation().GetSettings().notebook != 0);
    if (QAction* a = Action(kCmdLimits)) a->setChecked(owner_.GetStation().GetSettings().showMinMax != 0);
    menu_->update();
}

void COscFrame::DockTop(QWidget* panel) {
    // Index 1 lies between the menu bar at 0 and the view, which gives up the height the panel
    // takes.
    static_cast<QVBoxLayout*>(body_->layout())->insertWidget(1, panel);
}

void COscFrame::showEvent(QShowEvent* event) {
    QMdiSubWindow::showEvent(event);
    tables::ui::HostMenusOf(this, menu_, nullptr);
}

void COscFrame::closeEvent(QCloseEvent* event) {
    // The panel's questions come here, while everything still stands.
    owner_.HideControlPanel();
    QMdiSubWindow::closeEvent(event);
}

// ---------------------------------------------------------------- LiveWindows

LiveWindows::LiveWindows(station::Station& station, shell::ui::Workstation& ws, Prompter& prompter)
    : station_(station), ws_(ws), prompter_(prompter) {}

LiveWindows::~LiveWindows() {
    // Clears the registration only if it is still this object's, so that one registered since is
    // left in place.
    if (RegisteredLiveWindows() == this) SetRegisteredLiveWindows(nullptr);
    // The acquisition thread must not find the panel while it goes with the frame.
    station_.LiveData().acquisition.SetActuatorPanel(nullptr);
    panel_ = nullptr;
    station_.SetLiveParts(nullptr);
    ws_.Keys().SetLiveWindow(nullptr);
    // Deleting the frame runs ViewDestroyed on this object, so it must happen here, while the
    // members it uses still exist. The two calls below repeat its work for the case where no
    // window was open.
    if (frame_) delete frame_.data();
    station_.LiveData().acquisition.Stop();
    station_.LiveData().acquisition.SetSink(nullptr);
}

bool LiveWindows::Running() const { return frame_ && frame_->View()->State().running; }

// Gives the sets store of the open workshop database, or null without one. The store is kept until
// another database is found, then rebuilt, so callers should ask again each time and not hold the
// pointer over a change of database.
sets::SetsStore* LiveWindows::Store() {
    shell::ui::WorkshopStartup* w = ws_.Workshop();
    workshop::WorkshopDatabase* d = w ? w->Database() : nullptr;
    if (!d || !d->database) {
        store_.reset();
        storeDb_ = nullptr;
        return nullptr;
    }
    if (!store_ || storeDb_ != d->database.get()) {
        store_ = std::make_unique<sets::SetsStore>(*d->database);
        storeDb_ = d->database.get();
    }
    return store_.get();
}

// The context points at the model's own group and set names, so a choice made through it renames
// the live window directly. Callers that don't want that must save the names or point the context
// elsewhere. Null means that no database is open.
std::unique_ptr<sets::ui::ChooseSetContext> LiveWindows::SetsContextFor() {
    sets::SetsStore* store = Store();
    if (!store) return nullptr;
    LiveModel& m = station_.LiveData();
    auto cx = std::unique_ptr<sets::ui::ChooseSetContext>(new sets::ui::ChooseSetContext{
        *store, station_.Ecu().Params(), station_.Ecu().Type(), station_.Ecu().TypeName(),
        shell::TheCurrentUser().record, &prompter_, station_.ProgramDir(), &m.groupName, &m.setName});
    return cx;
}

void LiveWindows::ClearParamSet() {
    // The qualifier is needed: inside this member the bare name would find the member itself and
    // not the function that takes a set.
    live::ClearParamSet(station_.LiveData().set);
}

void LiveWindows::SyncStandardSets() {
    sets::SetsStore* store = Store();
    if (!store || !station_.Ecu().Selected()) return;
    sets::SetsContext cx{*store, station_.Ecu().Params(), station_.Ecu().Type(), &prompter_};
    sets::SyncStandardSets(cx, station_.Ecu().StandardSets());
}

bool LiveWindows::ShowsLoadedRecord() const {
    return frame_ && frame_->Replay();
}

void LiveWindows::SetTitle() {
    QWidget* main = ws_.Frame();
    if (!main) return;
    LiveModel& m = station_.LiveData();
    if (frame_ && frame_->Replay())
        main->setWindowTitle(QString::fromStdString(replayTitle_));
    else if (frame_)
        main->setWindowTitle(QString::fromStdString(LiveTitle(station_.Ecu().TypeName(), m.groupName, m.setName)));
    else
        main->setWindowTitle(QString::fromUtf8(kPlainTitle));
}

// Expects the model's set and source to be final, as the view reads both when it is built. The
// sink can only be made once there is a view to wake, and the acquisition is started by the caller
// afterwards.
void LiveWindows::OpenFrame(bool replay) {
    shell::ui::CMainFrame* main = ws_.Frame();
    frame_ = new COscFrame(*this, replay, main ? main->Client() : nullptr);
    if (main) {
        main->Client()->addSubWindow(frame_);
        main->Client()->SetCoveringChild(frame_);
    }
    frame_->showMaximized();
    frame_->show();
    frame_->View()->setFocus();
    sink_ = std::make_unique<ViewSink>(frame_->View());
    station_.LiveData().acquisition.SetSink(sink_.get());
    SetTitle();
}

void LiveWindows::OpenLiveWindow(QWidget* mainWindow) {
    if (frame_) {
        // One live window: the command raises the one there is.
        frame_->raise();
        frame_->View()->setFocus();
        return;
    }
    auto cx = SetsContextFor();
    if (!cx) {
        prompter_.Message("База данных не открыта.", MsgIcon::Information);
        return;
    }
    LiveModel& m = station_.LiveData();
    LoadIds(m.set, station_.GetSettings());
    // The choice works on a copy, so a cancelled or rejected one leaves the model's entries alone.
    // Only the group and set ids are taken over and stored whatever the answer, so the dialog's
    // last place is remembered.
    ParamSet chosen = m.set;
    choosing_ = true;
    const bool ok = sets::ui::ChooseSet(mainWindow, true, &chosen, *cx);
    choosing_ = false;
    m.set.groupId = chosen.groupId;
    m.set.setId = chosen.setId;
    StoreIds(m.set, station_.GetSettings());
    if (!ok) return;
    if (chosen.count <= 0) {
        prompter_.Message("Неверный набор", MsgIcon::Information);
        return;
    }
    Renumber(chosen);
    // The link has to accept the rows before anything is opened. If it refuses, the port is closed
    // and there is neither a window nor a changed set.
    if (!station_.Link().SetupParamList(RowsOf(chosen))) {
        station_.Link().ClosePort();
        return;
    }
    m.set = chosen;
    OpenFrame(false);
    m.acquisition.Start(m.set);
}

void LiveWindows::OpenReplayWindow(const std::string& title, int previousType) {
    if (frame_) CloseWindow();
    LiveModel& m = station_.LiveData();
    // Set before the frame is opened, because the view's constructor chooses its anchor by the
    // source. The record's frames must already be in the snapshot, as the fitted screen time is
    // worked out from them.
    m.set.source = kSourceRecord;
    replayTitle_ = title;
    previousType_ = previousType;
    station_.GetSettings().screenTime = FitScreenTime(m.snapshot, station_.Ecu().PollPeriodMs());
    OpenFrame(true);
    frame_->UpdateMenus();
}

void LiveWindows::EditGroupsAndSets(QWidget* mainWindow) {
    auto cx = SetsContextFor();
    if (!cx) {
        prompter_.Message("База данных не открыта.", MsgIcon::Information);
        return;
    }
    std::string g, s;
    cx->groupName = &g;  // the editing mode renames nothing of the live window
    cx->setName = &s;
    sets::ui::ChooseSet(mainWindow, false, nullptr, *cx);
}

// Hands the model's set to the link and, if asked, starts reading. False means the link refused
// and the window has been told to close, so the caller must do nothing more with it. On success
// the display goes back to the newest frame.
bool LiveWindows::SetupAndStart(bool start) {
    LiveModel& m = station_.LiveData();
    Renumber(m.set);
    if (!station_.Link().SetupParamList(RowsOf(m.set))) {
        CloseWindow();
        return false;
    }
    if (start) m.acquisition.Start(m.set);
    if (frame_) {
        frame_->View()->State().displayStart = kNewest;
        frame_->View()->State().fullRedraw = true;
    }
    SetTitle();
    return true;
}

void LiveWindows::Restart() {
    LiveModel& m = station_.LiveData();
    // Noted before the set-up. A window that was stopped is switched to running by StopStart,
    // since its frozen picture belongs to the set that was just replaced.
    const bool wasStopped = frame_ && !frame_->View()->State().running;
    if (!SetupAndStart(true)) return;
    if (wasStopped && frame_) {
        frame_->View()->State().StopStart(m.set, m.snapshot, m.current);
        frame_->UpdateMenus();
    }
    if (frame_) frame_->View()->RequestFullRedraw();
}

void LiveWindows::ChooseAnotherSet() {
    auto cx = SetsContextFor();
    if (!cx) return;
    LiveModel& m = station_.LiveData();
    ParamSet copy = m.set;
    // The dialog writes names straight into the model, so these copies are what a cancel puts
    // back.
    const std::string group = m.groupName, set = m.setName;
    choosing_ = true;
    const bool ok = sets::ui::ChooseSet(frame_, true, &copy, *cx);
    choosing_ = false;
    // Events go on being handled while the dialog is open, so the window may have closed
    // meanwhile; then there is nothing left to change.
    if (!frame_) return;
    if (!ok) {
        // A cancelled choice renames nothing: the window shows what it showed.
        m.groupName = group;
        m.setName = set;
        return;
    }
    // Reading goes on behind the dialog and stops only once a set was accepted. It must stop
    // before the set it was started with is replaced.
    m.acquisition.Stop(&prompter_);
    m.set = copy;
    StoreIds(m.set, station_.GetSettings());
    Restart();
}

void LiveWindows::StepSet(bool next) {
    auto* store = Store();
    if (!store) return;
    LiveModel& m = station_.LiveData();
    // NextSet and PreviousSet change the model's set in place, so the reading has to stop first.
    m.acquisition.Stop(&prompter_);
    sets::SetsContext cx{*store, station_.Ecu().Params(), station_.Ecu().Type(), &prompter_};
    // When no set of the group loads, the old one is kept and restarted.
    if (next) sets::NextSet(cx, m.set, m.setName);
    else sets::PreviousSet(cx, m.set, m.setName);
    StoreIds(m.set, station_.GetSettings());
    Restart();
}

// Goes through closeEvent, so the control panel gets to ask its questions. The frame is deleted
// later from the event loop and may still exist on return; DestroyWindowNow skips closeEvent and
// deletes it at once.
void LiveWindows::CloseWindow() {
    if (frame_) frame_->close();
}

void LiveWindows::DestroyWindowNow() {
    if (frame_) delete frame_.data();
}

// Runs from inside the view's destructor, so it must not touch the view or the frame. The
// acquisition is stopped before the sink is taken off and freed, so no wake can reach a dead sink.
// The panel is cleared here again because a frame deleted directly never passes closeEvent.
void LiveWindows::ViewDestroyed() {
    LiveModel& m = station_.LiveData();
    m.acquisition.SetActuatorPanel(nullptr);
    panel_ = nullptr;
    m.acquisition.Stop(&prompter_);
    m.acquisition.SetSink(nullptr);
    sink_.reset();
    if (shell::ui::CMainFrame* main = ws_.Frame()) {
        main->setWindowTitle(QString::fromUtf8(kPlainTitle));
        main->Client()->SetCoveringChild(nullptr);
    }
    // Minus one means there is no type to go back to; it is set again afterwards so that the next
    // window doesn't repeat the switch.
    if (previousType_ >= 0) {
        // Back to the type the replay came from: the link first, then the type.
        station_.Link().ClosePort();
        station_.SelectEcuType(previousType_);
        previousType_ = -1;
    }
    if (m.set.source == kSourceRecord) m.set.source = kSourceNone;
}

// A fatal event shows its text, closes the window and drops the rest of the batch. Otherwise the
// texts are written one over the other, so the last notice is what stays on the status line.
void LiveWindows::OnEvents(const LiveEvents& e) {
    if (!frame_) return;
    if (!e.fatal.empty()) {
        frame_->Status()->setText(QString::fromStdString(e.fatal));
        CloseWindow();
        return;
    }
    if (e.statusChanged) frame_->Status()->setText(QString::fromStdString(e.status));
    for (const RecoveryNotice& n : e.notices)
        frame_->Status()->setText(QString::fromStdString(n.step + ": " + n.text));
    if (e.reopen) station_.LiveData().acquisition.Reopen();
}

// The one entry for menus, keys and clicks. Several cases run dialogs or may close the window, so
// the view and state references taken at the top must not be used after such a call.
void LiveWindows::Command(int id) {
    if (!frame_) return;
    LiveModel& m = station_.LiveData();
    COscView* view = frame_->View();
    ViewState& s = view->State();
    auto& settings = station_.GetSettings();
    const int poll = station_.Ecu().PollPeriodMs();
    switch (id) {
        case kCmdNarrower:
            // The new span is stored first because the move that follows works with it. Unlike the
            // two check marks further down, it isn't written to the configuration here.
            settings.screenTime = NarrowerScreenTime(settings.screenTime, poll);
            NarrowerMove(s, m.snapshot, settings.screenTime);
            break;
        case kCmdWider:
            settings.screenTime = WiderScreenTime(settings.screenTime);
            WiderMove(s, m.snapshot, settings.screenTime, m.set.source);
            break;
        case kCmdSet: ChooseAnotherSet(); break;
        case kCmdPrevSet: StepSet(false); break;
        case kCmdNextSet: StepSet(true); break;
        case kCmdStopStart:
            if (m.set.source == kSourceRecord) break;
            s.StopStart(m.set, m.snapshot, m.current);
            break;
        case kCmdC1Newer:
        case kCmdC2Newer:
        case kCmdC1Older:
        case kCmdC2Older:
        case kCmdC1NewerFast:
        case kCmdC2NewerFast:
        case kCmdC1OlderFast:
        case kCmdC2OlderFast: {
            if (m.set.source != kSourceLive && m.set.source != kSourceRecord) break;
            const int which = (id == kCmdC1Newer || id == kCmdC1Older || id == kCmdC1NewerFast || id == kCmdC1OlderFast) ? 1 : 2;
            const bool older = id == kCmdC1Older || id == kCmdC2Older || id == kCmdC1OlderFast || id == kCmdC2OlderFast;
            const bool fast = id == kCmdC1NewerFast || id == kCmdC2NewerFast || id == kCmdC1OlderFast || id == kCmdC2OlderFast;
            if (fast) CursorFast(s, which, older, m.snapshot, settings.screenTime);
            else if (older) CursorOlder(s, which, m.snapshot, settings.screenTime);
            else CursorNewer(s, which);
            s.MoveCursor(1, 0, m.snapshot, m.current);
            break;
        }
        case kCmdBlack:
            settings.notebook = settings.notebook ? 0 : 1;
            station_.SaveConfig();
            break;
        case kCmdLimits:
            settings.showMinMax = settings.showMinMax ? 0 : 1;
            station_.SaveConfig();
            break;
        // Returns at once, since a closing window needs no menu update or redraw.
        case kCmdExit: CloseWindow(); return;
        case kCmdScales: ScaleLimits(); break;
        case kCmdPreview: Preview(); break;
        case kCmdPrint: Print(); break;
        case kCmdPrintSetup: PrintSetup(); break;
        case kCmdRecord: SaveRecordFromWindow(*this); break;
        case kCmdControl: ToggleControlPanel(); return;
        default:
            // Each entry has one id in either range, the first id plus its index, as the mouse and
            // digit keys build them; an id outside both ranges changes nothing.
            if (id >= kCmdShownFirst && id < kCmdShownFirst + kMaxEntries) {
                ToggleShown(m.set, id - kCmdShownFirst);
            } else if (id >= kCmdTogetherFirst && id < kCmdTogetherFirst + kMaxEntries) {
                if (ToggleTogether(m.set, id - kCmdTogetherFirst)) s.fullRedraw = true;
            }
            break;
    }
    // Tested again because the window may have been destroyed during a dialog above.
    if (frame_) {
        frame_->UpdateMenus();
        frame_->View()->RequestFullRedraw();
    }
}

void LiveWindows::AppearanceChanged() {
    if (!frame_) return;
    frame_->UpdateMenus();
    frame_->View()->RequestFullRedraw();
}

void LiveWindows::ToggleControlPanel() {
    // A replay has no ECU being read, so it gets no control panel.
    if (!frame_ || frame_->Replay()) return;
    if (panel_) {
        HideControlPanel();
        frame_->View()->setFocus();
        return;
    }
    ControlPanel* p = panelFactory_ ? panelFactory_(frame_->Body()) : nullptr;
    if (!p) return;
    panel_ = p;
    frame_->DockTop(p->Widget());
    p->Widget()->show();
    station_.LiveData().acquisition.SetActuatorPanel(p);
    // While the panel exists the view hands the focus back: to the panel's control it came
    // from, or to the panel when it came from outside the frame.
    QWidget* w = p->Widget();
    // The panel's widget is the connection's context, so the hand-back of focus ends when
    // HideControlPanel deletes it. Only focus arriving at the view is acted on: from one of the
    // panel's controls it goes back there, and from outside the frame it goes to the panel's last
    // focused control, or to the panel itself if it has none.
    QObject::connect(qApp, &QApplication::focusChanged, w, [this, w](QWidget* old, QWidget* now) {
        if (!frame_ || !old || now != frame_->View()) return;
        if (w->isAncestorOf(old)) {
            old->setFocus();
        } else if (old != frame_ && !frame_->isAncestorOf(old)) {
            QWidget* last = w->focusWidget();
            (last && w->isAncestorOf(last) ? last : w)->setFocus();
        }
    });
    if (QAction* a = frame_->Action(kCmdControl)) a->setText(QStringLiteral("Стоп упр.F5"));
    frame_->Menu()->update();
    p->Widget()->setFocus();
}

void LiveWindows::HideControlPanel() {
    if (!panel_) return;
    ControlPanel* p = panel_;
    // Off the acquisition thread first: once this returns no status read runs on it.
    station_.LiveData().acquisition.SetActuatorPanel(nullptr);
    // The panel is closed while its widget still exists; the widget is deleted last, and p must
    // not be used after that.
    p->ClosePanel();
    panel_ = nullptr;
    delete p->Widget();
    if (frame_) {
        if (QAction* a = frame_->Action(kCmdControl)) a->setText(QStringLiteral("Упр.F5"));
        frame_->Menu()->update();
    }
}

// Prints exactly one page. It uses a renderer of its own, so the screen renderer's remembered
// position and scale, which strip repaints and mouse hits rely on, stay as they are. If the
// printer can't be opened, nothing is drawn.
void PrintGraphPage(QPrinter& printer, const GraphScene& scene) {
    printer.setFromTo(1, 1);
    QPainter p;
    if (!p.begin(&printer)) return;
    GraphRenderer r;
    r.PaintPage(p, QRect(0, 0, printer.width(), printer.height()), scene);
    p.end();
}

// Made at first use and then kept, so what is chosen in the page set-up also holds for later
// previews and prints.
QPrinter& LiveWindows::GetPrinter() {
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setPageSize(QPageSize(QPageSize::A4));
    }
    return *printer_;
}

namespace {
// The same condition UpdateMenus uses to enable the two print commands: a window that is stopped
// and has at least one entry shown.
bool CanPrint(LiveWindows& w) {
    return w.Frame() && !w.Frame()->View()->State().running && CountShown(w.GetStation().LiveData().set) > 0;
}
}  // namespace

// Takes the screen's scene and adds what only paper shows. An empty title makes the header fall
// back on today's date, which is how a live window prints; a replay passes its own title.
static GraphScene PageScene(LiveWindows& w, const std::string& title) {
    GraphScene sc = w.Frame()->View()->Scene();
    sc.title = QString::fromStdString(title);
    const fields::Date d = fields::Today(w.GetStation().GetClock());
    sc.date = QString::asprintf("%02d-%02d-%04d", d.day, d.month, d.year);
    return sc;
}

void LiveWindows::Preview() {
    if (!CanPrint(*this)) return;
    QPrinter& printer = GetPrinter();
    if (!printer.isValid()) {
        prompter_.Message("Error: DoPrintPreview failed.\n", MsgIcon::Warning);
        return;
    }
    printing_ = true;
    // Made once, before the dialog: the preview asks for its page again whenever the layout
    // changes, and each time the same scene is drawn. It is captured by reference, so it has to be
    // declared before the dialog and outlive it.
    const GraphScene sc = PageScene(*this, frame_->Replay() ? replayTitle_ : std::string());
    QPrintPreviewDialog dlg(&printer, frame_);
    dlg.setObjectName(QString::number(kCmdPreview));
    QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, &dlg,
                     [&sc](QPrinter* pr) { PrintGraphPage(*pr, sc); });
    dlg.exec();
    printing_ = false;
}

void LiveWindows::Print() {
    if (!CanPrint(*this)) return;
    QPrinter& printer = GetPrinter();
    printing_ = true;
    QPrintDialog dlg(&printer, frame_);
    dlg.setObjectName(QString::number(kCmdPrint));
    dlg.setMinMax(1, 1);
    // The frame is tested again after the dialog, and the scene is built only then, because it
    // points into the view.
    if (dlg.exec() == QDialog::Accepted && frame_)
        PrintGraphPage(printer, PageScene(*this, frame_->Replay() ? replayTitle_ : std::string()));
    printing_ = false;
}

void LiveWindows::PrintSetup() {
    printing_ = true;
    QPageSetupDialog dlg(&GetPrinter(), frame_);
    dlg.setObjectName(QString::number(kCmdPrintSetup));
    dlg.exec();
    printing_ = false;
}

void LiveWindows::ScaleLimits() {
    if (!frame_) return;
    LiveModel& m = station_.LiveData();
    // The dialog works on the model's set itself, so accepted limits need no copying back; Command
    // redraws the graph afterwards.
    ScaleLimitsDialog dlg(m.set, Store(), prompter_, frame_);
    dlg.exec();
}

std::unique_ptr<LiveWindows> RegisterLiveWindows(station::Station& station, shell::ui::Workstation& ws,
                                                 Prompter& prompter) {
    // The workstation, the key handling and the station all keep the bare pointer, so the caller
    // must hold the returned object for as long as any of these operations can be run.
    auto live = std::make_unique<LiveWindows>(station, ws, prompter);
    LiveWindows* p = live.get();
    ws.RegisterOperation(shell::Operation::LiveWindow, [p](QWidget* main) { p->OpenLiveWindow(main); });
    ws.RegisterOperation(shell::Operation::GroupsAndSets, [p](QWidget* main) { p->EditGroupsAndSets(main); });
    ws.RegisterOperation(shell::Operation::TesterImport, [p](QWidget* main) { RunTesterImportCommand(*p, main); });
    station.SetLiveParts(p);
    ws.Keys().SetLiveWindow(p);
    RegisterRecordForms();
    SetRegisteredLiveWindows(p);
    return live;
}

}  // namespace tarvix::live::ui
