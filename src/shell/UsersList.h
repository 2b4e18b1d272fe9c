#pragma once
// The users list ("Пользователи", list 3002, editor form 2004) without its window: the
// rules of shell/Users.h applied to the list's editor and delete command.
//  - the "Пароль" column shows "********" when a password is stored, nothing otherwise —
//    never the hash;
//  - the password edit starts empty, meaning "unchanged"; a repeat edit confirms a new one,
//    and the "Без пароля" box clears it. What is written is the hash;
//  - the first user of a fresh list gets the system's login name prefilled;
//  - the last administrator is neither deleted nor unticked; a duplicate name and password
//    is refused before the write;
//  - one's own record (by number) carries its changes to the current user, and a rename is
//    announced to the engine again.
// The window supplies the two controls that are no fields (repeat, "Без пароля") through
// extraText/extraChecked. Texts: CP1251 in the record, UTF-8 in messages.
// Threads: the user-interface thread.
#include <functional>
#include <map>
#include <string>

#include "tables/ListAC.h"

namespace tarvix::shell {

inline constexpr int kUsersResource = 3002;
inline constexpr int kUserForm = 2004;
inline constexpr int kUserName = 4008;
inline constexpr int kUserPassword = 4003;
inline constexpr int kUserAdministrator = 4007;
inline constexpr int kUserRepeat = 4013;
inline constexpr int kUserNoPassword = 4014;

class UsersAC final : public tables::ListAC {
public:
    UsersAC(tables::Database& db, std::string name);

    tables::Cell CellText(int row, int column, bool fetch) override;
    void EditorOpened(tables::EdForm& form) override;
    bool EditorValidate(tables::EdForm& form, int* control) override;
    bool AfterUpdate(tables::EdForm& form, std::uint32_t record) override;
    bool DeleteRow(int row, std::uint32_t record) override;

    // The system's login name (UTF-8) for the first user's "Имя".
    std::string osName;
    // The window's repeat edit (CP1251 text) and "Без пароля" box, by control number.
    std::function<std::string(tables::EdForm&, int control)> extraText;
    std::function<bool(tables::EdForm&, int control)> extraChecked;

private:
    void Warn(const std::string& text);
    std::map<const tables::EdForm*, std::string> stored_;  // the stored password at opening
};

// Registers UsersAC as the class of the list "Пользователи".
void RegisterUsersList(std::string osName);

}  // namespace tarvix::shell
