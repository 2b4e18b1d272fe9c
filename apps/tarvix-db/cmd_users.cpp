// tarvix-db users …: the users table and the service password from a terminal, on the same
// rules as the users list (shell/Users.h) and the same check as the log-in (shell/Login.h).
// A password is read from the terminal without echo (twice when it is new), or as one line
// of stdin with --password-stdin; --no-password sets none. A password on the command line
// (--password) is refused: it would stay in the shell history and the process list.
#include <unistd.h>

#include "WorkshopTool.h"
#include "platform/Cp1251.h"
#include "platform/Terminal.h"
#include "shell/Config.h"
#include "shell/Login.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "tables/Database.h"

namespace tarvix::dbtool {
namespace {

constexpr const char* kUsage =
    "usage: tarvix-db users list\n"
    "       tarvix-db users add NAME [--admin] [--password-stdin | --no-password]\n"
    "       tarvix-db users passwd NAME|#REC [--admin | --no-admin] [--password-stdin | --no-password]\n"
    "       tarvix-db users remove NAME|#REC\n"
    "       tarvix-db users check NAME [--password-stdin]\n"
    "       tarvix-db users service [--clear | --password-stdin]\n";

int Usage(ToolContext& ctx) {
    ctx.err << kUsage;
    return 2;
}

struct PasswordSource {
    bool fromStdin = false;
    bool none = false;
};

// The password (UTF-8 in, CP1251 upper case out). Exit code in rc when it fails.
bool ReadPassword(ToolContext& ctx, const PasswordSource& src, bool isNew, std::string& out, int& rc) {
    // Cleared before the early return, so --no-password succeeds with an empty string, which Add
    // and Passwd turn into PasswordChange::Clear. rc is written only on failure.
    out.clear();
    if (src.none) return true;
    std::string first, second;
    if (src.fromStdin) {
        if (!terminal::ReadPlainLine(0, first)) {
            ctx.err << "нет пароля на входе\n";
            rc = 1;
            return false;
        }
        second = first;
    } else {
        if (!terminal::IsTerminal(0)) {
            ctx.err << "нет терминала для пароля: --password-stdin или --no-password\n";
            rc = 2;
            return false;
        }
        // Pending messages on ctx.err must be out before the prompt, which goes to descriptor 2
        // and not through this stream's buffer.
        ctx.err.flush();
        if (!terminal::ReadSecretLine(0, 2, isNew ? "Новый пароль: " : "Пароль: ", first)) {
            rc = 1;
            return false;
        }
        second = first;
        if (isNew && !terminal::ReadSecretLine(0, 2, "Повторите пароль: ", second)) {
            rc = 1;
            return false;
        }
    }
    // The "-" fills the name argument, because this function is not told the name; Add and Passwd
    // check that themselves through CheckUserWrite.
    const std::string message = shell::CheckNewCredentials("-", first, second, false);
    if (!message.empty()) {
        ctx.err << message << "\n";
        rc = 1;
        return false;
    }
    // Converted first and upper-cased after, since Upper works on CP1251 text: "abc" and "Abc"
    // both come out as "ABC". Setting and checking a password both pass here, so they fold the
    // same way.
    out = cp1251::Upper(cp1251::FromUtf8(first));
    return true;
}

// Takes the password options out of args; false (usage) for --password or both at once.
bool TakePasswordSource(ToolContext& ctx, std::vector<std::string>& args, PasswordSource& src) {
    // The test is for the exact word or the prefix "--password=", so "--password=x" is refused
    // while "--password-stdin" goes on to the flags below.
    for (const std::string& a : args)
        if (a == "--password" || a.rfind("--password=", 0) == 0) {
            ctx.err << "пароль в командной строке не принимается: --password-stdin\n";
            return false;
        }
    // Callers count on the flags being gone: their args.size() test then sees the name alone. An
    // unknown option beside the name stays in, makes the count 2 and ends in usage.
    src.fromStdin = TakeFlag(args, "--password-stdin");
    src.none = TakeFlag(args, "--no-password");
    return !(src.fromStdin && src.none);
}

// NAME or #REC to one record; 0 with a message when it names none or several.
std::uint32_t Resolve(ToolContext& ctx, tables::Database& db, const std::string& arg) {
    const std::vector<shell::UserRow> rows = shell::ReadUsers(db);
    if (!arg.empty() && arg[0] == '#') {
        // Compared as long long, so a number too big for a record is not cut down to a valid one:
        // #4294967301 does not match record 5. Text that does not parse gets the same message as a
        // missing record.
        long long n = 0;
        if (ParseInt(arg.substr(1), n))
            for (const shell::UserRow& u : rows)
                if (static_cast<long long>(u.record) == n) return u.record;
        ctx.err << "нет пользователя " << arg << "\n";
        return 0;
    }
    const std::vector<std::uint32_t> found = shell::FindUsersByName(db, cp1251::FromUtf8(arg));
    if (found.empty()) {
        ctx.err << "нет пользователя " << arg << "\n";
        return 0;
    }
    // Several users may share a name, and picking one here could change or delete the wrong
    // account. The records are listed instead, for example " #3 #7", ready to be given back as
    // #REC.
    if (found.size() > 1) {
        ctx.err << "имя " << arg << " носят несколько пользователей, укажите #REC:";
        for (std::uint32_t r : found) ctx.err << " #" << r;
        ctx.err << "\n";
        return 0;
    }
    return found[0];
}

int List(ToolContext& ctx, tables::Database& db) {
    ctx.out << "#\tИмя\tАдминистратор\tПароль\n";
    for (const shell::UserRow& u : shell::ReadUsers(db))
        ctx.out << u.record << "\t" << Cell(cp1251::ToUtf8(u.name)) << "\t" << (u.administrator ? 1 : 0) << "\t"
                << shell::PasswordStateName(shell::PasswordState(u.password)) << "\n";
    return 0;
}

int Add(ToolContext& ctx, tables::Database& db, std::vector<std::string> args) {
    PasswordSource src;
    if (!TakePasswordSource(ctx, args, src)) return Usage(ctx);
    const bool admin = TakeFlag(args, "--admin");
    if (args.size() != 1) return Usage(ctx);
    shell::UserWrite w;
    w.name = cp1251::FromUtf8(args[0]);
    w.administrator = admin;
    // The rules first, so that nobody types a password for a name that cannot be written.
    std::string message = shell::CheckUserWrite(db, w);
    // The duplicate message is let through here, leaving the verdict to WriteUser, which runs once
    // the password is known. The match is on the exact text, so a rewording in CheckUserWrite has
    // to be made here and in Passwd too.
    if (!message.empty() && message != "Такая запись уже есть") {
        ctx.err << message << "\n";
        return 1;
    }
    int rc = 0;
    if (!ReadPassword(ctx, src, true, w.newPassword, rc)) return rc;
    w.password = w.newPassword.empty() ? shell::PasswordChange::Clear : shell::PasswordChange::Set;
    std::uint32_t record = 0;
    if (!shell::WriteUser(db, w, &record, &message)) {
        if (!message.empty()) ctx.err << message << "\n";
        return 1;
    }
    ctx.out << record << "\n";
    return 0;
}

// A run settles the password as well: no branch keeps the old one, so "passwd NAME --admin" also
// asks for a new password.
int Passwd(ToolContext& ctx, tables::Database& db, std::vector<std::string> args) {
    PasswordSource src;
    if (!TakePasswordSource(ctx, args, src)) return Usage(ctx);
    const bool admin = TakeFlag(args, "--admin"), noAdmin = TakeFlag(args, "--no-admin");
    if (args.size() != 1 || (admin && noAdmin)) return Usage(ctx);
    const std::uint32_t record = Resolve(ctx, db, args[0]);
    if (record == 0) return 1;
    // Resolve yields only a number, so the row is read again to carry the present name and
    // administrator mark into the write.
    shell::UserRow row;
    for (const shell::UserRow& u : shell::ReadUsers(db))
        if (u.record == record) row = u;
    shell::UserWrite w;
    w.record = record;
    w.name = row.name;
    w.administrator = admin ? true : noAdmin ? false : row.administrator;
    std::string message = shell::CheckUserWrite(db, w);
    if (!message.empty() && message != "Такая запись уже есть") {
        ctx.err << message << "\n";
        return 1;
    }
    int rc = 0;
    if (!ReadPassword(ctx, src, true, w.newPassword, rc)) return rc;
    w.password = w.newPassword.empty() ? shell::PasswordChange::Clear : shell::PasswordChange::Set;
    if (!shell::WriteUser(db, w, nullptr, &message)) {
        if (!message.empty()) ctx.err << message << "\n";
        return 1;
    }
    ctx.out << record << "\n";
    return 0;
}

int Remove(ToolContext& ctx, tables::Database& db, std::vector<std::string> args) {
    if (args.size() != 1) return Usage(ctx);
    const std::uint32_t record = Resolve(ctx, db, args[0]);
    if (record == 0) return 1;
    std::string message;
    if (!shell::DeleteUser(db, record, &message)) {
        if (!message.empty()) ctx.err << message << "\n";
        return 1;
    }
    ctx.out << "removed\t" << record << "\n";
    return 0;
}

// A match gives exit code 0 with the record and the administrator mark on ctx.out; a wrong name or
// password gives 1 without a word.
int Check(ToolContext& ctx, tables::Database& db, const std::string& serviceHash, std::vector<std::string> args) {
    PasswordSource src;
    if (!TakePasswordSource(ctx, args, src) || src.none || args.size() != 1) return Usage(ctx);
    int rc = 0;
    std::string password;
    if (!ReadPassword(ctx, src, false, password, rc)) return rc;
    const std::string name = cp1251::Upper(cp1251::FromUtf8(args[0]));
    // The service accounts are tried before the table and answer with record 0 and administrator
    // 1. A wrong service password does not end the check: the search goes on among the users.
    if ((name == "SYS" || name == "DIS") && shell::ServicePasswordMatches(serviceHash, password)) {
        ctx.out << "0\t1\n";
        return 0;
    }
    // Since names can repeat, a row with the right name and the wrong password does not stop the
    // loop; the first row where both match wins.
    for (const shell::UserRow& u : shell::ReadUsers(db))
        if (u.name == name && shell::VerifyPassword(u.password, password)) {
            ctx.out << u.record << "\t" << (u.administrator ? 1 : 0) << "\n";
            return 0;
        }
    return 1;
}

int Service(ToolContext& ctx, shell::ConfigFile& cfg, std::vector<std::string> args) {
    PasswordSource src;
    if (!TakePasswordSource(ctx, args, src) || src.none) return Usage(ctx);
    const bool clear = TakeFlag(args, "--clear");
    if (!args.empty() || (clear && src.fromStdin)) return Usage(ctx);
    std::string hash;
    if (!clear) {
        int rc = 0;
        std::string password;
        if (!ReadPassword(ctx, src, true, password, rc)) return rc;
        // An empty entry is refused, so the service password is removed only by an explicit
        // --clear.
        if (password.empty()) {
            ctx.err << "Введите пароль\n";
            return 1;
        }
        hash = shell::HashPassword(password);
    }
    if (!cfg.WriteTextKey(shell::kServicePasswordKey, hash)) {
        ctx.err << "не записан " << cfg.Path() << "\n";
        return 1;
    }
    ctx.out << (clear ? "service\tnone\n" : "service\tset\n");
    return 0;
}

int Users(ToolContext& ctx) {
    if (ctx.args.empty()) return Usage(ctx);
    const std::string sub = ctx.args[0];
    std::vector<std::string> args(ctx.args.begin() + 1, ctx.args.end());
    shell::ConfigFile cfg(ctx.dir + "tarvix.cfg");
    // Handled before OpenWorkshop, because the service password is kept in tarvix.cfg and can be
    // set without opening the base.
    if (sub == "service") return Service(ctx, cfg, args);
    // Checked before the base is opened, so a mistyped word never touches it. It also lets the
    // last return below stand for check without a test of its own.
    if (sub != "list" && sub != "add" && sub != "passwd" && sub != "remove" && sub != "check") return Usage(ctx);
    if (sub == "list" && !args.empty()) return Usage(ctx);
    // db is a reference into w, so w has to stay in scope until the subcommand returns.
    auto w = OpenWorkshop(ctx);
    tables::Database& db = *w->database;
    if (sub == "list") return List(ctx, db);
    if (sub == "add") return Add(ctx, db, args);
    if (sub == "passwd") return Passwd(ctx, db, args);
    if (sub == "remove") return Remove(ctx, db, args);
    std::string serviceHash;
    cfg.PeekTextKey(shell::kServicePasswordKey, serviceHash);
    return Check(ctx, db, serviceHash, args);
}

// The ToolCommand constructor puts this object in the command table during static initialisation,
// which is how FindAndRun comes to reach Users.
const ToolCommand kUsers{"users", "users list|add|passwd|remove|check|service …  the users table and the service password",
                         Users};

}  // namespace
}  // namespace tarvix::dbtool
