/*
 * Edits the upper and lower display limits of the set's entries and keeps the matching sensor rows
 * in step. The constructor picks the limits to show from the entry, its description or its
 * database row. OK checks the rows before storing anything, while the defaults button stores at
 * once. Writes to the database happen only after MayWriteBack has confirmed that the stored row
 * still belongs to the entry.
 */
#include "live/ui/ScaleLimitsDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "sets/SetsStore.h"

namespace tarvix::live::ui {
namespace {

// Keeps the field's CP1251 bytes, as the comparison with a stored short name needs them; Utf
// converts them for display.
std::string Raw(const char* p, std::size_t n) { return std::string(cp1251::FixedText(p, n)); }
QString Utf(const char* p, std::size_t n) { return QString::fromStdString(cp1251::ToUtf8(Raw(p, n))); }

// %g drops trailing zeros, so 100.0 shows as 100 and 0.50 as 0.5.
QString Number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return QString::fromLatin1(b);
}

// Takes a comma or a point: " 12,5 " gives 12.5. Blank or unreadable text gives 0, so two blank
// limits count as equal and OK refuses them.
double Parse(const QString& t) {
    QString s = t.trimmed();
    s.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = s.toDouble(&ok);
    return ok ? v : 0.0;
}

// Decides only whether the limit fields can be typed in; Defaults does not ask it.
bool Editable(const SetEntry& e) {
    const int d = e.desc.display;
    return e.paramRow > 0 && d != 12 && d != 13 && d != 14;
}

}  // namespace

// A row id alone is not enough, because the row may have been changed since the set was loaded.
// The set, code and short name must match too. The id is tested for being positive before the
// cast, so a negative one cannot turn into a large unsigned id.
bool MayWriteBack(const ParamSet& set, int i, const sets::SensorRow& row) {
    if (set.source != kSourceLive || i < 0 || i >= set.count) return false;
    const SetEntry& e = set.entries[i];
    return e.sensorRowId > 0 && row.id == static_cast<std::uint32_t>(e.sensorRowId) &&
           row.set == static_cast<std::uint32_t>(set.setId) && row.code == e.desc.code &&
           row.shortName == Raw(e.desc.shortName, sizeof e.desc.shortName);
}

// Reads the row afresh and replaces just its two limits, so its other fields go back as they were
// read. The limits come from the entry, which must therefore be updated before the call. False
// means nothing was written or the update failed.
bool WriteBackLimits(sets::SetsStore* store, const ParamSet& set, int i) {
    if (!store || set.source != kSourceLive || i < 0 || i >= set.count || set.entries[i].sensorRowId <= 0)
        return false;
    sets::SensorRow row;
    if (!store->ReadSensor(static_cast<std::uint32_t>(set.entries[i].sensorRowId), row)) return false;
    if (!MayWriteBack(set, i, row)) return false;
    row.max = set.entries[i].scaleMax;
    row.min = set.entries[i].scaleMin;
    return store->UpdateSensor(row, false);
}

ScaleLimitsDialog::ScaleLimitsDialog(ParamSet& set, sets::SetsStore* store, Prompter& prompter, QWidget* parent)
    : QDialog(parent), set_(set), store_(store), prompter_(prompter) {
    setObjectName(QString::number(kDlgScaleLimits));
    setWindowTitle(QStringLiteral("Пределы показа параметров"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Параметр")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Макс.")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Мин.")), 0, 2);
    // Builds a line for every possible entry. Those past the set's count keep an empty name, which
    // accept() uses to skip them; a real entry's name holds at least the joining space.
    for (int i = 0; i < kMaxEntries; ++i) {
        name_[i] = new QLineEdit(this);
        name_[i]->setObjectName(QString::number(kScaleName[i]));
        name_[i]->setReadOnly(true);
        name_[i]->setMaxLength(100);
        name_[i]->setMinimumWidth(320);
        max_[i] = new QLineEdit(this);
        max_[i]->setObjectName(QString::number(kScaleMax[i]));
        min_[i] = new QLineEdit(this);
        min_[i]->setObjectName(QString::number(kScaleMin[i]));
        grid->addWidget(name_[i], i + 1, 0);
        grid->addWidget(max_[i], i + 1, 1);
        grid->addWidget(min_[i], i + 1, 2);
        bool enabled = false;
        if (i < set_.count) {
            SetEntry& e = set_.entries[i];
            name_[i]->setText(Utf(e.desc.shortName, sizeof e.desc.shortName) + QStringLiteral(" ") +
                              Utf(e.desc.name, sizeof e.desc.name));
            double mx = e.scaleMax, mn = e.scaleMin;
            // Starts from the description's limits, which a matching database row may override.
            // With a description of 0 to 100, a row holding 0 and 0 counts as unset and is filled
            // with 100 and 0 while the dialog opens, whereas a row holding 80 and 20 is shown as
            // it is.
            if (e.paramRow > 0) {
                mx = e.desc.maximum;
                mn = e.desc.minimum;
                sets::SensorRow row;
                if (FromDatabase() && store_ && e.sensorRowId > 0 &&
                    store_->ReadSensor(static_cast<std::uint32_t>(e.sensorRowId), row) && MayWriteBack(set_, i, row)) {
                    if (row.max == 0 && row.min == 0) {
                        row.max = mx;
                        row.min = mn;
                        store_->UpdateSensor(row, false);
                    } else {
                        mx = row.max;
                        mn = row.min;
                    }
                } else if (FromDatabase()) {
                    // The row is not the entry's any more: what the window shows.
                    mx = e.scaleMax;
                    mn = e.scaleMin;
                }
            }
            max_[i]->setText(Number(mx));
            min_[i]->setText(Number(mn));
            enabled = Editable(e);
        }
        max_[i]->setEnabled(enabled);
        min_[i]->setEnabled(enabled);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The reset role triggers neither accepted nor rejected, so this button leaves the dialog
    // open.
    QPushButton* defaults = buttons->addButton(QStringLiteral("&По умолчанию"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QString::number(kScaleDefaults));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ScaleLimitsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, &ScaleLimitsDialog::Defaults);
    grid->addWidget(buttons, kMaxEntries + 1, 0, 1, 3);
}

// A set lacking either id has no sensor rows to read or update.
bool ScaleLimitsDialog::FromDatabase() const { return set_.groupId != 0 && set_.setId != 0; }

void ScaleLimitsDialog::accept() {
    // The whole check runs before the first store, so a refusal on the last line leaves the
    // earlier entries untouched as well.
    for (int i = 0; i < kMaxEntries; ++i) {
        if (name_[i]->text().isEmpty()) continue;
        // Compares the parsed numbers and not the text: "5" and "5,0" are equal and leave a span
        // of zero.
        if (Parse(max_[i]->text()) == Parse(min_[i]->text())) {
            prompter_.Message(kLimitsEqual, MsgIcon::Warning);
            max_[i]->setFocus();
            return;  // the dialog stays, nothing changed
        }
    }
    for (int i = 0; i < set_.count; ++i) {
        if (name_[i]->text().isEmpty() || !max_[i]->isEnabled()) continue;
        // The entry comes first because WriteBackLimits takes its values from it. The entry keeps
        // the new limits even if the row is not written.
        set_.entries[i].scaleMax = Parse(max_[i]->text());
        set_.entries[i].scaleMin = Parse(min_[i]->text());
        if (FromDatabase()) WriteBackLimits(store_, set_, i);
    }
    QDialog::accept();
}

// Takes effect immediately in the entries, the fields and the rows, so Cancel afterwards does not
// bring the former limits back. Entries without a positive paramRow are left alone.
void ScaleLimitsDialog::Defaults() {
    for (int i = 0; i < set_.count; ++i) {
        SetEntry& e = set_.entries[i];
        if (e.paramRow <= 0) continue;
        e.scaleMax = e.desc.maximum;
        e.scaleMin = e.desc.minimum;
        max_[i]->setText(Number(e.scaleMax));
        min_[i]->setText(Number(e.scaleMin));
        if (FromDatabase()) WriteBackLimits(store_, set_, i);
    }
}

}  // namespace tarvix::live::ui
