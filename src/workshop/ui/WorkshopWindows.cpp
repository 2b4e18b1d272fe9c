/*
 * Builds the users and clients windows of the workshop database with their forms, and hooks them
 * into the list registry and the workstation. RegisterWorkshopWindows comes first: it registers
 * the list and window classes, then sets the callbacks that open a list through ShowAcList. A
 * clients view opens modal forms over its list; after OK it selects the saved record or reopens
 * the list with the new filter. The forms find their controls by the number kept in objectName, so
 * a number must be unique within its form. Record texts and list names are CP1251 and are
 * converted on their way to and from the widgets.
 */
#include "workshop/ui/WorkshopWindows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "fields/ui/Calendar.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "shell/Passwords.h"
#include "shell/UsersList.h"
#include "shell/ui/LoginDialogs.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "tables/Database.h"
#include "tables/EdForm.h"
#include "tables/TabDesc.h"
#include "tables/ui/EdDialog.h"
#include "workshop/ClientsList.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop::ui {
namespace {

using tables::ui::CEdDialog;
using tables::ui::CRefCombo;

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }
QString U(const std::string& cp1251) { return QString::fromStdString(cp1251::ToUtf8(cp1251)); }
QString Id(int id) { return QString::number(id); }
std::string C(const QString& t) { return cp1251::FromUtf8(t.toStdString()); }

// Without a prompter the text is dropped silently, so callers must refuse the action themselves
// and not rely on the message. Unlike list names, the literals passed here stay UTF-8.
void Warn(tables::Database& db, const std::string& text, const std::string& caption) {
    if (Prompter* p = db.GetPrompter()) p->Message(text, MsgIcon::Warning, caption, true);
}

// ---- the user form (2004) ----

void UserFormLayout(CEdDialog& d, QFormLayout& l) {
    auto* name = shell::ui::MakeUpperEdit(&d, shell::kUserName, static_cast<int>(shell::kMaxUserName), false);
    auto* password = shell::ui::MakeUpperEdit(&d, shell::kUserPassword, static_cast<int>(shell::kMaxPassword), true);
    auto* repeat = shell::ui::MakeUpperEdit(&d, shell::kUserRepeat, static_cast<int>(shell::kMaxPassword), true);
    auto* none = new QCheckBox(QStringLiteral("Без пароля"), &d);
    none->setObjectName(Id(shell::kUserNoPassword));
    auto* admin = new QCheckBox(QStringLiteral("Администратор"), &d);
    admin->setObjectName(Id(shell::kUserAdministrator));
    l.addRow(QStringLiteral("Имя"), name);
    auto* hint = new QLabel(QStringLiteral("Пустой пароль — без изменений"), &d);
    hint->setEnabled(false);
    l.addRow(QStringLiteral("Пароль"), password);
    l.addRow(QStringLiteral("Повтор пароля"), repeat);
    l.addRow(hint);
    l.addRow(none);
    l.addRow(admin);
    // Disabling keeps whatever was typed, so clearing the box brings both password texts back.
    QObject::connect(none, &QCheckBox::toggled, &d, [password, repeat](bool on) {
        password->setEnabled(!on);
        repeat->setEnabled(!on);
    });
    // The list's callbacks receive only the EdForm; this pointer is their way back to the dialog
    // and its controls.
    d.Form().user = &d;
}

// The cast is unchecked: nothing but a CEdDialog pointer may be put into user.
CEdDialog* DialogOf(tables::EdForm& f) { return static_cast<CEdDialog*>(f.user); }

// Must run after OpenListEditor has returned the filled dialog; limits set only in UserFormLayout
// are overwritten by that fill.
void FixUserEdits(CEdDialog& d) {
    // The form's fill gives every text edit its field's length: the password field holds a
    // hash, the edit takes only a password.
    const int ids[] = {shell::kUserName, shell::kUserPassword, shell::kUserRepeat};
    // Paired with ids by index, so both arrays must keep the same order and length.
    const int lengths[] = {static_cast<int>(shell::kMaxUserName), static_cast<int>(shell::kMaxPassword),
                           static_cast<int>(shell::kMaxPassword)};
    for (int i = 0; i < 3; ++i)
        if (auto* e = qobject_cast<QLineEdit*>(d.Control(ids[i]))) {
            e->setMaxLength(lengths[i]);
            // setValidator takes no ownership; the edit as parent is what frees the validator.
            e->setValidator(new shell::ui::UpperCaseValidator(e));
        }
    if (auto* e = qobject_cast<QLineEdit*>(d.Control(shell::kUserPassword))) e->setFocus();
}

// ---- client form helpers ----

QLineEdit* Edit(QWidget* parent, int id, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(Id(id));
    // A length of 0 leaves Qt's own default limit in place.
    if (maxLength) e->setMaxLength(maxLength);
    return e;
}

// Without the "all" row the index is the ECU type itself. With it every type moves down by one:
// type 0 is at index 1, and index 0 means no restriction. CFilterForm does this shift in both
// directions.
QComboBox* EcuCombo(QWidget* parent, bool withAll) {
    auto* c = new QComboBox(parent);
    c->setObjectName(Id(kCtlEcu));
    // A drop-down list: the text is always one of the names (an edited text matching none
    // would be stored as the 13th type).
    c->setEditable(false);
    if (withAll) c->addItem(QStringLiteral("Все ЭБУ"));
    for (int t = 0; t < kEcuTypeCount; ++t) c->addItem(QString::fromStdString(EcuName(t)));
    return c;
}

QDialogButtonBox* Buttons(QDialog* d) {
    auto* box = new QDialogButtonBox(d);
    auto* ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setObjectName(Id(1));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Отмена"), d);
    cancel->setObjectName(Id(2));
    box->addButton(ok, QDialogButtonBox::AcceptRole);
    box->addButton(cancel, QDialogButtonBox::RejectRole);
    // Connected to the virtual accept, so the forms' overrides with their checks run. The box's
    // own accepted signal is left unconnected; connecting it as well would run accept twice for
    // one click.
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return box;
}

// Picks a car model from the list "Авто" in choose mode; false when nothing was chosen.
bool PickModel(tables::Database& db, QMdiArea* area, std::uint32_t& model, CRefCombo* combo) {
    tables::ListAC& l = tables::GetListAc(db, W("Авто"));
    // The list opens on the present model; with no model, or one that LocateRecord answers with a
    // negative row, it opens on row 0.
    const int start = model ? std::max(0, l.LocateRecord(model)) : 0;
    const std::int64_t chosen = tables::ui::ChooseModal(area, db, W("Авто"), start);
    // A negative answer leaves both the model and the combo text as they were. The 64-bit result
    // keeps it distinct from every 32-bit record number.
    if (chosen < 0) return false;
    model = static_cast<std::uint32_t>(chosen);
    combo->SetProgramText(QString::fromStdString(ModelName(db, model)));
    return true;
}

// Searches nested children too and gives null for an unknown number, such as the 0 that means "no
// control to focus".
QWidget* FindControl(const QWidget* w, int id) { return w->findChild<QWidget*>(Id(id)); }

}  // namespace

// ---- CUserView ----

void CUserView::OnRowActivated(int) {}

void CUserView::OpenEditor(int row) {
    if (CEdDialog* d = tables::ui::OpenListEditor(*this, row)) FixUserEdits(*d);
}

// ---- CClientView ----

CClientView::CClientView(tables::ListAC& ac, QWidget* parent) : CAcView(ac, parent) {}

// Unchecked cast: this view may only be created over a ClientsAC list, under whose name it is
// registered.
ClientsAC& CClientView::Clients() const { return static_cast<ClientsAC&>(Ac()); }

// Called each time the clients list is shown, also when its window already exists. The property on
// the frame makes repeated calls harmless; without it the menu entries and their connections would
// be added again.
void CClientView::Decorate() {
    tables::ui::CLatFrame* f = Frame();
    if (!f || f->property("tarvixDecorated").toBool()) return;
    f->setProperty("tarvixDecorated", true);
    QMenuBar* bar = f->Menu();
    QAction* view = f->AddCommand(nullptr, kCmdView, QStringLiteral("П&росмотр"));
    QAction* data = f->AddCommand(nullptr, kCmdData, QStringLiteral("&Данные"));
    QAction* filter = f->AddCommand(nullptr, kCmdFilter, QStringLiteral("&Фильтр"), QKeySequence(Qt::ALT | Qt::Key_F));
    bar->addAction(view);
    bar->addAction(data);
    bar->addAction(filter);
    connect(view, &QAction::triggered, this, [this] { ViewRow(CurrentRow()); });
    connect(data, &QAction::triggered, this, [this] { Data(CurrentRow()); });
    connect(filter, &QAction::triggered, this, [this] { RunFilter(); });
    // Tied to the selection model of this moment; a later setModel would bring a new one without
    // this connection.
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateExtraCommands(); });
    f->setWindowTitle(QString::fromStdString(Clients().Title()));
    f->showMaximized();
    // No row change has been signalled to the new connection yet, so the first state is set by
    // hand.
    UpdateExtraCommands();
}

// Shared by all clients views and empty until assigned, so each use tests them before calling.
std::function<bool()> CClientView::visitsListOpen;
std::function<void(CClientView&)> CClientView::openVisitsOf;

// Row 0 does not count as a client here: on row 0 "view" and "data" are disabled, on row 1 "view"
// is enabled, and "data" too unless the list is in choose mode or a visits list is open.
void CClientView::UpdateExtraCommands() {
    if (!Frame()) return;
    const bool real = CurrentRow() > 0;
    const bool visitsOpen = visitsListOpen && visitsListOpen();
    if (QAction* a = Frame()->Command(kCmdView)) a->setEnabled(real);
    if (QAction* a = Frame()->Command(kCmdData)) {
        a->setVisible(!visitsOpen);
        a->setEnabled(real && !Clients().ChooseMode() && !visitsOpen);
    }
}

void CClientView::NewRecord() { OpenClientForm(-1, false); }

void CClientView::EditRow(int row) {
    // Row 0 passes this test, unlike in ViewRow; CanEditRow then decides whether the row may be
    // edited.
    if (row < 0 || row >= Ac().KnownRowCount()) return;
    if (!Ac().CanEditRow(row)) return;
    OpenClientForm(row, false);
}

void CClientView::ViewRow(int row) {
    if (row <= 0 || row >= Ac().KnownRowCount()) return;
    OpenClientForm(row, true);
}

// A negative row means a new client: the record number stays 0. Otherwise the row is read first,
// because GetTabRec reports the record of the row just read.
void CClientView::OpenClientForm(int row, bool viewOnly) {
    std::uint32_t record = 0;
    if (row >= 0) {
        Ac().ReadRow(row, true);
        record = Ac().GetTabRec();
    }
    QMdiArea* area = Frame() ? Frame()->mdiArea() : nullptr;
    // With the ECU filter on, a new client starts with the filtered type; with it off, with type
    // 0.
    CClientForm form(Ac().Db(), area, record, viewOnly, Clients().filter.ecuOn ? Clients().filter.ecu : 0, this);
    // The constructor cannot return a failure, so a form that got no lock or no data must be
    // dropped here before it is shown, its fields still empty.
    if (!form.Opened()) return;
    // After OK, Record() is the number that was written, which for a new client replaces the 0
    // passed in. Viewing changes nothing, so the selection stays.
    if (form.exec() == QDialog::Accepted && !viewOnly && form.Record() != 0) {
        const int at = Ac().LocateRecord(form.Record());
        if (at > 0) SelectOnly(at);
    }
}

void CClientView::OnRowActivated(int row) { Data(row); }

void CClientView::Data(int row) {
    // MakeCurrent stands last because it changes the current client: a call refused for choose
    // mode or an open visits list must not touch it. Activating a row comes here without passing
    // the menu, so the menu's conditions are tested again.
    if (Clients().ChooseMode() || (visitsListOpen && visitsListOpen()) || !Clients().MakeCurrent(row)) return;
    // The view's own handler takes precedence over the shared one.
    if (openVisits) {
        openVisits();
        return;
    }
    if (openVisitsOf) {
        openVisitsOf(*this);
        return;
    }
    if (Prompter* p = Ac().Db().GetPrompter())
        p->Message("«Данные»: список посещений клиента в этой версии ещё не подключён.", MsgIcon::Information);
}

void CClientView::RunFilter() {
    QMdiArea* area = Frame() ? Frame()->mdiArea() : nullptr;
    CFilterForm form(Ac().Db(), area, Clients().filter, this);
    if (form.exec() != QDialog::Accepted) return;
    // The form worked on a copy, so cancelling has left the list's filter untouched. From here the
    // order matters: the list is reopened under the new filter, the model takes over the new row
    // count, and only then can a row be selected.
    Clients().filter = form.Filter();
    Ac().ReopenAc();
    if (Model()) Model()->SyncCount();
    if (Frame()) Frame()->setWindowTitle(QString::fromStdString(Clients().Title()));
    if (Ac().KnownRowCount() > 0) SelectOnly(0);
    UpdateCounters();
    UpdateExtraCommands();
    viewport()->update();
}

// ---- CClientForm ----

CClientForm::CClientForm(tables::Database& db, QMdiArea* area, std::uint32_t record, bool view, int currentEcu,
                         QWidget* parent)
    : QDialog(parent), db_(db), area_(area), record_(record), view_(view) {
    setObjectName(Id(kClientForm));
    setWindowTitle(view ? QStringLiteral("Просмотр") : record == 0 ? QStringLiteral("Введите запись:")
                                                                   : QStringLiteral("Исправьте запись:"));
    setModal(true);
    auto* l = new QFormLayout(this);
    QLineEdit* name = Edit(this, kCtlName, 40);
    QLineEdit* plate = Edit(this, kCtlPlate, 20);
    QLineEdit* engine = Edit(this, kCtlEngine, 20);
    QLineEdit* phone = Edit(this, kCtlPhone, 19);
    QLineEdit* note = Edit(this, kCtlNote, 40);
    QLineEdit* year = Edit(this, kCtlYear, 5);
    // Five digits at most, matching the edit's length. An empty edit reads as 0 in accept, and a
    // year of 0 is shown as empty again.
    year->setValidator(new QIntValidator(0, 99999, year));
    auto* forgotten = new QCheckBox(QStringLiteral("&Забыть"), this);
    forgotten->setObjectName(Id(kCtlForgotten));
    modelCombo_ = new CRefCombo(this);
    modelCombo_->setObjectName(Id(kCtlModel));
    connect(modelCombo_, &CRefCombo::pickRequested, this, [this] { PickModel(); });
    ecu_ = EcuCombo(this, false);
    l->addRow(QStringLiteral("Фамилия И.О."), name);
    l->addRow(QStringLiteral("Марка"), modelCombo_);
    l->addRow(QStringLiteral("Тип ЭБУ"), ecu_);
    l->addRow(QStringLiteral("Номер"), plate);
    l->addRow(QStringLiteral("Двигатель"), engine);
    l->addRow(QStringLiteral("Телефон"), phone);
    l->addRow(QStringLiteral("Год выпуска"), year);
    l->addRow(QStringLiteral("Примечание"), note);
    l->addRow(forgotten);
    QDialogButtonBox* box = Buttons(this);
    l->addRow(box);

    ClientData c;
    c.ecu = currentEcu;
    if (record != 0) {
        tables::TabDesc& t = db.GetTab(kClients);
        // Edit mode holds the client's lock until the form closes, so OK never writes over a
        // client deleted or changed meanwhile; viewing needs no lock.
        if (!view) {
            if (!db.ReadRec(t, record, true)) {
                opened_ = false;
                return;
            }
            // Set before ReadClient, so that if that read fails the destructor still releases the
            // lock.
            locked_ = true;
        }
        if (!ReadClient(db, record, c)) {
            opened_ = false;
            return;
        }
    }
    name->setText(U(c.name));
    plate->setText(U(c.plate));
    engine->setText(U(c.engine));
    phone->setText(U(c.phone));
    note->setText(U(c.note));
    year->setText(c.year ? QString::number(c.year) : QString());
    forgotten->setChecked(c.forgotten);
    // The model is kept as a record number; the combo shows only its name, and accept stores this
    // number, never the text.
    model_ = c.model;
    modelCombo_->SetProgramText(QString::fromStdString(ModelName(db, c.model)));
    // A stored type outside the table shows no name.
    ecu_->setCurrentIndex(c.ecu >= 0 && c.ecu < kEcuTypeCount ? c.ecu : -1);
    // The type can be chosen only for a new client. The disabled combo keeps its index, which
    // accept still reads.
    if (record != 0) ecu_->setEnabled(false);
    if (view) {
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(plate), static_cast<QWidget*>(engine),
                           static_cast<QWidget*>(phone), static_cast<QWidget*>(note), static_cast<QWidget*>(year),
                           static_cast<QWidget*>(forgotten), static_cast<QWidget*>(modelCombo_),
                           static_cast<QWidget*>(ecu_)})
            w->setEnabled(false);
        if (QWidget* ok = FindControl(this, 1)) ok->hide();
    }
    name->setFocus();
}

// Releases the lock after OK and Cancel alike, so the database must outlive the form. record_ must
// still name the locked client here, although accept has assigned it from WriteClient's result.
CClientForm::~CClientForm() {
    if (locked_) db_.UnlockRec(db_.GetTab(kClients), record_);
}

QWidget* CClientForm::Control(int id) const { return FindControl(this, id); }

// The member hides the helper of the same name, hence the fully qualified call.
void CClientForm::PickModel() {
    if (view_) return;
    ::tarvix::workshop::ui::PickModel(db_, area_, model_, modelCombo_);
}

void CClientForm::accept() {
    // A viewing form closes without reading or writing anything.
    if (view_) {
        QDialog::accept();
        return;
    }
    // The casts here are unchecked: each number must belong to the kind of control the constructor
    // made for it.
    auto text = [this](int id) { return C(static_cast<QLineEdit*>(Control(id))->text()); };
    ClientData c;
    c.name = text(kCtlName);
    c.plate = text(kCtlPlate);
    c.engine = text(kCtlEngine);
    c.phone = text(kCtlPhone);
    c.note = text(kCtlNote);
    c.year = static_cast<QLineEdit*>(Control(kCtlYear))->text().toInt();
    c.forgotten = static_cast<QCheckBox*>(Control(kCtlForgotten))->isChecked();
    c.model = model_;
    // No selection, index -1, is stored as kEcuTypeCount, one past the last type; index 2 is
    // stored as 2. When read back, kEcuTypeCount falls outside the table and again shows no name.
    c.ecu = ecu_->currentIndex() >= 0 ? ecu_->currentIndex() : kEcuTypeCount;
    // CheckClient returns the reason for refusal, empty when the data is accepted, and puts the
    // number of the control to correct into focus.
    int focus = 0;
    const std::string refused = CheckClient(c, &focus);
    if (!refused.empty()) {
        Warn(db_, refused, "Клиенты");
        if (QWidget* w = Control(focus)) w->setFocus();
        return;
    }
    std::uint32_t made = 0;
    tables::TabDesc& t = db_.GetTab(kClients);
    // The table's own error message is silenced because a warning is shown below. The descriptor
    // comes from the database and outlives this form, so the old setting is put back before the
    // result is tested, on success and failure alike.
    const bool quiet = t.quietError;
    t.quietError = true;
    const bool ok = WriteClient(db_, c, record_, &made);
    t.quietError = quiet;
    // A failed write keeps the form open with what was typed.
    if (!ok) {
        Warn(db_, "Ошибка в Табл. " + t.NameUtf8(), "Клиенты");
        return;
    }
    // Changed only after a successful write: after a failure a new client still has 0, and the
    // next OK tries again as a new one.
    record_ = made;
    QDialog::accept();
}

// ---- CFilterForm ----

CFilterForm::CFilterForm(tables::Database& db, QMdiArea* area, const ClientFilter& f, QWidget* parent)
    : QDialog(parent), db_(db), area_(area), f_(f) {
    setObjectName(Id(kFilterForm));
    setWindowTitle(QStringLiteral("Фильтр"));
    setModal(true);
    auto* l = new QFormLayout(this);
    auto* forgotten = new QCheckBox(QStringLiteral("&С отметкой (забытые)"), this);
    forgotten->setObjectName(Id(kCtlForgottenOn));
    auto* unmarked = new QCheckBox(QStringLiteral("&Без отметки"), this);
    unmarked->setObjectName(Id(kCtlUnmarkedOn));
    modelCombo_ = new CRefCombo(this);
    modelCombo_->setObjectName(Id(kCtlModel));
    // A picked model goes straight into f_, even if the form is then cancelled; the caller
    // therefore takes Filter() only after OK.
    connect(modelCombo_, &CRefCombo::pickRequested, this,
            [this] { ::tarvix::workshop::ui::PickModel(db_, area_, f_.model, modelCombo_); });
    QComboBox* ecu = EcuCombo(this, true);
    QLineEdit* year = Edit(this, kCtlYear, 5);
    year->setValidator(new QIntValidator(0, 99999, year));
    l->addRow(forgotten);
    l->addRow(unmarked);
    l->addRow(QStringLiteral("Марка"), modelCombo_);
    l->addRow(QStringLiteral("Тип ЭБУ"), ecu);
    l->addRow(QStringLiteral("Год выпуска"), year);
    l->addRow(Buttons(this));
    forgotten->setChecked(f.showForgotten);
    unmarked->setChecked(f.showUnmarked);
    modelCombo_->SetProgramText(QString::fromStdString(ModelName(db, f.model)));
    // Type 4 selects index 5; a filter that is off or a type outside the table selects index 0,
    // "all".
    ecu->setCurrentIndex(f.ecuOn && f.ecu >= 0 && f.ecu < kEcuTypeCount ? f.ecu + 1 : 0);
    year->setText(f.year ? QString::number(f.year) : QString());
}

QWidget* CFilterForm::Control(int id) const { return FindControl(this, id); }

void CFilterForm::accept() {
    // The copy carries the picked model, which no control holds; the other values are read from
    // the controls below.
    ClientFilter f = f_;
    f.showForgotten = static_cast<QCheckBox*>(Control(kCtlForgottenOn))->isChecked();
    f.showUnmarked = static_cast<QCheckBox*>(Control(kCtlUnmarkedOn))->isChecked();
    f.year = static_cast<QLineEdit*>(Control(kCtlYear))->text().toInt();
    const int sel = static_cast<QComboBox*>(Control(kCtlEcu))->currentIndex();
    // The reverse of the constructor's shift: index 5 gives type 4, index 0 turns the ECU filter
    // off and leaves type 0.
    f.ecuOn = sel >= 1 && sel <= kEcuTypeCount;
    f.ecu = f.ecuOn ? sel - 1 : 0;
    int focus = 0;
    const std::string refused = CheckFilter(f, &focus);
    if (!refused.empty()) {
        // The old filter stays.
        Warn(db_, refused, "Фильтр");
        if (QWidget* w = Control(focus)) w->setFocus();
        return;
    }
    f_ = f;
    QDialog::accept();
}

// ---- registration ----

void RegisterWorkshopLists(const std::string& programDir, const std::string& osName) {
    shell::RegisterUsersList(osName);
    RegisterClientsList(programDir);
    tables::ui::RegisterFormLayout(shell::kUserForm, &UserFormLayout);
    tables::ui::RegisterListWindow(W("Пользователи"), [](tables::ListAC& ac, QWidget* parent) -> tables::ui::CAcView* {
        // The users list asks for edits and boxes of the form through these two callbacks. If the
        // list is of another class, the view is still created, just without them; a missing dialog
        // or control reads as an unticked box.
        auto* users = dynamic_cast<shell::UsersAC*>(&ac);
        if (users) {
            users->extraText = [](tables::EdForm& f, int id) {
                CEdDialog* d = DialogOf(f);
                return d ? d->ControlText(id) : std::string();
            };
            users->extraChecked = [](tables::EdForm& f, int id) {
                CEdDialog* d = DialogOf(f);
                auto* cb = d ? qobject_cast<QCheckBox*>(d->Control(id)) : nullptr;
                return cb && cb->isChecked();
            };
        }
        return new CUserView(ac, parent);
    });
    tables::ui::RegisterListWindow(W("Клиенты"), [](tables::ListAC& ac, QWidget* parent) -> tables::ui::CAcView* {
        return new CClientView(ac, parent);
    });
}

// The callbacks keep references to the workstation and the station, so both must outlive them.
void RegisterWorkshopWindows(shell::ui::Workstation& ws, station::Station& st, const std::string& osName) {
    RegisterWorkshopLists(st.ProgramDir(), osName);
    ws.openUsers = [&ws](shell::ui::CMainFrame*) {
        // The database pointer is null once the session is closed, so the whole chain is tested
        // before it is dereferenced.
        if (!ws.Workshop() || !ws.Workshop()->Database() || !ws.Frame()) return;
        tables::Database& db = *ws.Workshop()->Database()->database;
        tables::ui::CAcView* v = tables::ui::ShowAcList(ws.Frame()->Client(), db, W("Пользователи"));
        // The mark sits on the list's frame: showing the list again adds no second handler, while
        // a new frame gets its own.
        if (!v || !v->Frame() || v->Frame()->property("tarvixEndsProgram").toBool()) return;
        v->Frame()->setProperty("tarvixEndsProgram", true);
        v->Frame()->showMaximized();
        // Closing the users list ends the program (the administrator's only window).
        QPointer<shell::ui::CMainFrame> frame = ws.Frame();
        QObject::connect(v->Frame(), &QObject::destroyed, frame.data(), [frame] {
            // Closing is put off to the event loop so that the list's frame finishes its
            // destruction first; the main frame may be gone by then, hence the guarded pointer.
            QTimer::singleShot(0, [frame] {
                if (frame) frame->close();
            });
        });
    };
    ws.RegisterOperation(shell::Operation::Clients, [&ws, &st](QWidget*) {
        if (!ws.Workshop() || !ws.Workshop()->Database() || !ws.Frame()) return;
        tables::Database& db = *ws.Workshop()->Database()->database;
        fields::ui::CalendarToday() = db.Today();
        tables::ListAC& ac = tables::GetListAc(db, W("Клиенты"));
        auto* clients = dynamic_cast<ClientsAC*>(&ac);
        // Tested before ShowAcList, which would open the window. A list already open keeps the
        // filter the user has set.
        const bool open = tables::ui::ListWindow(ac) != nullptr;
        if (clients && !open) {
            // A fresh list: forgotten off, unmarked on; the ECU type of an open live window.
            clients->filter = ClientFilter{};
            if (st.Live().LiveWindowOpen()) {
                clients->filter.ecuOn = true;
                clients->filter.ecu = st.Ecu().Type();
            }
            // The list must be reopened for the new filter to take effect, and before the row
            // below is located, since row positions depend on it.
            ac.ReopenAc();
        }
        const std::uint32_t current = TheCurrentClient().record;
        // Opens on the current client; with none, or one with no row under this filter, on row 0.
        const int start = current ? std::max(0, ac.LocateRecord(current)) : 0;
        tables::ui::CAcView* v = tables::ui::ShowAcList(ws.Frame()->Client(), db, W("Клиенты"), false, start);
        // Only now does the view have the frame that Decorate needs; a null view fails the cast
        // and is skipped.
        if (auto* cv = dynamic_cast<CClientView*>(v)) cv->Decorate();
    });
}

}  // namespace tarvix::workshop::ui
