/*
 * Signs a user in against the user table or, when the options supply serverLogin, through that
 * function. Login loads the user rows, offers them in a pick list and asks for a password a
 * limited number of times; its successful paths end in the finish step, which sets the shared
 * current user and announces ordinary users to the database. Typed names and passwords are put
 * into upper case before they are hashed or compared, so their letter case does not matter. Dialog
 * text is UTF-8, while rows, comparisons and hashes use CP1251.
 */
#include "shell/Login.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/Protocol.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "tables/AC.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::shell {
namespace {

std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }

// Filled by one pass over the table before the pick list is built, then handed to LoginEntry as
// its untyped datum. A preselected value of 0 means that no row matched the operating system name.
struct LoginRows {
    std::vector<UserRow> rows;
    bool administratorExists = false;
    bool serviceDoor = false;  // the service password is set
    std::uint32_t preselected = 0;
};

// Serves both phases of CollectPickEntries. With a row it fills in text and icon and leaves the
// key the caller has set from the record; with a null row it supplies extra entries by index until
// it returns false.
bool LoginEntry(tables::AC* row, void* datum, int index, PickEntry& e) {
    const auto* rows = static_cast<const LoginRows*>(datum);
    if (row) {
        const UserRow u = ReadUserRow(*row);
        e.text = cp1251::ToUtf8(u.name);
        e.icon = u.administrator ? 1 : 0;
        return true;
    }
    // The door of a base without an administrator: only the service accounts go through
    // it, so it is offered only while they exist.
    if (index == 1 && !rows->administratorExists && rows->serviceDoor) {
        e.text = "Администратор";
        // Key 0 stands for "no row": Login then clears the name and lets the user type it.
        e.key = 0;
        e.icon = 1;
        return true;
    }
    return false;
}

// A hash of an older cost is replaced by one of the current cost; quietly, and not at all
// when somebody else holds the record.
void Rehash(tables::Database& db, std::uint32_t record, std::string_view password) {
    tables::TabDesc& t = db.GetTab(workshop::kUsers);
    net::Bytes reply;
    if (db.Execute(net::req::ReadRecord(t.TableNumber(), record, true), reply, t.Base() != 0) != 0) return;
    // ReadRecordWire and SetText work on the table's own record buffer, so its bytes are set aside
    // here and put back before the unlock.
    std::vector<std::uint8_t> keep(t.Record(), t.Record() + t.RecordSize());
    if (t.ReadRecordWire(reply.data() + net::kHeaderSize, reply.size() - net::kHeaderSize)) {
        std::string stored(cp1251::FixedText(reinterpret_cast<const char*>(t.FieldPtr(W("Пароль"))), kPasswordStoreBytes));
        // Tested again on the row as just read: the password may have changed since Login loaded
        // the rows, and an unconditional update would put the old one back.
        if (NeedsRehash(stored) && VerifyPassword(stored, password)) {
            t.SetText(W("Пароль"), HashPassword(password));
            net::Bytes r2;
            db.Execute(net::req::UpdateRecord(t.TableNumber(), record, false, t.RecordWire()), r2, t.Base() != 0);
        }
    }
    std::copy(keep.begin(), keep.end(), t.Record());
    // Runs whether or not the row was updated, so the record does not stay locked after a row that
    // could not be decoded or needed no new hash.
    net::Bytes r3;
    db.Execute(net::req::UnlockRecord(t.TableNumber(), static_cast<std::int32_t>(record)), r3, t.Base() != 0);
}

}  // namespace

CurrentUser& TheCurrentUser() {
    static CurrentUser user;
    return user;
}

std::string UpperText(std::string_view utf8) { return cp1251::ToUtf8(cp1251::Upper(cp1251::FromUtf8(utf8))); }

// The tests follow the order of the input fields and the first failure decides. focus may be null;
// otherwise it receives 0 for the name, 1 for the password, 2 for the repetition and -1 when all
// is well. An empty result means accepted.
std::string CheckNewCredentials(std::string_view name, std::string_view password, std::string_view repeat,
                                bool passwordRequired, int* focus) {
    auto at = [focus](int f, const char* text) {
        if (focus) *focus = f;
        return std::string(text);
    };
    // The length limits count CP1251 bytes, one per Cyrillic letter. A name of 20 such letters
    // passes although it takes 40 bytes in UTF-8.
    const std::string n = cp1251::FromUtf8(name);
    const std::string p = cp1251::FromUtf8(password);
    if (n.find_first_not_of(' ') == std::string::npos) return at(0, "Введите имя");
    if (n.size() > kMaxUserName) return at(0, "Имя не длиннее 20 символов");
    if (passwordRequired && p.empty()) return at(1, "Введите пароль");
    if (p.size() > kMaxPassword) return at(1, "Пароль не длиннее 15 символов");
    if (password != repeat) return at(2, "Пароли не совпадают");
    if (focus) *focus = -1;
    return {};
}

std::vector<PickEntry> CollectPickEntries(tables::AC& ac, PickCallback callback, void* datum) {
    std::vector<PickEntry> out;
    const int rows = ac.RowCount();
    // Row 0 is not read: a RowCount of 3 gives rows 1 and 2.
    for (int r = 1; r < rows; ++r) {
        ac.ReadRow(r, true);
        PickEntry e;
        e.key = ac.GetTabRec();
        if (callback(&ac, datum, r, e)) out.push_back(std::move(e));
    }
    // The loop has no limit of its own, so a callback must return false at some index. LoginEntry
    // does so at index 2 at the latest.
    for (int i = 1;; ++i) {
        PickEntry e;
        if (!callback(nullptr, datum, i, e)) break;
        out.push_back(std::move(e));
    }
    // Sorting is by CP1251 byte values. Being stable, it keeps entries with equal text in the
    // order they were collected, rows before extra entries.
    std::stable_sort(out.begin(), out.end(), [](const PickEntry& a, const PickEntry& b) {
        return cp1251::FromUtf8(a.text) < cp1251::FromUtf8(b.text);
    });
    return out;
}

AskLoginResult AskLogin(LoginUi& ui, std::string_view title, std::string& name, std::string& password,
                        std::string_view serviceHash, std::string_view notice) {
    AskLoginResult r;
    // The dialog works on copies, so cancelling leaves the caller's name and password as they
    // were.
    std::string n = name, p = password;
    if (!ui.AskCredentials(title, n, p, notice)) return r;
    name = UpperText(n);
    password = UpperText(p);
    r.accepted = true;
    const bool sys = name == "SYS", dis = name == "DIS";
    // A service name with a wrong password is not refused here. It goes back as an ordinary
    // accepted input, and Login checks it like that of any other user.
    if ((sys || dis) && ServicePasswordMatches(serviceHash, cp1251::FromUtf8(password))) {
        r.service = true;
        r.distributor = dis;
    }
    return r;
}

// Neither the reply nor the result is examined, so a failed announcement does not undo the login.
void AnnounceUser(tables::Database& db, std::string_view nameCp1251, bool administrator) {
    net::Bytes reply;
    db.Execute(net::req::Login(nameCp1251, administrator ? 1 : 0), reply);
}

LoginResult Login(tables::Database& db, LoginUi& ui, const LoginOptions& o) {
    LoginResult result;
    const std::string osName = cp1251::Upper(cp1251::FromUtf8(o.osName));
    tables::AC& ac = db.AdoptAc(std::make_unique<tables::AC>(db, W("Пользователи")));
    // Its destructor gives the AC back to the database on each of the many returns below, also
    // when an exception passes through.
    struct Destroy {
        tables::Database& db;
        tables::AC& ac;
        ~Destroy() { db.DestroyAc(ac); }
    } destroy{db, ac};
    if (!ac.OpenAc()) return result;

    LoginRows info;
    info.serviceDoor = ServicePasswordSet(o.serviceHash);
    const int rowCount = ac.RowCount();
    for (int r = 1; r < rowCount; ++r) {
        ac.ReadRow(r, true);
        UserRow u = ReadUserRow(ac);
        if (u.administrator) info.administratorExists = true;
        if (cp1251::Upper(u.name) == osName) info.preselected = u.record;
        info.rows.push_back(std::move(u));
    }

    // Marks the result as successful, so it must be called only after the user has been accepted.
    // Service users are not announced.
    auto finish = [&](CurrentUser user) {
        result.ok = true;
        result.user = user;
        TheCurrentUser() = user;
        if (!user.service) AnnounceUser(db, user.name, user.administrator);
        return result;
    };

    auto fromServer = [&](const std::string& nameCp1251, const ServerLoginReply& r) {
        CurrentUser u;
        u.name = nameCp1251;
        u.administrator = r.administrator;
        u.record = r.record;
        // A server reply with record 0 means a service account only together with one of the two
        // reserved names; the name alone is not enough.
        u.service = r.record == 0 && (nameCp1251 == "SYS" || nameCp1251 == "DIS");
        u.distributor = u.service && nameCp1251 == "DIS";
        return u;
    };

    // A base without users: its first administrator is made here, so that the service
    // accounts are not the only door.
    if (info.rows.empty() && !o.serverLogin) {
        std::string name = UpperText(o.osName), password;
        if (!ui.AskFirstAdministrator(name, password)) return result;
        name = UpperText(name);
        // Must match the conversion in AskLogin: a hash made from lower-case letters would not fit
        // the upper-cased password of a later login.
        password = UpperText(password);
        if (!CheckNewCredentials(name, password, password, true).empty()) return result;
        UserWrite w;
        w.name = cp1251::FromUtf8(name);
        w.password = PasswordChange::Set;
        w.newPassword = cp1251::FromUtf8(password);
        w.administrator = true;
        std::uint32_t record = 0;
        if (!WriteUser(db, w, &record)) return result;
        result.createdFirstAdministrator = true;
        CurrentUser u;
        u.name = w.name;
        u.administrator = true;
        u.record = record;
        return finish(u);
    }

    PickRequest pick;
    pick.title = "Пользователь";
    pick.entries = CollectPickEntries(ac, &LoginEntry, &info);
    // The entries have been sorted, so the preselected row is looked up by its key. The test for 0
    // keeps a missing preselection from matching the administrator entry, whose key is 0 as well.
    for (std::size_t i = 0; i < pick.entries.size(); ++i)
        if (info.preselected != 0 && pick.entries[i].key == info.preselected) pick.selected = static_cast<int>(i);
    if (pick.entries.empty() && !o.serverLogin) return result;  // the nothing-text is empty: nothing to show
    // Stays -1 only for an empty list with a server login. A single entry is taken without a
    // dialog, and two or more open the pick dialog.
    int chosen = -1;
    if (!pick.entries.empty()) chosen = 0;
    if (pick.entries.size() > 1) {
        const LoginUi::PickResult pr = ui.Pick(pick, chosen);
        if (pr == LoginUi::PickResult::NotCreated) {
            if (o.prompter) o.prompter->Message("Не создал диалог!", MsgIcon::Warning);
            return result;
        }
        if (pr != LoginUi::PickResult::Ok || chosen < 0 || chosen >= static_cast<int>(pick.entries.size()))
            return result;
    }
    std::uint32_t key = chosen >= 0 ? pick.entries[static_cast<std::size_t>(chosen)].key : 0;
    std::string name = o.osName;
    const UserRow* picked = nullptr;
    if (key != 0) {
        for (const UserRow& u : info.rows)
            if (u.record == key) picked = &u;
        if (!picked) key = 0;  // left the table meanwhile
    }
    if (picked) {
        name = cp1251::ToUtf8(picked->name);
        // With a server login, an empty password is tried there once, and a refusal leads on to
        // the password question with the name filled in. Without one, a row that has no password
        // is accepted directly.
        if (picked->password.empty() && o.serverLogin) {
            if (const auto r = o.serverLogin(picked->name, {})) return finish(fromServer(picked->name, *r));
        } else if (picked->password.empty()) {
            CurrentUser u;
            u.name = picked->name;
            u.administrator = picked->administrator;
            u.record = picked->record;
            return finish(u);
        }
    } else {
        name.clear();
    }

    std::string password, notice;
    // A failed attempt clears the password but keeps the typed name for the next round. When the
    // attempts run out, result is returned without finish having run, so the current user is
    // unchanged.
    for (int attempt = 1; attempt <= kLoginAttempts; ++attempt) {
        const AskLoginResult a = AskLogin(ui, "Пользователь", name, password, o.serviceHash, notice);
        if (!a.accepted) return result;
        if (a.service) {
            CurrentUser u;
            u.name = cp1251::FromUtf8(name);
            u.administrator = true;
            u.service = true;
            u.distributor = a.distributor;
            return finish(u);
        }
        const std::string n = cp1251::FromUtf8(name), p = cp1251::FromUtf8(password);
        if (o.serverLogin) {
            if (const auto r = o.serverLogin(n, p)) return finish(fromServer(n, *r));
            password.clear();
            notice = "Неверный пароль";
            continue;
        }
        for (const UserRow& u : info.rows) {
            // A row that does not fit only moves the search on, so with duplicate names each such
            // row gets its chance.
            if (u.name != n || !VerifyPassword(u.password, p)) continue;
            // Only here is the plain password at hand together with the matching row, so this is
            // the moment to renew an older hash.
            if (NeedsRehash(u.password)) Rehash(db, u.record, p);
            CurrentUser cu;
            cu.name = u.name;
            cu.administrator = u.administrator;
            cu.record = u.record;
            return finish(cu);
        }
        password.clear();
        notice = "Неверный пароль";
    }
    return result;
}

}  // namespace tarvix::shell
