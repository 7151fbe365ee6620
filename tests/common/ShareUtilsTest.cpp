/*
 * Checks that IsNetworkFile answers false for local files and also for names that lead to no file,
 * without throwing.
 */
#include <gtest/gtest.h>

#include "common/ShareUtils.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

using namespace Veltrane::Oristal::Common;

TEST(ShareUtilsTest, LocalFileIsNotOnANetworkShare) {
    TempDir temp;
    const auto file = temp.Path() / "local.db";
    TempDir::WriteFile(file);
    EXPECT_FALSE(ShareUtils::IsNetworkFile(file.string()));
    EXPECT_FALSE(ShareUtils::IsNetworkFile("/proc/self/status"));
}

TEST(ShareUtilsTest, MissingOrEmptyNameAnswersFalse) {
    TempDir temp;
    EXPECT_FALSE(ShareUtils::IsNetworkFile((temp.Path() / "missing.db").string()));
    EXPECT_FALSE(ShareUtils::IsNetworkFile(""));
    // The length 3 keeps the embedded null; without it the string would be just "a".
    EXPECT_FALSE(ShareUtils::IsNetworkFile(std::string("a\0b", 3)));
}
