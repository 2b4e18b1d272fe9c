#pragma once
// Find and find again in a list by its first sort field, shared by the list window's find
// form, F3 and `tarvix-db find`.
//
// Find: the typed value's position in the sort order (the first row not below it), or —
// for an S field with "&внутри строки" — the first row after the current one, wrapping,
// whose sort key contains the text. A failed engine request is the fatal error "Find error"
// with the status, never a miss.
// Threads: the user-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "fields/FieldType.h"

namespace tarvix::tables {

class AC;

inline constexpr int kFindFormDate = 28008;
inline constexpr int kFindFormText = 28022;
inline constexpr int kFindFormOther = 28005;
inline constexpr const char* kFindTitle = "Найти:";
inline constexpr const char* kNoRowMessage = "Нет строки\t";

struct FindPlan {
    bool enabled = false;      // the first sort field can be searched by a typed value
    int form = 0;              // 28008 D, 28022 S, 28005 other
    std::string label;         // CP1251: the last component of the sort path
    fields::FieldType type;    // of the value typed (an X field with its inline room)
};
FindPlan PlanFind(const AC& ac);

struct FindOutcome {
    int row = -1;             // the row to select; −1: select nothing
    bool notFound = false;    // "Нет строки\t" + text is to be shown
};

// value: the typed value in the stored form of plan.type; text: what was typed (CP1251).
// Remembers the text and the switch in the AC.
FindOutcome FindRow(AC& ac, const void* value, const std::string& text, bool inside, int currentRow);
// F3: only after a find with the switch on an S field; otherwise {−1, false} and nothing
// happens.
FindOutcome FindAgain(AC& ac, int currentRow);

}  // namespace tarvix::tables
