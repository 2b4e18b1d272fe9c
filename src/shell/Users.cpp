/*
 * Reads the users table and enforces its rules before a record is written or deleted. WriteUser
 * and DeleteUser first call their check, which judges the request against a fresh list from
 * ReadUsers, and touch the table only when the returned message is empty. An update of the
 * logged-in user's own record is then carried into the current user.
 */
#include "shell/Users.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Cp1251.h"
#include "shell/Login.h"
#include "shell/Passwords.h"
#include "tables/AC.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::shell {
namespace {

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// A cursor of its own name and order, so that it never clashes with an open users list
// (the engine refuses a session a second buffer of the same table, filter and sort).
class UsersCheckCursor final : public tables::AC {
public:
    explicit UsersCheckCursor(tables::Database& db) : AC(db, W("Пользователи (правила)")) {}
    void Define() override {
        SetTable(workshop::kUsers);
        SetWindow(tables::kDefaultWindow);
        AddField(W("Имя"), W("Имя"));
        AddField(W("Пароль"), W("Пароль"));
        AddField(W("Администратор"), W("Адм"));
        AddSortField(true, W("Администратор"));
    }
};

std::string FieldText(const tables::AC& ac, const char* utf8) {
    fields::FieldType t;
    const std::uint8_t* v = ac.RowField(W(utf8), &t);
    return std::string(cp1251::FixedText(reinterpret_cast<const char*>(v), t.Size()));
}

// The result points into rows and is valid only while that vector lives unchanged; null means no
// such record.
const UserRow* Find(const std::vector<UserRow>& rows, std::uint32_t record) {
    for (const UserRow& u : rows)
        if (u.record == record) return &u;
    return nullptr;
}

// Counts the administrators that would remain without the record in except. If record 7 is the
// only one, leaving out 7 gives 0 and the change is refused; with record 9 also flagged it gives
// 1.
int Administrators(const std::vector<UserRow>& rows, std::uint32_t except) {
    int n = 0;
    for (const UserRow& u : rows) n += (u.administrator && u.record != except) ? 1 : 0;
    return n;
}

}  // namespace

UserRow ReadUserRow(const tables::AC& ac) {
    UserRow u;
    u.record = ac.GetTabRec();
    u.name = FieldText(ac, "Имя");
    u.password = FieldText(ac, "Пароль");
    std::int32_t admin = 0;
    // The flag is a four-byte number in the row buffer; memcpy reads it without relying on the
    // alignment of that address.
    std::memcpy(&admin, ac.RowField(W("Администратор")), 4);
    u.administrator = admin != 0;
    return u;
}

std::vector<UserRow> ReadUsers(tables::Database& db) {
    // The database owns the adopted cursor, so it must be given back through DestroyAc on both the
    // normal and the exception path. If OpenAc fails, the list comes back empty.
    tables::AC& ac = db.AdoptAc(std::make_unique<UsersCheckCursor>(db));
    std::vector<UserRow> out;
    try {
        if (ac.OpenAc()) {
            const int n = ac.RowCount();
            for (int r = 1; r < n; ++r) {
                ac.ReadRow(r, true);
                out.push_back(ReadUserRow(ac));
            }
        }
        // The record number settles the order of users who share a name.
        std::stable_sort(out.begin(), out.end(), [](const UserRow& a, const UserRow& b) {
            return a.name != b.name ? a.name < b.name : a.record < b.record;
        });
    } catch (...) {
        db.DestroyAc(ac);
        throw;
    }
    db.DestroyAc(ac);
    return out;
}

std::vector<std::uint32_t> FindUsersByName(tables::Database& db, const std::string& name) {
    std::vector<std::uint32_t> out;
    const std::string upper = cp1251::Upper(name);
    for (const UserRow& u : ReadUsers(db))
        if (u.name == upper) out.push_back(u.record);
    return out;
}

// Checks run from cheap to costly: name, password length, administrator flag, then duplicates,
// where comparing with a stored hash costs a full Argon2id run. The first rule broken decides both
// message and focus; acceptance sets focus to -1.
std::string CheckUserWrite(tables::Database& db, const UserWrite& w, int* focus) {
    auto at = [focus](int f, std::string text) {
        if (focus) *focus = f;
        return text;
    };
    const std::string name = cp1251::Upper(w.name);
    // Catches the empty name as well as one made only of spaces.
    if (name.find_first_not_of(' ') == std::string::npos) return at(0, "Введите имя");
    if (name.size() > kMaxUserName) return at(0, "Имя не длиннее 20 символов");
    if (w.password == PasswordChange::Set && w.newPassword.size() > kMaxPassword)
        return at(1, "Пароль не длиннее 15 символов");
    const std::vector<UserRow> rows = ReadUsers(db);
    // own stays null for a new user and for a number not in the list; the administrator rule then
    // does not apply.
    const UserRow* own = w.record ? Find(rows, w.record) : nullptr;
    if (own && own->administrator && !w.administrator && Administrators(rows, w.record) == 0)
        return at(2, kLastAdministratorMessage);
    // The password the record will have: known in the clear when it is set or cleared; an
    // unchanged one only in its stored form.
    const std::string plain = w.password == PasswordChange::Set ? cp1251::Upper(w.newPassword) : std::string();
    // A new user with Unchanged is stored without a password, so its plain text is known to be
    // empty.
    const bool plainKnown = w.password != PasswordChange::Unchanged || !own;
    for (const UserRow& u : rows) {
        if (u.record == w.record || u.name != name) continue;
        // Suppose ИВАНОВ exists with password A. Adding ИВАНОВ with password a is refused, because
        // plain is upper-cased to A and verifies against the stored hash; password B passes.
        const bool same = plainKnown ? VerifyPassword(u.password, plain)
                                     : (own->password.empty() && u.password.empty());
        if (same) return at(1, "Такая запись уже есть");
    }
    if (focus) *focus = -1;
    return {};
}

bool WriteUser(tables::Database& db, UserWrite w, std::uint32_t* record, std::string* message, bool locked) {
    // Upper-casing comes before hashing, since a hash cannot be compared without regard to case
    // later. w is a copy, so the caller's data stays as it was.
    w.name = cp1251::Upper(w.name);
    w.newPassword = cp1251::Upper(w.newPassword);
    const std::string refused = CheckUserWrite(db, w, nullptr);
    if (message) *message = refused;
    if (!refused.empty()) return false;
    tables::TabDesc& t = db.GetTab(workshop::kUsers);
    bool ok = false;
    if (w.record == 0) {
        t.ClearRecord();
        t.SetText(W("Имя"), w.name);
        // Both Clear and Unchanged give a new user the empty stored form, and so does Set with an
        // empty password.
        t.SetText(W("Пароль"), w.password == PasswordChange::Set ? HashPassword(w.newPassword) : std::string());
        t.SetNumber(W("Администратор"), w.administrator ? 1 : 0);
        std::uint32_t made = 0;
        ok = db.InsertRec(t, true, &made);
        if (ok && record) *record = made;
        return ok;
    }
    // The record is read first so that fields not set below, such as an unchanged password, are
    // written back with their stored values. A lock is requested only when the caller does not
    // already hold one.
    if (!db.ReadRec(t, w.record, !locked)) return false;
    t.SetText(W("Имя"), w.name);
    if (w.password == PasswordChange::Set) t.SetText(W("Пароль"), HashPassword(w.newPassword));
    if (w.password == PasswordChange::Clear) t.SetText(W("Пароль"), "");
    t.SetNumber(W("Администратор"), w.administrator ? 1 : 0);
    ok = db.UpdateRec(t, w.record, true);
    // Releases only the lock taken here, whether or not the update succeeded; an editor's own lock
    // stays with it.
    if (!locked) db.UnlockRec(t, w.record);
    if (ok && record) *record = w.record;
    CurrentUser& me = TheCurrentUser();
    if (ok && !me.service && me.record == w.record) {
        // Compared before the new values are copied over, otherwise no difference would be left. A
        // changed administrator flag counts too, as the announcement carries it; a new password
        // alone does not.
        const bool renamed = me.name != w.name || me.administrator != w.administrator;
        me.name = w.name;
        me.administrator = w.administrator;
        if (renamed) AnnounceUser(db, me.name, me.administrator);
    }
    return ok;
}

std::string CheckUserDelete(tables::Database& db, std::uint32_t record) {
    const std::vector<UserRow> rows = ReadUsers(db);
    const UserRow* own = Find(rows, record);
    // A record missing from the list passes this rule, which leaves the outcome to DeleteRec.
    if (own && own->administrator && Administrators(rows, record) == 0) return kLastAdministratorMessage;
    return {};
}

bool DeleteUser(tables::Database& db, std::uint32_t record, std::string* message) {
    const std::string refused = CheckUserDelete(db, record);
    if (message) *message = refused;
    if (!refused.empty()) return false;
    return db.DeleteRec(db.GetTab(workshop::kUsers), record);
}

}  // namespace tarvix::shell
