/*
 * Shows the list of visits in a table window with commands to show, view, filter, print and export
 * them. Registration ties the view class to the list's name and fills a process-wide table of
 * hooks; OpenVisitsWindow then sets the opening filter, opens the list and adds the commands to
 * its frame. A command first turns the current row into a visit number, which also reads that row,
 * and then calls its hook or a fallback. The filter dialog edits a copy, and an accepted copy is
 * stored in the list before the list is reopened.
 */
#include "live/ui/VisitsWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "fields/FieldType.h"
#include "fields/ui/Calendar.h"
#include "live/RecordCompact.h"
#include "live/RecordExport.h"
#include "live/RecordSave.h"
#include "live/ui/RecordUi.h"
#include "live/ui/WorkReportUi.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "tables/ui/EdDialog.h"
#include "workshop/Clients.h"
#include "workshop/ClientsList.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/ui/WorkshopWindows.h"

namespace tarvix::live::ui {
namespace {

using tables::ui::CRefCombo;

// List names and editor texts go to the database layer in CP1251. Q() expects UTF-8, so CP1251
// text has to pass through ToUtf8 first, as in DateText().
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }
QString Id(int id) { return QString::number(id); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Without a prompter the message is dropped silently; the same holds for Warn().
void Info(tables::Database& db, const std::string& text) {
    if (Prompter* p = db.GetPrompter()) p->Message(text, MsgIcon::Information);
}
void Warn(tables::Database& db, const std::string& text, const std::string& caption) {
    if (Prompter* p = db.GetPrompter()) p->Message(text, MsgIcon::Warning, caption, true);
}

QString DateText(std::uint32_t d) {
    // 0 stands for no date and gives an empty field. Other values are formatted through the same
    // "D" type with which the filter dialog parses its dates.
    return d == 0 ? QString() : Q(cp1251::ToUtf8(fields::FieldType::FromDescriptor("D").Format(&d, 0)));
}

// The clients list's "&Данные" is gone while a visits list is open: tell every clients view.
void RefreshClientViews(tables::Database& db) {
    // Each step may come up empty: no such list, no window on it, or a window of another class.
    // Then there is nothing to refresh.
    if (tables::AC* ac = db.FindAc(W("Клиенты")))
        if (auto* l = dynamic_cast<tables::ListAC*>(ac))
            if (auto* v = dynamic_cast<workshop::ui::CClientView*>(tables::ui::ListWindow(*l))) v->UpdateExtraCommands();
}

QDialogButtonBox* Buttons(QDialog* d, bool withCancel) {
    auto* box = new QDialogButtonBox(d);
    auto* ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setObjectName(Id(1));
    ok->setDefault(true);
    box->addButton(ok, QDialogButtonBox::AcceptRole);
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    if (withCancel) {
        auto* cancel = new QPushButton(QStringLiteral("&Отмена"), d);
        cancel->setObjectName(Id(2));
        box->addButton(cancel, QDialogButtonBox::RejectRole);
        QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    }
    return box;
}

// The first row of a client in the list (sorted by client name), 0 when none.
int FirstRowOf(VisitsAC& l, std::uint32_t client) {
    // A result of 0 is unambiguous because row 0 holds no visit; VisitOf() refuses it too.
    if (client == 0) return 0;
    const int n = l.RowCount();
    // CurrentVisit() describes the row read last, so each row must be read before it is compared.
    // The search is linear and leaves the list on the last row it read.
    for (int r = 1; r < n; ++r) {
        l.ReadRow(r, true);
        if (l.CurrentVisit().client == client) return r;
    }
    return 0;
}

}  // namespace

VisitsWindowHooks& TheVisitsWindowHooks() {
    // One table for the whole process, built on first use, so registration and all views see the
    // same hooks.
    static VisitsWindowHooks h;
    return h;
}

// ---- CVisitsView ----

CVisitsView::CVisitsView(tables::ListAC& ac, QWidget* parent) : CAcView(ac, parent) {}

CVisitsView::~CVisitsView() = default;

// The unchecked cast rests on RegisterVisitsLists() registering this view for the "Записи" list,
// whose type OpenVisitsWindow() checks.
VisitsAC& CVisitsView::Visits() const { return static_cast<VisitsAC&>(Ac()); }

void CVisitsView::Decorate() {
    tables::ui::CLatFrame* f = Frame();
    // The mark sits on the frame, so a second opening of the same window adds no duplicate
    // commands. OpenVisitsWindow() reads the same property to tell a new frame from an old one.
    if (!f || f->property("tarvixDecorated").toBool()) return;
    f->setProperty("tarvixDecorated", true);
    QMenuBar* bar = f->Menu();
    QAction* show = f->AddCommand(nullptr, kCmdShowRecord, QStringLiteral("&Показать"));
    QAction* view = f->AddCommand(nullptr, kCmdViewVisit, QStringLiteral("П&росмотр"));
    QAction* filter =
        f->AddCommand(nullptr, kCmdVisitFilter, QStringLiteral("&Фильтр"), QKeySequence(Qt::ALT | Qt::Key_A));
    bar->addAction(show);
    bar->addAction(view);
    bar->addAction(filter);
    QMenu* print = bar->addMenu(QStringLiteral("П&ечать"));
    print->setObjectName(QStringLiteral("П&ечать"));
    QAction* reportPrint = f->AddCommand(print, kCmdReportPrint, QStringLiteral("П&ечать"));
    QAction* reportPreview = f->AddCommand(print, kCmdReportPreview, QStringLiteral("П&росмотр"));
    QAction* options = f->AddCommand(print, kCmdReportOptions, QStringLiteral("&Настройка"));
    QMenu* exp = nullptr;
    // The export menu is found by its exact text, ampersand included. If there is none, exp stays
    // null and the command goes straight onto the bar below.
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == QStringLiteral("&Экспорт")) exp = a->menu();
    QAction* exportRecord = f->AddCommand(exp, kCmdExportRecord, QStringLiteral("Экспорт записи..."));
    if (!exp) bar->addAction(exportRecord);
    connect(show, &QAction::triggered, this, [this] { ShowRecord(CurrentRow()); });
    connect(view, &QAction::triggered, this, [this] { ViewRow(CurrentRow()); });
    connect(filter, &QAction::triggered, this, [this] { RunFilter(); });
    connect(reportPrint, &QAction::triggered, this, [this] { PrintReport(false); });
    connect(reportPreview, &QAction::triggered, this, [this] { PrintReport(true); });
    connect(options, &QAction::triggered, this, [this] { ReportOptions(); });
    connect(exportRecord, &QAction::triggered, this, [this] { ExportRecord(); });
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateExtraCommands(); });
    // The title and the enabled states are set once here, as no change of row has been signalled
    // yet.
    UpdateTitle();
    UpdateExtraCommands();
}

void CVisitsView::UpdateTitle() {
    if (Frame()) Frame()->setWindowTitle(Q(Visits().Title()));
}

void CVisitsView::UpdateExtraCommands() {
    if (!Frame()) return;
    // Row 0 and rows past the end are not visits: with a known count of 5, rows 1 to 4 enable the
    // commands. The filter command is left out of the list below since it needs no visit.
    const bool real = CurrentRow() > 0 && CurrentRow() < Ac().KnownRowCount();
    for (int id : std::initializer_list<int>{kCmdShowRecord, kCmdViewVisit, kCmdReportPrint, kCmdReportPreview, kCmdReportOptions,
                   kCmdExportRecord})
        if (QAction* a = Frame()->Command(id)) a->setEnabled(real);
}

// Returns 0 when the row holds no visit, which callers take as "do nothing". As a side effect the
// row becomes the one CurrentVisit() describes.
std::uint32_t CVisitsView::VisitOf(int row) {
    if (row <= 0 || row >= Ac().KnownRowCount()) return 0;
    Ac().ReadRow(row, true);
    return Ac().GetTabRec();
}

// The answer of a command whose hook is not set.
void CVisitsView::NotYet(const char* what) {
    Info(Ac().Db(), std::string("«") + what + "»: в этой версии ещё не подключено.");
}

void CVisitsView::OnRowActivated(int row) { ShowRecord(row); }

void CVisitsView::ShowRecord(int row) {
    const std::uint32_t visit = VisitOf(row);
    if (visit == 0) return;
    // Done before the hook runs, which receives the visit's number and not the row.
    Visits().MakeCurrent(row);
    if (auto& h = TheVisitsWindowHooks().showRecord) h(Frame(), Ac().Db(), visit);
    else NotYet("Показать");
}

void CVisitsView::OpenEditor(int row) {
    // No dialog means there is nothing to lock. For a negative row the bound client's name is also
    // filled in; other rows keep the name they have, and in both cases the client field is
    // disabled.
    tables::ui::CEdDialog* d = tables::ui::OpenListEditor(*this, row);
    if (!d) return;
    const std::uint32_t bound = Visits().filter.boundClient;
    if (bound == 0) return;
    // A list bound to a client keeps its visits that client's.
    if (row < 0) d->SetControlText(kCtlVisitClient, cp1251::FromUtf8(ClientName(Ac().Db(), bound)));
    if (QWidget* c = d->Control(kCtlVisitClient)) c->setEnabled(false);
}

void CVisitsView::ViewRow(int row) {
    // This call does more than check: it reads the row, without which CurrentVisit() below could
    // describe another visit.
    if (VisitOf(row) == 0) return;
    CVisitViewDialog view(Visits().CurrentVisit(), this);
    view.exec();
}

void CVisitsView::RunFilter() {
    // The dialog needs the area to open the pick lists of clients and cars; without a frame it
    // gets null.
    QMdiArea* area = Frame() ? Frame()->mdiArea() : nullptr;
    CVisitFilterDialog d(Ac().Db(), area, Visits().filter, this);
    if (d.exec() != QDialog::Accepted) return;
    // Must precede ReopenAc(), which rebuilds the rows. A cancelled dialog has returned above with
    // the list unchanged.
    Visits().filter = d.Filter();
    // A client chosen in the filter also becomes the program's current client, the one at whose
    // visits an unbound list later opens. A filter without a client leaves the current one as it
    // was.
    if (const std::uint32_t c = d.Filter().client) {
        workshop::TheCurrentClient().record = c;
        workshop::TheCurrentClient().name = cp1251::FromUtf8(ClientName(Ac().Db(), c));
    }
    Ac().ReopenAc();
    // The model takes over the new row count before a row is selected; until then it would still
    // answer for the old rows.
    if (Model()) Model()->SyncCount();
    UpdateTitle();
    // The old selection means nothing after the rows were rebuilt, so the first row is taken, if
    // there is one.
    if (Ac().KnownRowCount() > 0) SelectOnly(0);
    UpdateCounters();
    UpdateCommands();
    UpdateExtraCommands();
    viewport()->update();
}

void CVisitsView::PrintReport(bool preview) {
    const std::uint32_t visit = VisitOf(CurrentRow());
    if (visit == 0) return;
    if (auto& h = TheVisitsWindowHooks().printReport) h(Frame(), Ac().Db(), visit, preview);
    else NotYet(preview ? "Просмотр" : "Печать");
}

void CVisitsView::ReportOptions() {
    const std::uint32_t visit = VisitOf(CurrentRow());
    if (visit == 0) return;
    if (auto& h = TheVisitsWindowHooks().reportOptions) h(Frame(), Ac().Db(), visit);
    else NotYet("Настройка");
}

void CVisitsView::ExportRecord() {
    const std::uint32_t visit = VisitOf(CurrentRow());
    if (visit == 0) return;
    // A set hook replaces the whole built-in export, the choice of the file included.
    if (auto& h = TheVisitsWindowHooks().exportRecord) {
        h(Frame(), Ac().Db(), visit);
        return;
    }
    // Visit 17 is offered as "17.csv". The name is joined to programDir below without a separator,
    // so programDir has to end in one.
    const QString proposed = QString::number(visit) + QStringLiteral(".csv");
    QString file;
    // A set chooser takes the place of the file dialog; an empty name from it means no export.
    if (exportFileChooser) {
        file = exportFileChooser(proposed);
    } else {
        QFileDialog dlg(Frame(), QStringLiteral("Экспорт записи"),
                        QString::fromStdString(Visits().programDir) + proposed, QStringLiteral("CSV ( *.csv)"));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("csv"));
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
        file = dlg.selectedFiles().front();
    }
    if (file.isEmpty()) return;
    const ExportResult r = ExportVisitRecord(Ac().Db(), Visits().programDir, visit, file.toStdString());
    // A failure without a message ends quietly.
    if (!r.ok && !r.message.empty()) Warn(Ac().Db(), r.message, "Экспорт записи");
}

// ---- the filter dialog ----

CVisitFilterDialog::CVisitFilterDialog(tables::Database& db, QMdiArea* area, const VisitFilter& f, QWidget* parent)
    : QDialog(parent), db_(db), area_(area), f_(f), client_(f.client), car_(f.car) {
    setObjectName(Id(kVisitFilterDialog));
    setWindowTitle(QStringLiteral("Фильтр записей"));
    setModal(true);
    auto* l = new QFormLayout(this);
    // Each control's object name is its number, by which Control() finds it; accept() reads the
    // fields this way and needs no members for them.
    client_combo_ = new CRefCombo(this);
    client_combo_->setObjectName(Id(kCtlFilterClient));
    car_combo_ = new CRefCombo(this);
    car_combo_->setObjectName(Id(kCtlFilterCar));
    ecu_ = new QComboBox(this);
    ecu_->setObjectName(Id(kCtlFilterEcu));
    ecu_->setEditable(false);
    // "Все ЭБУ" takes item 0, so type t stands at item t + 1.
    ecu_->addItem(QStringLiteral("Все ЭБУ"));
    for (int t = 0; t < workshop::kEcuTypeCount; ++t) ecu_->addItem(Q(workshop::EcuName(t)));
    auto* from = new fields::ui::CDateEdit(this);
    from->setObjectName(Id(kCtlDateFrom));
    auto* to = new fields::ui::CDateEdit(this);
    to->setObjectName(Id(kCtlDateTo));
    auto* beginning = new QCheckBox(QStringLiteral("С &начала"), this);
    beginning->setObjectName(Id(kCtlFromBeginning));
    auto* without = new QCheckBox(QStringLiteral("&Без отметки"), this);
    without->setObjectName(Id(kCtlWithoutMark));
    auto* with = new QCheckBox(QStringLiteral("С отметкой ( &забытые )"), this);
    with->setObjectName(Id(kCtlWithMark));
    auto number = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(Id(id));
        // The upper bound is the largest int, so the toInt() in accept() cannot overflow. An empty
        // field reads as 0, and 0 is shown as an empty field.
        e->setValidator(new QIntValidator(0, 0x7FFFFFFF, e));
        return e;
    };
    QLineEdit* min = number(kCtlMileageMin);
    QLineEdit* max = number(kCtlMileageMax);
    l->addRow(QStringLiteral("&Клиент"), client_combo_);
    l->addRow(QStringLiteral("&Автомобиль"), car_combo_);
    l->addRow(QStringLiteral("&Тип ЭБУ"), ecu_);
    l->addRow(QStringLiteral("С дат&ы"), from);
    l->addRow(QStringLiteral("&По дату"), to);
    l->addRow(beginning);
    l->addRow(without);
    l->addRow(with);
    l->addRow(QStringLiteral("Пробег м&ин."), min);
    l->addRow(QStringLiteral("Пробег &макс."), max);
    l->addRow(Buttons(this, true));

    // The filter's values; a bound client fixes the client, its ECU type and its car.
    if (f.boundClient != 0) {
        // f is the list's own filter and stays untouched; client_, car_ and f_ hold the dialog's
        // state. If the client cannot be read, the values from the filter stand.
        workshop::ClientData c;
        if (workshop::ReadClient(db, f.boundClient, c)) {
            client_ = f.boundClient;
            car_ = c.model;
            // A type outside the known range switches the condition off instead of pointing past
            // the combo's items.
            f_.ecuOn = c.ecu >= 0 && c.ecu < workshop::kEcuTypeCount;
            f_.ecu = f_.ecuOn ? c.ecu : 0;
        }
    }
    client_combo_->SetProgramText(Q(ClientName(db, client_)));
    car_combo_->SetProgramText(Q(workshop::ModelName(db, car_)));
    // Type 2 selects item 3; a condition that is off or out of range selects item 0.
    ecu_->setCurrentIndex(f_.ecuOn && f_.ecu >= 0 && f_.ecu < workshop::kEcuTypeCount ? f_.ecu + 1 : 0);
    from->setText(DateText(f.dateFrom));
    to->setText(DateText(f.dateTo));
    beginning->setChecked(f.fromBeginning);
    without->setChecked(f.withoutMark);
    with->setChecked(f.withMark);
    min->setText(f.mileageMin ? QString::number(f.mileageMin) : QString());
    max->setText(f.mileageMax ? QString::number(f.mileageMax) : QString());
    if (f.boundClient != 0) {
        client_combo_->setEnabled(false);
        car_combo_->setEnabled(false);
        ecu_->setEnabled(false);
    }

    connect(client_combo_, &CRefCombo::pickRequested, this, [this] {
        tables::ListAC& l = tables::GetListAc(db_, W("Клиенты"));
        // The list opens at the present choice. LocateRecord() may give a negative row, which
        // max() turns into row 0.
        const int start = client_ ? std::max(0, l.LocateRecord(client_)) : 0;
        // The 64-bit result holds every 32-bit record number and still leaves negative values to
        // mean that nothing was chosen.
        const std::int64_t chosen = tables::ui::ChooseModal(area_, db_, W("Клиенты"), start);
        if (chosen >= 0) ChooseClient(static_cast<std::uint32_t>(chosen));
    });
    connect(car_combo_, &CRefCombo::pickRequested, this, [this] {
        tables::ListAC& l = tables::GetListAc(db_, W("Авто"));
        const int start = car_ ? std::max(0, l.LocateRecord(car_)) : 0;
        const std::int64_t chosen = tables::ui::ChooseModal(area_, db_, W("Авто"), start);
        if (chosen >= 0) ChooseCar(static_cast<std::uint32_t>(chosen));
    });
    // The user's change of the type (not the program's) lets go of the client.
    connect(ecu_, &QComboBox::activated, this, [this](int) {
        client_ = 0;
        client_combo_->SetProgramText(QString());
    });
    // Connected after the box got its stored state, so filling the dialog does not wipe the stored
    // date. Unchecking the box does not bring the date back.
    connect(beginning, &QCheckBox::toggled, this, [from](bool on) {
        if (on) from->clear();
    });
}

QWidget* CVisitFilterDialog::Control(int id) const { return findChild<QWidget*>(Id(id)); }

// A client stands alone in the filter: car and type are reset with the choice. The program's
// setCurrentIndex() does not emit activated, so client_ survives the reset of the type.
void CVisitFilterDialog::ChooseClient(std::uint32_t client) {
    client_ = client;
    client_combo_->SetProgramText(Q(ClientName(db_, client)));
    car_ = 0;
    car_combo_->SetProgramText(QString());
    ecu_->setCurrentIndex(0);
}

// A car lets go of the client but keeps the ECU type, so car and type can be combined.
void CVisitFilterDialog::ChooseCar(std::uint32_t car) {
    car_ = car;
    car_combo_->SetProgramText(Q(workshop::ModelName(db_, car)));
    client_ = 0;
    client_combo_->SetProgramText(QString());
}

void CVisitFilterDialog::accept() {
    // All changes are made in a copy. f_ is replaced at the very end, so a refusal at any check
    // leaves Filter() with the old values.
    VisitFilter f = f_;
    auto box = [this](int id) { return static_cast<QCheckBox*>(Control(id))->isChecked(); };
    f.withoutMark = box(kCtlWithoutMark);
    f.withMark = box(kCtlWithMark);
    int focus = 0;
    // At this point only the two marks in f are new, while dates, mileage, client and type are
    // still the old ones. A non-empty text is the refusal, and focus names the control to go to.
    if (const std::string refused = CheckVisitFilter(f, &focus); !refused.empty()) {
        // The old filter stays.
        Warn(db_, refused, "Фильтр записей");
        if (QWidget* w = Control(focus)) w->setFocus();
        return;
    }
    const fields::FieldType d = fields::FieldType::FromDescriptor("D");
    // Both dates go through the same parse. The first one refused shows its message, takes the
    // focus and keeps the dialog open.
    for (auto [id, to] : {std::pair<int, std::uint32_t*>{kCtlDateFrom, &f.dateFrom}, std::pair<int, std::uint32_t*>{kCtlDateTo, &f.dateTo}}) {
        const std::string text = cp1251::FromUtf8(static_cast<QLineEdit*>(Control(id))->text().trimmed().toStdString());
        std::string message;
        std::uint32_t v = 0;
        if (!d.ParseText(&v, text, &message)) {
            Warn(db_, message, tables::kInputErrorCaption);
            Control(id)->setFocus();
            return;
        }
        *to = v;
    }
    f.fromBeginning = box(kCtlFromBeginning);
    f.mileageMin = static_cast<QLineEdit*>(Control(kCtlMileageMin))->text().toInt();
    f.mileageMax = static_cast<QLineEdit*>(Control(kCtlMileageMax))->text().toInt();
    // A bound client wins over client_, so the binding holds even if its record could not be read.
    f.client = f.boundClient != 0 ? f.boundClient : client_;
    f.car = car_;
    const int sel = ecu_->currentIndex();
    // The inverse of the shift in the constructor: item 0 turns the condition off, item 3 gives
    // type 2.
    f.ecuOn = sel >= 1 && sel <= workshop::kEcuTypeCount;
    f.ecu = f.ecuOn ? sel - 1 : 0;
    f_ = f;
    QDialog::accept();
}

// ---- the read-only view ----

CVisitViewDialog::CVisitViewDialog(const VisitListRow& v, QWidget* parent) : QDialog(parent) {
    setObjectName(Id(kVisitForm));
    setWindowTitle(QStringLiteral("Просмотр"));
    setModal(true);
    auto* l = new QFormLayout(this);
    // The fields carry the same control numbers as the editor's, as far as the client field shows,
    // but are disabled, and the row's texts are copied in, so later reads of the list do not
    // change them.
    auto row = [&](int id, const char* label, const QString& text) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(Id(id));
        e->setEnabled(false);
        e->setMinimumWidth(360);
        l->addRow(QString::fromUtf8(label), e);
    };
    row(kCtlVisitClient, "&Клиент", Q(v.clientName));
    row(kCtlVisitDate, "&Дата", DateText(v.date));
    // A mileage of 0 counts as not given and is left blank.
    row(kCtlVisitMileage, "&Пробег", v.mileage ? QString::number(v.mileage) : QString());
    row(kCtlVisitNote, "При&мечание", Q(v.note));
    row(kCtlVisitFault, "&Неисправность", Q(v.fault));
    row(kCtlVisitDone, "&Сделано", Q(v.done));
    row(kCtlVisitResult, "&Результат", Q(v.result));
    l->addRow(Buttons(this, false));
}

QWidget* CVisitViewDialog::Control(int id) const { return findChild<QWidget*>(Id(id)); }

// ---- opening ----

CVisitsView* OpenVisitsWindow(QMdiArea* area, tables::Database& db, std::uint32_t boundClient) {
    // The calendar takes its "today" from the database, set before any dialog with date fields can
    // open.
    fields::ui::CalendarToday() = db.Today();
    tables::ListAC& ac = tables::GetListAc(db, W("Записи"));
    auto* visits = dynamic_cast<VisitsAC*>(&ac);
    if (!visits) return nullptr;
    int start = 0;
    // Only a list without a window gets the opening filter and its rows. An open one keeps its
    // filter, and boundClient then has no effect.
    if (!tables::ui::ListWindow(ac)) {
        // A compaction cut short left its renames to finish before the rows are shown.
        std::string message;
        // Needs a local base. A failed recovery is reported, but the list opens all the same.
        if (db.LocalBase() && !RecoverRecordRenames(*db.LocalBase(), visits->programDir, &message))
            Warn(db, message, "Записи");
        // The filter must be in place before ReopenAc(), and FirstRowOf() below needs the reopened
        // rows. A bound list starts at row 0, an unbound one at the current client's first visit.
        visits->filter = OpeningVisitFilter(fields::PackDate(db.Today()), boundClient);
        ac.ReopenAc();
        if (boundClient == 0) start = FirstRowOf(*visits, workshop::TheCurrentClient().record);
    }
    auto* v = dynamic_cast<CVisitsView*>(tables::ui::ShowAcList(area, db, W("Записи"), false, start));
    if (!v) return nullptr;
    // Must stand before Decorate(), which sets the property; this way each frame gets the handler
    // once.
    if (v->Frame() && !v->Frame()->property("tarvixDecorated").toBool()) {
        QObject::connect(v->Frame(), &QObject::destroyed, [&db] {
            // destroyed is emitted while the frame is still being taken down, so the refresh waits
            // for the next turn of the event loop. db is captured by reference and must outlive
            // the frame and this posted call.
            QTimer::singleShot(0, [&db] { RefreshClientViews(db); });
        });
    }
    v->Decorate();
    // The clients views are refreshed on opening too, as their command depends on whether this
    // list is open.
    RefreshClientViews(db);
    return v;
}

void RegisterVisitsLists(const std::string& programDir) {
    RegisterVisitsList(programDir);
    // Has to run before OpenVisitsWindow(), which expects ShowAcList() to yield a CVisitsView.
    tables::ui::RegisterListWindow(W("Записи"), [](tables::ListAC& ac, QWidget* parent) -> tables::ui::CAcView* {
        return new CVisitsView(ac, parent);
    });
    workshop::ui::CClientView::visitsListOpen = [] { return OpenVisitsList() != nullptr; };
    // The list is bound to the program's current client, not to a row of v, so the clients view
    // must have set that client before it calls. A record of 0 opens the list unbound.
    workshop::ui::CClientView::openVisitsOf = [](workshop::ui::CClientView& v) {
        OpenVisitsWindow(v.Frame() ? v.Frame()->mdiArea() : nullptr, v.Ac().Db(), workshop::TheCurrentClient().record);
    };
}

void RegisterVisitsWindows(shell::ui::Workstation& ws, station::Station& st) {
    RegisterVisitsLists(st.ProgramDir());
    // The hooks keep st by reference in a process-wide table, so the station must live as long as
    // a visits window can call them. exportRecord is not set here, which leaves the built-in CSV
    // export in force.
    TheVisitsWindowHooks().showRecord = [&st](QWidget* parent, tables::Database&, std::uint32_t visit) {
        ShowVisitRecord(parent, st, visit);
    };
    TheVisitsWindowHooks().printReport = [&st](QWidget* parent, tables::Database&, std::uint32_t visit, bool preview) {
        PrintWorkReport(parent, st, visit, preview);
    };
    TheVisitsWindowHooks().reportOptions = [&st](QWidget* parent, tables::Database&, std::uint32_t visit) {
        EditWorkReportOptions(parent, st, visit);
    };
    ws.RegisterOperation(shell::Operation::RecordList, [&ws](QWidget*) {
        // Without an open base or a main frame the command does nothing. The 0 passed below opens
        // the list unbound.
        if (!ws.Workshop() || !ws.Workshop()->Database() || !ws.Frame()) return;
        OpenVisitsWindow(ws.Frame()->Client(), *ws.Workshop()->Database()->database, 0);
    });
}

}  // namespace tarvix::live::ui
