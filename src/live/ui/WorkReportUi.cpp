/*
 * Connects a visit in the workshop base to the print dialog, the preview, the PDF output and the
 * options dialog. Source reads the visit and the stored options once and packs them into a page
 * source, which the three output routes share. The options dialog only collects the switches;
 * EditWorkReportOptions loads them, stores them and refreshes the station's copy.
 */
#include "live/ui/WorkReportUi.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "fields/FieldType.h"
#include "live/ui/WorkReportPage.h"
#include "platform/Cp1251.h"
#include "station/Station.h"
#include "tables/ui/Printing.h"

namespace tarvix::live::ui {

namespace {

// Null when no workshop session or no base is open, so callers test it first. The session keeps
// ownership of the returned database.
tables::Database* Db(station::Station& st) {
    workshop::WorkshopSession* s = st.Workshop();
    if (!s || !s->Database()) return nullptr;
    return s->Database()->database.get();
}

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// The visit and the stored options as one printable document; false when unreadable.
bool Source(station::Station& st, std::uint32_t visitRec, tables::ui::PageSource& out) {
    tables::Database* db = Db(st);
    WorkReportVisit v;
    if (!db || !ReadWorkReportVisit(*db, visitRec, v)) return false;
    const WorkReportOptions o = ReadWorkReportOptions(*db);
    // The formatted date is CP1251 and is converted before it joins the UTF-8 literal.
    out.title = U("Результаты работ от " + cp1251::ToUtf8(fields::FormatByDescriptor("D", &v.date)));
    out.pages = 1;
    // The visit and options are captured by value, because the drawing runs after this function's
    // locals are gone. The layout is redone for the device passed in, so printer and preview each
    // use their own page rectangle. The page number is ignored as there is one page.
    out.draw = [v, o](tables::ui::PainterDevice& dev, int) {
        PaintWorkReport(dev, LayoutWorkReport(v, o, ReportPageRect(dev)));
    };
    return true;
}

// The box is created without a parent; the dialog owning the layout becomes its parent when it is
// added.
QCheckBox* Box(QVBoxLayout* l, int id, const char* text, bool on) {
    auto* b = new QCheckBox(QString::fromUtf8(text));
    b->setObjectName(QString::number(id));
    b->setChecked(on);
    l->addWidget(b);
    return b;
}

}  // namespace

WorkReportOptionsDialog::WorkReportOptionsDialog(QWidget* parent, const QString& clientName,
                                                 const WorkReportOptions& o)
    : QDialog(parent) {
    setObjectName(QString::number(kReportOptionsForm));
    setWindowTitle(U(WorkReportOptionsTitle(clientName.toStdString())));
    auto* l = new QVBoxLayout(this);
    phone_ = Box(l, kReportPhone, "&Телефон", o.telephone != 0);
    car_ = Box(l, kReportCar, "&Автомобиль", o.car != 0);
    note_ = Box(l, kReportNote, "&Примечание", o.note != 0);
    visit_ = Box(l, kReportVisitNote, "&Примечание о посещении", o.visit != 0);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    l->addWidget(buttons);
}

// Gives back strictly 0 or 1: a stored 5 shows as checked and returns as 1. The values are
// positional and must keep the field order of WorkReportOptions.
WorkReportOptions WorkReportOptionsDialog::Options() const {
    return WorkReportOptions{phone_->isChecked() ? 1 : 0, car_->isChecked() ? 1 : 0, note_->isChecked() ? 1 : 0,
                             visit_->isChecked() ? 1 : 0};
}

void PrintWorkReport(QWidget* parent, station::Station& st, std::uint32_t visitRec, bool preview) {
    tables::ui::PageSource source;
    if (!Source(st, visitRec, source)) return;
    if (preview) tables::ui::PrintPreview(parent, source);
    else tables::ui::PrintWithDialog(parent, source);
}

bool PrintWorkReportToPdf(station::Station& st, std::uint32_t visitRec, const QString& file) {
    tables::ui::PageSource source;
    // The PDF step is skipped when the visit cannot be read, since source is then not filled.
    return Source(st, visitRec, source) && tables::ui::PrintToPdf(source, file);
}

bool EditWorkReportOptions(QWidget* parent, station::Station& st, std::uint32_t visitRec) {
    tables::Database* db = Db(st);
    WorkReportVisit v;
    // The visit is read here just for the client's name in the dialog title.
    if (!db || !ReadWorkReportVisit(*db, visitRec, v)) return false;
    WorkReportOptionsDialog dlg(parent, U(v.client), ReadWorkReportOptions(*db));
    // Cancel returns false like a failed read or write, so the caller cannot tell them apart.
    if (dlg.exec() != QDialog::Accepted) return false;
    if (!WriteWorkReportOptions(*db, dlg.Options())) return false;
    // The workstation's copy of the switches follows the record.
    st.Workshop()->ReadSwitches();
    return true;
}

}  // namespace tarvix::live::ui
