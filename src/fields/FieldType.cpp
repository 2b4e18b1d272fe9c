/*
 * Converts values of one-letter field types between typed text, display text, stored bytes, wire
 * bytes and sort keys. A descriptor is parsed first to fix the letter and size; the later methods
 * choose their work by that letter and rely on the caller's buffers being large enough. Stored
 * numbers are little-endian, whereas sort keys are big-endian so that a plain byte comparison
 * orders them. Typed text that cannot be read is refused with false and a message, but a bad
 * descriptor or an unsuitable letter throws. Field paths, tilde-separated names in fixed slots,
 * have their own text and wire forms at the end.
 */
#include "fields/FieldType.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "fields/Date.h"
#include "platform/Cp1251.h"

namespace tarvix::fields {
namespace {

// ---- little-endian access at any alignment ------------------------------------------------

std::uint32_t Load32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    // The bytes are widened before shifting; a plain byte would be promoted to signed int, and
    // shifting 0x80 by 24 would not fit it.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}
std::uint64_t Load64(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint64_t{Load32(b)} | std::uint64_t{Load32(b + 4)} << 32;
}
void Store32(void* p, std::uint32_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Store64(void* p, std::uint64_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
double LoadDouble(const void* p) {
    // The bits travel through an integer so that the byte order is the same as for the other
    // 8-byte values; memcpy reinterprets them without breaking the aliasing rules.
    std::uint64_t bits = Load64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
void StoreDouble(void* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    Store64(p, bits);
}
void PutBigEndian(std::uint8_t* out, std::uint64_t v, int bytes) {
    // The most significant byte goes first, so memcmp on the output orders unsigned numbers: 258
    // in 4 bytes is 00 00 01 02.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// ---- messages -------------------------------------------------------------------------------

[[noreturn]] void Fatal(const std::string& utf8) { throw FatalError(utf8); }

std::string LetterUtf8(char letter) {
    // A zero letter is spelled out, since a NUL inside the message would cut it short for readers
    // of C strings.
    return letter == 0 ? std::string("\\0") : cp1251::ToUtf8(std::string_view(&letter, 1));
}

[[noreturn]] void UnknownType(char letter) { Fatal("Unknown type " + LetterUtf8(letter)); }
[[noreturn]] void Unreasonable(char letter) { Fatal("Unreasonable  type " + LetterUtf8(letter)); }
[[noreturn]] void BadDescriptor(std::string_view text) {
    Fatal("Incorrect Field Descriptor '" + cp1251::ToUtf8(text) + "'");
}

bool Refuse(std::string* message, std::string text) {
    // A null message pointer means the caller wants no explanation. The false result lets a parser
    // refuse in a single return statement.
    if (message) *message = std::move(text);
    return false;
}

std::string TooLong(std::uint32_t max) { return "Не более " + std::to_string(max) + " символов"; }

constexpr const char* kMonthGenitive[12] = {"января", "февраля", "марта",    "апреля",
                                           "мая",    "июня",    "июля",     "августа",
                                           "сентября", "октября", "ноября", "декабря"};
constexpr const char* kMonthNominative[12] = {"январь", "февраль", "март",    "апрель",
                                             "май",    "июнь",    "июль",    "август",
                                             "сентябрь", "октябрь", "ноябрь", "декабрь"};

// Month names as the value texts need them (CP1251), converted once.
const std::string& MonthName(int month, bool genitive) {
    // The table is built on the first call, which the language makes thread-safe for a local
    // static. The month is used as an index unchecked, so callers must pass 1..12.
    static const auto tables = [] {
        std::array<std::array<std::string, 12>, 2> t;
        for (int i = 0; i < 12; ++i) {
            t[0][i] = cp1251::FromUtf8(kMonthNominative[i]);
            t[1][i] = cp1251::FromUtf8(kMonthGenitive[i]);
        }
        return t;
    }();
    return tables[genitive ? 1 : 0][month - 1];
}

// ---- texts ----------------------------------------------------------------------------------

std::string_view TrimTrailingBlanks(std::string_view t) {
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

std::string WithoutBlanks(std::string_view t) {
    // Blanks inside the text go too, so "1 234" is read as 1234. Tabs and other white space stay
    // and are refused later by the parsers.
    std::string out;
    for (char c : t)
        if (c != ' ') out += c;
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Punctuation of the ASCII range; the decision never depends on the C locale.
bool IsPunct(char c) {
    // The signs '+' and '-' are within these ranges, so a parser looking for a decimal separator
    // has to deal with them first.
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// The text of an S field: up to its NUL, never past the field.
std::string_view STextOf(const void* value, std::uint32_t size) {
    return cp1251::FixedText(static_cast<const char*>(value), size);
}

// ---- integers -------------------------------------------------------------------------------

// Every integer text this type reads: optional sign, then at least one decimal digit, and
// nothing else. Values beyond 64 bits are reported as overflow, never wrapped.
enum class IntResult { Ok, NotDigits, Overflow };

IntResult ParseInteger(std::string_view t, std::int64_t& out) {
    bool negative = false;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // An empty text and a lone sign both end here, so a successful result has at least one digit.
    // The output is written on success only.
    if (i == t.size()) return IntResult::NotDigits;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return IntResult::NotDigits;
        unsigned digit = static_cast<unsigned>(t[i] - '0');
        // The limit is tested before multiplying, because unsigned arithmetic would wrap silently.
        // Scanning goes on after an overflow, so a long number with a stray letter is still
        // reported as not being digits.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    // A negative number may be one larger in magnitude: 9223372036854775808 is accepted with a
    // minus and refused without.
    if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) return IntResult::Overflow;
    // Negating as unsigned keeps the lowest 64-bit value representable; negating it as a signed
    // number would overflow.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return IntResult::Ok;
}

// Reads a run of digits with saturation, for date and account parts that are range-checked.
int DigitsValue(std::string_view digits) {
    int v = 0;
    // The cap is applied after each digit, so v * 10 stays within int however long the run is. A
    // capped value lies above the callers' ranges and is refused there; an empty run gives 0.
    for (char c : digits) v = std::min(v * 10 + (c - '0'), 1000000);
    return v;
}

// ---- per-letter input -----------------------------------------------------------------------

bool ParseInt(const FieldType& ft, void* value, std::string_view text, std::string* message) {
    std::string t = WithoutBlanks(text);
    std::int64_t v = 0;
    // Empty text skips the parser and leaves v at 0, so clearing an entry stores zero instead of
    // being refused.
    if (!t.empty()) {
        IntResult r = ParseInteger(t, v);
        if (r == IntResult::NotDigits) return Refuse(message, "Только цифры");
        if (r == IntResult::Overflow) return Refuse(message, "Переполнение");
    }
    if (ft.Letter() == 'N') {
        // The two lowest 32-bit values stay out of reach of typing.
        if (v < -2147483646LL || v > 2147483647LL) return Refuse(message, "Переполнение");
        Store32(value, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    } else {
        // The other letter sent here is L, for which ParseInteger has already enforced the 64-bit
        // range.
        Store64(value, static_cast<std::uint64_t>(v));
    }
    return true;
}

bool ParseReal(void* value, std::string_view typed, std::string* message) {
    const std::string refusal = "Неверный формат числа:\n " + cp1251::ToUtf8(typed);
    std::string t = WithoutBlanks(typed);
    int separators = 0;
    // Signs, digits and exponent letters pass; one other punctuation mark becomes the point, so
    // "1,5" is read as 1.5. Letters such as those of "inf" and "nan" are refused before from_chars
    // could accept them.
    for (char& c : t) {
        if (c == '+' || c == '-' || c == 'E' || c == 'e' || IsDigit(c)) continue;
        if (IsPunct(c)) {
            if (++separators > 1) return Refuse(message, refusal);
            c = '.';
            continue;
        }
        return Refuse(message, refusal);
    }
    double v = 0.0;
    if (!t.empty()) {
        // The whole text must be one number: "1-2" is not 1.
        std::string_view s = t;
        // from_chars takes a minus but no plus, so the plus is removed here. A second sign must
        // then be refused, or "+-5" would be read as -5.
        if (s.front() == '+') {
            s.remove_prefix(1);
            if (s.empty() || s.front() == '-' || s.front() == '+') return Refuse(message, refusal);
        }
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Besides leftover characters this catches numbers outside the range of double, such as
        // 1E999. Unlike strtod, from_chars does not depend on the C locale.
        if (ec != std::errc() || end != s.data() + s.size()) return Refuse(message, refusal);
    }
    StoreDouble(value, v);
    return true;
}

bool ParseMoney(void* value, std::string_view typed, std::string* message) {
    const char* refusal = "Формат числа: XXXXXXX.XX";
    std::string t = WithoutBlanks(typed);
    // The decimal separator is any punctuation except a sign: "1-2" is not 1.20.
    std::size_t sep = std::string::npos;
    // The first separator decides the position. A later one is still in the text and makes
    // ParseInteger fail, so "1..2" is refused.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (IsPunct(t[i]) && t[i] != '-' && t[i] != '+') {
            sep = i;
            break;
        }
    }
    if (sep != std::string::npos) {
        std::size_t decimals = t.size() - sep - 1;
        // The value is a count of hundredths, built on the text to avoid binary fractions. For
        // "12,5" there is one decimal: removing the comma gives "125", one zero is appended, and
        // 1250 is stored.
        if (decimals > 2) return Refuse(message, refusal);
        t.erase(sep, 1);
        t.append(2 - decimals, '0');
    } else {
        // A text without a separator is in whole units: "12" becomes "1200". An empty text becomes
        // "00" and stores 0.
        t += "00";
    }
    std::int64_t v = 0;
    // Bad digits and overflow share one refusal here, unlike in ParseInt. The appended digits
    // count towards the 64-bit limit.
    if (ParseInteger(t, v) != IntResult::Ok) return Refuse(message, refusal);
    Store64(value, static_cast<std::uint64_t>(v));
    return true;
}

bool ParseDate(void* value, std::string_view t, std::string* message) {
    const char* refusal = "Формат даты: ДД-ММ-ГГГГ.";
    // No text means no date, which is stored as 0 and displayed as empty again by FormatDate.
    if (t.empty()) {
        Store32(value, 0);
        return true;
    }
    // Eight characters is the shortest complete date with a four-digit year, as in 1-1-2024.
    if (t.size() < 8) return Refuse(message, refusal);
    std::string_view parts[3];
    int part = 0;
    std::size_t start = 0;
    // The index runs one past the end so that the end of the text closes the last part just as a
    // separator does. A non-digit character of whatever kind separates, so 1.2.2024 and 1/2/2024
    // are read alike.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && IsDigit(t[i])) continue;
        // This check precedes the store into parts, which has room for three; a fourth part would
        // write past it.
        if (part == 3) return Refuse(message, refusal);
        parts[part++] = t.substr(start, i - start);
        start = i + 1;
    }
    if (part != 3) return Refuse(message, refusal);
    int day = DigitsValue(parts[0]), month = DigitsValue(parts[1]), year = DigitsValue(parts[2]);
    // An empty part has the value 0 and fails here, as does a two-digit year. These bounds also
    // ensure that the month can index the name table below and that the parts fit the casts.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1000 || year > 2200)
        return Refuse(message, refusal);
    // A day that the month lacks gets a message naming that day and month, as for 31-04-2024, so
    // the user sees which part is wrong.
    if (day > MonthLength(month, year))
        return Refuse(message, std::to_string(day) + " " + kMonthGenitive[month - 1] + "?");
    Store32(value, PackDate(Date{static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month),
                                 static_cast<std::uint16_t>(year)}));
    return true;
}

bool StartsWithNoCase(std::string_view t, std::string_view upperCp1251) {
    if (t.size() < upperCp1251.size()) return false;
    // Just the typed text is raised to upper case, so the prefix passed in must be upper case
    // already. The bytes are compared unsigned because Cyrillic letters lie above 0x7F.
    for (std::size_t i = 0; i < upperCp1251.size(); ++i)
        if (cp1251::Upper(static_cast<std::uint8_t>(t[i])) != static_cast<std::uint8_t>(upperCp1251[i]))
            return false;
    return true;
}

bool ParseYesNo(void* value, std::string_view t, std::string* message) {
    static const std::string yes = cp1251::FromUtf8("ДА"), no = cp1251::FromUtf8("НЕТ");
    // A plus anywhere means yes and empty means no, which are the texts Format shows for a T
    // value, so a displayed value can be typed back. The prefix test accepts longer words with the
    // same beginning.
    if (StartsWithNoCase(t, yes) || t.find('+') != std::string_view::npos) {
        Store32(value, 1);
    } else if (t.empty() || StartsWithNoCase(t, no)) {
        Store32(value, 0);
    } else {
        return Refuse(message, "Введите 'да' или 'нет'.");
    }
    return true;
}

bool ParseAccount(void* value, std::string_view t, std::string* message) {
    const char* refusal = "Формат счета: XXXX или XXXX-XXX";
    if (t.empty()) {
        Store32(value, 0);
        return true;
    }
    // Eight is four digits, a separator and three digits. The bound on the separator's index below
    // keeps the first part within four digits when a second part follows.
    if (t.size() > 8) return Refuse(message, refusal);
    std::size_t sep = std::string_view::npos;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (IsDigit(t[i])) continue;
        if ((t[i] == '-' || t[i] == ' ') && sep == std::string_view::npos && i < 5) {
            sep = i;
            continue;
        }
        return Refuse(message, refusal);
    }
    int first = DigitsValue(t.substr(0, sep));
    int second = 0;
    if (sep != std::string_view::npos) {
        // A separator promises a second part: "12-" yields 0 here and is refused instead of being
        // taken as "12".
        second = DigitsValue(t.substr(sep + 1));
        if (second < 1 || second > 999) return Refuse(message, refusal);
    }
    if (first < 1 || first > 999) return Refuse(message, refusal);
    // The first part sits in the high 16 bits and the second in the low 16, where 0 means there is
    // none. Bit 30 is free because the first part is at most 999; it records two leading zeros.
    // "0012-5" is stored as 12 * 65536 + 5 with bit 30 set.
    std::uint32_t v = static_cast<std::uint32_t>(first) << 16 | static_cast<std::uint32_t>(second);
    if (t.substr(0, 2) == "00") v |= 1u << 30;
    Store32(value, v);
    return true;
}

// ---- per-letter display ---------------------------------------------------------------------

std::string FormatAccount(std::uint32_t v) {
    if (v == 0) return {};
    std::string s = (v & (1u << 30)) ? "00" : "";
    // The mask removes the marker bit, which shifting has moved to bit 14, along with the bit
    // above it. The zeros it stands for have already been put in front.
    s += std::to_string((v >> 16) & 0x3FFF);
    if (std::uint32_t second = v & 0xFFFF) s += "-" + std::to_string(second);
    return s;
}

std::string Pad(int v, int width, char fill) {
    std::string s = std::to_string(v);
    // The width is a minimum: a longer number keeps its digits and is not cut.
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), fill);
    return s;
}

std::string FormatDate(std::uint32_t v, int kind) {
    // Both the zero word and the word with all bits set are displayed as no date.
    if (v == 0 || v == 0xFFFFFFFFu) return {};
    Date d = UnpackDate(v);
    // A stored month outside 1..12 is shown as a number, since MonthName would index outside its
    // table.
    const bool named = d.month >= 1 && d.month <= 12;
    const int yy = d.year % 100;
    switch (kind) {
        case 1:
            return Pad(d.day, 2, ' ') + " " + (named ? MonthName(d.month, true) : Pad(d.month, 2, '0')) +
                   " " + Pad(d.year, 4, '0') + " " + cp1251::FromUtf8("г.");
        // The short year is padded with a zero here, so 5 March 2005 gives 05.03.05; kind 4 pads
        // with a blank instead.
        case 2: return Pad(d.day, 2, '0') + "." + Pad(d.month, 2, '0') + "." + Pad(yy, 2, '0');
        case 3: return Pad(d.month, 2, '0') + "." + Pad(yy, 2, '0');
        case 4: return (named ? MonthName(d.month, false) : Pad(d.month, 2, '0')) + " " + Pad(yy, 2, ' ');
        case 5: return Pad(d.day, 2, '0') + "." + Pad(d.month, 2, '0') + "." + Pad(d.year, 4, '0');
        default: return Pad(d.day, 2, '0') + "-" + Pad(d.month, 2, '0') + "-" + Pad(d.year, 4, '0');
    }
}

std::string FormatReal(double v, int kind) {
    // The longest fixed output needs about 411 characters: 309 digits before the point, 100 after
    // it, a sign and the point. The to_chars calls therefore fit, and their error codes are not
    // examined.
    char buf[512];
    if (kind <= 0) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
        std::string s(buf, r.ptr);
        // to_chars writes the exponent letter in lower case, so 1e+20 is shown as 1E+20.
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    // Decimals beyond 100 cannot change what a double shows.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::min(kind, 100));
    std::string s(buf, r.ptr);
    // Zeros are removed after a decimal point only, so 100.00 becomes 100 and not 1. Infinity and
    // NaN have no point and pass unchanged.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string FormatMoney(std::int64_t count, int kind) {
    if (kind == 1) {
        // Whole units, rounded half away from zero, in integers so no large count loses digits.
        std::int64_t units = count / 100, rest = count % 100;
        if (rest >= 50) ++units;
        if (rest <= -50) --units;
        return std::to_string(units);
    }
    std::string s = std::to_string(count);
    // Counts below one unit lack the digits for the final split and get zeros in front: 5 gives
    // 0.05, -5 gives -0.05 and -45 gives -0.45. Working on digits avoids negating the count, which
    // fails for the lowest 64-bit value.
    if (s.size() == 1) return "0.0" + s;
    if (s.size() == 2) return s[0] == '-' ? "-0.0" + s.substr(1) : "0." + s;
    if (s.size() == 3 && s[0] == '-') return "-0." + s.substr(1);
    return s.substr(0, s.size() - 2) + "." + s.substr(s.size() - 2);
}

// ---- comparison and keys --------------------------------------------------------------------

int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

int CompareReal(double a, double b) {
    // NaN is below every number and equal to itself, so the order is total and agrees with
    // the key, which puts NaN lowest.
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return Sign(na && !nb, nb && !na);
    return Sign(a < b, a > b);
}

std::int64_t RealKey(double v) {
    // NaN takes the lowest integer for itself. Finite numbers and minus infinity stop one above
    // it, so the key keeps NaN strictly below them, as CompareReal does.
    if (std::isnan(v)) return std::numeric_limits<std::int64_t>::min();
    // The key counts thousandths, so numbers closer than that may share a key although CompareReal
    // tells them apart: 1.0001 and 1.0002 both give 1000.
    double p = v * 1000.0;
    constexpr double kTwo63 = 9223372036854775808.0;
    // The range is tested as double before the cast, because converting an out-of-range double to
    // an integer is undefined. 2 to the 63rd is exact in a double, while the largest 64-bit
    // integer is not.
    if (p >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (p <= -kTwo63) return std::numeric_limits<std::int64_t>::min() + 1;
    double whole = std::trunc(p);
    // Rounding is half away from zero: 0.0625 gives 62.5 and the key 63, and -0.0625 gives -63.
    double fraction = p - whole;
    std::int64_t k = static_cast<std::int64_t>(whole);
    if (fraction >= 0.5 && k < std::numeric_limits<std::int64_t>::max()) ++k;
    if (fraction <= -0.5 && k > std::numeric_limits<std::int64_t>::min() + 1) --k;
    return std::max(k, std::numeric_limits<std::int64_t>::min() + 1);
}

void TextKey(std::uint8_t* out, std::uint32_t size, std::string_view text) {
    // The last byte is kept for the terminating zero, so a text that is a prefix of another sorts
    // before it. The caller must have zeroed the part beforehand.
    std::size_t n = std::min<std::size_t>(text.size(), size > 0 ? size - 1 : 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = CollationWeight(static_cast<std::uint8_t>(text[i]));
    // The rest of the part, the NUL included, stays zero.
}

void ClearInline(void* value, std::uint32_t size) {
    // The header is left alone, so callers set its words separately. For a field no longer than
    // the header the guard also stops the unsigned subtraction from wrapping.
    if (size > xvalue::kHeader)
        std::memset(static_cast<std::uint8_t*>(value) + xvalue::kHeader, 0, size - xvalue::kHeader);
}

std::uint32_t InlineRoom(std::uint32_t size) { return size > xvalue::kHeader ? size - xvalue::kHeader : 0; }

void RequireInlineRoomOrEmpty(const FieldType& ft, const void* value) {
    // Such a field can record a length but has no place for the text itself, so sending it would
    // announce bytes that it cannot supply. A zero length is fine.
    if (InlineRoom(ft.Size()) == 0 && xvalue::Length(value) != 0)
        Fatal("X field without inline room has no text to send");
}

// strchr also finds the terminating NUL of the list, so without the second test a zero letter
// would count as known.
bool Known(char letter) { return std::strchr("ABDFLMNRSTXY", letter) != nullptr && letter != 0; }

}  // namespace

// ---- collation ------------------------------------------------------------------------------

std::uint8_t CollationWeight(std::uint8_t byte) {
    static const auto table = [] {
        std::array<std::uint8_t, 256> w{};
        for (int b = 0; b < 256; ++b) {
            std::uint8_t u = cp1251::Upper(static_cast<std::uint8_t>(b));
            // Ё (0xA8) sits right after Е (0xC5): the letters from Ж on move up by one, into
            // the room that the lower-case letters leave free once upper-cased.
            if (u == 0xA8) u = 0xC6;
            else if (u >= 0xC6 && u <= 0xDF) u = static_cast<std::uint8_t>(u + 1);
            // Е keeps 0xC5, Ё gets 0xC6, Ж gets 0xC7 and Я gets 0xE0. Both cases of a letter share
            // one weight, so comparison and keys ignore case.
            w[b] = u;
        }
        return w;
    }();
    return table[byte];
}

int CompareText(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t wa = CollationWeight(static_cast<std::uint8_t>(a[i]));
        std::uint8_t wb = CollationWeight(static_cast<std::uint8_t>(b[i]));
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    // When the common part is equal, the shorter text comes first. Zero means equal in weight, not
    // in bytes: "abc" and "ABC" compare as equal. TextKey uses the same weights, so keys and
    // comparisons agree.
    return Sign(a.size() < b.size(), a.size() > b.size());
}

// ---- X value parts --------------------------------------------------------------------------

namespace xvalue {
std::uint32_t Opaque(const void* value) { return Load32(value); }
std::uint32_t Length(const void* value) { return Load32(static_cast<const std::uint8_t*>(value) + 4); }
std::uint32_t Flag(const void* value, std::uint32_t size) {
    // An X field of 8 bytes ends before this word, so the size is checked before reading it.
    return size >= kHeader ? Load32(static_cast<const std::uint8_t*>(value) + 8) : 0;
}
std::string_view InlineText(const void* value, std::uint32_t size) {
    // Text is taken as present when the length is not zero and the flag is 1. The length merely
    // gates it; where the text ends is found from its NUL within the field. The result is a view
    // into the value and must not outlive it.
    if (size <= kHeader || Length(value) == 0 || Flag(value, size) != 1) return {};
    return cp1251::FixedText(static_cast<const char*>(value) + kHeader, size - kHeader);
}
}  // namespace xvalue

// ---- descriptors ----------------------------------------------------------------------------

void FieldType::ParseDescriptor(std::string_view descriptor) {
    if (descriptor.empty()) BadDescriptor(descriptor);
    const char letter = descriptor[0];
    if (!Known(letter)) Fatal("Unknown field type " + LetterUtf8(letter));
    std::string_view rest = descriptor.substr(1);
    std::uint32_t size = 0;
    if (letter == 'B' || letter == 'S') {
        // Nine digits at most keep the sum within 32 bits, so the size limit below is tested on a
        // number that has not wrapped.
        if (rest.empty() || rest.size() > 9) BadDescriptor(descriptor);
        for (char c : rest) {
            if (!IsDigit(c)) BadDescriptor(descriptor);
            size = size * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (size == 0 || size > kMaxFieldSize) BadDescriptor(descriptor);
    } else {
        // The remaining letters have a fixed size and accept no digits: "N4" is refused even
        // though an N value does take 4 bytes.
        if (!rest.empty()) BadDescriptor(descriptor);
        switch (letter) {
            case 'F': case 'L': case 'M': case 'X': size = 8; break;
            case 'Y': size = 0; break;
            default: size = 4; break;
        }
    }
    // The members are set last, so a descriptor that throws leaves the type as it was.
    letter_ = letter;
    size_ = size;
}

void FieldType::ParseDescriptor(std::string_view descriptor, const FieldPath& path) {
    FieldType t;
    t.ParseDescriptor(descriptor);
    const int count = path.Count();
    // The last name of a path of two or more may give the inline room of an X field: with 200 the
    // size becomes 200 plus the header. A last name that is not an integer leaves the plain 8
    // bytes.
    if (t.letter_ == 'X' && count >= 2) {
        std::string digits = WithoutBlanks(path.Name(count - 1));
        std::int64_t n = 0;
        if (ParseInteger(digits, n) == IntResult::Ok) {
            // A number outside the permitted room is an error in the path, not an ordinary name,
            // so it throws. Work is done on a local copy, so this object is unchanged then.
            if (n < 1 || n > static_cast<std::int64_t>(kMaxFieldSize - xvalue::kHeader))
                BadDescriptor(path.Text());
            t.size_ = static_cast<std::uint32_t>(n) + xvalue::kHeader;
        }
    }
    *this = t;
}

FieldType FieldType::FromDescriptor(std::string_view descriptor) {
    FieldType t;
    t.ParseDescriptor(descriptor);
    return t;
}

FieldType FieldType::FromDescriptor(std::string_view descriptor, const FieldPath& path) {
    FieldType t;
    t.ParseDescriptor(descriptor, path);
    return t;
}

CompareClass FieldType::Class() const {
    switch (letter_) {
        case 'A': case 'N': case 'T': return CompareClass::Signed32;
        case 'D': case 'R': return CompareClass::Unsigned32;
        case 'F': return CompareClass::Real;
        case 'L': case 'M': return CompareClass::Signed64;
        case 'S': return CompareClass::Text;
        case 'X': return CompareClass::XText;
        // B and Y end up here and are compared as raw bytes. AppendKey refuses this class.
        default: return CompareClass::Bytes;
    }
}

bool FieldType::IsWellFormed() const {
    switch (letter_) {
        case 'B': case 'S': return size_ >= 1 && size_ <= kMaxFieldSize;
        // Sizes between 8 and the header's end are rejected: they would hold part of the flag, or
        // the flag with no text behind it.
        case 'X': return size_ == 8 || (size_ > xvalue::kHeader && size_ <= kMaxFieldSize);
        case 'F': case 'L': case 'M': return size_ == 8;
        case 'Y': return size_ == 0;
        case 'A': case 'D': case 'N': case 'R': case 'T': return size_ == 4;
        default: return false;
    }
}

std::uint32_t FieldType::MaxTextLength() const {
    if (letter_ == 'S') return size_ > 0 ? size_ - 1 : 0;
    // The 13 bytes are the three leading 4-byte words and the closing NUL. An S field gives up one
    // byte, for its NUL, so S20 holds 19 characters.
    if (letter_ == 'X') return size_ > 13 ? size_ - 13 : 0;
    return 0;
}

// ---- input ----------------------------------------------------------------------------------

bool FieldType::ParseText(void* value, std::string_view text, std::string* message) const {
    const std::string_view t = TrimTrailingBlanks(text);
    switch (letter_) {
        case 'S': {
            // The length is checked before anything is written, so a refused text leaves the old
            // value in place.
            if (t.size() > MaxTextLength()) return Refuse(message, TooLong(MaxTextLength()));
            // Clearing the whole field supplies the NUL and removes the remains of a longer
            // earlier text.
            std::memset(value, 0, size_);
            if (!t.empty()) std::memcpy(value, t.data(), t.size());
            return true;
        }
        case 'X': {
            auto* v = static_cast<std::uint8_t*>(value);
            if (t.empty()) {
                // Length 0 alone makes the value empty; the old flag and text may stay because
                // InlineText looks at the length first. The first word is left as it was, here and
                // for non-empty text.
                Store32(v + 4, 0);
                return true;
            }
            if (t.size() > MaxTextLength()) return Refuse(message, TooLong(MaxTextLength()));
            // The stored length counts the closing NUL, so "abc" has length 4. An X field of 8
            // bytes does not get this far, since its maximum text length is 0 and the text is
            // refused above.
            Store32(v + 4, static_cast<std::uint32_t>(t.size() + 1));
            Store32(v + 8, 1);
            ClearInline(v, size_);
            std::memcpy(v + xvalue::kHeader, t.data(), t.size());
            return true;
        }
        case 'N': case 'L': return ParseInt(*this, value, t, message);
        case 'F': return ParseReal(value, t, message);
        case 'M': {
            std::size_t lead = 0;
            while (lead < t.size() && t[lead] == ' ') ++lead;
            return ParseMoney(value, t.substr(lead), message);
        }
        case 'D': return ParseDate(value, t, message);
        case 'T': return ParseYesNo(value, t, message);
        case 'A': return ParseAccount(value, t, message);
        case 'B': Unreasonable(letter_);
        // R and Y are valid descriptors but have no typed form, so they are reported here along
        // with letters that are not known.
        default: UnknownType(letter_);
    }
}

// ---- display --------------------------------------------------------------------------------

std::string FieldType::Format(const void* value, int kind) const {
    switch (letter_) {
        // The kind affects dates, reals and money; the other letters ignore it. R, Y and B have no
        // display form and throw.
        case 'A': return FormatAccount(Load32(value));
        case 'D': return FormatDate(Load32(value), kind);
        case 'F': return FormatReal(LoadDouble(value), kind);
        case 'L': return std::to_string(static_cast<std::int64_t>(Load64(value)));
        case 'M': return FormatMoney(static_cast<std::int64_t>(Load64(value)), kind);
        case 'N': return std::to_string(static_cast<std::int32_t>(Load32(value)));
        case 'S': return std::string(STextOf(value, size_));
        case 'T': return Load32(value) != 0 ? "+" : "";
        case 'X': return std::string(xvalue::InlineText(value, size_));
        case 'B': Unreasonable(letter_);
        default: UnknownType(letter_);
    }
}

std::string FormatByDescriptor(std::string_view descriptor, const void* value, int kind) {
    // The descriptor is parsed on each call, so a loop over many values is better served by one
    // FieldType kept outside it.
    return FieldType::FromDescriptor(descriptor).Format(value, kind);
}

// ---- comparison -----------------------------------------------------------------------------

int FieldType::Compare(const void* a, const void* b) const {
    switch (Class()) {
        case CompareClass::Signed32: {
            auto x = static_cast<std::int32_t>(Load32(a)), y = static_cast<std::int32_t>(Load32(b));
            return Sign(x < y, x > y);
        }
        case CompareClass::Unsigned32: {
            std::uint32_t x = Load32(a), y = Load32(b);
            return Sign(x < y, x > y);
        }
        case CompareClass::Real: return CompareReal(LoadDouble(a), LoadDouble(b));
        case CompareClass::Signed64: {
            auto x = static_cast<std::int64_t>(Load64(a)), y = static_cast<std::int64_t>(Load64(b));
            return Sign(x < y, x > y);
        }
        case CompareClass::Text: return CompareText(STextOf(a, size_), STextOf(b, size_));
        case CompareClass::XText:
            return CompareText(xvalue::InlineText(a, size_), xvalue::InlineText(b, size_));
        case CompareClass::Bytes: {
            // A Y field has no bytes, and the pointers may then be null, which memcmp does not
            // allow even for a length of 0.
            if (size_ == 0) return 0;
            int r = std::memcmp(a, b, size_);
            return Sign(r < 0, r > 0);
        }
    }
    return 0;
}

bool FieldType::InRange(const void* value, const void* low, const void* high) const {
    // Both ends are included, and text bounds ignore case because Compare does. If low is above
    // high, nothing is in range.
    return Compare(value, low) >= 0 && Compare(value, high) <= 0;
}

std::uint32_t FieldType::TestMask(const void* value, std::uint32_t mask) const {
    std::uint8_t bytes[4] = {};
    // Up to four bytes are copied into a zeroed buffer, so a shorter field is not read past its
    // end. A B2 field holding 01 80 is tested as 0x8001; in a longer field the bytes after the
    // fourth play no part.
    if (size_ != 0) std::memcpy(bytes, value, std::min<std::uint32_t>(size_, 4));
    return Load32(bytes) & mask;
}

bool FieldType::IsEmpty(const void* value) const {
    if (letter_ == 'S') return size_ == 0 || *static_cast<const char*>(value) == 0;
    if (letter_ == 'X') return xvalue::Length(value) == 0;
    const auto* b = static_cast<const std::uint8_t*>(value);
    // The test is on bytes, so a Y field of size 0 counts as empty, while a real of minus zero
    // does not, because its sign bit is set.
    return std::all_of(b, b + size_, [](std::uint8_t c) { return c == 0; });
}

// ---- copying --------------------------------------------------------------------------------

std::uint32_t FieldType::CopyValue(void* destination, const void* source) const {
    if (letter_ == 'S') {
        std::string_view text = STextOf(source, size_);
        std::size_t n = std::min<std::size_t>(text.size(), MaxTextLength());
        // The text is moved before the rest is cleared, so copying a value onto itself works;
        // clearing first would erase the source. The result for S is the text length without the
        // NUL, not the field size.
        std::memmove(destination, text.data(), n);
        std::memset(static_cast<std::uint8_t*>(destination) + n, 0, size_ - n);
        return static_cast<std::uint32_t>(n);
    }
    if (letter_ == 'X') {
        std::uint32_t length = xvalue::Length(source);
        // An empty X value copies just its first two words, leaving the destination's later bytes
        // as they were. The sum is made in 64 bits so that a length near the 32-bit limit cannot
        // wrap before it is cut to the field size.
        std::uint64_t n = (length == 0 || size_ <= 8) ? 8 : std::uint64_t{xvalue::kHeader} + length;
        n = std::min<std::uint64_t>(n, size_);
        std::memmove(destination, source, n);
        return static_cast<std::uint32_t>(n);
    }
    if (size_ != 0) std::memmove(destination, source, size_);
    return size_;
}

void FieldType::Assign(void* destination, const void* source) const {
    if (letter_ != 'X') {
        CopyValue(destination, source);
        return;
    }
    auto* v = static_cast<std::uint8_t*>(destination);
    // For X the source is a plain NUL-terminated text, not another X value as CopyValue expects.
    // The first word of the destination is kept, and a text that is too long is cut without
    // notice.
    const char* text = static_cast<const char*>(source);
    std::size_t n = std::min<std::size_t>(std::strlen(text), MaxTextLength());
    if (size_ <= xvalue::kHeader) n = 0;
    Store32(v + 4, n == 0 ? 0 : static_cast<std::uint32_t>(n + 1));
    // With no inline room the field may end before the flag word, so writing must stop here.
    if (size_ <= xvalue::kHeader) return;
    Store32(v + 8, 1);
    ClearInline(v, size_);
    std::memcpy(v + xvalue::kHeader, text, n);
}

std::uint32_t FieldType::ConvertValue(void* destination, const FieldType& to, const void* source) const {
    // Conversion changes the size within one letter and does not translate between types.
    if (to.letter_ != letter_) Fatal("Field type " + LetterUtf8(letter_) + " cannot become " + LetterUtf8(to.letter_));
    if (letter_ == 'S') {
        std::string_view text = STextOf(source, size_);
        std::size_t n = std::min<std::size_t>(text.size(), to.MaxTextLength());
        // The destination is cleared before the text is copied, so the two buffers must not
        // overlap, unlike in CopyValue.
        std::memset(destination, 0, to.size_);
        std::memcpy(destination, text.data(), n);
        return to.size_;
    }
    if (letter_ == 'X') {
        std::string text(xvalue::InlineText(source, size_));
        std::uint8_t* v = static_cast<std::uint8_t*>(destination);
        std::memset(v, 0, to.size_);
        Store32(v, xvalue::Opaque(source));
        // If either side has no inline room there is no text to carry over, so the original length
        // is kept as information. Otherwise Assign below sets the length from the text that fits.
        if (to.size_ <= xvalue::kHeader || size_ <= xvalue::kHeader) {
            Store32(v + 4, xvalue::Length(source));
            return to.size_;
        }
        to.Assign(v, text.c_str());
        return to.size_;
    }
    // Among the remaining letters only B can differ in size here: growing it pads with zeros and
    // shrinking it drops the tail.
    std::uint32_t n = std::min(size_, to.size_);
    std::memset(destination, 0, to.size_);
    std::memcpy(destination, source, n);
    return to.size_;
}

// ---- wire form ------------------------------------------------------------------------------

std::size_t FieldType::XWireSize(std::uint32_t length, std::uint32_t cap) {
    // A cap of 0 means no cap. An empty value is two words; a length of 5 takes two words, the
    // flag and 5 bytes, 17 in total. WriteXWire must advance by exactly this amount.
    if (cap > 0) length = std::min(length, cap);
    return length == 0 ? 8 : 12 + std::size_t{length};
}

void FieldType::WriteXWire(std::uint8_t*& cursor, std::uint32_t opaque, std::uint32_t flag,
                           const char* text, std::uint32_t length, std::uint32_t cap) {
    if (cap > 0) length = std::min(length, cap);
    Store32(cursor, opaque);
    Store32(cursor + 4, length);
    cursor += 8;
    // The flag is left out of an empty value, and the reader knows this from the zero length
    // alone. The caller must have provided room for XWireSize bytes, as nothing is checked here.
    if (length == 0) return;
    Store32(cursor, flag);
    std::memcpy(cursor + 4, text, length);
    cursor += 4 + std::size_t{length};
}

std::size_t FieldType::WireSize(const void* value) const {
    // Text travels without its padding: an S20 field with 5 characters takes 6 bytes, the NUL
    // included. Callers size their buffer from this, so it has to match WriteWire for each letter.
    if (letter_ == 'S') return std::min<std::size_t>(STextOf(value, size_).size(), MaxTextLength()) + 1;
    if (letter_ == 'X') {
        RequireInlineRoomOrEmpty(*this, value);
        return XWireSize(xvalue::Length(value), InlineRoom(size_));
    }
    return size_;
}

void FieldType::WriteWire(std::uint8_t*& cursor, const void* value) const {
    if (letter_ == 'S') {
        std::string_view text = STextOf(value, size_);
        std::size_t n = std::min<std::size_t>(text.size(), MaxTextLength());
        std::memcpy(cursor, text.data(), n);
        // The NUL is written explicitly, because a field filled to its last byte may have none of
        // its own.
        cursor[n] = 0;
        cursor += n + 1;
        return;
    }
    if (letter_ == 'X') {
        RequireInlineRoomOrEmpty(*this, value);
        const auto* v = static_cast<const std::uint8_t*>(value);
        WriteXWire(cursor, xvalue::Opaque(v), xvalue::Flag(v, size_),
                   reinterpret_cast<const char*>(v + xvalue::kHeader), xvalue::Length(v),
                   InlineRoom(size_));
        return;
    }
    if (size_ == 0) return;
    std::memcpy(cursor, value, size_);
    cursor += size_;
}

bool FieldType::ReadWire(void* value, const std::uint8_t*& cursor, const std::uint8_t* end) const {
    // The cursor must not be past end, or this difference would wrap to a huge count. When data
    // runs short the result is false, with cursor and value untouched.
    const std::size_t avail = static_cast<std::size_t>(end - cursor);
    if (letter_ == 'S') {
        const void* nul = std::memchr(cursor, 0, avail);
        if (!nul) return false;
        std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - cursor);
        // A text longer than the field is cut, but the cursor moves past the whole of it, so the
        // next field is still read from the right place.
        std::size_t keep = std::min<std::size_t>(len, MaxTextLength());
        std::memset(value, 0, size_);
        std::memcpy(value, cursor, keep);
        cursor += len + 1;
        return true;
    }
    if (letter_ == 'X') {
        if (avail < 8) return false;
        std::uint32_t opaque = Load32(cursor), length = Load32(cursor + 4);
        // The first two words are known to be there, so avail - 8 cannot wrap. The check covers
        // the flag and the text before anything is copied.
        if (length != 0 && avail - 8 < 4 + std::size_t{length}) return false;
        auto* v = static_cast<std::uint8_t*>(value);
        const std::uint32_t room = InlineRoom(size_);
        std::memset(v, 0, size_);
        Store32(v, opaque);
        if (length != 0 && room > 0) {
            // The last byte of the room is left at zero as the closing NUL.
            std::uint32_t keep = std::min(length, room - 1);
            std::memcpy(v + xvalue::kHeader, cursor + 12, keep);
            // With room for 10 bytes and a wire length of 20 without a NUL, 9 are kept and the
            // length becomes 10. A NUL found earlier makes it shorter still.
            std::uint32_t kept = static_cast<std::uint32_t>(
                cp1251::FixedText(reinterpret_cast<const char*>(v + xvalue::kHeader), keep).size());
            // The length says what this field now holds, so nothing later reads past it.
            Store32(v + 4, length > room ? kept + 1 : length);
            Store32(v + 8, Load32(cursor + 8));
        } else {
            // Without room the length is stored as received, and the text is passed over by the
            // cursor.
            Store32(v + 4, length);
        }
        cursor += length == 0 ? 8 : 12 + std::size_t{length};
        return true;
    }
    if (avail < size_) return false;
    if (size_ == 0) return true;
    std::memcpy(value, cursor, size_);
    cursor += size_;
    return true;
}

bool FieldType::SkipWire(const std::uint8_t*& cursor, const std::uint8_t* end) const {
    // The bounds checks and steps mirror ReadWire and must change together with it; otherwise
    // skipping a field and reading it would end at different places.
    const std::size_t avail = static_cast<std::size_t>(end - cursor);
    if (letter_ == 'S') {
        const void* nul = std::memchr(cursor, 0, avail);
        if (!nul) return false;
        cursor = static_cast<const std::uint8_t*>(nul) + 1;
        return true;
    }
    if (letter_ == 'X') {
        if (avail < 8) return false;
        std::uint32_t length = Load32(cursor + 4);
        if (length != 0 && avail - 8 < 4 + std::size_t{length}) return false;
        cursor += length == 0 ? 8 : 12 + std::size_t{length};
        return true;
    }
    if (avail < size_) return false;
    cursor += size_;
    return true;
}

// ---- sort keys ------------------------------------------------------------------------------

void FieldType::AppendKey(std::uint8_t*& cursor, const void* value, bool ascending) const {
    std::uint8_t* part = cursor;
    // This test comes before the first write, so a field without a key form leaves the buffer
    // untouched.
    if (Class() == CompareClass::Bytes) UnknownType(letter_);
    // Each part takes exactly size_ bytes, whatever its value, so the parts of a key made of
    // several fields line up. The zeros also pad short texts.
    std::memset(part, 0, size_);
    switch (letter_) {
        case 'A': case 'N': case 'T':
            // Flipping the sign bit makes signed numbers sort as unsigned bytes: -1 becomes 7F FF
            // FF FF and 0 becomes 80 00 00 00.
            PutBigEndian(part, Load32(value) ^ 0x80000000u, 4);
            break;
        case 'D': case 'R':
            PutBigEndian(part, Load32(value), 4);
            break;
        case 'L': case 'M':
            PutBigEndian(part, Load64(value) ^ 0x8000000000000000ull, 8);
            break;
        case 'F':
            PutBigEndian(part, static_cast<std::uint64_t>(RealKey(LoadDouble(value))) ^ 0x8000000000000000ull, 8);
            break;
        case 'S': TextKey(part, size_, STextOf(value, size_)); break;
        case 'X': TextKey(part, size_, xvalue::InlineText(value, size_)); break;
        default: UnknownType(letter_);
    }
    // Inverting the whole part reverses its order, padding included, so a text then sorts after
    // its own longer continuations. The next part of the key is not affected.
    if (!ascending)
        for (std::uint32_t i = 0; i < size_; ++i) part[i] = static_cast<std::uint8_t>(~part[i]);
    cursor += size_;
}

// ---- paths ----------------------------------------------------------------------------------

namespace {
void CheckNameLength(std::string_view name) {
    // One byte of the slot is kept for the NUL.
    if (name.size() > kFieldNameLen - 1) Fatal("over FIELDNAMELEN");
}
}  // namespace

FieldPath FieldPath::Parse(std::string_view text) {
    FieldPath p;
    int slot = 0;
    // Parts beyond the last slot are ignored. An empty part still uses its slot, so "a~~b" fills
    // the first and third and leaves the second blank.
    while (slot < kPathParts) {
        std::size_t tilde = text.find('~');
        std::string_view name = text.substr(0, tilde);
        CheckNameLength(name);
        if (!name.empty()) std::memcpy(p.names[slot], name.data(), name.size());
        ++slot;
        if (tilde == std::string_view::npos) break;
        text.remove_prefix(tilde + 1);
    }
    return p;
}

int FieldPath::Count() const {
    // The search runs from the end, so blank slots in the middle are counted: "a~~b" has 3 names.
    // Trailing blank ones are not.
    for (int i = kPathParts; i > 0; --i)
        if (names[i - 1][0] != 0) return i;
    return 0;
}

std::string_view FieldPath::Name(int i) const {
    if (i < 0 || i >= kPathParts) return {};
    return cp1251::FixedText(names[i], kFieldNameLen);
}

std::string FieldPath::Text() const {
    std::string out;
    // Text is the reverse of Parse, except that trailing empty parts are lost because Count does
    // not include them.
    for (int i = 0, n = Count(); i < n; ++i) {
        if (i) out += '~';
        out += Name(i);
    }
    return out;
}

bool FieldPath::Append(std::string_view name) {
    CheckNameLength(name);
    int n = Count();
    // A full path is reported with false, while a name that is too long has already thrown. An
    // empty name succeeds but leaves Count as it was, so the next Append uses the same slot.
    if (n == kPathParts) return false;
    std::memset(names[n], 0, kFieldNameLen);
    if (!name.empty()) std::memcpy(names[n], name.data(), name.size());
    return true;
}

std::size_t FieldPath::WireSize() const {
    // The 1 is for the count byte. For "a~bc" the total is 1 + 2 + 3 = 6, which must match what
    // WriteWire puts out.
    std::size_t n = 1;
    for (int i = 0, c = Count(); i < c; ++i) n += Name(i).size() + 1;
    return n;
}

void FieldPath::WriteWire(std::uint8_t*& cursor) const {
    const int c = Count();
    *cursor++ = static_cast<std::uint8_t>(c);
    for (int i = 0; i < c; ++i) {
        std::string_view name = Name(i);
        std::memcpy(cursor, name.data(), name.size());
        cursor[name.size()] = 0;
        cursor += name.size() + 1;
    }
}

bool FieldPath::ReadWire(const std::uint8_t*& cursor, const std::uint8_t* end) {
    if (cursor >= end) return false;
    const std::uint8_t* p = cursor;
    const int count = *p++;
    // The count comes from the input and is checked before it is used to index the slots.
    if (count > kPathParts) return false;
    // Names are read into a local path, and the cursor is advanced through a copy, so input that
    // breaks off halfway changes neither this path nor the caller's cursor.
    FieldPath read;
    for (int i = 0; i < count; ++i) {
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (!nul) return false;
        std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p);
        if (len > kFieldNameLen - 1) return false;
        std::memcpy(read.names[i], p, len);
        p += len + 1;
    }
    *this = read;
    cursor = p;
    return true;
}

bool FieldPath::operator==(const FieldPath& other) const {
    // Whole slots are compared, including the bytes after each NUL, so code that fills a slot must
    // leave its remainder zero, as Append does. Unlike text values, names differing in case are
    // different.
    return std::memcmp(names, other.names, sizeof names) == 0;
}

}  // namespace tarvix::fields
