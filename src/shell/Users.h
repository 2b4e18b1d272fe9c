#pragma once
// The rules of the users table ("Пользователи") that every writer obeys — the users list's
// editor, the command line and the first-administrator form:
//  - names and passwords are upper case; a name has 1..20 characters, a password 0..15;
//  - the password is stored only as its hash (Passwords.h), never shown;
//  - two users may share a name only with different passwords. Salted hashes differ even
//    for equal passwords, so the engine's unique key cannot see it: the new password is
//    verified against the other rows of that name ("Такая запись уже есть");
//  - the last administrator can neither be deleted nor lose the flag ("Должен остаться
//    хотя бы один администратор"), so the base never needs the service accounts again;
//  - a change of one's own record (recognised by its number) reaches the current user, and
//    a rename is announced to the engine again.
// Names here are CP1251; messages are UTF-8. Threads: the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::tables {
class AC;
class Database;
}  // namespace tarvix::tables

namespace tarvix::shell {

inline constexpr const char* kLastAdministratorMessage = "Должен остаться хотя бы один администратор";

struct UserRow {
    std::uint32_t record = 0;
    std::string name;      // CP1251
    std::string password;  // the stored form
    bool administrator = false;
};

// The current row of an AC that carries "Имя", "Пароль" and "Администратор".
UserRow ReadUserRow(const tables::AC& ac);
// Every user, in the list's order (by name, then record number).
std::vector<UserRow> ReadUsers(tables::Database& db);

enum class PasswordChange { Unchanged, Set, Clear };

struct UserWrite {
    std::uint32_t record = 0;  // 0 = a new user
    std::string name;          // CP1251 (upper-cased by the write)
    PasswordChange password = PasswordChange::Unchanged;
    std::string newPassword;   // CP1251, for Set
    bool administrator = false;
};

// The rules above, before anything is written. Empty when accepted; else the message, with
// focus 0 name, 1 password, 2 administrator.
std::string CheckUserWrite(tables::Database& db, const UserWrite& w, int* focus = nullptr);

// Checks, then inserts or updates. locked: the caller holds the record's lock (the editor);
// otherwise it is locked for the write and released after. false: refused (message set when
// it was a rule; the engine's own refusals — lock, duplicate — were shown through the
// database's prompter and leave message empty).
bool WriteUser(tables::Database& db, UserWrite w, std::uint32_t* record = nullptr, std::string* message = nullptr,
               bool locked = false);

// The last-administrator rule for a deletion; empty when the record may go.
std::string CheckUserDelete(tables::Database& db, std::uint32_t record);
// Checks, then deletes (DeleteRec; the engine refuses a user whose groups remain).
bool DeleteUser(tables::Database& db, std::uint32_t record, std::string* message = nullptr);

// The records of a name (CP1251), in list order.
std::vector<std::uint32_t> FindUsersByName(tables::Database& db, const std::string& name);

}  // namespace tarvix::shell
