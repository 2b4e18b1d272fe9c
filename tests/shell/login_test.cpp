// The log-in over a scripted LoginUi against a real workshop base, one table of cases; the
// stored-password hash at its least cost (one production-cost check); the users table rules.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "shell/Login.h"
#include "shell/Passwords.h"
#include "shell/Users.h"
#include "tables/TabDesc.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::shell {
namespace {

using workshop::testing::W;
using workshop::testing::WorkshopEnv;

// The cost set here outlives the object, as no destructor puts it back; a test that needs another
// cost sets it itself.
struct CheapHashes {
    CheapHashes() { SetPasswordCost(MinimumCost()); }
};

// Plays the user at the dialogs. Each call first records what it was given and then answers from
// the front of a queue. An exhausted queue answers like a cancel, so a login that asks more often
// than scripted comes to an end.
class ScriptedLoginUi final : public LoginUi {
public:
    struct Form {
        // What the form returns; F{false} is a cancelled form with nothing typed.
        bool ok = true;
        std::optional<std::string> name;  // typed over the prefilled name
        std::string password;
    };
    struct FormShown {
        std::string title, name, notice;
    };

    std::deque<std::string> picks;  // entry text to take; "" = cancel
    std::deque<Form> forms;
    std::deque<Form> firstAdministrator;
    std::vector<PickRequest> pickShown;
    std::vector<FormShown> formsShown;
    std::vector<std::string> firstAdministratorShown;  // the prefilled name

    PickResult Pick(const PickRequest& r, int& chosen) override {
        pickShown.push_back(r);
        if (picks.empty()) return PickResult::Cancel;
        const std::string want = picks.front();
        picks.pop_front();
        // Picks by text and takes the first match, so of two entries "ИВАНОВ" the upper one is
        // chosen.
        for (std::size_t i = 0; i < r.entries.size(); ++i)
            if (r.entries[i].text == want) {
                chosen = static_cast<int>(i);
                return PickResult::Ok;
            }
        // Reached with "" and also with a text that is not in the list, so a misspelt pick acts as
        // a cancel.
        return PickResult::Cancel;
    }
    bool AskCredentials(std::string_view title, std::string& name, std::string& password,
                        std::string_view notice) override {
        // Recorded before the answer is applied, so the name kept here is the prefilled one.
        formsShown.push_back({std::string(title), name, std::string(notice)});
        if (forms.empty()) return false;
        Form f = forms.front();
        forms.pop_front();
        // Without a scripted name the prefilled one stays, as when only the password is typed.
        if (f.name) name = *f.name;
        password = f.password;
        return f.ok;
    }
    bool AskFirstAdministrator(std::string& name, std::string& password) override {
        firstAdministratorShown.push_back(name);
        if (firstAdministrator.empty()) return false;
        Form f = firstAdministrator.front();
        firstAdministrator.pop_front();
        if (f.name) name = *f.name;
        password = f.password;
        return f.ok;
    }
};

struct User {
    const char* name;
    const char* password;
    bool admin;
};

// Adds the user through WriteUser, as the editor does, so the password is hashed at the cost in
// force. Records are numbered from 1 in the order of adding, which the expected record numbers
// rely on.
std::uint32_t AddUser(WorkshopEnv& env, const User& u) {
    UserWrite w;
    w.name = W(u.name);
    w.password = *u.password ? PasswordChange::Set : PasswordChange::Clear;
    w.newPassword = W(u.password);
    w.administrator = u.admin;
    std::uint32_t rec = 0;
    std::string message;
    // EXPECT, because the ASSERT macros can only be used in functions that return void.
    EXPECT_TRUE(WriteUser(env.Db(), w, &rec, &message)) << message;
    return rec;
}

// One login from the contents of the base to its outcome: inputs first, expectations after them.
// Cases fills it by position, so a field inserted in the middle shifts the initializers that
// follow.
struct Case {
    const char* what;
    std::vector<User> users;
    std::string service;  // "" none; "hash:X" = hash of X; else the value as stored
    const char* osName;
    std::deque<std::string> picks;
    std::deque<ScriptedLoginUi::Form> forms;
    std::deque<ScriptedLoginUi::Form> firstAdministrator;
    // expected
    bool ok;
    // Name, admin and record are compared only when ok is true.
    const char* name;
    bool admin;
    // Counts the users from 1 in the order given; 0 for the service accounts SYS and DIS, which
    // have no row in the table.
    std::uint32_t record;
    std::vector<std::string> entries;  // the pick dialog's list; empty = no pick dialog
    // Compared only when entries is not empty.
    std::string selected;              // entry preselected
    // Also fixes the number of login forms: {"", "Неверный пароль"} means two forms, the second
    // after a wrong password.
    std::vector<std::string> notices;  // one per login form
    // Empty after a failed login and for the service accounts.
    const char* engineUser;            // who lock messages name
};

using F = ScriptedLoginUi::Form;

// The expected lists are sorted by name, not by order of adding: ПЕТРОВ is added before ИВАНОВ and
// listed after him. In these cases "Администратор" heads the list where no user is an
// administrator and the service setting is a hash; with an empty or malformed setting it is
// absent.
std::vector<Case> Cases() {
    // With three wrong passwords the script holds a fourth form with the right one, "1", and the
    // three expected notices show that it is not asked for. Picking PETROV, who has no password,
    // logs in without a form, hence no notices. With two users named ИВАНОВ the typed "2" leads to
    // record 2, although the pick took the first entry.
    return {
        {"empty base: the first administrator is made and logged in", {}, "", "ivanov", {}, {},
         {F{true, std::nullopt, "секрет"}}, true, "IVANOV", true, 1, {}, "", {}, "IVANOV"},
        {"empty base, first-administrator form cancelled", {}, "hash:7", "ivanov", {}, {}, {F{false}}, false, "", false,
         0, {}, "", {}, ""},
        {"lone administrator without a password: no dialog at all", {{"АДМИН", "", true}}, "", "x", {}, {}, {}, true,
         "АДМИН", true, 1, {}, "", {}, "АДМИН"},
        {"no administrator, no service password: no door for the service accounts",
         {{"ПЕТРОВ", "1", false}, {"ИВАНОВ", "", false}}, "", "", {"ПЕТРОВ"}, {F{true, std::nullopt, "1"}}, {}, true,
         "ПЕТРОВ", false, 1, {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {""}, "ПЕТРОВ"},
        {"no administrator, with service password: \"Администратор\" leads to SYS",
         {{"ПЕТРОВ", "1", false}, {"ИВАНОВ", "", false}}, "hash:7", "", {"Администратор"},
         {F{true, std::string("sys"), "7"}}, {}, true, "SYS", true, 0, {"Администратор", "ИВАНОВ", "ПЕТРОВ"},
         "Администратор", {""}, ""},
        {"the OS name is preselected in any case", {{"ИВАНОВ", "", false}, {"PETROV", "", true}}, "", "petrov",
         {"PETROV"}, {}, {}, true, "PETROV", true, 2, {"PETROV", "ИВАНОВ"}, "PETROV", {}, "PETROV"},
        {"two users of one name: the typed password decides", {{"ИВАНОВ", "1", false}, {"ИВАНОВ", "2", true}}, "", "",
         {"ИВАНОВ"}, {F{true, std::nullopt, "2"}}, {}, true, "ИВАНОВ", true, 2, {"ИВАНОВ", "ИВАНОВ"}, "ИВАНОВ",
         {""}, "ИВАНОВ"},
        {"three wrong passwords: three forms, then a silent end",
         {{"ИВАНОВ", "1", true}, {"ПЕТРОВ", "", false}}, "", "", {"ИВАНОВ"},
         {F{true, std::nullopt, "2"}, F{true, std::nullopt, "3"}, F{true, std::nullopt, "4"}, F{true, std::nullopt, "1"}},
         {}, false, "", false, 0, {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {"", "Неверный пароль", "Неверный пароль"}, ""},
        {"a wrong password, then the right one", {{"ИВАНОВ", "1", true}, {"ПЕТРОВ", "", false}}, "", "", {"ИВАНОВ"},
         {F{true, std::nullopt, "2"}, F{true, std::nullopt, "1"}}, {}, true, "ИВАНОВ", true, 1,
         {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {"", "Неверный пароль"}, "ИВАНОВ"},
        {"DIS with the service password is a service account", {{"ИВАНОВ", "1", false}, {"ПЕТРОВ", "", false}},
         "hash:7", "", {"Администратор"}, {F{true, std::string("DIS"), "7"}}, {}, true, "DIS", true, 0,
         {"Администратор", "ИВАНОВ", "ПЕТРОВ"}, "Администратор", {""}, ""},
        {"SYS with an empty setting is an ordinary (unknown) name", {{"ИВАНОВ", "1", false}, {"ПЕТРОВ", "", false}}, "",
         "", {"ИВАНОВ"}, {F{true, std::string("SYS"), ""}, F{true, std::string("SYS"), "7"}, F{true, std::string("SYS"), "1"}},
         {}, false, "", false, 0, {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {"", "Неверный пароль", "Неверный пароль"}, ""},
        {"SYS with a malformed setting (a plain value) gets nowhere", {{"ИВАНОВ", "1", false}, {"ПЕТРОВ", "", false}},
         "7", "", {"ИВАНОВ"}, {F{true, std::string("SYS"), "7"}, F{false}}, {}, false, "", false, 0,
         {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {"", "Неверный пароль"}, ""},
        {"cancel in the pick dialog", {{"ИВАНОВ", "1", false}, {"ПЕТРОВ", "", false}}, "", "", {""}, {}, {}, false, "",
         false, 0, {"ИВАНОВ", "ПЕТРОВ"}, "ИВАНОВ", {}, ""},
    };
}

TEST(Login, TableOfCases) {
    CheapHashes cheap;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A new base for each case, so record numbers start at 1 again and no user carries over.
        WorkshopEnv env;
        env.Open();
        for (const User& u : c.users) AddUser(env, u);
        // The current user outlives the base, so the one from the case before is cleared first.
        TheCurrentUser() = CurrentUser{};
        ScriptedLoginUi ui;
        ui.picks = c.picks;
        ui.forms = c.forms;
        ui.firstAdministrator = c.firstAdministrator;
        LoginOptions o;
        o.osName = c.osName;
        // rfind with position 0 tests for a prefix. "hash:7" becomes the hash of "7", while a
        // plain "7" goes in unchanged and serves as the malformed setting.
        o.serviceHash = c.service.rfind("hash:", 0) == 0 ? HashPassword(W(c.service.substr(5).c_str())) : c.service;
        o.prompter = &env.prompter;
        const LoginResult r = Login(env.Db(), ui, o);
        EXPECT_EQ(r.ok, c.ok);
        // No message box may appear, even when the login fails; a wrong password is reported only
        // in the notice of the next form.
        EXPECT_TRUE(env.prompter.shown.empty()) << env.prompter.Last();
        if (c.ok) {
            EXPECT_EQ(cp1251::ToUtf8(TheCurrentUser().name), c.name);
            EXPECT_EQ(TheCurrentUser().administrator, c.admin);
            EXPECT_EQ(TheCurrentUser().record, c.record);
        }
        // Checked after a failed login too, where no name may have been set.
        EXPECT_EQ(cp1251::ToUtf8(env.EngineUser()), c.engineUser);
        if (c.entries.empty()) {
            EXPECT_TRUE(ui.pickShown.empty());
        } else {
            // ASSERT, because the next line takes element 0.
            ASSERT_EQ(ui.pickShown.size(), 1u);
            const PickRequest& p = ui.pickShown[0];
            EXPECT_EQ(p.title, "Пользователь");
            std::vector<std::string> texts;
            for (const PickEntry& e : p.entries) texts.push_back(e.text);
            EXPECT_EQ(texts, c.entries);
            // Compares the text and not the index, so either of two equal entries would pass.
            EXPECT_EQ(p.entries[static_cast<std::size_t>(p.selected)].text, c.selected);
        }
        std::vector<std::string> notices;
        for (const auto& f : ui.formsShown) {
            notices.push_back(f.notice);
            EXPECT_EQ(f.title, "Пользователь");
        }
        EXPECT_EQ(notices, c.notices);
        // The first-administrator form is shown exactly for a base without users.
        EXPECT_EQ(ui.firstAdministratorShown.size(), c.users.empty() ? 1u : 0u);
    }
}

TEST(Login, FirstAdministratorFormIsPrefilledAndStoresOnlyAHash) {
    CheapHashes cheap;
    WorkshopEnv env;
    env.Open();
    ScriptedLoginUi ui;
    ui.firstAdministrator = {F{true, std::string("главный"), "секрет"}};
    LoginOptions o;
    o.osName = "mechanic";
    ASSERT_TRUE(Login(env.Db(), ui, o).ok);
    // The OS name is offered in upper case.
    EXPECT_EQ(ui.firstAdministratorShown, std::vector<std::string>{"MECHANIC"});
    const std::vector<UserRow> rows = ReadUsers(env.Db());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(cp1251::ToUtf8(rows[0].name), "ГЛАВНЫЙ");
    EXPECT_TRUE(rows[0].administrator);
    EXPECT_EQ(rows[0].password.rfind("$argon2id$", 0), 0u);
    // The form was filled in lower case, but only the upper-case password verifies. VerifyPassword
    // itself tells the cases apart, so the upper-casing happens before the hash is made.
    EXPECT_TRUE(VerifyPassword(rows[0].password, W("СЕКРЕТ")));
    EXPECT_FALSE(VerifyPassword(rows[0].password, W("секрет")));
}

TEST(Login, AWeakerHashIsReplacedAfterAGoodLogin) {
    // The first hash is made at a cost whose first figure is 2; the setting then moves to
    // MinimumCost, and the stored hash no longer fits it.
    SetPasswordCost({2, MinimumCost().memory});
    WorkshopEnv env;
    env.Open();
    AddUser(env, {"ИВАНОВ", "1", true});
    AddUser(env, {"ПЕТРОВ", "", false});
    const std::string before = ReadUsers(env.Db())[0].password;
    SetPasswordCost(MinimumCost());
    // A precondition: if the old hash still counted as current, the login would have nothing to
    // replace.
    ASSERT_TRUE(NeedsRehash(before));
    ScriptedLoginUi ui;
    ui.picks = {"ИВАНОВ"};
    ui.forms = {F{true, std::nullopt, "1"}};
    ASSERT_TRUE(Login(env.Db(), ui, LoginOptions{}).ok);
    const std::string after = ReadUsers(env.Db())[0].password;
    // The login has the typed password at hand and can hash it anew; the password itself stays the
    // same, as the last check on it shows.
    EXPECT_NE(after, before);
    EXPECT_FALSE(NeedsRehash(after));
    EXPECT_TRUE(VerifyPassword(after, "1"));
    // The record's lock was released.
    env.StartOther("ДРУГОЙ");
    // Record 1 is ИВАНОВ, the row that the login rewrote.
    EXPECT_EQ(env.OtherLock(workshop::kUsers, 1), 0);
}

// ---- stored passwords ----

TEST(Passwords, SaltedVerifiedAndNeverMatchingANonHash) {
    CheapHashes cheap;
    const std::string a = HashPassword("СЕКРЕТ"), b = HashPassword("СЕКРЕТ");
    EXPECT_NE(a, b);  // salted
    EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
    // Strictly less, so the longest hash still leaves a byte of the store unused.
    EXPECT_LT(a.size(), kPasswordStoreBytes);
    EXPECT_TRUE(VerifyPassword(a, "СЕКРЕТ"));
    EXPECT_FALSE(VerifyPassword(a, "СЕКРЕТ "));
    EXPECT_FALSE(VerifyPassword(a, ""));
    // No password is stored as empty text and not as a hash, and such an entry accepts only an
    // empty password.
    EXPECT_EQ(HashPassword(""), "");
    EXPECT_TRUE(VerifyPassword("", ""));
    EXPECT_FALSE(VerifyPassword("", "X"));
    // Stored values that are no usable hash: plain texts, a bare prefix, another Argon2 variant
    // and a broken string. Typing the stored text itself must not match, as it would if the two
    // were simply compared.
    for (const char* stored : {"7", "ABC", "$argon2id$", "$argon2i$v=19$m=8,t=1,p=1$AAAA$BBBB", "$argon2id$garbage"}) {
        SCOPED_TRACE(stored);
        EXPECT_FALSE(VerifyPassword(stored, stored));
        EXPECT_FALSE(VerifyPassword(stored, "7"));
        EXPECT_EQ(PasswordState(stored), StoredPassword::Unusable);
        EXPECT_FALSE(ServicePasswordMatches(stored, stored));
        EXPECT_FALSE(NeedsRehash(stored));
    }
    EXPECT_EQ(PasswordState(""), StoredPassword::None);
    EXPECT_EQ(PasswordState(a), StoredPassword::Set);
    // Eight stars although "СЕКРЕТ" has six letters: the mask tells only that a password is set.
    EXPECT_EQ(MaskedPassword(a), "********");
    EXPECT_EQ(MaskedPassword(""), "");
    // Differs from VerifyPassword, where empty matches empty. An unset service password matches
    // nothing, otherwise an empty entry would open the service accounts.
    EXPECT_FALSE(ServicePasswordMatches("", ""));
}

TEST(Passwords, ProductionCostIsArgon2idInteractive) {
    SetPasswordCost(ProductionCost());
    const std::string h = HashPassword("СЕКРЕТ");
    // Lowered as soon as the hash is made, so the tests that follow do not run at the production
    // cost.
    SetPasswordCost(MinimumCost());
    // The cost is written into the hash itself: m is the memory in KiB, here 64 MiB, and t the
    // number of passes.
    EXPECT_NE(h.find("$m=65536,t=2,"), std::string::npos) << h;
    // NeedsRehash goes by the cost in force now, so a production hash counts as outdated once the
    // minimum is set.
    EXPECT_TRUE(NeedsRehash(h));
    // Verifying takes the cost from the hash and therefore works after the setting has changed.
    EXPECT_TRUE(VerifyPassword(h, "СЕКРЕТ"));
}

// ---- the users table rules ----

TEST(Users, RulesOfTheEditor) {
    CheapHashes cheap;
    WorkshopEnv env;
    env.Open();
    const std::uint32_t admin = AddUser(env, {"АДМИН", "1", true});
    const std::uint32_t ivanov = AddUser(env, {"ИВАНОВ", "2", false});
    std::string message;

    // The last administrator can neither lose the flag nor go.
    UserWrite w;
    // The record number selects the row to change; dup and AddUser leave it unset and so add a
    // row.
    w.record = admin;
    w.name = W("АДМИН");
    w.administrator = false;
    EXPECT_FALSE(WriteUser(env.Db(), w, nullptr, &message));
    EXPECT_EQ(message, kLastAdministratorMessage);
    EXPECT_FALSE(DeleteUser(env.Db(), admin, &message));
    EXPECT_EQ(message, kLastAdministratorMessage);
    // With a second administrator both are allowed.
    UserWrite up;
    up.record = ivanov;
    up.name = W("ИВАНОВ");
    up.administrator = true;
    EXPECT_TRUE(WriteUser(env.Db(), up, nullptr, &message)) << message;
    // The same write that was refused above. It passes now because ИВАНОВ has just become an
    // administrator, and it leaves him as the only one.
    EXPECT_TRUE(WriteUser(env.Db(), w, nullptr, &message)) << message;

    // A second ИВАНОВ with the same password is a duplicate, with another one it is not.
    UserWrite dup;
    // Given in lower case: names are upper-cased before they are compared, so this meets the
    // existing ИВАНОВ.
    dup.name = W("иванов");
    dup.password = PasswordChange::Set;
    dup.newPassword = "2";
    // Salted hashes of the same "2" differ, so the duplicate is found by verifying the typed
    // password against the stored hash, not by comparing stored texts.
    EXPECT_FALSE(WriteUser(env.Db(), dup, nullptr, &message));
    EXPECT_EQ(message, "Такая запись уже есть");
    dup.newPassword = "3";
    std::uint32_t second = 0;
    EXPECT_TRUE(WriteUser(env.Db(), dup, &second, &message)) << message;
    // Changing the second one's password to the first one's is refused too.
    UserWrite change;
    change.record = second;
    change.name = W("ИВАНОВ");
    change.password = PasswordChange::Set;
    change.newPassword = "2";
    // Here the row changed is the second ИВАНОВ and the clash is with the first, whose password is
    // "2".
    EXPECT_FALSE(WriteUser(env.Db(), change, nullptr, &message));
    EXPECT_EQ(message, "Такая запись уже есть");

    // 15 characters of password and 20 of name pass; 16 and 21 do not.
    UserWrite lengths;
    lengths.name = std::string(20, 'N');
    lengths.password = PasswordChange::Set;
    lengths.newPassword = std::string(15, 'P');
    // An empty text means that the write would be accepted.
    EXPECT_TRUE(CheckUserWrite(env.Db(), lengths).empty());
    lengths.newPassword = std::string(16, 'P');
    EXPECT_EQ(CheckUserWrite(env.Db(), lengths), "Пароль не длиннее 15 символов");
    lengths.newPassword = "P";
    lengths.name = std::string(21, 'N');
    EXPECT_EQ(CheckUserWrite(env.Db(), lengths), "Имя не длиннее 20 символов");
    EXPECT_EQ(CheckNewCredentials(std::string(20, 'N'), std::string(16, 'P'), std::string(16, 'P'), true),
              "Пароль не длиннее 15 символов");
    // The two passwords are the entry and its repetition.
    EXPECT_EQ(CheckNewCredentials("N", "A", "B", true), "Пароли не совпадают");
    // The last argument decides whether an empty password is refused: true asks for one, false
    // lets the same input pass two lines below.
    EXPECT_EQ(CheckNewCredentials("N", "", "", true), "Введите пароль");
    // A name of nothing but a space counts as no name.
    EXPECT_EQ(CheckNewCredentials(" ", "A", "A", true), "Введите имя");
    EXPECT_EQ(CheckNewCredentials("N", "", "", false), "");
}

TEST(Users, OwnRecordIsRecognisedByItsNumberAndARenameIsAnnounced) {
    CheapHashes cheap;
    WorkshopEnv env;
    env.Open();
    AddUser(env, {"АДМИН", "1", true});
    const std::uint32_t ivanov = AddUser(env, {"ИВАНОВ", "2", true});
    ScriptedLoginUi ui;
    ui.picks = {"ИВАНОВ"};
    ui.forms = {F{true, std::nullopt, "2"}};
    ASSERT_TRUE(Login(env.Db(), ui, LoginOptions{}).ok);
    // The rest depends on this: the row changed below must be the one that is logged in.
    ASSERT_EQ(TheCurrentUser().record, ivanov);
    UserWrite w;
    // The number, not the name, ties this write to the current user; the name changes from ИВАНОВ
    // to СИДОРОВ in the same step.
    w.record = ivanov;
    w.name = W("сидоров");
    w.administrator = true;  // the password stays as it is
    ASSERT_TRUE(WriteUser(env.Db(), w));
    EXPECT_EQ(cp1251::ToUtf8(TheCurrentUser().name), "СИДОРОВ");
    // The name shown in lock messages has to follow the rename along with the current user.
    EXPECT_EQ(cp1251::ToUtf8(env.EngineUser()), "СИДОРОВ");
    // Index 1 is the second row added. The write did not set password, so the hash of "2" must
    // still be there.
    EXPECT_TRUE(VerifyPassword(ReadUsers(env.Db())[1].password, "2"));  // unchanged
    // Somebody else's record does not touch the current user.
    UserWrite other;
    // Record 1 is АДМИН, who is not logged in.
    other.record = 1;
    other.name = W("АДМИН2");
    other.administrator = true;
    ASSERT_TRUE(WriteUser(env.Db(), other));
    EXPECT_EQ(cp1251::ToUtf8(TheCurrentUser().name), "СИДОРОВ");
}

}  // namespace
}  // namespace tarvix::shell
