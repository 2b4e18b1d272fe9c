#pragma once
// The log-in's windows: the pick dialog (CPickDialog, 28017), the login form (28003) and
// the first-administrator form, and QtLoginUi, which shows them for the core log-in
// (shell/Login.h). Every control carries its number as its objectName.
// Threads: the user-interface thread.
#include <QDialog>
#include <QLineEdit>
#include <QValidator>

#include "shell/Login.h"

class QLabel;
class QListWidget;

namespace tarvix::shell::ui {

inline constexpr int kDlgPick = 28017;
inline constexpr int kPickList = 57043;
inline constexpr int kPickIcons = 1001;  // two images 18 pixels wide: user, administrator
inline constexpr int kPickHelp = 3008;
inline constexpr int kDlgLogin = 28003;
inline constexpr int kLoginName = 57017;
inline constexpr int kLoginPassword = 57005;
inline constexpr int kLoginNotice = 57006;
inline constexpr int kDlgFirstAdministrator = 28018;
inline constexpr int kFirstName = 57017;
inline constexpr int kFirstPassword = 57005;
inline constexpr int kFirstRepeat = 57007;
inline constexpr int kFirstMessage = 57008;

// Types letters in upper case and refuses what CP1251 cannot hold.
class UpperCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// An edit for names and passwords: upper case, at most maxChars characters.
QLineEdit* MakeUpperEdit(QWidget* parent, int id, int maxChars, bool masked);

// The icon of a pick entry (0 ordinary user, 1 administrator), 18 × 18.
QPixmap PickIcon(int index);

class CPickDialog final : public QDialog {
    Q_OBJECT
public:
    CPickDialog(const PickRequest& request, QWidget* parent = nullptr);
    // The index (into the request's entries) of the focused entry; −1 when none.
    int Chosen() const;
    QListWidget* List() const { return list_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QListWidget* list_;
};

class CLoginForm final : public QDialog {
    Q_OBJECT
public:
    // title empty: "Регистрация пользователя". name and password UTF-8.
    CLoginForm(const QString& title, const QString& name, const QString& password, const QString& notice,
               QWidget* parent = nullptr);
    QString Name() const;
    QString Password() const;
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* PasswordEdit() const { return password_; }

private:
    QLineEdit* name_;
    QLineEdit* password_;
};

class CFirstAdministratorForm final : public QDialog {
    Q_OBJECT
public:
    CFirstAdministratorForm(const QString& name, QWidget* parent = nullptr);
    QString Name() const;
    QString Password() const;
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLineEdit* RepeatEdit() const { return repeat_; }
    QLabel* Message() const { return message_; }
    void accept() override;  // checks first (CheckNewCredentials); a refusal keeps the form

private:
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* repeat_;
    QLabel* message_;
};

// The log-in's dialogs as Qt windows (modal, no parent before the frame exists).
class QtLoginUi final : public LoginUi {
public:
    PickResult Pick(const PickRequest& request, int& chosen) override;
    bool AskCredentials(std::string_view title, std::string& name, std::string& password,
                        std::string_view notice) override;
    bool AskFirstAdministrator(std::string& name, std::string& password) override;
};

}  // namespace tarvix::shell::ui
