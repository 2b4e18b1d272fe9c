/*
 * Applies the account rules to the users list: masks the password column, checks an edited record
 * before it is written, swaps the typed password for its hash and refuses deletions the rules
 * forbid. An edit runs from EditorOpened, which sets the stored hash aside and empties the field,
 * through EditorValidate, which puts a hash back into the form, to AfterUpdate, which refreshes
 * the current user. The hash is kept per form in stored_, so validation relies on EditorOpened
 * having run for the same form.
 */
#include "shell/UsersList.h"

#include <cstring>

#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "shell/Login.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "tables/Database.h"
#include "tables/EdForm.h"

namespace tarvix::shell {
namespace {
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }
}  // namespace

UsersAC::UsersAC(tables::Database& db, std::string name) : ListAC(db, std::move(name)) {}

void UsersAC::Warn(const std::string& text) {
    if (Prompter* p = Db().GetPrompter()) p->Message(text, MsgIcon::Warning, ViewNameUtf8(), true);
}

tables::Cell UsersAC::CellText(int row, int column, bool fetch) {
    tables::Cell c = ListAC::CellText(row, column, fetch);
    if (Columns()[static_cast<std::size_t>(column)].title == W("Пароль") && !IsProtectedRow(row)) {
        // The base formatted the stored hash; what the list shows is only whether there is one.
        c.text = MaskedPassword(std::string(cp1251::FixedText(reinterpret_cast<const char*>(RowField(W("Пароль"))),
                                                              kPasswordStoreBytes)));
        c.align = tables::kAlignLeft;
    }
    return c;
}

void UsersAC::EditorOpened(tables::EdForm& form) {
    // A count of 0 or 1 still passes as a fresh list. The name is upper-cased as EditorValidate
    // will do it, then cut by bytes, which are whole characters in CP1251.
    if (KnownRowCount() < 2 && form.IsNew() && !osName.empty()) {
        const std::string n = cp1251::Upper(cp1251::FromUtf8(osName)).substr(0, kMaxUserName);
        form.Set(W("Имя"), n.c_str());
    }
    // Copy before Clear: this is the hash EditorValidate writes back when the password is left
    // unchanged.
    stored_[&form] = form.Text(W("Пароль"));
    form.Clear(W("Пароль"));
}

bool UsersAC::EditorValidate(tables::EdForm& form, int* control) {
    const std::string name = cp1251::Upper(form.Text(W("Имя")));
    const std::string typed = cp1251::Upper(form.Text(W("Пароль")));
    // Without the window's callback the repeat equals the typed text, so the two cannot differ.
    const std::string repeat = extraText ? cp1251::Upper(extraText(form, kUserRepeat)) : typed;
    const bool none = extraChecked && extraChecked(form, kUserNoPassword);
    std::int32_t admin = 0;
    std::memcpy(&admin, form.Value(W("Администратор")), 4);
    int focus = -1;
    std::string refused =
        none ? std::string() : CheckNewCredentials(cp1251::ToUtf8(name), cp1251::ToUtf8(typed), cp1251::ToUtf8(repeat),
                                                   false, &focus);
    // focus indexes this table: 0 name, 1 password, 2 repeat. If it is still -1, the name gets the
    // focus.
    const int controls[] = {kUserName, kUserPassword, kUserRepeat};
    if (!refused.empty()) {
        Warn(refused);
        *control = controls[focus < 0 ? 0 : focus];
        return false;
    }
    UserWrite w;
    w.record = form.IsNew() ? 0 : static_cast<std::uint32_t>(form.Record());
    w.name = name;
    w.administrator = admin != 0;
    // The box wins over typed text. An empty edit means no password for a new user, but no change
    // for an existing one.
    w.password = none ? PasswordChange::Clear
                      : !typed.empty() ? PasswordChange::Set
                                       : form.IsNew() ? PasswordChange::Clear : PasswordChange::Unchanged;
    w.newPassword = typed;
    // Here 2 means the administrator box, not the repeat edit, so the table above does not apply.
    refused = CheckUserWrite(Db(), w, &focus);
    if (!refused.empty()) {
        Warn(refused);
        *control = focus == 2 ? kUserAdministrator : focus == 1 ? kUserPassword : kUserName;
        return false;
    }
    form.Set(W("Имя"), name.c_str());
    // Reached only after both checks, so a refused form keeps the text as typed. For Clear the
    // string stays empty.
    std::string stored;
    if (w.password == PasswordChange::Set) stored = HashPassword(typed);
    else if (w.password == PasswordChange::Unchanged) stored = stored_[&form];
    form.Set(W("Пароль"), stored.c_str());
    return true;
}

bool UsersAC::AfterUpdate(tables::EdForm& form, std::uint32_t record) {
    CurrentUser& me = TheCurrentUser();
    if (!me.service && me.record == record) {
        const std::string name = form.Text(W("Имя"));
        std::int32_t admin = 0;
        std::memcpy(&admin, form.Value(W("Администратор")), 4);
        // Saving one's own record with only a new password announces nothing.
        if (name != me.name || (admin != 0) != me.administrator) {
            me.name = name;
            me.administrator = admin != 0;
            AnnounceUser(Db(), me.name, me.administrator);
        }
    }
    return true;
}

bool UsersAC::DeleteRow(int row, std::uint32_t record) {
    // Protected rows skip the account check; the base class decides about them.
    if (IsProtectedRow(row)) return ListAC::DeleteRow(row, record);
    const std::string refused = CheckUserDelete(Db(), record);
    if (!refused.empty()) {
        Warn(refused);
        return false;
    }
    return ListAC::DeleteRow(row, record);
}

void RegisterUsersList(std::string osName) {
    tables::RegisterListClass(cp1251::FromUtf8("Пользователи"), [osName](tables::Database& db, const std::string& n) {
        auto ac = std::make_unique<UsersAC>(db, n);
        ac->osName = osName;
        return ac;
    });
}

}  // namespace tarvix::shell
