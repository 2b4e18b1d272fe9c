#pragma once
// Stored passwords: the one place that turns a password into what the base and the
// configuration keep, and checks a password against it. The database server reuses these
// for its own log-ins; nothing else may compare passwords.
//
// Stored form: the empty text for "no password"; otherwise an Argon2id hash string (salt,
// cost and hash in one text, at most kPasswordStoreBytes − 1 characters), made with the
// current cost. Any other non-empty text (a scramble of an older program, a damaged value)
// is "unusable": no password matches it, so the account cannot be used until an
// administrator sets a new password.
//
// Passwords are CP1251 bytes, upper case, at most kMaxPassword characters (the caller
// checks the length; the functions here take any bytes).
// Threads: any; SetPasswordCost only while no other thread hashes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvix::shell {

inline constexpr std::size_t kMaxPassword = 15;       // every password edit and the CLI
inline constexpr std::size_t kPasswordStoreBytes = 128;  // "Пароль" "S128", terminator included
// The text key of tarvix.cfg holding the service accounts' password, hashed. It has no
// built-in value and is never written by the program itself.
inline constexpr const char* kServicePasswordKey = "SERVICE_PASSWORD";

struct PasswordCost {
    unsigned long long ops;  // Argon2id passes
    std::size_t memory;      // bytes
};
// The cost of the workstation: the interactive cost of Argon2id (2 passes over 64 MiB).
PasswordCost ProductionCost();
// The least cost the hash allows (tests only).
PasswordCost MinimumCost();
// The cost new hashes get and stored hashes are compared with; ProductionCost by default.
void SetPasswordCost(PasswordCost cost);
PasswordCost CurrentPasswordCost();

enum class StoredPassword { None, Set, Unusable };
StoredPassword PasswordState(std::string_view stored);
// "none", "set", "unusable".
const char* PasswordStateName(StoredPassword s);

// The stored form of password: empty for empty, else a new salted hash. Throws
// std::runtime_error when the hash cannot be made (out of memory).
std::string HashPassword(std::string_view password);
// Whether password matches the stored form: the empty password matches only the empty
// form; a hash is verified in constant time; an unusable form matches nothing.
bool VerifyPassword(std::string_view stored, std::string_view password);
// Whether a hash was made with another cost than the current one (re-store it after a
// good log-in). The empty and the unusable forms never need it.
bool NeedsRehash(std::string_view stored);

// The service password check: stored is the value of SERVICE_PASSWORD. A missing, empty or
// malformed value turns the service accounts off: nothing matches.
bool ServicePasswordSet(std::string_view stored);
bool ServicePasswordMatches(std::string_view stored, std::string_view password);

// What a list shows in place of a stored password: "********" when one is set (or
// unusable), nothing when there is none. UTF-8 = ASCII.
std::string MaskedPassword(std::string_view stored);

}  // namespace tarvix::shell
