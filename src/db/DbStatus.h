#pragma once
// DB error codes: the status of every engine operation and of every reply.
//
// 0 is success; 1..31 are the named codes. Codes 4 and 5 have no name of their own: the
// create-or-check-table command uses 4 for a table that lacks fields the program needs and
// 5 for a table with more fields than the program knows. Statuses 11 (duplicate), 13
// (referenced) and 24 (locked) are ordinary outcomes, not failures of the engine.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/FatalError.h"

namespace tarvix::db {

enum class DbStatus : std::uint16_t {
    DB_OK = 0,
    DB_NOTIFICATION = 1,
    DB_TABINCORRECT = 2,
    DB_NOTAB = 3,
    DB_TABFEWERFIELDS = 4,  // unnamed code 4 (text "DBERR=4")
    DB_TABMOREFIELDS = 5,   // unnamed code 5 (text "DBERR=5")
    DB_NOBUF = 6,
    DB_NOREC = 7,
    DB_DELREC = 8,
    DB_RECNOTMATCH = 9,
    DB_INVALIDRELREC = 10,
    DB_DOUBLEREC = 11,
    DB_RECKSFAIL = 12,
    DB_HASREL = 13,
    DB_LOWMEM = 14,
    DB_LOWSTACK = 15,
    DB_UNMAPVIEWFAIL = 16,
    DB_MAPVIEWFAIL = 17,
    DB_EXPANDBUFFAIL = 18,
    DB_CREATEBUFFAIL = 19,
    DB_PACKETINCORRECT = 20,
    DB_INCORRECTFORMAT = 21,
    DB_UNSUPPORTED = 22,
    DB_COMMERROR = 23,
    DB_LOCKED = 24,
    DB_TOOMUCHLOCKS = 25,
    DB_MANYUSERS = 26,
    DB_DOUBLEBUFFER = 27,
    DB_DLLLOADFAIL = 28,
    DB_DLLNOFUNC = 29,
    DB_DLLINVALIDPARAM = 30,
    DB_ERROR_DEL_BASE = 31,
};

// The text messages show for a code: its name ("DB_DOUBLEREC"), empty for 0, and
// "DBERR=%d" for any code without a name (4, 5, 32 and above).
std::string DbStatusText(std::uint16_t code);
inline std::string DbStatusText(DbStatus s) { return DbStatusText(static_cast<std::uint16_t>(s)); }

inline constexpr std::uint16_t Code(DbStatus s) { return static_cast<std::uint16_t>(s); }

// The engine's fatal error: an impossible state or a failure that must abandon the current
// operation (see BaseFile::Fatal, which also stops backups before throwing). what() is the
// UTF-8 message text.
// It is a FatalError, so the handler around the message loop catches it like any other.
class DbFatal : public FatalError {
public:
    explicit DbFatal(const std::string& text) : FatalError(text) {}
};

}  // namespace tarvix::db
