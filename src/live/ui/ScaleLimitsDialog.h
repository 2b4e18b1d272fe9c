#pragma once
// F8: dialog 3079 "Пределы показа параметров", seven rows of a read-only name and the max
// and min of each entry's scale. Limits go back to the "Датчики" row of the entry only for
// a live set (source 1) and only while that row still is the entry's (same "Набор",
// "Датчик" and "Код"): a replay's row ids come from the record, and another workstation
// may have deleted or rebuilt the rows, whose numbers the engine reuses. Otherwise only the
// window changes.
// Threads: the user-interface thread.
#include <QDialog>

#include "live/ParamSet.h"

class QLineEdit;

namespace tarvix {
class Prompter;
}
namespace tarvix::sets {
class SetsStore;
struct SensorRow;
}  // namespace tarvix::sets

namespace tarvix::live::ui {

inline constexpr int kDlgScaleLimits = 3079;
inline constexpr int kScaleName[kMaxEntries] = {4024, 4025, 4026, 4027, 4031, 4032, 4033};
inline constexpr int kScaleMax[kMaxEntries] = {4011, 4012, 4018, 4022, 4028, 4013, 4019};
inline constexpr int kScaleMin[kMaxEntries] = {4004, 4005, 4006, 4023, 4007, 4008, 4009};
inline constexpr int kScaleDefaults = 3;
inline constexpr const char* kLimitsEqual = "Пределы должны отличаться друг от друга!";

// Whether entry i's limits may be written to row (see above).
bool MayWriteBack(const ParamSet& set, int i, const sets::SensorRow& row);
// Writes entry i's scale to its row when MayWriteBack holds; true when written.
bool WriteBackLimits(sets::SetsStore* store, const ParamSet& set, int i);

class ScaleLimitsDialog final : public QDialog {
    Q_OBJECT
public:
    // store may be null (no base open).
    ScaleLimitsDialog(ParamSet& set, sets::SetsStore* store, Prompter& prompter, QWidget* parent);
    QLineEdit* MaxField(int row) const { return max_[row]; }
    QLineEdit* MinField(int row) const { return min_[row]; }
    void accept() override;
    // "&По умолчанию": the descriptions' defaults for every entry with a parameter row.
    void Defaults();

private:
    bool FromDatabase() const;
    ParamSet& set_;
    sets::SetsStore* store_;
    Prompter& prompter_;
    QLineEdit* name_[kMaxEntries] = {};
    QLineEdit* max_[kMaxEntries] = {};
    QLineEdit* min_[kMaxEntries] = {};
};

}  // namespace tarvix::live::ui
