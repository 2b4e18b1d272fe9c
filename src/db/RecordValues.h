#pragma once
// Value rules the storage layer needs for stored field bytes: equality on the unique key
// and carrying a value into a field of another size when a table is restructured.
// (The full value object with formatting and parsing lives in fields/.)
#include <cstdint>

namespace tarvix::db {

// Equality of two stored values by the value comparison of the field types. X is not
// handled here (a table's own texts are in the heap): the caller compares texts.
bool StoredValuesEqual(char letter, std::uint32_t size, const std::uint8_t* a, const std::uint8_t* b);

// Copies a value of oldSize bytes into a field of newSize bytes (newSize >= oldSize, same
// letter): texts stay NUL-terminated, raw bytes are zero-extended.
void CarryValue(char letter, const std::uint8_t* src, std::uint32_t oldSize, std::uint8_t* dst,
                std::uint32_t newSize);

// A field letter the base file can hold.
bool KnownLetter(char letter);

}  // namespace tarvix::db
