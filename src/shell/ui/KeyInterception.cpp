#include "shell/ui/KeyInterception.h"

#include <QApplication>
#include <QKeyEvent>

namespace tarvix::shell::ui {

KeyInterception::Verdict KeyInterception::Decide(const QKeyEvent& key) const {
    if (!live_ || !live_->Exists()) return Verdict::Pass;
    const int k = key.key();
    if (k == Qt::Key_Escape) {
        if (!live_->FrameIsWindow() || live_->SetChoiceOpen() || !live_->ActuatorBarExists())
            return Verdict::Pass;
        if (live_->Printing()) return Verdict::Swallow;
        if (live_->ActuatorComboDropped()) return Verdict::CloseCombo;
        // A modal window (a message box, a question) runs inside the live window's own
        // code; closing the live window under it would pull that code's object away.
        // Escape is that window's own then.
        if (QApplication::activeModalWidget()) return Verdict::Pass;
        return Verdict::CloseLiveWindow;
    }
    if (k == Qt::Key_F7 && live_->Running()) return Verdict::Swallow;
    if (k >= Qt::Key_F1 && k <= Qt::Key_F16 &&
        (live_->Printing() || live_->ActuatorComboDropped()))
        return Verdict::Swallow;
    return Verdict::Pass;
}

bool KeyInterception::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Verdict v = Decide(*key);
    if (v == Verdict::Pass) return QObject::eventFilter(watched, event);
    if (t == QEvent::ShortcutOverride) {
        // Taking the override keeps shortcuts from firing; the press that follows is
        // swallowed (and acted on) below.
        key->accept();
        return true;
    }
    if (v == Verdict::CloseCombo) live_->CloseActuatorCombo();
    if (v == Verdict::CloseLiveWindow) live_->DestroyFrame();
    return true;
}

}  // namespace tarvix::shell::ui
