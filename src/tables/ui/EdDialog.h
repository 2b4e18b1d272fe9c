#pragma once
// The record editor window: CEdDialog shows an EdForm (tables/EdForm.h) in the controls of
// its form, in a CMDIChild 28011 beside its list ("&Ввод", "&Отмена") or as a modal dialog;
// CRefCombo picks a reference from the referenced table's list; the find form and the value
// prompt are modal editors on a temporary descriptor.
//
// Forms: BuildFormLayout lays out a plain form for a resource number: every field that has
// a control, in field order, under its field name (forms 2003, 3065, 3076 and any other),
// and the find and prompt forms 28005, 28008, 28022 (57007 label, 57009 value, 57044
// "&внутри строки"). A later window extends a form by adding widgets to the dialog's layout
// (FormLayout()) or by replacing the plain layout through RegisterFormLayout.
//
// Typed text is limited by FieldType::MaxTextLength and refuses control characters and
// characters without a CP1251 form.
// Threads: the user-interface thread only.
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QValidator>
#include <functional>
#include <map>
#include <memory>

#include "tables/EdForm.h"

class QMdiArea;

namespace tarvix::tables::ui {

class CAcView;
class CMDIChild;

// Refuses control characters and characters without a CP1251 form.
class TypeableValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// The combo box of an R field: never drops its own list; the user's triggers ask for the
// referenced table's list (pickRequested).
class CRefCombo final : public QComboBox {
    Q_OBJECT
public:
    explicit CRefCombo(QWidget* parent = nullptr);
    void showPopup() override;
    // Sets the text as the program's own (opens nothing).
    void SetProgramText(const QString& text);
    int picks = 0;  // pick requests made (tests)

Q_SIGNALS:
    void pickRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void Pick();
};

class CEdDialog : public QDialog {
    Q_OBJECT
public:
    // form: owned by the dialog when owned is set.
    CEdDialog(EdForm* form, bool owned, int resource, QWidget* parent = nullptr);
    ~CEdDialog() override;
    EdForm& Form() const { return *form_; }
    int Resource() const { return resource_; }
    QFormLayout* FormLayout() const { return layout_; }
    QWidget* Control(int id) const;
    // Fills the controls from the form (relation texts, squeeze, hooks, texts, saved copy).
    void Fill();
    // The frame when the editor lives in one.
    CMDIChild* frame = nullptr;
    QPointer<QMdiArea> area;

    void accept() override;
    void reject() override;
    // The control's text as the form reads it (CP1251).
    std::string ControlText(int id) const;
    void SetControlText(int id, const std::string& cp1251);
    // Opens the pick list of an R control.
    void OpenPick(int control);

private:
    EdForm* form_;
    bool owned_;
    int resource_;
    QFormLayout* layout_;
    std::map<int, QWidget*> controls_;
};

// A layout of a form: adds its controls (objectName = number) and the OK/Cancel buttons.
using FormLayoutBuilder = std::function<void(CEdDialog& dialog, QFormLayout& layout)>;
void RegisterFormLayout(int resource, FormLayoutBuilder build);

// Opens the record editor of a list for row (−1: a new record) in its frame 28011.
CEdDialog* OpenListEditor(CAcView& view, int row);
// The find form of a list, then the search and the selection.
void RunFindForm(CAcView& view);
// The value prompt: a modal form 28008 (D) or 28005 with one value; true on OK with the value
// copied out (stored form of the descriptor's type).
bool ValuePrompt(Database& db, const QString& prompt, const QString& title, const std::string& descriptor,
                 void* value, const EdForm::ValidateHook& validate = {}, bool selectAll = false,
                 QWidget* parent = nullptr);

// Tests: run instead of exec() for the modal forms (find, prompt); returns the dialog result.
extern std::function<int(CEdDialog&)> modalRunner;

}  // namespace tarvix::tables::ui
