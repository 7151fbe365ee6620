/*
 * Exercises settings lookup through KivSettings, where an environment variable named after the
 * setting wins over a line of the settings file, and the caller's default comes last. The fixture
 * points KIV_SETTINGS_FILE into a temporary directory, where no file exists until a case writes
 * one. Environment and file both change between reads within a case, and the next read has to see
 * the change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivSettings.h>

#include "support/KivTempDir.h"

using KivTest::TempDir;
using namespace Veltrane::Oristal::DataObjects;

namespace {

class KivSettingsTest : public ::testing::Test {
protected:
    // A batch size left in the environment of the test run would win over the file, so it is
    // cleared before a case as well as after it.
    void SetUp() override {
        ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
        m_file = m_temp.Path() / "host.settings";
        ::setenv("KIV_SETTINGS_FILE", m_file.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KIV_SETTINGS_FILE");
        ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
    }

    TempDir m_temp;
    std::filesystem::path m_file;
};

}  // namespace

TEST_F(KivSettingsTest, MissingFileGivesDefaults) {
    EXPECT_EQ(KivSettings::GetInt(KivSettings::UpdateBatchSize, 100), 100);
    EXPECT_EQ(KivSettings::GetString("Anything", "fallback"), "fallback");
    EXPECT_FALSE(KivSettings::Find("Anything"));
}

TEST_F(KivSettingsTest, FileLinesAreParsed) {
    // Names match in any letter case, and the spaces and the carriage return around a value are
    // dropped. Only the first equals sign splits a line, so Title keeps "Plant A = north".
    TempDir::WriteFile(m_file,
                       "# comment\n"
                       "; another comment\n"
                       "\n"
                       "  kivupdatebatchsize =  250 \r\n"
                       "Title = Plant A = north\n"
                       "no equals sign here\n"
                       "Empty=\n");
    EXPECT_EQ(KivSettings::GetInt("KivUpdateBatchSize", 100), 250);
    EXPECT_EQ(KivSettings::GetString("TITLE", ""), "Plant A = north");
    // A name with nothing after its equals sign is set to empty text, so the default is not used.
    EXPECT_EQ(KivSettings::GetString("Empty", "d"), "");
    EXPECT_EQ(KivSettings::GetString("no equals sign here", "d"), "d");
}

TEST_F(KivSettingsTest, LaterLineWinsAndMalformedIntegersGiveDefault) {
    // 12abc is refused whole rather than read as 12, and 99999999999 is above 2147483647, so both
    // give the default 7.
    TempDir::WriteFile(m_file, "KivUpdateBatchSize=10\nKivUpdateBatchSize=20\nBad=12abc\nHuge=99999999999\nNeg=-5\n");
    EXPECT_EQ(KivSettings::GetInt("KivUpdateBatchSize", 0), 20);
    EXPECT_EQ(KivSettings::GetInt("Bad", 7), 7);
    EXPECT_EQ(KivSettings::GetInt("Huge", 7), 7);
    EXPECT_EQ(KivSettings::GetInt("Neg", 7), -5);
}

TEST_F(KivSettingsTest, EnvironmentOverridesFileAndChangesTakeEffect) {
    TempDir::WriteFile(m_file, "KivUpdateBatchSize=20\n");
    ::setenv("KIV_SETTING_KivUpdateBatchSize", "500", 1);
    EXPECT_EQ(KivSettings::GetInt(KivSettings::UpdateBatchSize, 0), 500);
    ::unsetenv("KIV_SETTING_KivUpdateBatchSize");
    EXPECT_EQ(KivSettings::GetInt(KivSettings::UpdateBatchSize, 0), 20);
    TempDir::WriteFile(m_file, "KivUpdateBatchSize=30\n");
    EXPECT_EQ(KivSettings::GetInt(KivSettings::UpdateBatchSize, 0), 30);
}

// The only case that uses the default file beside the program.
TEST_F(KivSettingsTest, DefaultFileLiesBesideTheProgram) {
    ::unsetenv("KIV_SETTINGS_FILE");
    const std::string path = KivSettings::SettingsFilePath();
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(path, program.string() + ".settings");
    // The case writes and then deletes this path, so it stops here rather than destroy a file that
    // was already there.
    ASSERT_FALSE(std::filesystem::exists(path)) << "a settings file beside the test program is in the way";
    TempDir::WriteFile(path, "KivUpdateBatchSize=42\n");
    const int value = KivSettings::GetInt(KivSettings::UpdateBatchSize, 0);
    // Removed before the value is checked, so the file does not stay beside the program to feed
    // later runs.
    std::filesystem::remove(path);
    EXPECT_EQ(value, 42);
}
