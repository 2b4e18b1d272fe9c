#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "fields/FieldType.h"

namespace tarvix::fields {
namespace {

// Switches the whole C locale to Russian (decimal comma) for one test and back afterwards.
class RussianLocale : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(m.Format(v, 1), "1235");
}

}  // namespace
}  // namespace tarvix::fields
