#pragma once
// What the workshop-data commands (users, clients, demo) share: the base opened as the
// workstation opens it, TSV cells, and options of the form "--name VALUE".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DbTool.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::dbtool {

// The base of the directory with the workshop schema; the extension question is answered
// by --yes. Null (message on ctx.err) when the base is missing.
inline std::unique_ptr<workshop::WorkshopDatabase> OpenWorkshop(ToolContext& ctx) {
    db::BaseOptions o = ctx.Options(false);
    return workshop::OpenWorkshopDatabase(o);
}

// A text as one TSV cell: TAB, CR and LF become blanks.
inline std::string Cell(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

// Takes "--flag" out of args; true when it was there.
inline bool TakeFlag(std::vector<std::string>& args, const char* flag) {
    for (auto it = args.begin(); it != args.end(); ++it)
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    return false;
}

// Takes "--name VALUE" out of args. missingValue is set when the option ends the line.
inline std::optional<std::string> TakeValue(std::vector<std::string>& args, const char* name, bool& missingValue) {
    for (auto it = args.begin(); it != args.end(); ++it)
        if (*it == name) {
            if (it + 1 == args.end()) {
                missingValue = true;
                args.erase(it);
                return std::nullopt;
            }
            std::string v = *(it + 1);
            args.erase(it, it + 2);
            return v;
        }
    return std::nullopt;
}

// A whole decimal number; false for anything else.
inline bool ParseInt(const std::string& s, long long& v) {
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9' || k - i > 10) return false;
    v = std::stoll(s);
    return true;
}

}  // namespace tarvix::dbtool
