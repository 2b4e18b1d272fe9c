#pragma once
// FieldType: the type letter and size of one field, and everything that depends on them —
// record layout, input checks, display texts, comparison, wire form and sort key. The
// database engine, every list, editor, filter and report use this one object, so a value is
// compared, sorted and shown the same way everywhere.
//
// Letters and the value kept in a record (all integers little-endian, at any alignment):
//   A 4   account: bits 16..29 first part (1..999), bits 0..15 second part (0 = none),
//         bit 30 = typed with two leading zeros; 0 = empty
//   B n   raw bytes, never shown or typed
//   D 4   date, year × 65536 + month × 256 + day (see Date.h); 0 = no date
//   F 8   IEEE double
//   L 8   signed 64-bit integer
//   M 8   money, signed 64-bit count of hundredths
//   N 4   signed 32-bit integer
//   R 4   record number of the related table; 0 = no reference
//   S n   text of at most n − 1 bytes, NUL-terminated, rest of the field zero
//   T 4   yes/no, 1 or 0
//   X 8 or 12 + n   text value: u32 opaque word, u32 length with the NUL (0 = empty),
//         and only when there is inline room: u32 inline flag (1 = the text follows), n bytes
//   Y 0   nothing (the engine's text heap)
//
// Encodings: value texts (ParseText input, Format output, Assign input, S and X bytes) are
// CP1251, like the stored data. Refusal messages and FatalError texts are UTF-8, ready for
// the Prompter. Nothing here depends on the C locale: numbers use '.' whatever LC_NUMERIC
// says, and upper-casing is the code page's own table.
//
// Threads: a FieldType is a plain value; every operation is a pure function of its
// arguments and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvix::fields {

// A programming error in a field type (bad descriptor, an operation a letter does not
// have, an over-long path component). It abandons the operation in progress; the handler
// that catches it treats it like the engine's fatal error. what() is UTF-8.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kPathParts = 9;       // field names in one path
inline constexpr int kFieldNameLen = 25;   // bytes of one name slot, terminator included
inline constexpr std::uint32_t kMaxFieldSize = 65535;  // largest B/S size or X inline room + 12

// A field path: up to nine field names joined by "~" in text form, "Клиент~Фамилия И.О.".
// In memory nine zero-filled slots of 25 bytes plus one spare byte, names in order; the
// slots after the last name are empty. An X column may carry its inline size as one more
// component ("Прим.~512").
struct FieldPath {
    char names[kPathParts][kFieldNameLen] = {};
    char spare = 0;

    // Splits a CP1251 text at '~'. A name longer than 24 bytes throws FatalError
    // "over FIELDNAMELEN"; names beyond the ninth are ignored.
    static FieldPath Parse(std::string_view text);

    // Number of slots up to and including the last non-empty one.
    int Count() const;
    std::string_view Name(int i) const;  // empty for i outside 0..8
    std::string Text() const;            // names joined by "~"
    // Appends a name after the last non-empty slot; false (path unchanged) when all nine
    // slots are used. A name longer than 24 bytes throws FatalError "over FIELDNAMELEN".
    bool Append(std::string_view name);

    // Wire form: one count byte, then each name NUL-terminated.
    std::size_t WireSize() const;
    void WriteWire(std::uint8_t*& cursor) const;
    // Reads outside input: false (path and cursor unchanged) when the bytes end early, the
    // count exceeds nine or a name is longer than 24 bytes.
    bool ReadWire(const std::uint8_t*& cursor, const std::uint8_t* end);

    bool operator==(const FieldPath& other) const;
};
static_assert(sizeof(FieldPath) == 226, "path layout is 9 × 25 bytes plus one spare");

// How a letter compares its values (filters, sorts and duplicate checks all go through it).
enum class CompareClass {
    Signed32,    // A N T
    Unsigned32,  // D R
    Real,        // F
    Signed64,    // L M
    Text,        // S: case-insensitive, see CompareText
    XText,       // X: the same, on the inline texts
    Bytes,       // B Y and any other letter: unsigned bytes over the field size
};

class FieldType {
public:
    constexpr FieldType() = default;
    constexpr FieldType(char letter, std::uint32_t size) : letter_(letter), size_(size) {}

    // A type descriptor: the letter, and for B and S the size in decimal ("S41"); every other
    // letter stands alone ("N"). Throws FatalError "Unknown field type %c" for a letter
    // outside A B D F L M N R S T X Y, "Incorrect Field Descriptor '%s'" for B/S without a
    // valid size (missing, 0, non-numeric, above kMaxFieldSize) or another letter followed by
    // more characters. On a throw the object is unchanged.
    void ParseDescriptor(std::string_view descriptor);
    // As above; an X field then takes its inline size from the path: when the path has at
    // least two components and the last one is a number n by the integer rules, the size is
    // n + 12 (n must be 1 .. kMaxFieldSize − 12, else "Incorrect Field Descriptor '%s'" with
    // the path); otherwise it stays 8.
    void ParseDescriptor(std::string_view descriptor, const FieldPath& path);
    static FieldType FromDescriptor(std::string_view descriptor);
    static FieldType FromDescriptor(std::string_view descriptor, const FieldPath& path);

    constexpr char Letter() const { return letter_; }
    // Bytes the value takes in a record, in a row's sort key and in a fixed wire form.
    constexpr std::uint32_t Size() const { return size_; }
    CompareClass Class() const;
    // A known letter with a size its descriptor could give (X: 8 or 13 .. kMaxFieldSize).
    // Letter and size read from a stored table are checked with this before use: every other
    // operation trusts them.
    bool IsWellFormed() const;
    // Characters a typed text may have: S size − 1, X size − 13 (0 without inline room);
    // 0 for other letters.
    std::uint32_t MaxTextLength() const;

    // Tests a typed CP1251 text and stores it. Trailing blanks are ignored. true = stored;
    // false = refused, value untouched, *message (when given) set to the UTF-8 reason.
    // B throws "Unreasonable  type %c"; R, Y and unknown letters throw "Unknown type %c".
    bool ParseText(void* value, std::string_view text, std::string* message = nullptr) const;

    // Display text (CP1251) of a value. kind selects the variant for D, F and M (0 is the
    // form editors and lists use); other letters ignore it. B throws "Unreasonable  type %c";
    // R, Y and unknown letters throw "Unknown type %c".
    std::string Format(const void* value, int kind = 0) const;

    // Negative, zero or positive (-1, 0, 1). Always the same order as the sort key bytes of
    // AppendKey for the same letter: a < b by Compare never gives key(a) > key(b).
    int Compare(const void* a, const void* b) const;
    // Compare(value, low) >= 0 and Compare(value, high) <= 0.
    bool InRange(const void* value, const void* low, const void* high) const;
    // The value's first 32 bits AND mask (fields shorter than 4 bytes are zero-extended).
    std::uint32_t TestMask(const void* value, std::uint32_t mask) const;
    // S: empty text; X: length 0; other letters: every byte zero.
    bool IsEmpty(const void* value) const;

    // Copies a value between two fields of this type; returns the bytes copied. S clears the
    // destination and copies at most size − 1 bytes of text; X copies 12 + length bytes
    // (never more than the field size), or 8 when the length is 0 or there is no inline room;
    // other letters copy size bytes.
    std::uint32_t CopyValue(void* destination, const void* source) const;
    // Sets a value from a plain source: for X, source is a NUL-terminated CP1251 text; the
    // length becomes the kept text's length + 1 (0 for an empty text), the inline flag 1, and
    // a text longer than the inline room is cut to size − 13 bytes (without inline room only
    // the length 0 can be kept); the opaque word is untouched. Other letters as CopyValue.
    void Assign(void* destination, const void* source) const;
    // Copies a value into a field of another size of the same letter (a table whose field
    // grew): S keeps what fits and stays NUL-terminated, X copies the inline text as Assign
    // would and keeps the opaque word, B copies and zero-pads; fixed letters copy size bytes.
    // Returns the bytes written. Throws FatalError when the letters differ.
    std::uint32_t ConvertValue(void* destination, const FieldType& destinationType,
                               const void* source) const;

    // Wire form of one value in requests and replies:
    //   S  the text and its NUL, no padding;
    //   X  u32 opaque, u32 length L, and when L is not 0: u32 inline flag and L text bytes,
    //      L lowered to the inline room (size − 12);
    //   others exactly size bytes as stored.
    // An X field without inline room (size 8) has no text to send: its records are written by
    // the engine with WriteXWire from the stored text; WireSize/WriteWire of such a value with
    // a length throw FatalError.
    std::size_t WireSize(const void* value) const;   // the writer's advance-only form
    void WriteWire(std::uint8_t*& cursor, const void* value) const;  // room: WireSize bytes
    // Reads one value from outside input. S clears the field and keeps at most size − 1
    // bytes; X clears the field and keeps at most size − 13 bytes plus a NUL (the length
    // then says what was kept), or, without inline room, only the opaque word and the length
    // as sent; both always advance past the whole value as sent. false (value and cursor
    // unchanged) when the bytes end before the value does.
    bool ReadWire(void* value, const std::uint8_t*& cursor, const std::uint8_t* end) const;
    // The reader's advance-only form; false (cursor unchanged) when the bytes end early.
    bool SkipWire(const std::uint8_t*& cursor, const std::uint8_t* end) const;

    // An X value given by its parts (the engine's stored text): opaque word, inline flag and
    // length bytes of text; cap > 0 lowers the length sent to cap (a column's display room).
    static std::size_t XWireSize(std::uint32_t length, std::uint32_t cap = 0);
    static void WriteXWire(std::uint8_t*& cursor, std::uint32_t opaque, std::uint32_t flag,
                           const char* text, std::uint32_t length, std::uint32_t cap = 0);

    // Writes the value's sort key part, exactly size bytes, and advances the cursor by size.
    // Unsigned byte order of the parts is the order of Compare:
    //   A N T L M  big-endian with the sign bit flipped;  D R  big-endian (unsigned);
    //   F  value × 1000 rounded half away from zero to 64 bits (saturated; NaN lowest),
    //      then as L;  S X  collation weights of the (inline) text, NUL, zero fill.
    // Descending parts have every byte inverted. B, Y and unknown letters throw
    // "Unknown type %c".
    void AppendKey(std::uint8_t*& cursor, const void* value, bool ascending) const;

    constexpr bool operator==(const FieldType&) const = default;

private:
    char letter_ = 0;
    std::uint32_t size_ = 0;
};

// Parses the descriptor into a temporary FieldType and formats the value.
std::string FormatByDescriptor(std::string_view descriptor, const void* value, int kind = 0);

// Case-insensitive CP1251 text order shared by S/X comparison, sort keys and any list that
// orders texts itself: Latin and Cyrillic letters without case, Ё right after Е; unsigned
// order of the weights, a shorter text before its extensions.
std::uint8_t CollationWeight(std::uint8_t byte);  // never 0 for a byte other than 0
int CompareText(std::string_view a, std::string_view b);  // -1, 0, 1

// Parts of an X value (layout above); all bounded by the field size.
namespace xvalue {
inline constexpr std::uint32_t kHeader = 12;  // opaque, length, inline flag
std::uint32_t Opaque(const void* value);
std::uint32_t Length(const void* value);
std::uint32_t Flag(const void* value, std::uint32_t size);  // 0 without inline room
// The inline text up to its NUL; empty when the length is 0, the flag is not 1 or the field
// has no inline room.
std::string_view InlineText(const void* value, std::uint32_t size);
}  // namespace xvalue

}  // namespace tarvix::fields
