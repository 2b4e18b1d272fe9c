/*
 * Puts an EdForm on screen: the constructor builds one widget per field that has a control number,
 * Fill moves the form's values into the widgets, and accept lets the form read them back and judge
 * them. The control number, kept as the widget's object name, is the link between form and widget
 * throughout. The same dialog serves the record editor inside an MDI frame and the modal find and
 * prompt forms, so closing goes to the frame when there is one and to QDialog otherwise. A
 * reference field opens another list in choose mode, with this form as the receiver of the choice.
 */
#include "tables/ui/EdDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolBar>
#include <cstring>

#include "fields/ui/Calendar.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "tables/Database.h"
#include "tables/Find.h"
#include "tables/ListAC.h"
#include "tables/ui/LatView.h"

namespace tarvix::tables::ui {

std::function<int(CEdDialog&)> modalRunner;

namespace {
QString U(const std::string& cp1251) { return QString::fromStdString(cp1251::ToUtf8(cp1251)); }
QString Id(int id) { return QString::number(id); }

// Built on first use, so a registration made during static initialisation finds the map ready.
std::map<int, FormLayoutBuilder>& Layouts() {
    static std::map<int, FormLayoutBuilder> m;
    return m;
}

int RunModal(CEdDialog& d) { return modalRunner ? modalRunner(d) : d.exec(); }
}  // namespace

// Answers Invalid rather than Intermediate, which makes the line edit refuse the keystroke at once
// instead of at the end of editing.
QValidator::State TypeableValidator::validate(QString& input, int&) const {
    return IsTypeableText(input.toStdString()) ? Acceptable : Invalid;
}

// ---- CRefCombo ----

CRefCombo::CRefCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // In an editable combo box the line edit receives the keys and clicks, so they have to be
    // caught there before it handles them.
    lineEdit()->installEventFilter(this);
    // Only the user's typing: textEdited is not raised for the program's own texts.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { Pick(); });
}

void CRefCombo::Pick() {
    ++picks;
    Q_EMIT pickRequested();
}

// The base method is not called: whatever would drop the combo's list raises a pick request
// instead.
void CRefCombo::showPopup() { Pick(); }

void CRefCombo::SetProgramText(const QString& text) {
    const QSignalBlocker b(this);
    clear();
    // The item list holds just this one text. An empty text is stored as an item of one space, and
    // the line edit is then set to the real text, so ControlText still reads it as empty.
    addItem(text.isEmpty() ? QStringLiteral(" ") : text);
    setCurrentIndex(0);
    lineEdit()->setText(text);
}

void CRefCombo::keyPressEvent(QKeyEvent* e) {
    // A plain Down asks for the list at once. Up, Alt+Down and the keypad's Down do nothing, so
    // the combo never steps through its items, and Space waits for its release.
    if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up || e->key() == Qt::Key_Space) {
        if (e->key() == Qt::Key_Down && !(e->modifiers() & (Qt::AltModifier | Qt::KeypadModifier))) Pick();
        return;  // Alt+Down and the list's own keys are swallowed
    }
    QComboBox::keyPressEvent(e);
}

void CRefCombo::keyReleaseEvent(QKeyEvent* e) {
    // A held Space produces repeated releases; skipping those marked as auto-repeat leaves one
    // pick, when the key is really let go.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        Pick();
        return;
    }
    QComboBox::keyReleaseEvent(e);
}

bool CRefCombo::eventFilter(QObject* o, QEvent* e) {
    if (o == lineEdit()) {
        if (e->type() == QEvent::MouseButtonDblClick) {
            Pick();
            return true;
        }
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Returning true after the forward keeps the line edit from acting on the key too;
            // otherwise Space would also be typed into the text.
            if (k->key() == Qt::Key_Down || k->key() == Qt::Key_Space) {
                keyPressEvent(k);
                return true;
            }
        }
        if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
            keyReleaseEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
    }
    return QComboBox::eventFilter(o, e);
}

// ---- layouts ----

void RegisterFormLayout(int resource, FormLayoutBuilder build) { Layouts()[resource] = std::move(build); }

namespace {
// The default layout, driven by the field descriptors: the type letter chooses the widget, and a
// field with control 0 gets none. A check box carries the field name itself and so takes the whole
// row, as does the value on a find or prompt form, where the label row above it speaks for it.
void PlainLayout(CEdDialog& d, QFormLayout& layout) {
    const TabDesc& t = d.Form().Table();
    const bool valueForm = d.Resource() == kFindFormDate || d.Resource() == kFindFormText ||
                           d.Resource() == kFindFormOther;
    if (valueForm) {
        auto* label = new QLabel;
        label->setObjectName(Id(kLabelControl));
        layout.addRow(label);
    }
    for (const FieldDesc& f : t.Fields()) {
        if (f.control == 0) continue;
        QWidget* w = nullptr;
        switch (f.type.Letter()) {
            case 'R': w = new CRefCombo; break;
            case 'D': w = new fields::ui::CDateEdit; break;
            case 'T': w = new QCheckBox(U(f.name)); break;
            default: w = new QLineEdit; break;
        }
        w->setObjectName(Id(f.control));
        if (f.type.Letter() == 'T' || valueForm) layout.addRow(w);
        else layout.addRow(U(f.name), w);
    }
    if (d.Resource() == kFindFormText) {
        auto* inside = new QCheckBox(QStringLiteral("&внутри строки"));
        inside->setObjectName(Id(kInsideControl));
        layout.addRow(inside);
    }
}
}  // namespace

// ---- CEdDialog ----

CEdDialog::CEdDialog(EdForm* form, bool owned, int resource, QWidget* parent)
    : QDialog(parent), form_(form), owned_(owned), resource_(resource) {
    setObjectName(Id(resource));
    layout_ = new QFormLayout(this);
    const auto it = Layouts().find(resource);
    // A registered builder replaces the plain layout entirely. It must then create a widget named
    // with its number for every field that has a control, because the check further down ends in
    // Fatal for a missing one.
    if (it != Layouts().end() && it->second) it->second(*this, *layout_);
    else PlainLayout(*this, *layout_);
    const bool valueForm = resource == kFindFormDate || resource == kFindFormText || resource == kFindFormOther;
    auto* ok = new QPushButton(resource == kFindFormText ? QStringLiteral("&Найти") : QStringLiteral("OK"));
    ok->setObjectName(Id(1));
    ok->setDefault(true);
    auto* cancel = new QPushButton(valueForm ? QStringLiteral("Отмена") : QStringLiteral("&Отмена"));
    cancel->setObjectName(Id(2));
    cancel->setAutoDefault(false);
    auto* box = new QDialogButtonBox;
    box->addButton(ok, QDialogButtonBox::AcceptRole);
    box->addButton(cancel, QDialogButtonBox::RejectRole);
    layout_->addRow(box);
    connect(ok, &QPushButton::clicked, this, &CEdDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CEdDialog::reject);
    // Runs after the layout and the buttons are in place and enters the widgets that exist now;
    // one added later is not found by Control. Numbers 1 and 2 belong to OK and Cancel and are
    // left out, as are widgets whose name is not a number.
    for (QWidget* w : findChildren<QWidget*>()) {
        bool num = false;
        const int id = w->objectName().toInt(&num);
        if (num && id > 2) controls_[id] = w;
    }
    for (const FieldDesc& f : form->Table().Fields()) {
        if (f.control == 0) continue;
        if (!Control(f.control))
            form->Db().Fatal("No ed ctrl wnd," + std::to_string(f.control) + "\nNo wCtrl fi = " +
                             cp1251::ToUtf8(f.name));
        if (auto* c = qobject_cast<CRefCombo*>(Control(f.control))) {
            const int control = f.control;
            connect(c, &CRefCombo::pickRequested, this, [this, control] { OpenPick(control); });
        }
    }
    // Lets the form write into a control while the dialog is open, and moves the focus there. It
    // captures this dialog, so the destructor has to take it back from a form that lives on.
    form->setControlText = [this](int control, const std::string& text) {
        SetControlText(control, text);
        if (QWidget* w = Control(control)) {
            w->update();
            w->setFocus();
        }
    };
}

CEdDialog::~CEdDialog() {
    // The form may already be gone, so it is asked for by address before it is touched. A form
    // that is not owned stays with its creator and just loses its two hooks into this dialog.
    if (EdForm::IsAlive(form_)) {
        form_->setControlText = nullptr;
        form_->closeWindow = nullptr;
        if (owned_) delete form_;
    }
}

QWidget* CEdDialog::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// A missing control, or one of another kind such as a check box, gives an empty string.
std::string CEdDialog::ControlText(int id) const {
    QWidget* w = Control(id);
    QString t;
    if (auto* e = qobject_cast<QLineEdit*>(w)) t = e->text();
    else if (auto* c = qobject_cast<QComboBox*>(w)) t = c->currentText();
    else if (auto* l = qobject_cast<QLabel*>(w)) t = l->text();
    return cp1251::FromUtf8(t.toStdString());
}

void CEdDialog::SetControlText(int id, const std::string& cp1251) {
    QWidget* w = Control(id);
    const QString t = U(cp1251);
    // The reference combo is tried first because its text must go in through SetProgramText, which
    // raises no pick. An unknown number or a check box is left unchanged.
    if (auto* r = qobject_cast<CRefCombo*>(w)) r->SetProgramText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
}

void CEdDialog::Fill() {
    const std::vector<FormControl> cs = form_->Fill();
    for (const FormControl& c : cs) {
        QWidget* w = Control(c.control);
        if (auto* cb = qobject_cast<QCheckBox*>(w)) {
            cb->setChecked(c.checked);
            continue;
        }
        SetControlText(c.control, c.text);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // A maxLength of 0 sets no limit here. Otherwise the limit comes after the text, and
            // QLineEdit cuts a longer text down to it.
            if (c.maxLength) e->setMaxLength(static_cast<int>(c.maxLength));
            e->setValidator(new TypeableValidator(e));
        }
    }
}

void CEdDialog::accept() {
    int focus = 0;
    bool selectAll = false;
    // The form pulls the texts and check marks through the two callbacks. When it refuses, it
    // names the control to return to, and the dialog stays open with the user's input intact.
    const bool ok = form_->Accept([this](int id) { return ControlText(id); },
                                  [this](int id) {
                                      auto* cb = qobject_cast<QCheckBox*>(Control(id));
                                      return cb && cb->isChecked();
                                  },
                                  &focus, &selectAll);
    if (!ok) {
        if (QWidget* w = Control(focus)) {
            w->setFocus();
            if (auto* e = qobject_cast<QLineEdit*>(w); e && selectAll) e->selectAll();
        }
        return;
    }
    // The frame is the real window here, and closing it deletes it together with this dialog.
    if (frame) frame->close();
    else QDialog::accept();
}

void CEdDialog::reject() {
    if (frame) frame->close();
    else QDialog::reject();
}

// The form decides whether a pick may start and at which row; null means no list opens. An area
// set on the dialog wins over the frame's own. Passing form_ and the control number tells the list
// where the choice belongs.
void CEdDialog::OpenPick(int control) {
    int start = 0;
    ListAC* l = form_->BeginPick(control, &start);
    if (!l) return;
    QMdiArea* a = area;
    if (!a && frame) a = frame->mdiArea();
    ShowAcList(a, l->Db(), l->Name(), true, start, control, form_);
}

// ---- list editors ----

CEdDialog* OpenListEditor(CAcView& view, int row) {
    auto* form = new EdForm(view.Ac());
    if (row < 0) {
        form->OpenNew();
    } else if (!form->OpenRow(row)) {
        delete form;  // locked: no editor opens
        return nullptr;
    }
    auto* d = new CEdDialog(form, true, view.Ac().Editor());
    auto* frame = new CMDIChild(kEditorFrame);
    QMenu* m = frame->Menu()->addMenu(QStringLiteral("&Запись"));
    (void)m;
    QAction* enter = frame->AddCommand(nullptr, 1, QStringLiteral("&Ввод"));
    QAction* cancel = frame->AddCommand(nullptr, 2, QStringLiteral("&Отмена"), {}, true);
    frame->Menu()->addAction(enter);
    frame->Menu()->addAction(cancel);
    frame->Menu()->removeAction(m->menuAction());
    QObject::connect(enter, &QAction::triggered, d, &CEdDialog::accept);
    QObject::connect(cancel, &QAction::triggered, d, &CEdDialog::reject);
    // The frame takes the dialog as its central widget, and the dialog owns the form, so deleting
    // the frame deletes all three.
    frame->SetClient(d);
    d->frame = frame;
    QMdiArea* area = view.Frame() ? view.Frame()->mdiArea() : nullptr;
    d->area = area;
    // Must come before the new frame is activated: at this point the active window is still the
    // one the editor was opened from.
    if (area) frame->DisableWhileOpen(area->activeSubWindow());
    frame->setWindowTitle(QString::fromStdString(form->TitleFor(view.Title().toStdString())));
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    frame->setPalette(pal);
    // CAcView::Closed calls this to shut the editors of a list that is going away.
    form->closeWindow = [frame] { frame->close(); };
    if (area) area->addSubWindow(frame);
    // The texts go in before adjustSize. The frame is then centred: in a viewport 1000 wide a
    // frame 400 wide goes to x = 300, and one wider than the viewport to 0, so its left edge stays
    // visible.
    d->Fill();
    frame->adjustSize();
    if (area)
        frame->move(std::max(0, (area->viewport()->width() - frame->width()) / 2),
                    std::max(0, (area->viewport()->height() - frame->height()) / 2));
    frame->show();
    if (area) area->setActiveSubWindow(frame);
    d->setFocus();
    return d;
}

// ---- find ----

void RunFindForm(CAcView& view) {
    ListAC& ac = view.Ac();
    const FindPlan plan = PlanFind(ac);
    if (!plan.enabled) return;
    TabDesc tab(0, cp1251::FromUtf8("Найти"), 1, 0, ac.Db().GetPrompter());
    tab.temporary = true;
    FieldDesc f;
    f.name = cp1251::FromUtf8("Значение");
    f.type = plan.type;
    f.control = kValueControl;
    tab.SetFields({f});
    for (;;) {
        // Declared before the dialog, so the dialog is destroyed first and can still clear its
        // hooks in the form.
        EdForm form(ac.Db(), tab);
        form.OpenNew();
        CEdDialog d(&form, false, plan.form, &view);
        d.setWindowTitle(QString::fromUtf8(kFindTitle));
        d.Fill();
        d.SetControlText(kLabelControl, plan.label);
        {
            // The last text is offered again only if it parses as the present type: a word sought
            // earlier in a text column is not put into a date form. The parse goes to a scratch
            // buffer and leaves the form's record alone.
            std::vector<std::uint8_t> probe(plan.type.Size() + 1, 0);
            if (!ac.findText.empty() && plan.type.ParseText(probe.data(), ac.findText))
                d.SetControlText(kValueControl, ac.findText);
        }
        if (auto* cb = qobject_cast<QCheckBox*>(d.Control(kInsideControl))) cb->setChecked(ac.findInside);
        if (RunModal(d) != QDialog::Accepted) return;
        const std::string text = d.ControlText(kValueControl);
        const auto* cb = qobject_cast<QCheckBox*>(d.Control(kInsideControl));
        const bool inside = cb && cb->isChecked();
        const FindOutcome o = FindRow(ac, form.ValueOfControl(kValueControl), text, inside, view.CurrentRow());
        if (o.notFound) {
            if (Prompter* p = ac.Db().GetPrompter())
                p->Message(std::string(kNoRowMessage) + cp1251::ToUtf8(text), MsgIcon::Information);
            continue;
        }
        view.SelectFound(o.row);
        return;
    }
}

// A one-field form in a modal dialog. The caller's value is copied in before Fill, so that the
// control shows it, and copied back on OK alone; after a cancel it is unchanged. A null value
// skips both copies; otherwise it must point to storage in the form of the descriptor's type.
bool ValuePrompt(Database& db, const QString& prompt, const QString& title, const std::string& descriptor,
                 void* value, const EdForm::ValidateHook& validate, bool selectAll, QWidget* parent) {
    const fields::FieldType type = fields::FieldType::FromDescriptor(descriptor);
    TabDesc tab(0, cp1251::FromUtf8("Значение"), 1, 0, db.GetPrompter());
    tab.temporary = true;
    FieldDesc f;
    f.name = cp1251::FromUtf8("Значение");
    f.type = type;
    f.control = kValueControl;
    tab.SetFields({f});
    EdForm form(db, tab);
    form.OpenNew();
    form.validate = validate;
    if (value) type.CopyValue(form.ValueOfControl(kValueControl), value);
    CEdDialog d(&form, false, type.Letter() == 'D' ? kFindFormDate : kFindFormOther, parent);
    d.setWindowTitle(title);
    d.Fill();
    d.SetControlText(kLabelControl, cp1251::FromUtf8(prompt.toStdString()));
    if (selectAll)
        if (auto* e = qobject_cast<QLineEdit*>(d.Control(kValueControl))) e->setCursorPosition(e->text().size());
    if (RunModal(d) != QDialog::Accepted) return false;
    if (value) type.CopyValue(value, form.ValueOfControl(kValueControl));
    return true;
}

}  // namespace tarvix::tables::ui
