/*
 * Lets a long import, written as one blocking call, run on the user-interface thread while its
 * window still redraws and takes input. The command stops the live window, then passes
 * RunTesterImport a host with the port, the prompter and the type switch, and a GuiImportUi
 * through which the import reports progress and asks for a choice. Esc in the progress window and
 * a close of the main window both surface as a false result of the next progress step. The live
 * model is touched only after the import has returned, so a cancelled one leaves it alone.
 */
#include "live/ui/TesterImportUi.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "live/LiveModel.h"
#include "live/ui/LiveWindow.h"
#include "platform/Clock.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/Resources.h"
#include "station/Station.h"

namespace tarvix::live::ui {

using shell::ui::IdName;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Bounds one step's dispatch of the pending events (Qt dispatches by time, not by count).
constexpr int kDispatchMs = 20;

// A close of the main window while the import runs: refused for now, and done once the
// import has ended (nothing may be destroyed under the frame loop).
class CloseWatch final : public QObject {
public:
    // main_ may be null, in which case nothing is watched and asked stays false.
    CloseWatch(QWidget* main, GuiImportUi& ui) : main_(main), ui_(ui) {
        if (main_) main_->installEventFilter(this);
    }
    // main_ is a QPointer, so a main window destroyed meanwhile reads as null here instead of
    // dangling.
    ~CloseWatch() override {
        if (main_) main_->removeEventFilter(this);
    }
    bool asked = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == main_ && event->type() == QEvent::Close) {
            asked = true;
            // Cancel() only raises flags; the import itself unwinds later, when its next step
            // returns false. Returning true keeps the event from the main window's own close
            // handler, and ignore() makes QWidget::close() report that the window stays.
            ui_.Cancel();
            event->ignore();
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> main_;
    GuiImportUi& ui_;
};

}  // namespace

// ---------------------------------------------------------------- progress window

ImportProgressWindow::ImportProgressWindow(const QString& text, int maximum, Clock& clock, QWidget* parent)
    : QDialog(parent), clock_(clock) {
    setObjectName(IdName(kDlgImportProgress));
    setWindowTitle(text);
    setFont(shell::ui::DialogFont());
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(IdName(kImportProgressBar));
    // A negative maximum becomes 0, and QProgressBar shows the range 0 to 0 as a busy indicator
    // rather than a share.
    bar_->setRange(0, std::max(0, maximum));
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(300);
    layout->addWidget(bar_);
    text_ = new QLabel(this);
    text_->setObjectName(IdName(kImportProgressText));
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(text_);
    // Modal to the program, so that the panel starts nothing meanwhile, yet shown with
    // show(): the frame loop goes on and dispatches events at each step.
    setWindowModality(Qt::ApplicationModal);
    adjustSize();
    if (parent) move(parent->mapToGlobal(parent->rect().center()) - rect().center());
}

// Esc and the window's close button both arrive here. The base method is not called: the window is
// just hidden and flagged, and the object lives on until GuiImportUi deletes it, so a Step()
// further up the stack can still return.
void ImportProgressWindow::reject() {
    cancelled_ = true;
    hide();
}

bool ImportProgressWindow::Step(int position, const QString& text) {
    if (cancelled_) return false;
    const std::uint32_t now = clock_.TickMs();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x000000D0 it gives 224, which is past the 200 ms limit. drawnOnce_ forces the first
    // drawing, as lastRefresh_ starts at 0 without meaning a time. Positions that come between two
    // refreshes are not drawn.
    if (!drawnOnce_ || now - lastRefresh_ >= static_cast<std::uint32_t>(kImportRefreshMs)) {
        if (bar_->value() != position) bar_->setValue(position);
        if (text_->text() != text) text_->setText(text);
        lastRefresh_ = now;
        drawnOnce_ = true;
    }
    // Esc reaches reject() only while this window has the keyboard, so the focus is taken back at
    // each step.
    if (!isActiveWindow()) activateWindow();
    setFocus();
    // The dispatched events may delete this window. The guard is therefore tested before
    // cancelled_, which would otherwise be read from a freed object.
    QPointer<ImportProgressWindow> self(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents, kDispatchMs);
    return self && !cancelled_;
}

// ---------------------------------------------------------------- choice dialog

ImportChoiceDialog::ImportChoiceDialog(const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent) {
    setObjectName(IdName(kDlgImportChoice));
    setWindowTitle(QString::fromUtf8(kChoiceCaption));
    setFont(shell::ui::DialogFont());
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(IdName(kImportChoiceList));
    list_->setColumnCount(1);
    list_->setHeaderLabels({QString::fromUtf8(kChoiceColumn)});
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, 600);
    list_->setFont(QFont(QStringLiteral("Courier New")));
    // The tree owns the items, and their order is that of lines; Selected() relies on this when it
    // returns row numbers as indexes.
    for (const std::string& line : lines) new QTreeWidgetItem(list_, QStringList{Q(line)});
    list_->setMinimumWidth(620);
    layout->addWidget(list_);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(IdName(shell::ui::kIdOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(IdName(shell::ui::kIdCancel));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// Walks the rows instead of asking selectedItems(), whose order Qt does not promise.
std::vector<int> ImportChoiceDialog::Selected() const {
    std::vector<int> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) out.push_back(i);
    return out;
}

// ---------------------------------------------------------------- the window side

GuiImportUi::~GuiImportUi() { ProgressClose(); }

// At most one progress window exists at a time. cancelled_ is not reset, so after Cancel() a new
// window's first step already returns false.
void GuiImportUi::ProgressCreate(const std::string& text, int maximum) {
    ProgressClose();
    progress_ = new ImportProgressWindow(Q(text), maximum, clock_, main_);
    progress_->show();
    progress_->activateWindow();
}

bool GuiImportUi::ProgressStep(int position, const std::string& text) {
    // progress_ is null before ProgressCreate() and after the window's deletion; both count as a
    // cancel.
    if (cancelled_ || !progress_) return false;
    // cancelled_ is read again because Step() dispatches events, and a close of the main window
    // among them calls Cancel().
    return progress_->Step(position, Q(text)) && !cancelled_;
}

void GuiImportUi::ProgressClose() {
    // Deletes at once, and the QPointer then clears itself, so a second call does nothing.
    if (progress_) delete progress_.data();
}

bool GuiImportUi::Choose(const std::vector<std::string>& lines, std::vector<int>& selected) {
    ImportChoiceDialog dlg(lines, main_);
    if (onChoice) {
        // The test answers from inside the dialog's own loop, as a user would.
        QTimer::singleShot(0, &dlg, [this, &dlg] { onChoice(dlg); });
    }
    // A refusal leaves selected as the caller passed it. OK with no line marked returns true with
    // an empty list.
    if (dlg.exec() != QDialog::Accepted) return false;
    selected = dlg.Selected();
    return true;
}

void GuiImportUi::Yield() { std::this_thread::yield(); }

void GuiImportUi::Cancel() {
    // The flag is kept here as well as in the window, so a cancel also holds while no progress
    // window is open.
    cancelled_ = true;
    if (progress_) progress_->Cancel();
}

// ---------------------------------------------------------------- the command

void RunTesterImportCommand(LiveWindows& live, QWidget* mainWindow, const std::function<void(GuiImportUi&)>& onUi) {
    station::Station& st = live.GetStation();
    // The live window's threads poll over the same port: they stop before it is touched.
    live.DestroyWindowNow();
    GuiImportUi ui(mainWindow, st.GetClock());
    if (onUi) onUi(ui);
    ImportResult r;
    bool closeMain = false;
    {
        // The watch covers the import alone: past this block a close of the main window takes its
        // normal way again, which the deferred close below depends on.
        CloseWatch watch(mainWindow, ui);
        ImportHost host;
        host.link = &st.Link();
        host.prompter = &live.GetPrompter();
        host.selectEcuType = [&st](int type) { st.SelectEcuType(type); };
        host.port = st.Link().ConfiguredPort();
        r = RunTesterImport(host, ui);
        closeMain = watch.asked;
    }
    if (r.done && closeMain) {
        // The program is about to close, so the result is dropped and only the type selected
        // before the import is put back.
        st.SelectEcuType(r.savedType);
    } else if (r.done) {
        LiveModel& m = st.LiveData();
        m.ring.Clear();
        m.set = r.set;
        m.snapshot = *r.snapshot;
        // The replay window gets the earlier type only if the import changed it: saved 3 and
        // imported 5 pass 3, equal types pass -1.
        live.OpenReplayWindow(r.title, r.savedType != r.ecuType ? r.savedType : -1);
    }
    // Posted rather than called, so the close runs after this function has returned and ui is
    // gone. It is also done when the import failed or was cancelled.
    if (closeMain && mainWindow) QTimer::singleShot(0, mainWindow, [w = QPointer<QWidget>(mainWindow)] {
        if (w) w->close();
    });
}

}  // namespace tarvix::live::ui
