#pragma once
// For tests: a fixture that switches LC_NUMERIC to a locale whose decimal
// point is a comma, compiled with localedef into a temporary directory; the
// test is skipped where that is not possible.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace de::quorvel::nubex {

class DecimalCommaLocale : public testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        mPrevious = previous != nullptr ? previous : "C";
        char pattern[] = "/tmp/decimal_comma_locale_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            GTEST_SKIP() << "no temporary directory";
        }
        mDirectory = pattern;
        std::ofstream(mDirectory + "/source") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                                                 "grouping -1\nEND LC_NUMERIC\n";
        // Only LC_NUMERIC is defined, so localedef warns (and says so in its
        // exit status); whether the locale can be used tells.
        const std::string command = "localedef -c -i " + mDirectory + "/source -f ANSI_X3.4-1968 " + mDirectory +
                                    "/decimalcomma >/dev/null 2>&1";
        static_cast<void>(std::system(command.c_str()));
        setenv("LOCPATH", mDirectory.c_str(), 1);
        if (std::setlocale(LC_NUMERIC, "decimalcomma") == nullptr) {
            GTEST_SKIP() << "cannot make a locale with a decimal comma";
        }
        ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    }

    void TearDown() override
    {
        std::setlocale(LC_NUMERIC, mPrevious.c_str());
        unsetenv("LOCPATH");
        if (!mDirectory.empty()) {
            std::filesystem::remove_all(mDirectory);
        }
    }

private:
    std::string mDirectory;
    std::string mPrevious;
};

}  // namespace de::quorvel::nubex
