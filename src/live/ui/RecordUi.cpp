/*
 * Connects the description form to saving, showing and editing visits. Saving fills a new form in
 * memory and lets its validate callback do the work when OK is pressed, so nothing remains to be
 * done once the dialog has closed. Showing wraps the registered live windows in a host that the
 * opening logic calls back to close the window, switch the type, install the record and open the
 * replay or the editor. Editing holds a record lock from the read until after the dialog. Both
 * dialogs use the one registered layout.
 */
#include "live/ui/RecordUi.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "fields/Date.h"
#include "fields/ui/Calendar.h"
#include "live/RecordOpen.h"
#include "live/RecordSave.h"
#include "live/ui/LiveWindow.h"
#include "platform/Cp1251.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "tables/Database.h"
#include "tables/EdForm.h"
#include "tables/ListAC.h"
#include "tables/ui/EdDialog.h"
#include "workshop/Clients.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::live::ui {
namespace {

using tables::EdForm;
using tables::ui::CEdDialog;

// Table, field and control list names are looked up in CP1251, while the literals here are UTF-8.
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }
QString Id(int id) { return QString::number(id); }

// The single slot behind the getter and the setter below. It does not own the object, so whoever
// registers one must put null back before destroying it.
LiveWindows*& Registered() {
    static LiveWindows* live = nullptr;
    return live;
}

// Each control's object name is its control id in decimal.
void VisitFormLayout(CEdDialog& d, QFormLayout& l) {
    d.setMinimumWidth(420);  // the note holds up to 512 characters
    auto* client = new tables::ui::CRefCombo(&d);
    client->setObjectName(Id(kCtlVisitClient));
    l.addRow(QStringLiteral("&Клиент"), client);
    auto* date = new fields::ui::CDateEdit(&d);
    date->setObjectName(Id(kCtlVisitDate));
    l.addRow(QStringLiteral("&Дата"), date);
    const struct {
        int id;
        const char* label;
    } edits[] = {{kCtlVisitNote, "При&мечание"}, {kCtlVisitMileage, "&Пробег"}, {kCtlVisitFault, "&Неисправность"},
                 {kCtlVisitDone, "&Сделано"}, {kCtlVisitResult, "&Результат"}};
    for (const auto& e : edits) {
        auto* w = new QLineEdit(&d);
        w->setObjectName(Id(e.id));
        l.addRow(QString::fromUtf8(e.label), w);
    }
    // The visit's type is not typed: the description takes the current type, the list's
    // editor the client's.
    auto* type = new QLineEdit(&d);
    type->setObjectName(Id(workshop::kCtlEcu));
    type->hide();
}

// Null when there is no workshop or it has no open database, so callers test the result. The
// pointer is borrowed.
tables::Database* DatabaseOf(LiveWindows& live) {
    shell::ui::WorkshopStartup* w = live.GetWorkstation().Workshop();
    workshop::WorkshopDatabase* d = w ? w->Database() : nullptr;
    return d ? d->database.get() : nullptr;
}

// False also when no control is found under that name or it is not a ListAC, since dynamic_cast
// then gives null.
bool VisitsListOpen(tables::Database& db) {
    auto* ac = dynamic_cast<tables::ListAC*>(db.FindAc(W("Записи")));
    return ac && ac->hasWindow;
}

// An installed runner replaces exec(), and its result must follow QDialog's codes because
// EditVisit compares it with Accepted.
int RunModal(CEdDialog& d) {
    if (tables::ui::modalRunner) return tables::ui::modalRunner(d);
    return d.exec();
}

// Copies the stored bytes with memcpy, so the field needs no alignment, but it must be at least
// four bytes wide.
std::uint32_t U32(EdForm& f, const char* name) {
    std::uint32_t v = 0;
    std::memcpy(&v, f.Value(W(name)), 4);
    return v;
}

// Numbers come from the stored bytes and strings from the field's text. Mileage keeps its bits but
// is read as signed: stored 0xFFFFFFFF becomes -1.
workshop::VisitData VisitOfForm(EdForm& f) {
    workshop::VisitData v;
    v.client = U32(f, "Клиент");
    v.date = U32(f, "Дата");
    v.note = f.Text(W("Прим."));
    v.mileage = static_cast<std::int32_t>(U32(f, "Пробег"));
    v.fault = f.Text(W("Неисправность"));
    v.done = f.Text(W("Сделано"));
    v.result = f.Text(W("Результат"));
    return v;
}

// Finds the OK button by its object name "1", so the dialog must already have built its buttons.
void NameOk(CEdDialog& d, const char* text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->objectName() == Id(1)) b->setText(QString::fromUtf8(text));
}

// The station and window side of opening a record.
class WindowHost final : public RecordOpenHost {
public:
    WindowHost(LiveWindows& live, QWidget* parent, tables::Database& db) : live_(live), parent_(parent), db_(db) {}
    int CurrentType() const override { return live_.GetStation().Ecu().Type(); }
    std::span<const ecu::ParamDesc> Params() const override { return live_.GetStation().Ecu().Params(); }
    void CloseLiveWindow() override {
        // Now, not when the event loop gets to it: the acquisition must stop before the
        // type's tables change under it.
        if (COscFrame* f = live_.Frame()) {
            // close() gives the window's own close handling its turn before delete ends the
            // object. The QPointer behind Frame() then reads null.
            f->close();
            delete f;
        }
    }
    void CloseLink() override { live_.GetStation().Link().ClosePort(); }
    void SelectType(int type) override { live_.GetStation().SelectEcuType(type); }
    // Copies the set and the snapshot into the station's model. This must come before OpenReplay,
    // which expects the record to be there.
    void InstallRecord(const ParamSet& set, const Snapshot& snapshot) override {
        LiveModel& m = live_.GetStation().LiveData();
        m.set = set;
        m.snapshot = snapshot;
    }
    void OpenReplay(const std::string& title, int previousType) override { live_.OpenReplayWindow(title, previousType); }
    void OpenInEditor(std::uint32_t visit) override {
        EditVisit(parent_, db_, live_.GetStation().ProgramDir(), visit);
    }

private:
    LiveWindows& live_;
    QWidget* parent_;
    tables::Database& db_;
};

}  // namespace

void RegisterRecordForms() { tables::ui::RegisterFormLayout(kDescriptionForm, &VisitFormLayout); }

LiveWindows* RegisteredLiveWindows() { return Registered(); }
void SetRegisteredLiveWindows(LiveWindows* live) { Registered() = live; }

void SaveRecordFromWindow(LiveWindows& live) {
    COscFrame* frame = live.Frame();
    if (!frame) return;
    station::Station& st = live.GetStation();
    Prompter& prompter = live.GetPrompter();
    LiveModel& m = st.LiveData();
    // A reference into the view, read while the frame is still open. The range is settled before
    // the database is looked for, so a cancelled question ends the save without a message.
    const ViewState& s = frame->View()->State();
    SaveRange range;
    if (!ChooseSaveRange(prompter, s.cursor1, s.cursor2, m.snapshot, &range)) return;
    tables::Database* db = DatabaseOf(live);
    if (!db) {
        prompter.Message("База данных не открыта.", MsgIcon::Information);
        return;
    }
    const int type = st.Ecu().Type();
    EdForm form(*db, db->GetTab(workshop::kVisits));
    // The new record is opened first and the presets are laid over it. They go through the form,
    // so Fill can show them later.
    form.OpenNew();
    const std::uint32_t today = fields::PackDate(fields::Today(st.GetClock()));
    form.Set(W("Дата"), &today);
    const ClientPreset preset = PresetVisitClient(*db, workshop::TheCurrentClient(), type, VisitsListOpen(*db));
    // Client 0 means there is no preset, and the field stays as OpenNew left it.
    if (preset.client) form.Set(W("Клиент"), &preset.client);

    // The context points at the station's live set and snapshot rather than copying them, so what
    // is saved is the model as it stands when OK is pressed.
    SaveContext cx;
    cx.db = db;
    cx.programFolder = st.ProgramDir();
    cx.prompter = &prompter;
    cx.set = &m.set;
    cx.snapshot = &m.snapshot;
    cx.ecuType = type;
    // OK saves from here. When the outcome does not close the dialog, false keeps it open and the
    // control to focus is handed back. The captures by reference hold because the modal run ends
    // before cx and range go out of scope.
    form.validate = [&cx, &range](EdForm& f, int* control) {
        const SaveOutcome out = SaveVisitRecord(cx, VisitOfForm(f), range);
        if (!out.closes && control) *control = out.focusControl;
        return out.closes;
    };
    CEdDialog d(&form, false, kDescriptionForm, frame);
    d.setWindowTitle(QString::fromUtf8(kDescriptionTitle));
    NameOk(d, "&Запись");
    d.Fill();
    if (QWidget* c = d.Control(kCtlVisitClient)) c->setEnabled(!preset.disabled);
    RunModal(d);
}

bool ShowVisitRecord(QWidget* parent, station::Station& station, std::uint32_t visitRec) {
    LiveWindows* live = Registered();
    // Compared by address: with windows of another station, the record would be loaded into that
    // station's model instead of the caller's.
    if (!live || &live->GetStation() != &station) return false;
    tables::Database* db = DatabaseOf(*live);
    if (!db) return false;
    // The host lives on the stack, so it is valid only during the ShowVisit call.
    WindowHost host(*live, parent, *db);
    return ShowVisit(*db, host, FileSystem(), &live->GetPrompter(), station.ProgramDir(), visitRec);
}

void EditVisit(QWidget* parent, tables::Database& db, const std::string& programFolder, std::uint32_t visit) {
    tables::TabDesc& t = db.GetTab(workshop::kVisits);
    // The read also takes the record lock, so each path below this line has to reach UnlockRec. It
    // leaves the visit in the table's buffer, from which the loop copies the fields into the form.
    if (!db.ReadRec(t, visit, true)) return;  // locked by another user: the message was shown
    EdForm form(db, t);
    form.OpenNew();
    for (const tables::FieldDesc& f : t.Fields()) {
        // A text field is set from its text, the others from their stored value.
        if (f.type.Letter() == 'X') form.Set(f.name, t.FieldText(f.name).c_str());
        else form.Set(f.name, t.FieldPtr(f.name));
    }
    // An empty refusal lets OK through. Otherwise the text is shown, the client control is named
    // for the focus and the dialog stays open with what was typed.
    form.validate = [&db, &programFolder, visit](EdForm& f, int* control) {
        const std::string refusal = CheckVisitClientChange(db, programFolder, visit, U32(f, "Клиент"));
        if (refusal.empty()) return true;
        if (Prompter* p = db.GetPrompter()) p->Message(refusal, MsgIcon::Warning, {}, true, true);
        if (control) *control = kCtlVisitClient;
        return false;
    };
    CEdDialog d(&form, false, kDescriptionForm, parent);
    d.setWindowTitle(QStringLiteral("Записи - исправьте запись"));
    NameOk(d, "&Запись");
    d.Fill();
    if (RunModal(d) == QDialog::Accepted) {
        // UpdateRec is given no data, so the edited image goes into the table's own buffer first.
        // The shorter of the two sizes bounds the copy: with an image of 200 bytes and a record of
        // 210, the last 10 bytes keep what the buffer held.
        std::memcpy(t.Record(), form.RecordImage().data(), std::min<std::size_t>(form.RecordImage().size(), t.RecordSize()));
        db.UpdateRec(t, visit, false);
    }
    // Reached after OK and after Cancel alike; without it the visit would stay locked.
    db.UnlockRec(t, visit);
}

}  // namespace tarvix::live::ui
