/*
 * Checks that number text of F and M fields does not depend on the process locale. The fixture
 * puts the whole process into a Russian locale, where the first test parses and formats numbers
 * and expects a decimal point in the output. The second compares F with snprintf over 2000 seeded
 * values, under a C locale set for the calling thread only. F values travel as eight raw bytes
 * holding a double.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>
#include <random>
#include <cstring>
#include <string>

#include "fields/FieldType.h"

namespace tarvix::fields {
namespace {

// Switches the whole C locale to Russian (decimal comma) for one test and back afterwards.
class RussianLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // A null name only queries; the result is copied because later setlocale calls may
        // overwrite the returned string.
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8"}) {
            if (std::setlocale(LC_ALL, name)) return;
        }
        GTEST_SKIP() << "no Russian locale installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_F(RussianLocale, DecimalCommaOfTheLocaleChangesNoNumberText) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the locale under test has no decimal comma";
    FieldType f('F', 8), m('M', 8);
    unsigned char v[8];
    for (const char* typed : {"1.5", "1,5"}) {
        ASSERT_TRUE(f.ParseText(v, typed)) << typed;
        double d;
        std::memcpy(&d, v, 8);
        EXPECT_EQ(d, 1.5) << typed;
        EXPECT_EQ(f.Format(v), "1.5");
        EXPECT_EQ(f.Format(v, 3), "1.5");
    }
    ASSERT_TRUE(f.ParseText(v, "-2.5E-3"));
    EXPECT_EQ(f.Format(v), "-0.0025");
    ASSERT_TRUE(m.ParseText(v, "1 234,5"));
    EXPECT_EQ(m.Format(v), "1234.50");
    // The half goes up here: 1234.5 gives 1235, where printf's half-to-even "%.0f" would give
    // 1234.
    EXPECT_EQ(m.Format(v, 1), "1235");
}

}  // namespace
}  // namespace tarvix::fields

namespace tarvix::fields {
namespace {

// The display of F is defined by printf's "%.10G" and "%.*f" in the C locale; the
// locale-free formatter must give the same texts.
TEST(RealFormat, MatchesPrintfOfTheCLocale) {
    locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c, nullptr);
    locale_t previous = uselocale(c);
    const unsigned seed = 20031;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-12, 18);
    FieldType f('F', 8);
    for (int i = 0; i < 2000; ++i) {
        double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        if (i % 7 == 0) v = std::round(v * 1000) / 1000;
        unsigned char bytes[8];
        std::memcpy(bytes, &v, 8);
        char expected[512];
        std::snprintf(expected, sizeof expected, "%.10G", v);
        ASSERT_EQ(f.Format(bytes), expected) << "seed " << seed << " value " << v;
        const int decimals = 1 + i % 6;
        std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
        // With at least one decimal there is always a point to stop the zero stripping: "1200.00"
        // becomes "1200." and then "1200", never "12".
        std::string trimmed = expected;
        while (trimmed.back() == '0') trimmed.pop_back();
        if (trimmed.back() == '.') trimmed.pop_back();
        ASSERT_EQ(f.Format(bytes, decimals), trimmed) << "seed " << seed << " value " << v;
    }
    // The thread has to leave c before it is freed; freeing a locale still in use is undefined.
    uselocale(previous);
    freelocale(c);
}

}  // namespace
}  // namespace tarvix::fields
