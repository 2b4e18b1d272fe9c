/*
 * Makes Argon2id hash strings with libsodium and checks passwords against stored text. That text
 * is either empty, a hash string libsodium can parse, or something else that matches no password.
 * New hashes and the rehash test use one process-wide cost, while a verification takes its cost
 * from the stored string, so changing the cost leaves existing passwords valid.
 */
#include "shell/Passwords.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace tarvix::shell {
namespace {

static_assert(crypto_pwhash_STRBYTES == kPasswordStoreBytes, "the stored field must hold a hash string");

std::atomic<unsigned long long> costOps{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<std::size_t> costMemory{crypto_pwhash_MEMLIMIT_INTERACTIVE};

// The static runs sodium_init once, even when several threads arrive together. It returns 1 when
// the library was already started, so only a negative result is an error.
void Init() {
    static const int ok = sodium_init();
    if (ok < 0) throw std::runtime_error("libsodium cannot start");
}

bool LooksLikeHash(std::string_view stored) {
    constexpr std::string_view prefix = crypto_pwhash_argon2id_STRPREFIX;
    // The size limit leaves room for the terminator: 127 characters pass, 128 do not. An embedded
    // zero is refused because the libsodium calls take c_str() and would see only the part before
    // it.
    return stored.size() < kPasswordStoreBytes && stored.substr(0, prefix.size()) == prefix &&
           stored.find('\0') == std::string_view::npos;
}

}  // namespace

PasswordCost ProductionCost() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost MinimumCost() {
    return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

void SetPasswordCost(PasswordCost cost) {
    costOps = cost.ops;
    costMemory = cost.memory;
}

PasswordCost CurrentPasswordCost() { return {costOps.load(), costMemory.load()}; }

StoredPassword PasswordState(std::string_view stored) {
    if (stored.empty()) return StoredPassword::None;
    if (!LooksLikeHash(stored)) return StoredPassword::Unusable;
    // A hash of an algorithm or parameters libsodium refuses is as unusable as garbage.
    Init();
    const std::string s(stored);
    // A result of 1 means a hash of another cost, which still counts as Set; only -1, a string
    // libsodium cannot parse, is unusable.
    if (crypto_pwhash_str_needs_rehash(s.c_str(), costOps, costMemory) < 0) return StoredPassword::Unusable;
    return StoredPassword::Set;
}

const char* PasswordStateName(StoredPassword s) {
    switch (s) {
        case StoredPassword::None: return "none";
        case StoredPassword::Set: return "set";
        case StoredPassword::Unusable: break;
    }
    return "unusable";
}

std::string HashPassword(std::string_view password) {
    if (password.empty()) return {};
    Init();
    char out[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), costOps, costMemory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("Недостаточно памяти для пароля");
    return std::string(out);
}

bool VerifyPassword(std::string_view stored, std::string_view password) {
    if (stored.empty()) return password.empty();
    if (password.empty() || !LooksLikeHash(stored)) return false;
    Init();
    const std::string s(stored);
    return crypto_pwhash_str_verify(s.c_str(), password.data(), password.size()) == 0;
}

bool NeedsRehash(std::string_view stored) {
    if (!LooksLikeHash(stored)) return false;
    Init();
    const std::string s(stored);
    return crypto_pwhash_str_needs_rehash(s.c_str(), costOps, costMemory) == 1;
}

bool ServicePasswordSet(std::string_view stored) { return PasswordState(stored) == StoredPassword::Set; }

bool ServicePasswordMatches(std::string_view stored, std::string_view password) {
    // The state test must come first: VerifyPassword accepts an empty password for an empty stored
    // text, which would open the service accounts when no service password is configured.
    return ServicePasswordSet(stored) && VerifyPassword(stored, password);
}

std::string MaskedPassword(std::string_view stored) { return stored.empty() ? std::string() : "********"; }

}  // namespace tarvix::shell
