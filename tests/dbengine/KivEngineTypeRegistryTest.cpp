/*
 * Exercises the engine type registry: a list of engine class names, each with the module file that
 * holds it, kept in memory, written to and read from XML, and looked up on disk. The plain tests
 * build a registry or feed it text, then compare its entries as name and module pairs in order.
 * The fixture-based tests lay registry files out in a temporary directory and steer the lookup
 * through an environment variable and the current directory. Both are process-wide, so the fixture
 * saves them before each test and puts them back afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/dbengine/KivEngineTypeRegistry.h>

#include "support/KivTempDir.h"

using KivTest::TempDir;
using namespace Veltrane::Oristal::DataObjects::DbEngine;
using Veltrane::Oristal::Common::ArgumentException;
using Veltrane::Oristal::Common::FormatException;

namespace {

constexpr const char* kSQLite = "Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine";
constexpr const char* kMySql = "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine";

// A well-formed document with two entries, the second without a module. Other tests cut it short
// to get truncated input, so a change of its length or layout moves those cuts.
const std::string kGoodRegistry =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- written by hand -->\n"
    "<EngineRegistry>\n"
    "  <EngineType>\n"
    "    <Name>" + std::string(kSQLite) + "</Name>\n"
    "    <AssemblyFile>/opt/kiv/lib/libKivSQLiteEngine.so</AssemblyFile>\n"
    "    <Comment>elements the reader does not know are skipped</Comment>\n"
    "  </EngineType>\n"
    "  <EngineType><Name>" + std::string(kMySql) + "</Name></EngineType>\n"
    "</EngineRegistry>\n";

// Flattens a registry into pairs that can be compared with ==. The order and the letter case of
// the names are kept, so a comparison also fails on a reordered or respelled entry.
std::vector<std::pair<std::string, std::string>> Entries(const KivEngineTypeRegistry& registry) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& entry : registry) entries.emplace_back(entry->Name(), entry->AssemblyFile());
    return entries;
}

// Keeps the registry search variable and the current directory as the test found them.
class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string before unsetenv runs, because the pointer getenv
        // returns need not stay valid afterwards. The optional tells a variable that was not set
        // from one that was set to an empty string.
        if (const char* value = std::getenv("KivEngineRegistryPath")) m_savedPath = value;
        ::unsetenv("KivEngineRegistryPath");
        m_savedDirectory = std::filesystem::current_path();
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so the process has left the
        // temporary directory by the time m_temp goes away.
        std::filesystem::current_path(m_savedDirectory);
        if (m_savedPath) ::setenv("KivEngineRegistryPath", m_savedPath->c_str(), 1);
        else ::unsetenv("KivEngineRegistryPath");
    }

    // Writes the content under the file name the lookup searches for and returns its path. A
    // second call for the same directory replaces the content, which lets a loop reuse one
    // directory.
    std::string RegistryIn(const std::string& directory, const std::string& content) const {
        const std::filesystem::path file = m_temp.MakeDir(directory) / "KivEngineRegistry.ereg";
        TempDir::WriteFile(file, content);
        return file.string();
    }

    TempDir m_temp;
    std::optional<std::string> m_savedPath;
    std::filesystem::path m_savedDirectory;
};

}  // namespace

TEST(KivEngineTypeRegistryTest, AddReplacesTheModuleOfAKnownClass) {
    KivEngineTypeRegistry registry;
    registry.Add(kSQLite, "KivSQLiteEngine.dll");
    registry.Add(kMySql, "KivMySqlEngine.dll");
    // Class names are compared without regard to case: this replaces the first entry.
    registry.Add("veltrane.oristal.dataobjects.dbengine.kivsqliteengine", "/opt/kiv/lib/libKivSQLiteEngine.so");

    // Three calls to Add leave two entries. The replaced entry keeps its first place and the
    // spelling of its first Add; only its module changes.
    ASSERT_EQ(registry.Count(), 2u);
    EXPECT_EQ(Entries(registry), (std::vector<std::pair<std::string, std::string>>{
                                     {kSQLite, "/opt/kiv/lib/libKivSQLiteEngine.so"}, {kMySql, "KivMySqlEngine.dll"}}));

    registry.SetAssembly(kMySql, "/opt/kiv/lib/libKivMySqlEngine.so");
    EXPECT_EQ(registry.GetAssemblyFile(kMySql), "/opt/kiv/lib/libKivMySqlEngine.so");
    // An unknown class is an error both for reading and for setting. SetAssembly does not add it,
    // which the unchanged count of 2 confirms.
    EXPECT_THROW(registry.GetAssemblyFile("Unknown.Engine"), ArgumentException);
    EXPECT_THROW(registry.SetAssembly("Unknown.Engine", "x.so"), ArgumentException);
    EXPECT_EQ(registry.Count(), 2u);
}

TEST(KivEngineTypeRegistryTest, FileAndStreamRoundTripKeepEntriesInOrder) {
    TempDir temp;
    KivEngineTypeRegistry registry;
    // The three entries cover what a round trip loses most easily: the markup characters & < and
    // >, a name outside ASCII with an empty module, and leading and trailing spaces.
    registry.Add(kSQLite, "/opt/kiv & co/lib/<engines>/libKivSQLiteEngine.so");
    registry.Add("Plant.Engines.Ünïcode", "");
    registry.Add(kMySql, "  spaced name.so ");

    const std::string file = (temp.Path() / "KivEngineRegistry.ereg").string();
    registry.ToXmlFile(file);
    std::ostringstream written;
    registry.ToXmlStream(written);

    std::istringstream in(written.str());
    const KivEngineTypeRegistry readFile = KivEngineTypeRegistry::FromXmlFile(file);
    const KivEngineTypeRegistry readStream = KivEngineTypeRegistry::FromXmlStream(in);
    EXPECT_EQ(Entries(readFile), Entries(registry));
    EXPECT_EQ(Entries(readStream), Entries(registry));

    // Reading back alone would also pass if writer and reader shared a wrong format, so the
    // element names and the escaped text are pinned here as well.
    const std::string text = written.str();
    EXPECT_NE(text.find("<EngineRegistry>"), std::string::npos);
    EXPECT_NE(text.find("<EngineType>"), std::string::npos);
    EXPECT_NE(text.find("<Name>" + std::string(kSQLite) + "</Name>"), std::string::npos);
    EXPECT_NE(text.find("<AssemblyFile>/opt/kiv &amp; co/lib/&lt;engines&gt;/libKivSQLiteEngine.so</AssemblyFile>"),
              std::string::npos);
}

TEST(KivEngineTypeRegistryTest, HandWrittenRegistryIsRead) {
    std::istringstream in(kGoodRegistry);
    const KivEngineTypeRegistry registry = KivEngineTypeRegistry::FromXmlStream(in);
    // The comment and the unknown element leave no trace, and the missing AssemblyFile is read as
    // an empty string.
    EXPECT_EQ(Entries(registry), (std::vector<std::pair<std::string, std::string>>{
                                     {kSQLite, "/opt/kiv/lib/libKivSQLiteEngine.so"}, {kMySql, ""}}));
}

TEST(KivEngineTypeRegistryTest, MalformedDocumentsAreRefused) {
    // The entry is named "A", so the case that adds a second one named "a" is a duplicate under
    // the comparison without regard to case.
    const std::string entry = "<EngineType><Name>A</Name><AssemblyFile>a.so</AssemblyFile></EngineType>";
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"empty file", ""},
        {"not XML", "KivSQLiteEngine=/opt/lib.so\n"},
        {"wrong root", "<Registry>" + entry + "</Registry>"},
        {"root of the link format", "<DatabaseLink/>"},
        {"truncated", kGoodRegistry.substr(0, kGoodRegistry.size() / 2)},
        {"truncated at the last end tag", kGoodRegistry.substr(0, kGoodRegistry.rfind("</"))},
        {"two roots", "<EngineRegistry/><EngineRegistry/>"},
        {"entry without a name", "<EngineRegistry><EngineType><AssemblyFile>a.so</AssemblyFile></EngineType></EngineRegistry>"},
        {"class listed twice", "<EngineRegistry>" + entry + "<EngineType><Name>a</Name></EngineType></EngineRegistry>"},
        {"element inside a name", "<EngineRegistry><EngineType><Name><b>A</b></Name></EngineType></EngineRegistry>"},
        {"text beside the entries", "<EngineRegistry>stray" + entry + "</EngineRegistry>"},
        {"document type declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE EngineRegistry [<!ENTITY m \"evil.so\">]>"
         "<EngineRegistry><EngineType><Name>A</Name><AssemblyFile>&m;</AssemblyFile></EngineType></EngineRegistry>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<EngineRegistry><EngineType><Name>&x;</Name></EngineType></EngineRegistry>"},
        {"undefined entity", "<EngineRegistry><EngineType><Name>&x;</Name></EngineType></EngineRegistry>"},
        {"bytes that are not UTF-8", "<EngineRegistry><EngineType><Name>\xC3\x28</Name></EngineType></EngineRegistry>"},
    };
    TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (temp.Path() / "bad.ereg").string();
        TempDir::WriteFile(file, c.document);
        // All four ways in must agree: the check answers false where the reader throws, for a file
        // and for a stream. Each stream call gets a fresh stream, so no result depends on where
        // the previous call stopped.
        EXPECT_FALSE(KivEngineTypeRegistry::CanDeserialize(file));
        EXPECT_THROW(KivEngineTypeRegistry::FromXmlFile(file), FormatException);
        std::istringstream in(c.document);
        EXPECT_FALSE(KivEngineTypeRegistry::CanDeserialize(in));
        std::istringstream again(c.document);
        EXPECT_THROW(KivEngineTypeRegistry::FromXmlStream(again), FormatException);
    }
}

TEST(KivEngineTypeRegistryTest, FailuresNameTheFileAndThePlace) {
    TempDir temp;
    const std::string file = (temp.Path() / "cut.ereg").string();
    // The document is correct as far as it goes and stops with two elements open, so the message
    // has to speak of the early end and give a place.
    TempDir::WriteFile(file, "<EngineRegistry>\n  <EngineType>\n    <Name>A</Name>\n");
    try {
        KivEngineTypeRegistry::FromXmlFile(file);
        FAIL() << "a truncated registry was read";
    } catch (const FormatException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file), std::string::npos) << message;
        EXPECT_NE(message.find("ends before its elements are closed"), std::string::npos) << message;
        EXPECT_NE(message.find("line"), std::string::npos) << message;
    }
    // A missing file is not a format error: the check answers false, while reading raises the file
    // system's own exception. A directory in place of a file also makes the check answer false.
    EXPECT_FALSE(KivEngineTypeRegistry::CanDeserialize((temp.Path() / "missing.ereg").string()));
    EXPECT_THROW(KivEngineTypeRegistry::FromXmlFile((temp.Path() / "missing.ereg").string()),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(KivEngineTypeRegistry::CanDeserialize(temp.Path().string()));
}

TEST(KivEngineTypeRegistryTest, CanDeserializeLeavesASeekableStreamWhereItWas) {
    std::istringstream in(kGoodRegistry);
    // Had the check consumed the stream, the read below would see an empty document, which is
    // refused with a FormatException, instead of two entries.
    ASSERT_TRUE(KivEngineTypeRegistry::CanDeserialize(in));
    EXPECT_EQ(KivEngineTypeRegistry::FromXmlStream(in).Count(), 2u);
}

TEST(KivEngineTypeRegistryTest, UnwritableNamesWriteNothing) {
    TempDir temp;
    const std::string file = (temp.Path() / "KivEngineRegistry.ereg").string();
    TempDir::WriteFile(file, kGoodRegistry);
    KivEngineTypeRegistry registry;
    // The name holds a control character that XML 1.0 cannot carry, not even escaped.
    registry.Add("Bad\x01Engine", "x.so");
    EXPECT_THROW(registry.ToXmlFile(file), Veltrane::Oristal::Common::InvalidOperationException);
    EXPECT_TRUE(KivEngineTypeRegistry::CanDeserialize(file));  // the old file is untouched
}

TEST_F(RegistryFileTest, NotFoundWithoutSearchPathOrFileBesideTheProgram) {
    // SetUp has already removed the variable, so there is no search path here.
    EXPECT_EQ(KivEngineTypeRegistry::GetDbEngineRegistryFile(), "");
}

TEST_F(RegistryFileTest, FoundInTheFirstAbsoluteDirectoryOfTheSearchPathThatHoldsIt) {
    const std::string good = RegistryIn("second", kGoodRegistry);
    RegistryIn("third", kGoodRegistry);
    const std::string empty = m_temp.MakeDir("first").string();
    // The relative and the empty element are passed over, "first" is absolute but holds no file,
    // and "second" comes before "third". The result is therefore the file in "second".
    const std::string list = "relative/dir;;" + empty + ";" + (m_temp.Path() / "second").string() + ";" +
                             (m_temp.Path() / "third").string();
    ::setenv("KivEngineRegistryPath", list.c_str(), 1);

    const std::string found = KivEngineTypeRegistry::GetDbEngineRegistryFile();
    EXPECT_EQ(found, good);
    EXPECT_EQ(KivEngineTypeRegistry::FromXmlFile(found).GetAssemblyFile(kSQLite), "/opt/kiv/lib/libKivSQLiteEngine.so");
}

TEST_F(RegistryFileTest, FirstFileFoundMustBeARegistry) {
    // The XML declaration and its line break take 39 characters, so a cut at 60 falls inside the
    // comment on the second line, before the root element begins.
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"wrong root", "<Registry><EngineType><Name>A</Name></EngineType></Registry>"},
        {"truncated", kGoodRegistry.substr(0, 60)},
    };
    // A valid registry further down the path must not be used instead: the search ends at the
    // first file found, and if that is no registry the answer is empty.
    RegistryIn("later", kGoodRegistry);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryIn("first", c.content);
        const std::string list = (m_temp.Path() / "first").string() + ";" + (m_temp.Path() / "later").string();
        ::setenv("KivEngineRegistryPath", list.c_str(), 1);
        EXPECT_EQ(KivEngineTypeRegistry::GetDbEngineRegistryFile(), "");
    }
}

TEST_F(RegistryFileTest, CurrentDirectoryAndRelativeElementsAreNotSearched) {
    // A registry names modules that are loaded as code: one lying in whatever directory the host
    // happens to run in must not be picked up.
    RegistryIn("cwd", kGoodRegistry);
    // With a file in the current directory and one in its subdirectory, each of the elements ".",
    // "sub" and "./sub" used below would find a registry if relative elements were resolved.
    RegistryIn("cwd/sub", kGoodRegistry);
    std::filesystem::current_path(m_temp.Path() / "cwd");
    EXPECT_EQ(KivEngineTypeRegistry::GetDbEngineRegistryFile(), "");
    ::setenv("KivEngineRegistryPath", ";.;sub;./sub", 1);
    EXPECT_EQ(KivEngineTypeRegistry::GetDbEngineRegistryFile(), "");
}
