#pragma once
// The server's login check against its own base: the first row of the users table whose
// name matches and whose stored password verifies; the administrator flag is the row's.
// The service accounts SYS and DIS log in with the service password of the server's
// configuration, and only while one is set: without it they are ordinary names.
//
// An empty stored password matches only an empty password (a user without one). How a
// stored value is verified is the caller's (a salted hash check): the server holds no
// password in the clear.
// Threads: the server's one thread.
#include <functional>
#include <string>
#include <string_view>

#include "db/BaseFile.h"
#include "dbserver/SessionHost.h"

namespace tarvix::dbserver {

struct UsersTable {
    std::string table, name, password, admin;  // CP1251 names
};

class TableLogin final : public LoginChecker {
public:
    using Verify = std::function<bool(std::string_view stored, std::string_view password)>;

    TableLogin(db::BaseFile& base, UsersTable names, Verify verify, std::string serviceHash)
        : base_(base), names_(std::move(names)), verify_(std::move(verify)), serviceHash_(std::move(serviceHash)) {}

    LoginResult Check(const std::string& name, const std::string& password) override;

private:
    db::BaseFile& base_;
    UsersTable names_;
    Verify verify_;
    std::string serviceHash_;
};

}  // namespace tarvix::dbserver
