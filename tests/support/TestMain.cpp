// Every test binary takes its locale from the environment, so the run under a Russian
// locale (decimal comma) really exercises the locale-independence of number texts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
