/*
 * Shows message boxes, questions and the wait-for-link dialog, and holds the caller until they are
 * answered. Every GuiPrompter method defined here does its work in a lambda passed to OnUi, so
 * waitDepth_ is counted on one thread. In headless mode the text is recorded in shown and no box
 * opens. WaitForLink builds a WaitForLinkDialog whose timer calls Tick, and the result of the
 * probe in Tick decides whether the dialog closes as accepted.
 */
#include "shell/ui/GuiPrompter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "shell/ui/Fonts.h"
#include "shell/ui/Icons.h"
#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

// A string_view need not end in a zero, so its length goes along.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

bool OnUiThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs fn on the user-interface thread and waits for it.
template <class Fn>
void OnUi(Fn&& fn) {
    // A blocking queued call to the caller's own thread would deadlock, so that case runs fn in
    // place; without an application object there is no thread to hand it to.
    if (OnUiThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    // The caller sleeps until fn has returned, which is why the lambdas below may capture its
    // locals by reference. The user-interface thread must be processing events, or the wait does
    // not end.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn),
                              Qt::BlockingQueuedConnection);
}

QMessageBox::Icon BoxIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information: return QMessageBox::Information;
        case MsgIcon::Warning: return QMessageBox::Warning;
        case MsgIcon::Error: return QMessageBox::Critical;
        case MsgIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Null when no window of the program is active; the box then has no parent.
QWidget* Owner() { return QApplication::activeWindow(); }

}  // namespace

// ---------------------------------------------------------------------------------------

WaitForLinkDialog::WaitForLinkDialog(const QString& caption, const QString& errorText,
                                     std::function<bool()> probe,
                                     std::function<std::string()> currentError, int periodMs,
                                     QWidget* parent)
    : QDialog(parent), probe_(std::move(probe)), currentError_(std::move(currentError)) {
    setObjectName(IdName(kDlgWaitForLink));
    setWindowTitle(caption);
    setFont(DialogFont());
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    icon_ = new QLabel(this);
    icon_->setObjectName(IdName(kWaitIcon));
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->addWidget(new QLabel(QStringLiteral("Текущая ошибка"), this));
    error_ = new QLineEdit(errorText, this);
    error_->setObjectName(IdName(kWaitErrorEdit));
    error_->setReadOnly(true);
    error_->setMinimumWidth(DialogUnits(font()).X(160));
    col->addWidget(error_);
    row->addLayout(col, 1);
    layout->addLayout(row);
    auto* abort = new QPushButton(QStringLiteral("Прервать (Esc)"), this);
    abort->setObjectName(IdName(kIdCancel));
    connect(abort, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(abort, 0, Qt::AlignHCenter);
    ShowIcon();

    // Started in the constructor already, but it fires only once an event loop runs, normally that
    // of exec().
    timer_ = new QTimer(this);
    timer_->setObjectName(IdName(kWaitTimerId));
    timer_->setInterval(periodMs);
    connect(timer_, &QTimer::timeout, this, &WaitForLinkDialog::Tick);
    timer_->start();
}

QString WaitForLinkDialog::ShownError() const { return error_->text(); }

void WaitForLinkDialog::ShowIcon() {
    static constexpr int kByTick[5] = {kIconLinkWait0, kIconLinkWait2, kIconLinkWait1,
                                       kIconLinkWait2, kIconLinkWait0};
    // Five steps, then round again: counter 7 gives index 2, kIconLinkWait1. Index 4 and index 0
    // hold the same picture, so it stays for two ticks at the wrap.
    shownIcon_ = kByTick[ticks_ % 5];
    icon_->setPixmap(ResourceIcon(shownIcon_));
}

void WaitForLinkDialog::Tick() {
    if (inTick_) return;  // the previous tick is still probing (it may pump messages)
    inTick_ = true;
    // The dialog may be deleted while the probe processes events. The guarded pointer is null
    // then, and no member may be touched any more, not even inTick_.
    QPointer<WaitForLinkDialog> self(this);
    const bool ok = probe_ && probe_();
    if (!self) return;
    if (ok) {
        timer_->stop();
        inTick_ = false;
        accept();
        return;
    }
    // currentError_ is optional; without it the text given at construction stays.
    if (currentError_) {
        const QString now = QString::fromStdString(currentError_());
        if (now != error_->text()) error_->setText(now);
    }
    ShowIcon();  // by the counter of this tick, before it counts
    ++ticks_;
    activateWindow();
    inTick_ = false;
}

// ---------------------------------------------------------------------------------------

void GuiPrompter::Message(std::string_view text, MsgIcon icon, std::string_view caption,
                          bool beep, bool systemModal) {
    const std::string t(text), c(caption);
    OnUi([&] {
        if (beep) QApplication::beep();
        if (headless) {
            shown.push_back(t);
            return;
        }
        QMessageBox box(BoxIcon(icon), c.empty() ? QString::fromUtf8(kAppCaption) : Q(c), Q(t),
                        QMessageBox::Ok, Owner());
        if (systemModal) box.setWindowModality(Qt::ApplicationModal);
        // A box waiting for the user is not covered by the wait cursor of a long command.
        const bool cursor = waitDepth_ > 0;
        // BeginWait sets one override cursor whatever the depth, so a single restore uncovers the
        // box and a single set puts the cursor back.
        if (cursor) QApplication::restoreOverrideCursor();
        box.exec();
        if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    });
}

bool GuiPrompter::AskYesNo(std::string_view text, std::string_view caption) {
    const std::string t(text), c(caption);
    bool yes = false;
    OnUi([&] {
        if (headless) {
            shown.push_back(t);
            // Headless without an answer function counts as No.
            yes = answer ? answer(t) : false;
            return;
        }
        QMessageBox box(QMessageBox::Question,
                        c.empty() ? QString::fromUtf8(kAppCaption) : Q(c), Q(t),
                        QMessageBox::Yes | QMessageBox::No, Owner());
        // Enter and Esc both give No, so a key pressed by accident does not confirm.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        const bool cursor = waitDepth_ > 0;
        if (cursor) QApplication::restoreOverrideCursor();
        yes = box.exec() == QMessageBox::Yes;
        if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    return yes;
}

bool GuiPrompter::AskOkCancel(std::string_view text, std::string_view caption) {
    const std::string t(text), c(caption);
    bool ok = false;
    OnUi([&] {
        if (headless) {
            shown.push_back(t);
            ok = answer ? answer(t) : false;
            return;
        }
        QApplication::beep();
        QMessageBox box(QMessageBox::Question,
                        c.empty() ? QString::fromUtf8(kAppCaption) : Q(c), Q(t),
                        QMessageBox::Ok | QMessageBox::Cancel, Owner());
        box.setEscapeButton(QMessageBox::Cancel);
        ok = box.exec() == QMessageBox::Ok;
    });
    return ok;
}

void GuiPrompter::BeginWait() {
    OnUi([&] {
        // Only the step from 0 to 1 sets the cursor: after two BeginWait calls the first EndWait
        // leaves it and the second removes it.
        if (waitDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    });
}

void GuiPrompter::EndWait() {
    OnUi([&] {
        // A surplus EndWait is ignored; otherwise the depth would go negative and the next
        // BeginWait would not set the cursor.
        if (waitDepth_ > 0 && --waitDepth_ == 0) QApplication::restoreOverrideCursor();
    });
}

bool GuiPrompter::WaitForLink(std::string_view text, const std::function<bool()>& probe,
                              int periodMs) {
    bool confirmed = false;
    const std::string t(text);
    OnUi([&] {
        // A nested call, possible when the probe processes events, leaves here with confirmed
        // still false and without running its own probe.
        if (waitOpen_) return;  // only one wait-for-link dialog at a time
        waitOpen_ = true;
        // The wait cursor of the request must not cover the dialog.
        const bool cursor = waitDepth_ > 0;
        if (cursor) QApplication::restoreOverrideCursor();
        WaitForLinkDialog dlg(waitCaption_ ? QString::fromStdString(waitCaption_())
                                           : QString::fromUtf8(kAppCaption),
                              QString::fromStdString(t), probe, currentError_, periodMs,
                              Owner());
        if (headless) {
            shown.push_back(t);
            // Tests drive the ticks themselves through the dialog; here: one probe.
            dlg.Tick();
            confirmed = dlg.result() == QDialog::Accepted;
        } else {
            confirmed = dlg.exec() == QDialog::Accepted;
        }
        if (cursor) QApplication::setOverrideCursor(Qt::WaitCursor);
        waitOpen_ = false;
    });
    return confirmed;
}

}  // namespace tarvix::shell::ui
