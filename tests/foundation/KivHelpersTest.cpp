/*
 * Tests finding files by name, telling number types apart and reading Guids from values. The file
 * tests use real directories: the fixture moves into a temporary tree, files are dropped at
 * candidate places, and the returned path shows which place won. FindFile tries the current
 * directory, the program's directory and then the given list, while FindAssemblyFile skips the
 * current directory and takes its list from the "path" variable. Both return the name unchanged
 * when nothing matches.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/foundation/KivHelpers.h>

#include "support/KivTempDir.h"

using KivTest::TempDir;
using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Common::FormatException;
using Veltrane::Oristal::Data::DataType;
using Veltrane::Oristal::Data::Guid;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;
namespace fs = std::filesystem;

namespace {

// Runs each case in its own temporary tree: first/, middle/, third/ and cwd/, with the current
// directory moved into cwd/ and restored afterwards.
class FindFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldCwd = fs::current_path();
        m_first = m_temp.MakeDir("first");
        m_third = m_temp.MakeDir("third");
        m_cwd = m_temp.MakeDir("cwd");
        fs::current_path(m_cwd);
        // The process id keeps test programs that run at the same time from sharing a name, which
        // matters for the file placed in the program's directory.
        m_fileName = "kiv-findfile-" + std::to_string(::getpid()) + ".txt";
        const char* path = std::getenv("path");
        // An unset variable is remembered separately from its text, so that TearDown can unset it
        // again instead of leaving an empty one. The text is copied because a later setenv may
        // invalidate the pointer.
        m_hadPath = path != nullptr;
        if (m_hadPath) m_oldPath = path;
    }
    void TearDown() override {
        // The current directory belongs to the whole process, and this one lies inside the tree of
        // m_temp, so it is left before that member is destroyed.
        fs::current_path(m_oldCwd);
        std::error_code error;
        // The error_code form does not throw, so a failed removal cannot keep the variable from
        // being restored below.
        if (!m_besideProgram.empty()) fs::remove(m_besideProgram, error);
        if (m_hadPath)
            ::setenv("path", m_oldPath.c_str(), 1);
        else
            ::unsetenv("path");
    }

    // The three-element list with an empty middle element.
    std::string SearchList() const { return m_first.string() + ";;" + m_third.string(); }

    fs::path PutBesideProgram() {
        // The path is recorded before the file is written, so TearDown removes the file even if
        // the test stops early.
        m_besideProgram = fs::path(KivHelpers::ProgramDirectory()) / m_fileName;
        TempDir::WriteFile(m_besideProgram);
        return m_besideProgram;
    }

    TempDir m_temp;
    fs::path m_oldCwd, m_first, m_third, m_cwd, m_besideProgram;
    std::string m_fileName;
    bool m_hadPath = false;
    std::string m_oldPath;
};

}  // namespace

TEST_F(FindFileTest, NothingFoundReturnsNameUnchanged) {
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, SearchList()), m_fileName);
    EXPECT_EQ(KivHelpers::FindFile("sub/" + m_fileName, SearchList()), "sub/" + m_fileName);
    EXPECT_EQ(KivHelpers::FindFile("", SearchList()), "");
}

TEST_F(FindFileTest, SearchListIsTriedFirstToLast) {
    TempDir::WriteFile(m_first / m_fileName);
    TempDir::WriteFile(m_third / m_fileName);
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, SearchList()), (m_first / m_fileName).string());
    // With the first copy gone, the search has to pass the empty middle element to reach the third
    // directory.
    fs::remove(m_first / m_fileName);
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, SearchList()), (m_third / m_fileName).string());
}

TEST_F(FindFileTest, CurrentDirectoryComesFirstAndGivesFullPath) {
    TempDir::WriteFile(m_cwd / m_fileName);
    TempDir::WriteFile(m_first / m_fileName);
    PutBesideProgram();
    // The file exists in three places, so the result shows which is tried first. The expected path
    // is built from current_path() and not m_cwd, because the system may report the same directory
    // under another name, for example when a link is involved.
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, SearchList()), (fs::current_path() / m_fileName).string());
    EXPECT_EQ(KivHelpers::FindFile("./" + m_fileName, ""), (fs::current_path() / m_fileName).string());
}

TEST_F(FindFileTest, ProgramDirectoryComesBeforeSearchList) {
    // An empty program directory would make PutBesideProgram write into the current directory, and
    // the test would then check a different rule.
    ASSERT_FALSE(KivHelpers::ProgramDirectory().empty());
    TempDir::WriteFile(m_first / m_fileName);
    const fs::path beside = PutBesideProgram();
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, SearchList()), beside.lexically_normal().string());
}

TEST_F(FindFileTest, BadAndDirectoryCandidatesAreMisses) {
    // A directory of the file's name is no file; an element with a NUL byte cannot be tested.
    fs::create_directories(m_first / m_fileName);
    TempDir::WriteFile(m_third / m_fileName);
    // The explicit length of 7 keeps the NUL byte and the three letters after it; without it the
    // string would end at "bad". The 3 below does the same for the name.
    const std::string list = std::string("bad\0dir", 7) + ";" + m_first.string() + ";" + m_third.string();
    EXPECT_EQ(KivHelpers::FindFile(m_fileName, list), (m_third / m_fileName).string());
    EXPECT_EQ(KivHelpers::FindFile(std::string("x\0y", 3), list), std::string("x\0y", 3));
}

TEST_F(FindFileTest, AbsoluteNameIsFoundAsGiven) {
    TempDir::WriteFile(m_third / m_fileName);
    const std::string absolute = (m_third / m_fileName).string();
    EXPECT_EQ(KivHelpers::FindFile(absolute, m_first.string()), absolute);
}

TEST_F(FindFileTest, AssemblySearchUsesPathVariableButNeverTheCurrentDirectory) {
    TempDir::WriteFile(m_cwd / m_fileName);
    // This directory lies below the current one, so a search that accepted relative elements of
    // the variable would find the file in it.
    fs::create_directories(m_cwd / "relative");
    TempDir::WriteFile(m_cwd / "relative" / m_fileName);
    ::setenv("path", ("relative;;" + m_first.string() + ";" + m_third.string()).c_str(), 1);
    // Only the current directory and relative elements hold it: not found.
    EXPECT_EQ(KivHelpers::FindAssemblyFile(m_fileName), m_fileName);

    // Files are added from the lowest priority to the highest, third, first and then beside the
    // program, so each new one has to displace the previous result without anything being deleted.
    TempDir::WriteFile(m_third / m_fileName);
    EXPECT_EQ(KivHelpers::FindAssemblyFile(m_fileName), (m_third / m_fileName).string());
    TempDir::WriteFile(m_first / m_fileName);
    EXPECT_EQ(KivHelpers::FindAssemblyFile(m_fileName), (m_first / m_fileName).string());

    const fs::path beside = PutBesideProgram();
    EXPECT_EQ(KivHelpers::FindAssemblyFile(m_fileName), beside.lexically_normal().string());
    // An absolute name is returned as given, although the copy beside the program would win for
    // the bare name.
    EXPECT_EQ(KivHelpers::FindAssemblyFile((m_third / m_fileName).string()), (m_third / m_fileName).string());

    ::unsetenv("path");
    // The copy beside the program would be found even without the variable, so it has to go. The
    // files in first and third still exist but are no longer on any list.
    fs::remove(beside);
    EXPECT_EQ(KivHelpers::FindAssemblyFile(m_fileName), m_fileName);
}

TEST(KivHelpersTest, IsNumericHoldsForExactlyTheNumberTypes) {
    const std::set<ValueKind> numeric = {ValueKind::SByte,  ValueKind::Byte,   ValueKind::Int16,  ValueKind::UInt16,
                                         ValueKind::Int32,  ValueKind::UInt32, ValueKind::Int64,  ValueKind::UInt64,
                                         ValueKind::Single, ValueKind::Double, ValueKind::Decimal};
    // Going through the complete list means that a type added to it is expected to be non-numeric
    // unless its kind is also entered in the set above.
    for (const DataType* type : DataType::All()) {
        SCOPED_TRACE(std::string(type->FullName()));
        EXPECT_EQ(KivHelpers::IsNumeric(*type), numeric.count(type->Kind()) == 1);
    }
    EXPECT_FALSE(KivHelpers::IsNumeric(DataType::Of(ValueKind::Boolean)));
    EXPECT_FALSE(KivHelpers::IsNumeric(DataType::Of(ValueKind::String)));
    EXPECT_FALSE(KivHelpers::IsNumeric(DataType::Of(ValueKind::Guid)));
    EXPECT_FALSE(KivHelpers::IsNumeric(DataType::Of(ValueKind::DateTime)));
}

TEST(KivHelpersTest, GetGuidTakesGuidsAndParsesTexts) {
    const Guid guid = Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(KivHelpers::GetGuid(Value(guid)), guid);
    // Braces, capital letters and missing hyphens make no difference, as the 32 digits are the
    // same in all three values.
    EXPECT_EQ(KivHelpers::GetGuid(Value("{0F8FAD5B-D9CB-469F-A165-70867728950E}")), guid);
    EXPECT_EQ(KivHelpers::GetGuid(Value("0f8fad5bd9cb469fa16570867728950e")), guid);
}

TEST(KivHelpersTest, GetGuidFailsWithFormatErrorOnOtherValues) {
    // The second text is one digit short, with 11 instead of 12 in its last group. The number,
    // DbNull and the empty value fail with the same exception as bad text, so callers have one
    // type to handle.
    const Value bad[] = {Value("not a guid"), Value("0f8fad5b-d9cb-469f-a165-70867728950"), Value(42),
                         Value::DbNull(), Value()};
    for (const Value& value : bad) EXPECT_THROW(KivHelpers::GetGuid(value), FormatException) << value.ToString();
}
