/*
 * Pins down how a field type, a letter with a size, treats the raw bytes of a value: parsing typed
 * text, display, ordering, copying and the wire form. Small helpers build stored values byte by
 * byte, low byte first, and tables run them through the type under test. Buffers carry marker
 * bytes, so a write past the field or a change made by a refused input shows up. Sort keys are
 * checked against the comparison as well as against fixed bytes, because both must give one order.
 * Wire tests pass a cursor from call to call and check where it stops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fields/Date.h"
#include "fields/FieldType.h"
#include "platform/Cp1251.h"

namespace tarvix::fields {
namespace {

// Expected texts are written in UTF-8 here but fields hold Windows-1251, where a Cyrillic letter
// is one byte, so a limit in bytes is also a limit in characters.
std::string W(std::string_view utf8) { return cp1251::FromUtf8(utf8); }

// A field's bytes, pre-filled with a marker so that "untouched" can be checked.
struct Value {
    // The extra byte keeps the buffer non-empty for a field of size 0 and, when whole buffers are
    // compared, reveals a write just past the field.
    explicit Value(std::uint32_t size, std::uint8_t fill = 0xAB) : bytes(size + 1, fill) {}
    std::vector<std::uint8_t> bytes;
    void* p() { return bytes.data(); }
    // Joins the bytes low byte first. A four-byte value goes through int32_t to keep its sign: FE
    // FF FF FF gives -2, not 4294967294. The size must not exceed 8, or the shift would leave the
    // 64-bit word.
    std::int64_t AsInt(std::uint32_t size) const {
        std::uint64_t v = 0;
        for (std::uint32_t i = 0; i < size; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
        if (size == 4) return static_cast<std::int32_t>(v);
        return static_cast<std::int64_t>(v);
    }
};

// Lays the value out low byte first: Bytes(4242, 4) is 92 10 00 00 in hex. As with AsInt, n may be
// at most 8; higher bytes of v that do not fit in n are dropped.
std::vector<std::uint8_t> Bytes(std::uint64_t v, int n) {
    std::vector<std::uint8_t> b(n);
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

// Copies the bit pattern rather than converting the number, so NaN, infinities and negative zero
// reach the field exactly.
std::vector<std::uint8_t> DoubleBytes(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Bytes(bits, 8);
}

// Runs f and returns the text of the FatalError it throws. Other exceptions pass through and fail
// the test, and a normal return gives a marker text, so a comparison with an expected message
// fails readably.
std::string FatalText(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no fatal error>";
}

// ---- descriptors and paths --------------------------------------------------------------------

TEST(FieldDescriptor, SetsLetterAndSize) {
    // S and B take their size from the digits, the other letters have a fixed one. A plain X is 8
    // bytes, an opaque word and a length with no room for text, and 65535 is accepted as an S
    // size.
    struct Case { const char* descriptor; char letter; std::uint32_t size; } cases[] = {
        {"S21", 'S', 21}, {"S41", 'S', 41}, {"S1", 'S', 1}, {"B16", 'B', 16}, {"A", 'A', 4},
        {"D", 'D', 4},    {"F", 'F', 8},    {"L", 'L', 8},  {"M", 'M', 8},    {"N", 'N', 4},
        {"R", 'R', 4},    {"T", 'T', 4},    {"X", 'X', 8},  {"Y", 'Y', 0},    {"S65535", 'S', 65535},
    };
    for (const auto& c : cases) {
        FieldType t = FieldType::FromDescriptor(c.descriptor);
        EXPECT_TRUE(t.IsWellFormed()) << c.descriptor;
        EXPECT_EQ(t.Letter(), c.letter) << c.descriptor;
        EXPECT_EQ(t.Size(), c.size) << c.descriptor;
    }
}

TEST(FieldDescriptor, StoredLetterAndSizeThatNoDescriptorGivesAreNotWellFormed) {
    // An X is either the bare 8 bytes or a 12-byte header with at least one byte of text after it,
    // so 12 is refused and 13 is accepted. A default-constructed type is not well formed either.
    for (FieldType t : {FieldType('N', 2), FieldType('F', 4), FieldType('X', 12), FieldType('S', 0),
                        FieldType('Y', 4), FieldType('Q', 4), FieldType()})
        EXPECT_FALSE(t.IsWellFormed()) << t.Letter() << t.Size();
    EXPECT_TRUE(FieldType('X', 13).IsWellFormed());
}

TEST(FieldDescriptor, MalformedDescriptorsAreFatal) {
    // Two kinds of refusal: a known letter with a bad size quotes the whole descriptor, an unknown
    // letter names only the letter. Letters are case-sensitive, so n is unknown. 99999999999 does
    // not fit in 32 bits and must be refused, not wrapped into a plausible size.
    struct Case { const char* descriptor; const char* message; } cases[] = {
        {"S", "Incorrect Field Descriptor 'S'"},     {"S0", "Incorrect Field Descriptor 'S0'"},
        {"S4a", "Incorrect Field Descriptor 'S4a'"}, {"B", "Incorrect Field Descriptor 'B'"},
        {"S-1", "Incorrect Field Descriptor 'S-1'"}, {"NN", "Incorrect Field Descriptor 'NN'"},
        {"X5", "Incorrect Field Descriptor 'X5'"},   {"", "Incorrect Field Descriptor ''"},
        {"S70000", "Incorrect Field Descriptor 'S70000'"},
        {"S99999999999", "Incorrect Field Descriptor 'S99999999999'"},
        {"Q", "Unknown field type Q"},               {"n", "Unknown field type n"},
    };
    for (const auto& c : cases) {
        FieldType t('N', 4);
        EXPECT_EQ(FatalText([&] { t.ParseDescriptor(c.descriptor); }), c.message);
        EXPECT_EQ(t, FieldType('N', 4)) << "changed by a refused descriptor " << c.descriptor;
    }
}

TEST(FieldPath, InlineSizeOfAnXFieldComesFromTheLastComponent) {
    FieldType note = FieldType::FromDescriptor("X", FieldPath::Parse(W("Прим.~512")));
    // 524 is the 12-byte header plus the 512 bytes named in the path. One of those bytes is the
    // closing NUL, so 511 characters fit and 512 do not.
    EXPECT_EQ(note.Size(), 524u);
    Value v(524);
    std::string message;
    EXPECT_TRUE(note.ParseText(v.p(), std::string(511, 'z'), &message));
    EXPECT_FALSE(note.ParseText(v.p(), std::string(512, 'z'), &message));
    EXPECT_EQ(message, "Не более 511 символов");

    EXPECT_EQ(FieldType::FromDescriptor("X", FieldPath::Parse(W("Прим."))).Size(), 8u);
    // A field that happens to be named by a number is not a size.
    EXPECT_EQ(FieldType::FromDescriptor("X", FieldPath::Parse("5")).Size(), 8u);
    // The size suffix matters only to X; an S keeps the size from its own descriptor.
    EXPECT_EQ(FieldType::FromDescriptor("S21", FieldPath::Parse(W("Прим.~512"))).Size(), 21u);
    EXPECT_EQ(FatalText([] { FieldType::FromDescriptor("X", FieldPath::Parse("a~0")); }),
              "Incorrect Field Descriptor 'a~0'");
}

TEST(FieldPath, NamesAreLimitedToTwentyFourBytesAndNineParts) {
    EXPECT_EQ(FieldPath::Parse(std::string(24, 'n')).Name(0), std::string(24, 'n'));
    EXPECT_EQ(FatalText([] { FieldPath::Parse("a~" + std::string(25, 'n')); }), "over FIELDNAMELEN");

    // Parse drops the parts after the ninth without an error, while Append on a full path reports
    // failure. Callers that must not lose parts have to check the count themselves.
    FieldPath p = FieldPath::Parse("1~2~3~4~5~6~7~8~9~10~11");
    EXPECT_EQ(p.Count(), 9);
    EXPECT_EQ(p.Text(), "1~2~3~4~5~6~7~8~9");
    EXPECT_FALSE(p.Append("x"));
    FieldPath q = FieldPath::Parse(W("Клиент"));
    EXPECT_TRUE(q.Append(W("Фамилия И.О.")));
    EXPECT_EQ(q, FieldPath::Parse(W("Клиент~Фамилия И.О.")));
}

TEST(FieldPath, WireFormIsACountAndNulTerminatedNames) {
    FieldPath p = FieldPath::Parse("ab~c");
    // One count byte, then each name with its NUL: 1 + 3 + 2 = 6 bytes. WriteWire and ReadWire
    // both move the cursor they are given, and after a good read it stands just behind the path.
    std::vector<std::uint8_t> buf(p.WireSize());
    std::uint8_t* w = buf.data();
    p.WriteWire(w);
    EXPECT_EQ(buf, (std::vector<std::uint8_t>{2, 'a', 'b', 0, 'c', 0}));
    const std::uint8_t* r = buf.data();
    FieldPath back;
    ASSERT_TRUE(back.ReadWire(r, buf.data() + buf.size()));
    EXPECT_EQ(back, p);
    EXPECT_EQ(r, buf.data() + buf.size());
}

TEST(FieldPath, MalformedWirePathIsRefusedWithoutMoving) {
    std::vector<std::vector<std::uint8_t>> bad = {
        {},                          // no count
        {10, 'a', 0},                // more than nine parts
        {2, 'a', 0, 'b'},            // last name without its NUL
    };
    // A count of one and a properly ended name of 25 bytes, one over the limit, so only the length
    // check can refuse it.
    std::vector<std::uint8_t> longName = {1};
    longName.insert(longName.end(), 25, 'n');
    longName.push_back(0);
    bad.push_back(longName);
    for (const auto& b : bad) {
        // The path starts with a known content, because a refused read must leave both the path
        // and the cursor as they were. A reader that filled the path name by name would fail here.
        FieldPath p = FieldPath::Parse("keep");
        const std::uint8_t* r = b.data();
        EXPECT_FALSE(p.ReadWire(r, b.data() + b.size()));
        EXPECT_EQ(r, b.data());
        EXPECT_EQ(p.Text(), "keep");
    }
}

// ---- typed input ------------------------------------------------------------------------------

struct InputCase {
    const char* descriptor;
    const char* typed;     // UTF-8
    bool accepted;
    // For four-byte fields this is the sign-extended value that AsInt returns.
    std::int64_t value;    // stored integer when accepted
    const char* message;   // refusal when not
};

// Blanks inside a number are skipped, and empty input stores zero for every letter in the table. N
// takes 2147483647 but stops at -2147483646 on the negative side, while L accepts the full 64-bit
// range down to its minimum.
TEST(FieldInput, IntegerLikeLettersAcceptOrRefuseAsTyped) {
    const std::int64_t kDate = 2003LL * 65536 + 3 * 256 + 5;
    // M is stored in hundredths, so 12.5 becomes 1250 and a third decimal is refused. A keeps the
    // main number from bit 16 up and the sub-number in the low bits; bit 30 marks the form written
    // with four digits, so 0012-345 is 2^30 + 12 * 65536 + 345. A typed sub-number of 0 is
    // refused, as zero there means that none was given. D needs a four-digit year, from which 0999
    // and 2201 are both refused, and checks the day against the month.
    const InputCase cases[] = {
        {"N", "", true, 0, ""}, {"N", "1 234", true, 1234, ""}, {"N", "2147483647", true, 2147483647, ""},
        {"N", "-2147483646", true, -2147483646, ""}, {"N", "+7", true, 7, ""},
        {"N", "2147483648", false, 0, "Переполнение"}, {"N", "-2147483647", false, 0, "Переполнение"},
        {"N", "99999999999999999999999", false, 0, "Переполнение"},
        {"N", "12a", false, 0, "Только цифры"}, {"N", "1-2", false, 0, "Только цифры"},
        {"N", "-", false, 0, "Только цифры"},
        {"L", "9223372036854775807", true, std::numeric_limits<std::int64_t>::max(), ""},
        {"L", "-9223372036854775808", true, std::numeric_limits<std::int64_t>::min(), ""},
        {"L", "9223372036854775808", false, 0, "Переполнение"},
        {"M", "12", true, 1200, ""}, {"M", "12.5", true, 1250, ""}, {"M", "-0.05", true, -5, ""},
        {"M", "1,5", true, 150, ""}, {"M", "  12.50  ", true, 1250, ""}, {"M", "1 234.56", true, 123456, ""},
        {"M", "+5", true, 500, ""}, {"M", "", true, 0, ""},
        {"M", "1.234", false, 0, "Формат числа: XXXXXXX.XX"},
        {"M", "1-2", false, 0, "Формат числа: XXXXXXX.XX"},
        {"M", "1.2.3", false, 0, "Формат числа: XXXXXXX.XX"},
        {"M", "12р", false, 0, "Формат числа: XXXXXXX.XX"},
        {"M", "92233720368547758.08", false, 0, "Формат числа: XXXXXXX.XX"},
        {"D", "5-3-2003", true, kDate, ""}, {"D", "05.03.2003", true, kDate, ""},
        {"D", "05/03/2003   ", true, kDate, ""}, {"D", "", true, 0, ""},
        {"D", "29-02-2004", true, 2004LL * 65536 + 2 * 256 + 29, ""},
        {"D", "29-02-2000", true, 2000LL * 65536 + 2 * 256 + 29, ""},
        {"D", "29-02-2003", false, 0, "29 февраля?"}, {"D", "29-02-2100", false, 0, "29 февраля?"},
        {"D", "31-04-2003", false, 0, "31 апреля?"},
        {"D", "5-3-03", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "32-01-2003", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "01-13-2003", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "01-01-0999", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "01-01-2201", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "1-1-2003-", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "05032003", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"D", "99999999999-1-2003", false, 0, "Формат даты: ДД-ММ-ГГГГ."},
        {"T", "Да", true, 1, ""}, {"T", "дааа", true, 1, ""}, {"T", "+", true, 1, ""},
        {"T", "ДА", true, 1, ""}, {"T", "нет", true, 0, ""}, {"T", "НЕТ", true, 0, ""}, {"T", "", true, 0, ""},
        {"T", "ок", false, 0, "Введите 'да' или 'нет'."}, {"T", "д", false, 0, "Введите 'да' или 'нет'."},
        {"A", "12", true, 12LL << 16, ""}, {"A", "0012-345", true, (1LL << 30) | (12 << 16) | 345, ""},
        {"A", "12 5", true, (12 << 16) | 5, ""}, {"A", "999-999", true, (999 << 16) | 999, ""},
        {"A", "", true, 0, ""},
        {"A", "1000", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "12-0", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "12-", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "-12", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "1-2-3", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "00012-1", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "0001234-1", false, 0, "Формат счета: XXXX или XXXX-XXX"},
        {"A", "12-1000", false, 0, "Формат счета: XXXX или XXXX-XXX"},
    };
    for (const auto& c : cases) {
        FieldType t = FieldType::FromDescriptor(c.descriptor);
        Value v(t.Size());
        // Includes the marker bytes, so the comparison after a refusal covers the whole field and
        // the byte behind it.
        const Value before = v;
        std::string message = "<none>";
        bool ok = t.ParseText(v.p(), W(c.typed), &message);
        // ASSERT stops here because the branch below would otherwise judge the value by the wrong
        // expectation.
        ASSERT_EQ(ok, c.accepted) << c.descriptor << " «" << c.typed << "» " << message;
        if (ok) {
            EXPECT_EQ(v.AsInt(t.Size()), c.value) << c.descriptor << " «" << c.typed << "»";
        } else {
            EXPECT_EQ(message, c.message) << c.descriptor << " «" << c.typed << "»";
            EXPECT_EQ(v.bytes, before.bytes) << "refused input changed the value";
        }
    }
}

TEST(FieldInput, RealsTakeAnyPunctuationAsTheDecimalSeparatorButOnlyOneNumber) {
    // One punctuation mark stands for the decimal point whichever it is, so 3:25 reads as 3.25,
    // but a second one is refused. Forms that C number parsing would take, such as inf and 0x1p3,
    // are refused too, as is 1e999, which is out of range for a double.
    struct Case { const char* typed; bool accepted; double value; } cases[] = {
        {"1,5", true, 1.5}, {"1.5", true, 1.5}, {"1 234,5", true, 1234.5}, {"-1.5E3", true, -1500},
        {"1e-2", true, 0.01}, {"+2", true, 2}, {"", true, 0}, {".5", true, 0.5}, {"3:25", true, 3.25},
        {"1,5,0", false, 0}, {"1.5x", false, 0}, {"1-2", false, 0}, {"1e", false, 0}, {"e5", false, 0},
        {"+-1", false, 0}, {"-", false, 0}, {"1e999", false, 0}, {"inf", false, 0}, {"0x1p3", false, 0},
    };
    FieldType f('F', 8);
    for (const auto& c : cases) {
        Value v(8);
        const Value before = v;
        std::string message;
        bool ok = f.ParseText(v.p(), c.typed, &message);
        ASSERT_EQ(ok, c.accepted) << "«" << c.typed << "»";
        if (ok) {
            double d;
            std::memcpy(&d, v.p(), 8);
            EXPECT_DOUBLE_EQ(d, c.value) << "«" << c.typed << "»";
        } else {
            // The message repeats the input as it was typed, on a second line after one blank.
            EXPECT_EQ(message, std::string("Неверный формат числа:\n ") + c.typed);
            EXPECT_EQ(v.bytes, before.bytes);
        }
    }
}

TEST(FieldInput, TextsAreLimitedToTheirRoom) {
    FieldType s = FieldType::FromDescriptor("S21");
    Value v(21);
    std::string message;
    // The input is 23 characters long yet passes, because trailing blanks are dropped before the
    // limit of 20 is applied. That limit is the field size less the closing NUL.
    EXPECT_TRUE(s.ParseText(v.p(), std::string(20, 'x') + "   ", &message));
    EXPECT_EQ(s.Format(v.p()), std::string(20, 'x'));
    EXPECT_EQ(v.bytes[20], 0);
    EXPECT_FALSE(s.ParseText(v.p(), std::string(21, 'y'), &message));
    EXPECT_EQ(message, "Не более 20 символов");
    // The refused text must leave the earlier one in place.
    EXPECT_EQ(s.Format(v.p()), std::string(20, 'x'));

    // An X field without inline room can keep no text at all.
    FieldType bare('X', 8);
    Value x(8, 0);
    EXPECT_FALSE(bare.ParseText(x.p(), "a", &message));
    EXPECT_EQ(message, "Не более 0 символов");
    EXPECT_TRUE(bare.ParseText(x.p(), "", &message));
}

TEST(FieldInput, LettersWithoutTypedFormAreFatal) {
    Value v(16);
    // The double blank is part of the expected message, and the comparison is exact. B has a
    // wording of its own here, while R and Y share the other one.
    EXPECT_EQ(FatalText([&] { FieldType('B', 16).ParseText(v.p(), "1"); }), "Unreasonable  type B");
    EXPECT_EQ(FatalText([&] { FieldType('R', 4).ParseText(v.p(), "1"); }), "Unknown type R");
    EXPECT_EQ(FatalText([&] { FieldType('Y', 0).ParseText(v.p(), "1"); }), "Unknown type Y");
}

// ---- display ----------------------------------------------------------------------------------

struct FormatCase {
    const char* descriptor;
    std::vector<std::uint8_t> value;
    // Its meaning depends on the letter: a layout for D, the number of decimals for F, rounding to
    // whole units for M. Kind 0 is the default form.
    int kind;
    const char* text;  // UTF-8
};

TEST(FieldFormat, EveryLetterAndDisplayKind) {
    // The one-digit day and year-in-century show the padding: a blank in kinds 1 and 4, a zero in
    // kind 2. The January date further down has two digits in both places and needs none.
    const std::uint64_t date = 2003ull * 65536 + 3 * 256 + 5;
    const std::uint64_t jan = 2010ull * 65536 + 1 * 256 + 31;
    // M keeps its sign apart from the whole part, since -5 / 100 is 0 and would lose the minus of
    // -0.05. Kind 1 rounds halves away from zero, 250 to 3 and -250 to -3, and a result of zero
    // has no minus. The largest 64-bit amount guards against adding 50 before the division, which
    // would overflow. F drops trailing zeros and shows 0.1 + 0.2 as 0.3. An unknown D kind such as
    // 9 falls back to kind 0, and a nonzero T shows as a plus.
    const FormatCase cases[] = {
        {"A", Bytes(0, 4), 0, ""}, {"A", Bytes(12 << 16, 4), 0, "12"},
        {"A", Bytes((12 << 16) | 345, 4), 0, "12-345"},
        {"A", Bytes((1u << 30) | (12 << 16) | 345, 4), 0, "0012-345"},
        {"D", Bytes(date, 4), 0, "05-03-2003"}, {"D", Bytes(date, 4), 1, " 5 марта 2003 г."},
        {"D", Bytes(date, 4), 2, "05.03.03"},   {"D", Bytes(date, 4), 3, "03.03"},
        {"D", Bytes(date, 4), 4, "март  3"},    {"D", Bytes(date, 4), 5, "05.03.2003"},
        {"D", Bytes(date, 4), 9, "05-03-2003"}, {"D", Bytes(jan, 4), 1, "31 января 2010 г."},
        {"D", Bytes(jan, 4), 4, "январь 10"},
        {"F", DoubleBytes(1.5), 0, "1.5"},      {"F", DoubleBytes(1e20), 0, "1E+20"},
        {"F", DoubleBytes(0.1 + 0.2), 0, "0.3"}, {"F", DoubleBytes(-1234567.125), 0, "-1234567.125"},
        {"F", DoubleBytes(12.5), 3, "12.5"},    {"F", DoubleBytes(12.0), 3, "12"},
        {"F", DoubleBytes(0.0), 2, "0"},        {"F", DoubleBytes(-3.14159), 2, "-3.14"},
        {"F", DoubleBytes(1000.0), 1, "1000"},
        {"L", Bytes(0x8000000000000000ull, 8), 0, "-9223372036854775808"},
        {"M", Bytes(5, 8), 0, "0.05"},          {"M", Bytes(static_cast<std::uint64_t>(-5), 8), 0, "-0.05"},
        {"M", Bytes(static_cast<std::uint64_t>(-12), 8), 0, "-0.12"}, {"M", Bytes(0, 8), 0, "0.00"},
        {"M", Bytes(12, 8), 0, "0.12"},         {"M", Bytes(12345, 8), 2, "123.45"},
        {"M", Bytes(static_cast<std::uint64_t>(-1234), 8), 0, "-12.34"},
        {"M", Bytes(250, 8), 1, "3"},           {"M", Bytes(static_cast<std::uint64_t>(-250), 8), 1, "-3"},
        {"M", Bytes(12345, 8), 1, "123"},       {"M", Bytes(249, 8), 1, "2"},
        {"M", Bytes(static_cast<std::uint64_t>(-40), 8), 1, "0"},
        {"M", Bytes(0x7FFFFFFFFFFFFFFFull, 8), 1, "92233720368547758"},
        {"N", Bytes(static_cast<std::uint32_t>(-5), 4), 0, "-5"},
        {"T", Bytes(1, 4), 0, "+"}, {"T", Bytes(7, 4), 0, "+"}, {"T", Bytes(0, 4), 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatByDescriptor(c.descriptor, c.value.data(), c.kind), W(c.text))
            << c.descriptor << " kind " << c.kind;
    }
}

TEST(FieldFormat, NoDateIsEmptyInEveryKind) {
    // Both zero and all ones stand for no date, so neither may be unpacked and shown as day, month
    // and year.
    for (std::uint32_t none : {0u, 0xFFFFFFFFu}) {
        auto b = Bytes(none, 4);
        for (int kind = 0; kind <= 6; ++kind) EXPECT_EQ(FormatByDescriptor("D", b.data(), kind), "");
    }
}

TEST(FieldFormat, TextsShowOnlyWhatTheFieldHolds) {
    FieldType s('S', 4);
    const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: never read past the field
    EXPECT_EQ(s.Format(full), "abcd");

    // Twelve header bytes and eight for text. The header holds the opaque word at 0, the length at
    // 4 and the inline flag at 8; the text starts at 12.
    FieldType x('X', 12 + 8);
    Value v(20, 0);
    // Assign sets the length and the flag along with the text; without the flag the text would not
    // be shown, as the next step proves.
    x.Assign(v.p(), "note");
    EXPECT_EQ(x.Format(v.p()), "note");
    v.bytes[8] = 0;  // inline flag cleared: the text is not here
    EXPECT_EQ(x.Format(v.p()), "");
}

TEST(FieldFormat, LettersWithoutDisplayFormAreFatal) {
    // The value is all zeros, so the error comes from the letter and not from the content. The
    // wording matches the one for typed input.
    Value v(8, 0);
    EXPECT_EQ(FatalText([&] { FieldType('B', 8).Format(v.p()); }), "Unreasonable  type B");
    EXPECT_EQ(FatalText([&] { FieldType('R', 4).Format(v.p()); }), "Unknown type R");
    EXPECT_EQ(FatalText([&] { FieldType('Y', 0).Format(v.p()); }), "Unknown type Y");
}

// ---- comparison and sort keys -----------------------------------------------------------------

std::vector<std::uint8_t> Key(const FieldType& t, const void* value, bool ascending = true) {
    // One marker byte follows the room for the key. AppendKey must move the cursor by exactly the
    // field size, since parts are written one behind the other and a fixed width keeps later parts
    // aligned. The marker is removed before the key is returned, so keys compare by their own
    // bytes only.
    std::vector<std::uint8_t> key(t.Size() + 1, 0xEE);
    std::uint8_t* cursor = key.data();
    t.AppendKey(cursor, value, ascending);
    EXPECT_EQ(cursor, key.data() + t.Size());
    EXPECT_EQ(key.back(), 0xEE) << "key part wrote past the field size";
    key.pop_back();
    return key;
}

std::vector<std::uint8_t> XValue(std::uint32_t size, const std::string& text) {
    std::vector<std::uint8_t> v(size, 0);
    // Assign builds the header, so the tests need not repeat its layout. Text longer than size
    // less 13 bytes is cut; the opaque word stays zero.
    FieldType('X', size).Assign(v.data(), text.c_str());
    return v;
}

// The text must not be longer than size, as nothing cuts it here. At exactly size bytes the value
// has no closing NUL, and shorter texts are padded with zeros.
std::vector<std::uint8_t> SValue(std::uint32_t size, const std::string& text) {
    std::vector<std::uint8_t> v(size, 0);
    std::memcpy(v.data(), text.data(), text.size());
    return v;
}

struct OrderCase {
    FieldType type;
    // Position in the list is the expected rank, so equal neighbours are not allowed.
    std::vector<std::vector<std::uint8_t>> ascending;  // strictly increasing by the letter's rule
};

// Rows are sorted by key bytes and filtered by Compare; the two must never disagree.
TEST(FieldOrder, CompareAndSortKeyGiveTheSameOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    // N, L, M and F order as signed numbers, while D and R order as unsigned words, so 0x80000000
    // follows 0x7FFFFFFF for R. NaN ranks below minus infinity. An A with bit 30 set comes after
    // those without it. In texts Ё stands between Е and Ж, although its Windows-1251 codes lie
    // outside the main run of letters, so plain byte order would misplace it.
    const OrderCase cases[] = {
        {FieldType('N', 4), {Bytes(0x80000000u, 4), Bytes(0xFFFFFFFFu, 4), Bytes(0, 4), Bytes(1, 4), Bytes(0x7FFFFFFF, 4)}},
        {FieldType('T', 4), {Bytes(0, 4), Bytes(1, 4)}},
        {FieldType('A', 4), {Bytes(0, 4), Bytes(1 << 16, 4), Bytes((1 << 16) | 1, 4), Bytes(2 << 16, 4), Bytes((1u << 30) | (1 << 16), 4)}},
        // The no-date mark −1 is the largest unsigned word: it must sort last, not first.
        {FieldType('D', 4), {Bytes(0, 4), Bytes(2003u * 65536 + 3 * 256 + 5, 4), Bytes(2003u * 65536 + 3 * 256 + 6, 4), Bytes(2100u * 65536 + 1 * 256 + 1, 4), Bytes(0xFFFFFFFFu, 4)}},
        {FieldType('R', 4), {Bytes(0, 4), Bytes(1, 4), Bytes(0x7FFFFFFF, 4), Bytes(0x80000000u, 4)}},
        {FieldType('L', 8), {Bytes(0x8000000000000000ull, 8), Bytes(~0ull, 8), Bytes(0, 8), Bytes(1, 8), Bytes(0x7FFFFFFFFFFFFFFFull, 8)}},
        {FieldType('M', 8), {Bytes(static_cast<std::uint64_t>(-250), 8), Bytes(0, 8), Bytes(250, 8)}},
        {FieldType('F', 8), {DoubleBytes(std::nan("")), DoubleBytes(-inf), DoubleBytes(-1e300), DoubleBytes(-1.5), DoubleBytes(0.0), DoubleBytes(0.002), DoubleBytes(1e300), DoubleBytes(inf)}},
        {FieldType('S', 12), {SValue(12, ""), SValue(12, "A"), SValue(12, "ab"), SValue(12, "B"), SValue(12, W("Ежов")), SValue(12, W("ёлкин")), SValue(12, W("Жуков")), SValue(12, W("я"))}},
        {FieldType('X', 20), {XValue(20, ""), XValue(20, "a"), XValue(20, "AB"), XValue(20, W("ель")), XValue(20, W("Ёж")), XValue(20, W("жук"))}},
    };
    for (const auto& c : cases) {
        const auto& v = c.ascending;
        for (std::size_t i = 0; i < v.size(); ++i) {
            for (std::size_t j = 0; j < v.size(); ++j) {
                // Compare must return exactly -1, 0 or 1, not merely a value of the right sign.
                // Checking both (i, j) and (j, i) also proves that it is antisymmetric for these
                // values.
                const int expected = i < j ? -1 : (i > j ? 1 : 0);
                EXPECT_EQ(c.type.Compare(v[i].data(), v[j].data()), expected) << c.type.Letter() << " " << i << " " << j;
                // Vectors of unsigned bytes compare byte by byte from the front, which is how sort
                // keys are meant to be compared.
                auto ki = Key(c.type, v[i].data()), kj = Key(c.type, v[j].data());
                auto di = Key(c.type, v[i].data(), false), dj = Key(c.type, v[j].data(), false);
                if (c.type.Letter() == 'F') {
                    // The key keeps three decimals and saturates: ties allowed, inversions not.
                    if (i < j) {
                        EXPECT_LE(ki, kj) << "F " << i << " " << j;
                        EXPECT_GE(di, dj) << "F " << i << " " << j;
                    }
                } else {
                    EXPECT_EQ(ki < kj, i < j) << c.type.Letter() << " " << i << " " << j;
                    EXPECT_EQ(ki == kj, i == j) << c.type.Letter() << " " << i << " " << j;
                    // A descending key must reverse the order strictly, also for texts where one
                    // is the beginning of the other, such as the empty text against any other.
                    EXPECT_EQ(di > dj, i < j) << c.type.Letter() << " descending " << i << " " << j;
                }
            }
        }
    }
}

TEST(FieldOrder, EveryPairOfCharactersOrdersAlikeInCompareAndKey) {
    FieldType s('S', 3);
    // NUL is left out, as it ends the text. The first value has an extra letter behind its
    // character: the first characters must decide where their ranks differ, and the longer text
    // must come last where they are equal, in Compare and in the key alike.
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            auto va = SValue(3, std::string(1, static_cast<char>(a)) + "a");
            auto vb = SValue(3, std::string(1, static_cast<char>(b)));
            const int c = s.Compare(va.data(), vb.data());
            const auto ka = Key(s, va.data()), kb = Key(s, vb.data());
            ASSERT_EQ(c < 0, ka < kb) << a << " " << b;
            ASSERT_EQ(c > 0, ka > kb) << a << " " << b;
        }
    }
}

TEST(FieldOrder, TextsCompareWithoutCase) {
    FieldType s('S', 8);
    auto a = SValue(8, "abc"), b = SValue(8, "ABC");
    EXPECT_EQ(s.Compare(a.data(), b.data()), 0);
    EXPECT_EQ(Key(s, a.data()), Key(s, b.data()));
    auto c = SValue(8, W("иванов")), d = SValue(8, W("ИВАНОВ"));
    EXPECT_EQ(s.Compare(c.data(), d.data()), 0);
    // In Windows-1251 the two cases of Ё lie 16 codes apart, while those of the main Cyrillic
    // letters lie 32 apart, so it needs a rule of its own when case is folded.
    EXPECT_EQ(CompareText(W("ёж"), W("ЁЖ")), 0);
}

TEST(FieldOrder, GoldenSortKeyBytes) {
    // Keys are big-endian. Signed letters have the top bit flipped, so -1 becomes 7F FF FF FF and
    // sorts below 1, which becomes 80 00 00 01; D and R go in unflipped. F is multiplied by 1000
    // and rounded: 1.5 gives 1500, or 05 DC, and -0.0005 rounds away from zero to -1. Descending
    // inverts all bytes, padding included, so 41 42 00 turns into BE BD FF. Ё takes the code C6
    // right behind Е, which moves Ж on to C7. An X key fills the whole field size though its text
    // has less room.
    struct Case { FieldType type; std::vector<std::uint8_t> value; bool ascending; std::vector<std::uint8_t> key; } cases[] = {
        {FieldType('N', 4), Bytes(0xFFFFFFFFu, 4), true, {0x7F, 0xFF, 0xFF, 0xFF}},
        {FieldType('N', 4), Bytes(1, 4), true, {0x80, 0x00, 0x00, 0x01}},
        {FieldType('N', 4), Bytes(1, 4), false, {0x7F, 0xFF, 0xFF, 0xFE}},
        {FieldType('T', 4), Bytes(1, 4), true, {0x80, 0x00, 0x00, 0x01}},
        {FieldType('A', 4), Bytes(12 << 16, 4), true, {0x80, 0x0C, 0x00, 0x00}},
        {FieldType('D', 4), Bytes(2003u * 65536 + 3 * 256 + 5, 4), true, {0x07, 0xD3, 0x03, 0x05}},
        {FieldType('R', 4), Bytes(0x80000001u, 4), true, {0x80, 0x00, 0x00, 0x01}},
        {FieldType('L', 8), Bytes(static_cast<std::uint64_t>(-2), 8), true, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {FieldType('M', 8), Bytes(1250, 8), true, {0x80, 0, 0, 0, 0, 0, 0x04, 0xE2}},
        {FieldType('F', 8), DoubleBytes(1.5), true, {0x80, 0, 0, 0, 0, 0, 0x05, 0xDC}},
        {FieldType('F', 8), DoubleBytes(-0.0005), true, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {FieldType('F', 8), DoubleBytes(0.0004), true, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {FieldType('F', 8), DoubleBytes(1e300), true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {FieldType('S', 5), SValue(5, "abc"), true, {0x41, 0x42, 0x43, 0x00, 0x00}},
        {FieldType('S', 3), SValue(3, W("ёж")), true, {0xC6, 0xC7, 0x00}},
        {FieldType('S', 3), SValue(3, "ab"), false, {0xBE, 0xBD, 0xFF}},
        {FieldType('X', 16), XValue(16, "ab"), true, {0x41, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Key(c.type, c.value.data(), c.ascending), c.key) << c.type.Letter();
}

TEST(FieldOrder, LettersWithoutSortKeyAreFatal) {
    Value v(8, 0);
    std::uint8_t key[8];
    std::uint8_t* cursor = key;
    // Unlike parsing and display, B gets the same wording as Y here.
    EXPECT_EQ(FatalText([&] { FieldType('B', 8).AppendKey(cursor, v.p(), true); }), "Unknown type B");
    EXPECT_EQ(FatalText([&] { FieldType('Y', 0).AppendKey(cursor, v.p(), true); }), "Unknown type Y");
}

TEST(FieldOrder, RangeAndMask) {
    FieldType n('N', 4);
    auto lo = Bytes(static_cast<std::uint32_t>(-5), 4), hi = Bytes(5, 4);
    // Both ends belong to the range, so -5 and 5 are inside. Negative bounds show that the
    // letter's signed order is used and not the raw word.
    for (int x : {-5, 0, 5}) EXPECT_TRUE(n.InRange(Bytes(static_cast<std::uint32_t>(x), 4).data(), lo.data(), hi.data())) << x;
    for (int x : {-6, 6}) EXPECT_FALSE(n.InRange(Bytes(static_cast<std::uint32_t>(x), 4).data(), lo.data(), hi.data())) << x;
    EXPECT_EQ(n.TestMask(Bytes(0x0F0F, 4).data(), 0x0101), 0x0101u);
    EXPECT_EQ(n.TestMask(Bytes(0x0F0F, 4).data(), 0xF0F0), 0u);
    // The field has two bytes and the buffer no more, so only those may be read; the upper half of
    // the result is zero whatever the mask asks for.
    EXPECT_EQ(FieldType('B', 2).TestMask(Bytes(0xFFFF, 2).data(), 0xFFFFFFFF), 0xFFFFu);
}

TEST(FieldValue, EmptinessPerLetter) {
    EXPECT_TRUE(FieldType('S', 4).IsEmpty(SValue(4, "").data()));
    EXPECT_FALSE(FieldType('S', 4).IsEmpty(SValue(4, "a").data()));
    auto x = XValue(20, "");
    x[0] = 7;  // an opaque word alone is no text
    EXPECT_TRUE(FieldType('X', 20).IsEmpty(x.data()));
    EXPECT_FALSE(FieldType('X', 20).IsEmpty(XValue(20, "a").data()));
    // Emptiness of F goes by the stored bits and not by the number: negative zero equals 0.0 but
    // has its sign bit set, so it counts as filled.
    EXPECT_TRUE(FieldType('F', 8).IsEmpty(DoubleBytes(0.0).data()));
    EXPECT_FALSE(FieldType('F', 8).IsEmpty(DoubleBytes(-0.0).data()));
    // Only the highest byte is nonzero, which a test of the first byte alone would miss.
    EXPECT_FALSE(FieldType('N', 4).IsEmpty(Bytes(1u << 24, 4).data()));
}

TEST(FieldValue, AssignCutsAnXTextAndKeepsItsLengthTrue) {
    FieldType x('X', 12 + 4);
    std::vector<std::uint8_t> v(16, 0);
    v[0] = 9;  // opaque word
    // Four bytes of text room hold three characters and the NUL, so def is lost. The opaque word
    // belongs to another owner of the value and must survive.
    x.Assign(v.data(), "abcdef");
    EXPECT_EQ(x.Format(v.data()), "abc");
    EXPECT_EQ(xvalue::Length(v.data()), 4u);  // three bytes and the NUL
    EXPECT_EQ(xvalue::Opaque(v.data()), 9u);
    x.Assign(v.data(), "");
    // An empty text has length 0, not 1: its NUL is not counted.
    EXPECT_EQ(xvalue::Length(v.data()), 0u);

    FieldType bare('X', 8);
    std::vector<std::uint8_t> b(8, 0);
    bare.Assign(b.data(), "abc");
    // With no room for text nothing can be kept, so the length must stay 0 and not claim three
    // characters.
    EXPECT_EQ(xvalue::Length(b.data()), 0u);
}

TEST(FieldValue, CopyNeverWritesPastTheField) {
    FieldType x('X', 12 + 4);
    // The target has one byte more than the field, and its marker shows whether the copy trusted
    // the length stored in the source.
    std::vector<std::uint8_t> src(16, 'q'), dst(17, 0xEE);
    src[4] = 0xFF; src[5] = 0xFF; src[6] = 0; src[7] = 0;  // a damaged length of 65535
    EXPECT_EQ(x.CopyValue(dst.data(), src.data()), 16u);
    EXPECT_EQ(dst[16], 0xEE);

    FieldType s('S', 4);
    std::vector<std::uint8_t> full = {'a', 'b', 'c', 'd'}, out(5, 0xEE);
    // The source fills its four bytes without a NUL. The copy keeps three characters, adds the NUL
    // and returns 3, the text length without it; for X above the return value counts the header
    // too.
    EXPECT_EQ(s.CopyValue(out.data(), full.data()), 3u);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0xEE}));
}

TEST(FieldValue, ConvertKeepsWhatFitsTheNewSize) {
    FieldType from('S', 8), to('S', 4);
    auto v = SValue(8, "abcdef");
    std::vector<std::uint8_t> out(4, 0xEE);
    // The target type sets the limit: four bytes take three characters and the NUL.
    from.ConvertValue(out.data(), to, v.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    std::vector<std::uint8_t> wide(12, 0xEE);
    to.ConvertValue(wide.data(), FieldType('S', 12), out.data());
    EXPECT_EQ(FieldType('S', 12).Format(wide.data()), "abc");
    // The buffer was filled with 0xEE, so a zero in the last byte shows that the rest of a wider
    // field is cleared. This matters where fields are compared or stored as raw bytes.
    EXPECT_EQ(wide[11], 0);
    EXPECT_EQ(FatalText([&] { from.ConvertValue(out.data(), FieldType('N', 4), v.data()); }).empty(), false);
}

// ---- wire form --------------------------------------------------------------------------------

std::vector<std::uint8_t> Wire(const FieldType& t, const void* value) {
    // The buffer has exactly the size that WireSize announces, so WriteWire must produce the same
    // number of bytes; the cursor check catches the two drifting apart.
    std::vector<std::uint8_t> out(t.WireSize(value));
    std::uint8_t* w = out.data();
    t.WriteWire(w, value);
    EXPECT_EQ(w, out.data() + out.size());
    return out;
}

TEST(FieldWire, TextsTravelWithoutPadding) {
    FieldType s('S', 10);
    auto v = SValue(10, "abc");
    // Three characters and the NUL, 4 bytes instead of the 10 stored. The reader finds the end by
    // the NUL, so the text needs no length in front.
    EXPECT_EQ(Wire(s, v.data()), (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    std::vector<std::uint8_t> back(10, 0xEE);
    auto wire = Wire(s, v.data());
    const std::uint8_t* r = wire.data();
    ASSERT_TRUE(s.ReadWire(back.data(), r, wire.data() + wire.size()));
    EXPECT_EQ(back, v);  // the rest of the field cleared
}

TEST(FieldWire, FixedLettersTravelAsStored) {
    FieldType n('N', 4);
    auto v = Bytes(0x01020304, 4);
    EXPECT_EQ(Wire(n, v.data()), v);
    // A Y field has size 0 and adds nothing to the message.
    FieldType y('Y', 0);
    EXPECT_TRUE(Wire(y, v.data()).empty());
}

TEST(FieldWire, XTextLongerThanTheInlineRoomIsCutAndTheNextValueStillReads) {
    // A reply: an X column with 10 characters, then an N.
    std::vector<std::uint8_t> reply = {7, 0, 0, 0, 11, 0, 0, 0, 1, 0, 0, 0};
    // Opaque word 7, length 11 and flag 1 take 12 bytes; the ten digits and their NUL are the 11
    // counted by the length. The N behind them starts at offset 23.
    for (char c : std::string("0123456789")) reply.push_back(static_cast<std::uint8_t>(c));
    reply.push_back(0);
    for (auto b : Bytes(4242, 4)) reply.push_back(b);

    // Room for four characters and the NUL, fewer than the reply brings.
    FieldType x('X', 12 + 5), n('N', 4);
    std::vector<std::uint8_t> xv(17, 0xEE), nv(4, 0);
    const std::uint8_t* r = reply.data();
    const std::uint8_t* end = reply.data() + reply.size();
    ASSERT_TRUE(x.ReadWire(xv.data(), r, end));
    // Starts where the X read stopped. That read must pass over all 11 text bytes, not just those
    // it kept, or this number would be taken from leftover digits.
    ASSERT_TRUE(n.ReadWire(nv.data(), r, end));
    EXPECT_EQ(r, end);
    EXPECT_EQ(x.Format(xv.data()), "0123");
    EXPECT_EQ(xvalue::Opaque(xv.data()), 7u);
    // The stored length is lowered to what was kept, unlike the wire length of 11.
    EXPECT_EQ(xvalue::Length(xv.data()), 5u);
    EXPECT_EQ(n.Format(nv.data()), "4242");

    // Without inline room only the opaque word and the length are kept.
    FieldType bare('X', 8);
    std::vector<std::uint8_t> bv(8, 0xEE);
    r = reply.data();
    ASSERT_TRUE(bare.ReadWire(bv.data(), r, end));
    EXPECT_EQ(xvalue::Opaque(bv.data()), 7u);
    // The bare field keeps the sender's length, so it still tells that a text of 11 bytes exists
    // although none of it is stored here.
    EXPECT_EQ(xvalue::Length(bv.data()), 11u);
    // 12 header bytes and 11 text bytes are consumed even though only 8 bytes were stored.
    EXPECT_EQ(r, reply.data() + 23);
}

TEST(FieldWire, XWriterSendsAtMostTheInlineRoom) {
    FieldType x('X', 12 + 4);
    auto v = XValue(16, "abc");
    EXPECT_EQ(Wire(x, v.data()), (std::vector<std::uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 0}));
    v[4] = 100;  // a length larger than the room
    // The length is limited to the four bytes of room: 12 + 4 = 16. Without the limit the writer
    // would read beyond the value.
    EXPECT_EQ(Wire(x, v.data()).size(), 16u);
    auto empty = XValue(16, "");
    // A length of zero ends the value after the opaque word and the length; neither flag nor text
    // follows, and a reader must not expect them.
    EXPECT_EQ(Wire(x, empty.data()).size(), 8u);

    // The engine's own records carry their stored text.
    std::vector<std::uint8_t> out(FieldType::XWireSize(6, 3));
    std::uint8_t* w = out.data();
    // The text has 6 bytes with its NUL but the limit is 3, so the wire carries length 3 and the
    // letters hel without a NUL. XWireSize gets the same two numbers and gives 12 + 3 = 15.
    FieldType::WriteXWire(w, 5, 1, "hello", 6, 3);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'h', 'e', 'l'}));

    FieldType bare('X', 8);
    // The length announces 6 bytes of text, but a bare field has none to send, so asking for the
    // wire size is fatal.
    std::vector<std::uint8_t> b = {1, 0, 0, 0, 6, 0, 0, 0};
    EXPECT_NE(FatalText([&] { bare.WireSize(b.data()); }), "<no fatal error>");
}

TEST(FieldWire, TruncatedInputIsRefusedWithoutMoving) {
    // One way to run short per case: no NUL, too few bytes, a broken header, too little text. A
    // length of 0xFFFFFFFF plus the 12 header bytes would wrap to 11 in 32 bits and look as if it
    // fitted. The last case shows that a bare X also requires the flag and text once the length is
    // not zero.
    struct Case { FieldType type; std::vector<std::uint8_t> wire; } cases[] = {
        {FieldType('S', 8), {'a', 'b'}},
        {FieldType('N', 4), {1, 2, 3}},
        {FieldType('X', 20), {0, 0, 0}},
        {FieldType('X', 20), {0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}},
        {FieldType('X', 20), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
        {FieldType('X', 8), {0, 0, 0, 0, 5, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> v(c.type.Size(), 0xEE);
        const auto before = v;
        const std::uint8_t* r = c.wire.data();
        const std::uint8_t* end = c.wire.data() + c.wire.size();
        EXPECT_FALSE(c.type.ReadWire(v.data(), r, end)) << c.type.Letter();
        // Skipping must refuse the same input as reading, or the two would disagree on where a
        // message ends.
        EXPECT_FALSE(c.type.SkipWire(r, end)) << c.type.Letter();
        EXPECT_EQ(r, c.wire.data());
        // The whole value has to be checked before the first byte is stored, since a refused read
        // may not leave half a field behind.
        EXPECT_EQ(v, before);
    }
}

TEST(FieldWire, SkipAdvancesLikeRead) {
    // Three values in a row: 3 bytes for S, 12 + 3 for X and 4 for N, 22 in all.
    std::vector<std::uint8_t> wire = {'a', 'b', 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'x', 'y', 0, 9, 9, 9, 9};
    // S has room for one character only and X for no text, so both cut what they store, yet they
    // must move past the full wire value.
    const FieldType types[] = {FieldType('S', 2), FieldType('X', 8), FieldType('N', 4)};
    const std::uint8_t* skip = wire.data();
    const std::uint8_t* read = wire.data();
    const std::uint8_t* end = wire.data() + wire.size();
    for (const auto& t : types) {
        std::vector<std::uint8_t> v(t.Size());
        ASSERT_TRUE(t.SkipWire(skip, end));
        ASSERT_TRUE(t.ReadWire(v.data(), read, end));
        // Checked after each value, so a difference is reported at the type that caused it and not
        // at the end.
        EXPECT_EQ(skip, read);
    }
    EXPECT_EQ(skip, end);
}

}  // namespace
}  // namespace tarvix::fields
