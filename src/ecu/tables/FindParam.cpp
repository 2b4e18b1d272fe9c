/*
 * Scans a parameter table from row 0 and returns the first match, either by short name or by code
 * plus low mask byte. The two name functions build on the code lookup: one lets it raise when the
 * pair is absent, the other asks for a quiet result and formats a substitute text instead.
 */
#include "ecu/tables/FindParam.h"

#include <cstdio>

#include "platform/Cp1251.h"
#include "platform/Prompter.h"

namespace tarvix::ecu {

int FindParamByShortName(std::span<const ParamDesc> table, std::string_view shortName) {
    if (shortName.empty()) return kNotFound;  // an empty name names no row, not a nameless one
    for (std::size_t i = 0; i < table.size(); ++i)
        if (cp1251::FixedText(table[i].shortName, sizeof table[i].shortName) == shortName)
            return static_cast<int>(i);
    return kNotFound;
}

int FindParam(std::span<const ParamDesc> table, std::int32_t code, std::int32_t mask,
              bool raise, Prompter* prompter) {
    // Both sides are cut to the low byte, so a mask of 0x104 finds the row stored with mask 4.
    const std::int32_t maskByte = mask & 0xFF;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].code == code && (table[i].mask & 0xFF) == maskByte)
            return static_cast<int>(i);
    }
    if (!raise) return kNotFound;
    char text[96];
    std::snprintf(text, sizeof text, "Нет в массиве параметра %d-%d", code, mask);
    if (prompter) prompter->Message(text, MsgIcon::Information);
    throw ParamNotFound(text);
}

std::string ParamName(std::span<const ParamDesc> table, std::int32_t code,
                      std::int32_t mask, Prompter* prompter) {
    // Raising is on, so a missing pair leaves by exception and the index can't be -1 here.
    const ParamDesc& row = table[static_cast<std::size_t>(FindParam(table, code, mask, true, prompter))];
    return cp1251::ToUtf8(cp1251::FixedText(row.name, sizeof row.name));
}

std::string ParamNameOrPlaceholder(std::span<const ParamDesc> table, std::int32_t code,
                                   std::int32_t mask) {
    int row = FindParam(table, code, mask, false);
    if (row != kNotFound) {
        const ParamDesc& r = table[static_cast<std::size_t>(row)];
        return cp1251::ToUtf8(cp1251::FixedText(r.name, sizeof r.name));
    }
    char text[96];
    std::snprintf(text, sizeof text, "Неизвестный параметр N%d-%02X", code, mask);
    return text;
}

}  // namespace tarvix::ecu
