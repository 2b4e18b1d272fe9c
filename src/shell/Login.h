#pragma once
// The log-in at start-up and the current user.
//
// Login walks the users table ("Пользователи") once, offers its users in the pick dialog
// (or, for a base without users, the first-administrator form), asks for the password in
// the login form up to three times, and makes the account the current user. A table
// account is announced to the engine (log-in command 1 on session 0) so that lock messages
// name it; the service accounts "SYS" and "DIS" are not. Passwords are checked only by
// VerifyPassword (Passwords.h); the plain password is not kept after the log-in.
//
// The dialogs are behind LoginUi: Qt windows in the program, a script in tests. All texts
// crossing LoginUi are UTF-8; names in CurrentUser are CP1251 as the base stores them.
// Threads: the user-interface thread; the base must be open.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix {
class Prompter;
}
namespace tarvix::tables {
class AC;
class Database;
}  // namespace tarvix::tables

namespace tarvix::shell {

inline constexpr int kLoginAttempts = 3;
inline constexpr std::size_t kMaxUserName = 20;  // "Имя" "S21"; the engine keeps 15 of it

struct CurrentUser {
    std::string name;           // CP1251, upper case
    bool administrator = false;
    std::uint32_t record = 0;   // 0 for a service account
    bool service = false;       // "SYS" or "DIS"
    bool distributor = false;   // "DIS"
};

// The process-wide current user (set by Login; the users list changes it for one's own
// record).
CurrentUser& TheCurrentUser();

// One entry of the pick dialog.
struct PickEntry {
    std::string text;        // UTF-8
    std::uint32_t key = 0;   // record number; 0 for an extra entry
    int icon = 0;            // 0 ordinary user, 1 administrator
};

struct PickRequest {
    std::string title;       // UTF-8
    std::string nothingText; // shown when there are no entries
    std::vector<PickEntry> entries;  // sorted ascending by text, as the dialog lists them
    int selected = 0;        // index of the entry to select and focus
};

class LoginUi {
public:
    virtual ~LoginUi() = default;
    enum class PickResult { Ok, Cancel, NotCreated };
    // The pick dialog (28017) with two or more entries; chosen: the index of the entry taken.
    virtual PickResult Pick(const PickRequest& request, int& chosen) = 0;
    // The login form (28003). name and password in/out (UTF-8); notice: a line shown in the
    // form above the edits ("Неверный пароль" after a failed attempt), empty for none.
    // false = cancel.
    virtual bool AskCredentials(std::string_view title, std::string& name, std::string& password,
                                std::string_view notice) = 0;
    // The first-administrator form of a base without users: name (prefilled), password and
    // its repeat, checked with CheckNewCredentials before it closes. false = cancel.
    virtual bool AskFirstAdministrator(std::string& name, std::string& password) = 0;
};

// The checks of a new name and password (UTF-8 in): the name is required and at most
// kMaxUserName characters, the password at most kMaxPassword; passwordRequired demands a
// non-empty password; both password edits must agree. Returns the message ("Введите имя",
// "Пароль не длиннее 15 символов", "Пароли не совпадают", ...), empty when accepted;
// focus: 0 name, 1 password, 2 repeat.
std::string CheckNewCredentials(std::string_view name, std::string_view password, std::string_view repeat,
                                bool passwordRequired, int* focus = nullptr);

// Upper case as the name and password edits type it (UTF-8 in and out, CP1251 letters).
std::string UpperText(std::string_view utf8);

// The server's answer to a log-in with a password (network mode).
struct ServerLoginReply {
    std::uint32_t record = 0;  // 0 for a service account
    bool administrator = false;
};

struct LoginOptions {
    std::string osName;        // UTF-8 as the system gives it (case is ignored)
    std::string serviceHash;   // the value of SERVICE_PASSWORD; empty = none
    Prompter* prompter = nullptr;  // "Не создал диалог!"
    // Network mode: the database server checks name and password (CP1251) and answers with
    // the account's record and flag, or nullopt when it refuses. Its users table shows
    // passwords masked, so nothing is compared here, and nothing is written before the
    // log-in (a server base without users opens to the service accounts only).
    std::function<std::optional<ServerLoginReply>(const std::string& name, const std::string& password)> serverLogin;
};

struct LoginResult {
    bool ok = false;
    CurrentUser user;
    bool createdFirstAdministrator = false;
};

// The whole log-in; on success the current user is set and a table account announced.
LoginResult Login(tables::Database& db, LoginUi& ui, const LoginOptions& options);

// The form and the service accounts, as Login uses it and the server's distributor check
// will: accepted = OK was pressed; service = "SYS" or "DIS" with the service password;
// distributor = "DIS" with it. name/password in/out, UTF-8.
struct AskLoginResult {
    bool accepted = false;
    bool service = false;
    bool distributor = false;
};
AskLoginResult AskLogin(LoginUi& ui, std::string_view title, std::string& name, std::string& password,
                        std::string_view serviceHash, std::string_view notice = {});

// Tells the engine who holds this program's locks (log-in command 1 on session 0).
void AnnounceUser(tables::Database& db, std::string_view nameCp1251, bool administrator);

// Walks an AC the way the pick dialog fills its list: every row from 1 to the last, read as
// the AC's current row with key = its record number, then the extra entries 1, 2, … until
// the callback answers false. The entries come back sorted ascending by text.
using PickCallback = bool (*)(tables::AC* row, void* datum, int index, PickEntry& entry);
std::vector<PickEntry> CollectPickEntries(tables::AC& ac, PickCallback callback, void* datum);

}  // namespace tarvix::shell
