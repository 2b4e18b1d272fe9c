#pragma once
// The groups and sets dialog: selection mode (template 3053, from the live window) picks a
// set; editing mode (template 3055, "&1. Группы" of "&Настройка") edits groups, sets and
// sensors, the standard group's contents excepted.
//
// The parameter set passed in is copied into the dialog and the copy written back when it
// closes, OK or not: after Cancel the caller's set carries the last selected ids while its
// entries stay as they were; only OK refills the entries. OK deletes nothing: a sensor
// whose parameter the table lacks is skipped with "Нет датчика %s в массиве!", and the
// dialog stays open when none is left.
// Threads: the user-interface thread.
#include <QDialog>
#include <cstdint>
#include <span>
#include <string>

#include "ecu/tables/ParamDesc.h"
#include "live/ParamSet.h"
#include "sets/SetsStore.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

namespace tarvix {
class Prompter;
}

namespace tarvix::sets::ui {

inline constexpr int kDlgSelect = 3053;
inline constexpr int kDlgEdit = 3055;
inline constexpr int kTree = 4025;
inline constexpr int kSensorList = 4034;
inline constexpr int kPicker = 4033;
inline constexpr int kNewGroup = 4035, kNewSet = 4036, kRename = 4037, kDelete = 4038;
inline constexpr int kTogether = 4091, kShow = 4030, kUp = 4039, kDown = 4040;
inline constexpr int kAdd = 4032, kRemove = 4031, kExport = 40196;

struct ChooseSetContext {
    SetsStore& store;
    std::span<const ecu::ParamDesc> params;
    int type = 0;
    std::string typeName;          // UTF-8
    std::uint32_t user = 0;        // the current user's record id
    Prompter* prompter = nullptr;
    std::string programDir;        // for the export
    // Set when the dialog ends with both ids non-zero (UTF-8).
    std::string* groupName = nullptr;
    std::string* setName = nullptr;
};

class SetsDialog final : public QDialog {
    Q_OBJECT
public:
    SetsDialog(ChooseSetContext& cx, bool selection, const live::ParamSet& set, QWidget* parent);
    const live::ParamSet& Set() const { return set_; }

    // Commands (buttons and keys); public for tests.
    void NewGroup();
    void NewSet();
    void Rename();
    void Delete();
    void ToggleMix();
    void ToggleShow();
    void MoveUp();
    void MoveDown();
    void AddSensor();
    void RemoveSensor();
    void ExportTablesCmd();
    void Choose();  // OK
    void UpdateButtons();

    // Answers the value prompt in tests (empty function: the real prompt).
    std::function<bool(const QString& title, const QString& prompt, QString& value)> askValue;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillTree(std::uint32_t groupId, std::uint32_t setId);
    void OnTreeSelection();
    void RefreshSensors(std::uint32_t selectId);
    void Renumber();
    void FillPicker();
    bool Ask(const QString& title, const QString& prompt, QString& value);
    std::vector<SensorRow> CurrentSensors();
    int SelectedLine() const;
    QPushButton* Button(int id) const;

    ChooseSetContext& cx_;
    bool selection_;
    live::ParamSet set_;
    bool standard_ = false;
    int nextNumber_ = 1;
    int focus_ = kTree;
    QTreeWidget* tree_;
    QTreeWidget* sensors_;
    QTreeWidget* picker_;
};

// Runs the dialog; true when it ended with OK. set may be null: the dialog starts from an
// empty set and writes nothing back.
bool ChooseSet(QWidget* parent, bool selection, live::ParamSet* set, ChooseSetContext& cx);

// Item data roles of the tree: a group item's group id, a set item's set id (kept apart,
// so no id is limited to 16 bits).
inline constexpr int kGroupRole = Qt::UserRole + 1;
inline constexpr int kSetRole = Qt::UserRole + 2;

}  // namespace tarvix::sets::ui
