#pragma once
// The name the operating system knows the interactive user by (the login name), as the
// login preselects and prefills it. Threads: any.
#include <cstddef>
#include <string>

namespace tarvix::os_user {

inline constexpr std::size_t kMaxLoginName = 16;

// The login name of the process's user, at most 16 bytes (longer names are cut), as the
// system holds it (no case change); empty when it cannot be found out.
std::string LoginName();

}  // namespace tarvix::os_user
