#include "platform/OsUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarvix::os_user {

std::string LoginName() {
    std::string name;
    // The account of the effective user first: LOGNAME and USER may be inherited from
    // another account (su, sudo) and say who started the shell, not who runs the program.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        name = found->pw_name;
    if (name.empty()) {
        char login[256] = {};
        if (::getlogin_r(login, sizeof login) == 0) name = login;
    }
    if (name.size() > kMaxLoginName) name.resize(kMaxLoginName);
    return name;
}

}  // namespace tarvix::os_user
