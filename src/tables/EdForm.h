#pragma once
// EdForm: the record editor without its window — the editor record, filling the form
// (display values squeezed out, saved copy taken), read-and-test of every control by its
// field's letter, the writes through the owning list's AC with their messages, the
// reference pick and the three hooks of a free-standing editor. CEdDialog only shows the
// texts this gives and hands back what was typed.
//
// Form hooks (free-standing editors: find, filter and value prompts, forms of later
// windows):
//   init(form)                       while filling, after the relation texts
//   validate(form, &control) → bool  false refuses the OK and focuses *control
//   command(form, control, code) → handled
// The owning list's hooks (ListAC::EditorOpened … AfterUpdate) are asked as well while its
// window exists.
//
// Texts of controls are CP1251; messages UTF-8 through the Prompter.
// Lifetime: a list's editor registers itself in the list's editors and holds the record
// lock from the read for editing until it is destroyed. Threads: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fields/FieldType.h"
#include "tables/TabDesc.h"

namespace tarvix::tables {

class Database;
class ListAC;
class AC;

inline constexpr const char* kInputErrorCaption = "Ошибка ввода данных";
inline constexpr const char* kNewRecordSuffix = " - введите запись";
inline constexpr const char* kEditRecordSuffix = " - исправьте запись";
inline constexpr int kValueControl = 57009;  // the value of find forms and value prompts
inline constexpr int kLabelControl = 57007;
inline constexpr int kInsideControl = 57044;

// What a control of the form shows.
struct FormControl {
    int control = 0;
    int field = 0;                 // index in the table
    fields::FieldType type;
    std::string text;              // CP1251
    bool checked = false;          // T
    std::uint32_t maxLength = 0;   // S: size − 1, X: size − 13, else 0 (no limit)
};

// A typed text the program can keep: no control characters, and every character has a
// CP1251 form (nothing would be stored as "?"). utf8: what the control holds.
bool IsTypeableText(const std::string& utf8);

class EdForm {
public:
    using InitHook = std::function<void(EdForm&)>;
    using ValidateHook = std::function<bool(EdForm&, int* control)>;
    using CommandHook = std::function<bool(EdForm&, int control, int notification)>;

    // An editor of the owning list's table.
    explicit EdForm(ListAC& owner);
    // A free-standing editor on a (possibly temporary) descriptor.
    EdForm(Database& db, TabDesc& tab);
    ~EdForm();
    EdForm(const EdForm&) = delete;
    EdForm& operator=(const EdForm&) = delete;

    // New record: the record cleared. Existing row: read row, remember its record number and
    // read it for editing with the lock; false when it is locked (the message was shown).
    void OpenNew();
    bool OpenRow(int row);

    // Title of a list's editor: the list title without ": выберите запись" plus the suffix.
    std::string TitleFor(const std::string& listTitleUtf8) const;

    // Fill: relation texts, squeeze, the opened hooks, every control's text, saved copy.
    std::vector<FormControl> Fill();
    const std::vector<FormControl>& Controls() const { return controls_; }

    // Read and test the form. text(control) gives a control's CP1251 text, checked(control)
    // a T control's state. On a refusal the warning was shown; *focus names the control to
    // focus and *selectAll whether its text is selected. Accepted: the record was written
    // (list editors) and true is returned.
    bool Accept(const std::function<std::string(int)>& text, const std::function<bool(int)>& checked, int* focus,
                bool* selectAll);

    // ---- references ----
    // The list to pick control's reference from, its start row (LocateRecord of the value),
    // and the list's caller becomes this editor; null when the field has no pick list.
    ListAC* BeginPick(int control, int* startRow);
    // The picked list closed with row (≥ 0: read it). Stores the record number, returns the
    // display text and calls the relation hooks; a negative row changes nothing.
    std::string PickReturned(ListAC& picker, int control, int row);
    // Told the new text of a control the program changed (a picked reference).
    std::function<void(int control, const std::string& text)> setControlText;
    // Closes the window as Cancel (the list closes before its editors).
    std::function<void()> closeWindow;

    // ---- field access ----
    int FieldOfControl(int control) const;  // "Can't find ed ctrl=%d" when none
    std::uint8_t* Value(std::string_view name, fields::FieldType* type = nullptr);
    std::uint8_t* ValueOfControl(int control, fields::FieldType* type = nullptr);
    std::string Text(std::string_view name);
    const std::uint8_t* Saved(std::string_view name) const;
    bool IsEmpty(std::string_view name, int* control = nullptr);
    void Set(std::string_view name, const void* value);
    void Clear(std::string_view name);

    TabDesc& Table() const { return tab_; }
    Database& Db() const { return db_; }
    ListAC* Owner() const { return owner_; }
    bool IsNew() const { return record_ < 0; }
    std::int64_t Record() const { return record_; }
    int Row() const { return row_; }
    const std::vector<std::uint8_t>& RecordImage() const { return rec_; }

    InitHook init;
    ValidateHook validate;
    CommandHook command;
    void* user = nullptr;
    bool modal = false;

    // Called when the owner's list dies first: the editor forgets it.
    void Detach();
    // Whether an editor still exists (a pick may return after its editor closed).
    static bool IsAlive(const EdForm* form);

private:
    void BuildFields();
    std::uint32_t DisplaySize(const FieldDesc& f) const;
    [[noreturn]] void Fatal(const std::string& text) const;

    Database& db_;
    TabDesc& tab_;
    ListAC* owner_ = nullptr;
    std::vector<FieldDesc> fields_;
    std::vector<std::uint32_t> offsets_;  // plain record offsets
    std::vector<std::uint8_t> rec_;       // editor record (then the plain record)
    std::vector<std::uint8_t> saved_;
    std::vector<FormControl> controls_;
    std::int64_t record_ = -1;
    int row_ = -1;
    bool locked_ = false;
    bool filled_ = false;
};

}  // namespace tarvix::tables
