/*
 * Turns a status code into the text shown in messages, from a fixed table of names with a numeric
 * form for the rest.
 */
#include "db/DbStatus.h"

namespace tarvix::db {

std::string DbStatusText(std::uint16_t code) {
    // Indexed by the code itself, so the order must follow DbStatus; null marks a code without a
    // name.
    static const char* const kNames[32] = {
        "",                  "DB_NOTIFICATION",    "DB_TABINCORRECT",    "DB_NOTAB",
        nullptr,             nullptr,              "DB_NOBUF",           "DB_NOREC",
        "DB_DELREC",         "DB_RECNOTMATCH",     "DB_INVALIDRELREC",   "DB_DOUBLEREC",
        "DB_RECKSFAIL",      "DB_HASREL",          "DB_LOWMEM",          "DB_LOWSTACK",
        "DB_UNMAPVIEWFAIL",  "DB_MAPVIEWFAIL",     "DB_EXPANDBUFFAIL",   "DB_CREATEBUFFAIL",
        "DB_PACKETINCORRECT","DB_INCORRECTFORMAT", "DB_UNSUPPORTED",     "DB_COMMERROR",
        "DB_LOCKED",         "DB_TOOMUCHLOCKS",    "DB_MANYUSERS",       "DB_DOUBLEBUFFER",
        "DB_DLLLOADFAIL",    "DB_DLLNOFUNC",       "DB_DLLINVALIDPARAM", "DB_ERROR_DEL_BASE",
    };
    // Code 11 gives "DB_DOUBLEREC"; 4 finds null and gives "DBERR=4"; 32 fails the range test
    // before the table is read.
    if (code < 32 && kNames[code]) return kNames[code];
    return "DBERR=" + std::to_string(code);
}

}  // namespace tarvix::db
