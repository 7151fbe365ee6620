/*
 * Exercises KivDatabaseLink from its in-memory parameter list to its XML form on disk and in
 * streams, with most of the weight on what happens to the password. The usual path builds a link
 * with ServerLink, writes it, inspects the raw text through ReadAll, reads it back and compares
 * name and value pairs through Parameters. Writing can reorder the parameters of the link written,
 * so comparisons after a write use a fresh ServerLink or spell out the new order. The encryption
 * key is process-wide state, held in environment variables or set through static calls, so the
 * fixture clears both sources around each test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Guid.h>
#include <kiv/dbengine/KivDatabaseLink.h>

#include "common/Encryption.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

using namespace Veltrane::Oristal::DataObjects::DbEngine;
using Veltrane::Oristal::Common::ArgumentException;
using Veltrane::Oristal::Common::Encryption;
using Veltrane::Oristal::Common::FormatException;
using Veltrane::Oristal::Common::InvalidOperationException;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

constexpr const char* kEngine = "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine";
// Thirty-two hex digits give the 16 bytes of the key. KeySetInCodeTakesPrecedenceOverSettings
// repeats this key and the vector below as byte arrays, so a change here has to be made there too.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
constexpr const char* kIVHex = "0F0E0D0C0B0A09080706050403020100";
// Distinctive enough that finding it anywhere it must not be is no coincidence.
constexpr const char* kPassword = "Zq9 &Xk7; <pw> ü";

// Binary mode keeps line ends and stray bytes exactly as written. A file that cannot be opened
// yields an empty string, so a check that some text is absent needs a second check that the file
// was really written.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Flattens a link into pairs in its own order, so comparing two results checks order, the spelling
// of names and the values at once. The link's own name is not part of it.
std::vector<std::pair<std::string, Value>> Parameters(const KivDatabaseLink& link) {
    std::vector<std::pair<std::string, Value>> parameters;
    for (const auto& parameter : link) parameters.emplace_back(parameter->Name(), parameter->Value());
    return parameters;
}

// Used where only the order or presence of parameters matters.
std::vector<std::string> Names(const KivDatabaseLink& link) {
    std::vector<std::string> names;
    for (const auto& parameter : link) names.push_back(parameter->Name());
    return names;
}

// The key and vector come from settings the test sets; each test starts with none configured.
class KivDatabaseLinkTest : public ::testing::Test {
protected:
    // The settings path points into the temporary directory at a file that no test here creates,
    // and ForgetKey then removes what could be left in the environment or in the class.
    void SetUp() override {
        ::setenv("KIV_SETTINGS_FILE", (m_temp.Path() / "host.settings").c_str(), 1);
        ForgetKey();
    }
    // The environment and the static key outlive the fixture object, so whatever a test configured
    // would otherwise reach later tests in the same process.
    void TearDown() override {
        ForgetKey();
        ::unsetenv("KIV_SETTINGS_FILE");
    }

    // Both sources must be cleared: a key set in code wins over the settings, so unsetting the
    // variables alone would leave it in force. An empty argument drops the key set in code.
    static void ForgetKey() {
        ::unsetenv("KIV_SETTING_KivDatabaseLinkKey");
        ::unsetenv("KIV_SETTING_KivDatabaseLinkIV");
        KivDatabaseLink::SetKey({});
        KivDatabaseLink::SetIV({});
    }
    // Changes the settings only, so it has no effect on encryption while a key set through SetKey
    // is in force. It may be called repeatedly within a test; the new values replace the old ones
    // and apply to the next operation.
    static void UseKey(const char* keyHex, const char* ivHex) {
        ::setenv("KIV_SETTING_KivDatabaseLinkKey", keyHex, 1);
        ::setenv("KIV_SETTING_KivDatabaseLinkIV", ivHex, 1);
    }

    // Gives an equal, separate link on each call. The order is DatabaseEngine, Data Source, User
    // ID, Password, Initial Catalog; with the password not in last place, a move to the end shows
    // up in the order. Several tests spell this order out and depend on it.
    static KivDatabaseLink ServerLink() {
        KivDatabaseLink link("plant");
        link.SetDatabaseEngine(kEngine);
        link.Add("Data Source", "db.plant.example");
        link.Add(KivDatabaseLink::UserIDParam, "engineer");
        link.Add(KivDatabaseLink::PasswordParam, kPassword);
        link.Add("Initial Catalog", "Plant_A");
        return link;
    }

    // Only builds the path; nothing is created on disk.
    std::string File(const char* name) const { return (m_temp.Path() / name).string(); }

    // GoogleTest constructs a new fixture object for each test, so tests can reuse file names such
    // as plant.kdl without meeting each other's files.
    TempDir m_temp;
};

}  // namespace

TEST_F(KivDatabaseLinkTest, ParametersAreSetOrAdded) {
    KivDatabaseLink link;
    EXPECT_EQ(link.DatabaseEngine(), "");
    link.Add("Data Source", "first");
    link.Add("data source", "second");  // same parameter, names ignore case
    link.SetDatabaseEngine(kEngine);
    link.SetDatabaseEngine("Other.Engine");
    // Four calls leave two parameters, since the second call for each name replaced the value
    // instead of adding an entry.
    ASSERT_EQ(link.Count(), 2u);
    EXPECT_EQ(link.GetParameter("DATA SOURCE"), Value("second"));
    EXPECT_EQ(link.DatabaseEngine(), "Other.Engine");
    // The spelling of the first Add is kept: the later "data source" changed the value but not the
    // stored name.
    EXPECT_EQ(Names(link), (std::vector<std::string>{"Data Source", "DatabaseEngine"}));

    link.SetParameter("Data Source", "third");
    EXPECT_EQ(link.GetParameter("Data Source"), Value("third"));
    EXPECT_THROW(link.GetParameter("Missing"), ArgumentException);
    // Unlike Add, SetParameter demands that the parameter exists. The count checked next shows
    // that the failed call did not add it on the way.
    EXPECT_THROW(link.SetParameter("Missing", "x"), ArgumentException);
    EXPECT_EQ(link.Count(), 2u);

    KivConnectionParameter fresh("Port");
    EXPECT_EQ(fresh.Value(), Value(""));  // a parameter starts as the empty text
}

TEST_F(KivDatabaseLinkTest, CloneCopiesNameAndParametersIndependently) {
    KivDatabaseLink link = ServerLink();
    KivDatabaseLink copy = link.Clone();
    EXPECT_EQ(copy.Name(), "plant");
    EXPECT_EQ(Parameters(copy), Parameters(link));
    // One change to an existing parameter and one addition: the first would reveal parameter
    // objects shared between the two links, the second a shared list.
    copy.SetParameter("Data Source", "elsewhere");
    copy.Add("Extra", true);
    EXPECT_EQ(link.GetParameter("Data Source"), Value("db.plant.example"));
    EXPECT_FALSE(link.Contains("Extra"));
}

TEST_F(KivDatabaseLinkTest, ToDictionaryHoldsEverythingButTheEngine) {
    KivDatabaseLink link;
    // The engine goes in under a different case, so it must be recognised and left out without
    // regard to case, just as the lookups below ignore it.
    link.Add("databaseengine", kEngine);
    link.Add("Data Source", "server");
    link.Add("Initial Catalog", "Plant_A");
    const auto parameters = link.ToDictionary();
    EXPECT_EQ(parameters.Count(), 2u);
    EXPECT_EQ(parameters["data source"], Value("server"));
    EXPECT_EQ(parameters["INITIAL CATALOG"], Value("Plant_A"));
    EXPECT_FALSE(parameters.Contains("DatabaseEngine"));
}

TEST_F(KivDatabaseLinkTest, FileHoldsOnlyTheEncryptedPasswordAndReadsBackInClear) {
    UseKey(kKeyHex, kIVHex);
    KivDatabaseLink link = ServerLink();
    // The flag says that the password in memory is in clear. It must not reach the file, where the
    // password is encrypted: a reader that found the flag as false would take the cipher text for
    // the password itself.
    link.Add(KivDatabaseLink::EncryptedPassword, false);
    const std::string file = File("plant.kdl");
    link.ToXmlFile(file);

    const std::string text = ReadAll(file);
    // Searches for the start of the password only. The whole of it contains an ampersand and angle
    // brackets, which XML escapes, so a search for the full text could miss a password written in
    // clear.
    EXPECT_EQ(text.find("Zq9"), std::string::npos) << text;
    EXPECT_EQ(text.find("EncryptedPassword"), std::string::npos) << text;
    // Comparing with a second call to Encrypt works because the same key and vector give the same
    // cipher text each time.
    EXPECT_NE(text.find("<Value type=\"string\">" + KivDatabaseLink::Encrypt(kPassword) + "</Value>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Name>User ID</Name>"), std::string::npos) << text;

    // In memory: the flag is gone and the password, still in clear, has moved to the end.
    EXPECT_EQ(Names(link), (std::vector<std::string>{"DatabaseEngine", "Data Source", "User ID", "Initial Catalog",
                                                     "Password"}));
    EXPECT_EQ(link.GetParameter("Password"), Value(kPassword));

    // The file keeps the password where it was.
    const KivDatabaseLink read = KivDatabaseLink::FromXmlFile(file);
    // Compared with a fresh link, because writing has already changed the order in the one
    // written.
    EXPECT_EQ(Parameters(read), Parameters(ServerLink()));
    // The link's name is not stored, so "plant" is lost on the way through the file.
    EXPECT_EQ(read.Name(), "");
    EXPECT_EQ(read.DatabaseEngine(), kEngine);
}

TEST_F(KivDatabaseLinkTest, PasswordThatIsNotTextIsEncryptedToo) {
    UseKey(kKeyHex, kIVHex);
    KivDatabaseLink link = ServerLink();
    // The number is encrypted as its text, so its type does not survive the file: it reads back as
    // the string "73914", while the link in memory keeps the Int32.
    link.SetParameter(KivDatabaseLink::PasswordParam, std::int32_t{73914});
    const std::string file = File("number.kdl");
    link.ToXmlFile(file);
    EXPECT_EQ(ReadAll(file).find("73914"), std::string::npos);
    EXPECT_EQ(link.GetParameter("Password"), Value(std::int32_t{73914}));
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Password"), Value("73914"));
}

TEST_F(KivDatabaseLinkTest, StreamFormsEncryptAlike) {
    UseKey(kKeyHex, kIVHex);
    // Two equal links: writing moves the password to the end of the one written.
    KivDatabaseLink link = ServerLink();
    KivDatabaseLink same = ServerLink();
    std::ostringstream plain;
    link.ToXmlStream(plain);
    std::ostringstream encrypted;
    same.ToEncryptedXmlStream(encrypted);
    // Byte equality holds only if both links start out equal and the key stays the same between
    // the two writes.
    EXPECT_EQ(plain.str(), encrypted.str());
    EXPECT_EQ(plain.str().find("Zq9"), std::string::npos);

    std::istringstream in(plain.str());
    ASSERT_TRUE(KivDatabaseLink::CanDeserialize(in));  // leaves the stream where it was
    EXPECT_EQ(KivDatabaseLink::FromXmlStream(in).GetParameter("Password"), Value(kPassword));
}

TEST_F(KivDatabaseLinkTest, PasswordMarkedAsNotEncryptedIsReadUnchanged) {
    UseKey(kKeyHex, kIVHex);
    // Made under the key that is configured when the cases are read, so the two cases that carry
    // it can be decrypted to "clear one".
    const std::string cipher = KivDatabaseLink::Encrypt("clear one");
    // The expected value is the same throughout; what differs is whether the stored text is
    // already clear or has to be decrypted. The second case also shows that a boolean may be
    // written as 0 with spaces around it.
    const struct {
        const char* what;
        std::string flag;
        std::string password;
        std::string expected;
    } cases[] = {
        {"flag false", "<Value type=\"boolean\">false</Value>", "clear one", "clear one"},
        {"flag 0", "<Value type=\"boolean\"> 0 </Value>", "clear one", "clear one"},
        {"flag true", "<Value type=\"boolean\">true</Value>", cipher, "clear one"},
        // Only the boolean false marks a clear password; a text "false" does not.
        {"flag as text", "<Value type=\"string\">false</Value>", cipher, "clear one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = File("clear.kdl");
        TempDir::WriteFile(file, "<?xml version=\"1.0\"?>\n<DatabaseLink>\n"
                                 "  <Parameter><Name>EncryptedPassword</Name>" + c.flag + "</Parameter>\n"
                                 "  <Parameter><Name>Password</Name><Value type=\"string\">" + c.password +
                                     "</Value></Parameter>\n"
                                 "</DatabaseLink>\n");
        EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Password"), Value(c.expected));
    }
}

TEST_F(KivDatabaseLinkTest, SecurityInformationCanBeLeftOutOfTheFile) {
    // No key is configured: leaving the password out needs none.
    KivDatabaseLink link = ServerLink();
    const std::string file = File("shared.kdl");
    // The second argument leaves out both the user id and the password.
    link.ToXmlFile(file, true);

    const std::string text = ReadAll(file);
    EXPECT_EQ(text.find("User ID"), std::string::npos) << text;
    EXPECT_EQ(text.find("engineer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;
    EXPECT_EQ(text.find("Zq9"), std::string::npos) << text;

    // Both parameters were taken out for the write and put back afterwards, so they now stand at
    // the end, user id first.
    EXPECT_EQ(Names(link),
              (std::vector<std::string>{"DatabaseEngine", "Data Source", "Initial Catalog", "User ID", "Password"}));
    EXPECT_EQ(link.GetParameter("User ID"), Value("engineer"));
    EXPECT_EQ(link.GetParameter("Password"), Value(kPassword));

    const KivDatabaseLink read = KivDatabaseLink::FromXmlFile(file);
    EXPECT_EQ(Names(read), (std::vector<std::string>{"DatabaseEngine", "Data Source", "Initial Catalog"}));

    // An empty user id is not put back.
    link.SetParameter("User ID", "");
    // After this second write the empty user id is gone from the link itself, not just from the
    // file, so a later GetParameter for it would throw.
    link.ToXmlFile(file, true);
    EXPECT_EQ(Names(link),
              (std::vector<std::string>{"DatabaseEngine", "Data Source", "Initial Catalog", "Password"}));
}

TEST_F(KivDatabaseLinkTest, WithoutKeyEncryptingFailsAndChangesNothing) {
    KivDatabaseLink link = ServerLink();
    link.Add(KivDatabaseLink::EncryptedPassword, false);
    // Taken with the flag in place, so the comparisons below also prove that a failed write does
    // not remove the flag or move the password.
    const auto before = Parameters(link);
    const std::string file = File("plant.kdl");
    TempDir::WriteFile(file, "previous content");

    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to
    // name the missing setting without quoting the password.
    try {
        link.ToXmlFile(file);
        FAIL() << "a password was written without a key";
    } catch (const InvalidOperationException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("KivDatabaseLinkKey"), std::string::npos) << message;
        EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
    }
    EXPECT_EQ(ReadAll(file), "previous content");
    EXPECT_EQ(Parameters(link), before);
    std::ostringstream out;
    EXPECT_THROW(link.ToXmlStream(out), InvalidOperationException);
    // Nothing at all was written, so the key has to be checked before the first byte goes out.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Parameters(link), before);

    // Only the vector missing, or a key that is not 32 hex digits, fails the same way and the
    // message does not show the setting's value.
    ::setenv("KIV_SETTING_KivDatabaseLinkKey", kKeyHex, 1);
    EXPECT_THROW(KivDatabaseLink::Encrypt("x"), InvalidOperationException);
    ::setenv("KIV_SETTING_KivDatabaseLinkIV", "not-hex-but-secret-ish-text!!!!!", 1);
    // The malformed vector is exactly 32 characters long, so a check of the length alone would
    // accept it; the digits themselves have to be checked.
    try {
        KivDatabaseLink::Encrypt("x");
        FAIL() << "a malformed vector was used";
    } catch (const InvalidOperationException& e) {
        EXPECT_NE(std::string(e.what()).find("KivDatabaseLinkIV"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }

    // A link without a password needs no key.
    KivDatabaseLink noPassword;
    noPassword.Add("Data Source", "/data/plant.db");
    noPassword.ToXmlFile(file);
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Data Source"), Value("/data/plant.db"));
}

TEST_F(KivDatabaseLinkTest, KeySetInCodeTakesPrecedenceOverSettings) {
    const std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::array<std::uint8_t, 16> iv{};
    KivDatabaseLink::SetKey(key);
    KivDatabaseLink::SetIV(iv);
    // Configured after the key set in code and different from it, so the next Encrypt shows which
    // source wins whatever the order of the calls.
    UseKey(kKeyHex, kIVHex);
    EXPECT_EQ(KivDatabaseLink::Encrypt("pw"), Encryption::EncryptStringToString("pw", key, iv));
    EXPECT_EQ(KivDatabaseLink::Key(), key);
    EXPECT_EQ(KivDatabaseLink::IV(), iv);
    // Three bytes are refused, while an empty argument, as used just below, is accepted and means
    // that no key is set in code.
    const std::array<std::uint8_t, 3> shortKey{1, 2, 3};
    EXPECT_THROW(KivDatabaseLink::SetKey(shortKey), ArgumentException);

    // The settings from UseKey are still in place, so dropping the key set in code makes the next
    // Encrypt fall back to them.
    KivDatabaseLink::SetKey({});
    KivDatabaseLink::SetIV({});
    // The bytes of kKeyHex and, below, kIVHex: "0011" becomes 0x00, 0x11 and "0F0E" becomes 15,
    // 14. One is written in lower case and the other in upper case, so the parser has to take
    // both.
    const std::array<std::uint8_t, 16> settingKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::array<std::uint8_t, 16> settingIV{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(KivDatabaseLink::Encrypt("pw"), Encryption::EncryptStringToString("pw", settingKey, settingIV));
}

TEST_F(KivDatabaseLinkTest, PasswordThatDoesNotDecryptIsLeftAsRead) {
    UseKey(kKeyHex, kIVHex);
    const std::string file = File("plant.kdl");
    KivDatabaseLink link = ServerLink();
    link.ToXmlFile(file);
    // Taken before the key changes, since it is the exact text the file holds and the value
    // expected when decryption fails.
    const std::string cipher = KivDatabaseLink::Encrypt(kPassword);

    // Another installation's key; no key at all; a password in clear without the flag.
    UseKey("ffeeddccbbaa99887766554433221100", kIVHex);
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Password"), Value(cipher));
    // Reading is more lenient than writing: without a key, a write that includes a password
    // throws, whereas a read returns the stored text.
    ForgetKey();
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Password"), Value(cipher));
    TempDir::WriteFile(file, "<DatabaseLink><Parameter><Name>Password</Name><Value>plain text!</Value></Parameter>"
                             "</DatabaseLink>");
    // The key is restored first, so the text stays as it is because it is not valid cipher text
    // and not because a key is missing.
    UseKey(kKeyHex, kIVHex);
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Password"), Value("plain text!"));
}

TEST_F(KivDatabaseLinkTest, ValuesKeepTheirTypeAndExactText) {
    UseKey(kKeyHex, kIVHex);
    const auto guid = Veltrane::Oristal::Data::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    KivDatabaseLink link;
    link.Add("Spaces", "  leading and trailing  ");
    // An XML parser turns a carriage return, alone or before a line feed, into a line feed. The
    // text comes back unchanged only if the writer escapes carriage returns.
    link.Add("Lines", "one\r\ntwo\rthree\n\tfour");
    link.Add("Markup", "<a href=\"x\">&amp;</a>");
    link.Add("Empty", "");
    link.Add("Port", std::int32_t{3306});
    link.Add("Id", guid);
    // A database null is written as such and reads back as one, unlike the missing value added
    // next.
    link.Add("Null", Value::DbNull());
    link.Add("Missing", Value());
    link.Add("Pooling", true);

    const std::string file = File("typed.kdl");
    link.ToXmlFile(file);
    const KivDatabaseLink read = KivDatabaseLink::FromXmlFile(file);

    auto expected = Parameters(link);
    // Index 7 is "Missing", counted from zero in the order of the Add calls above; a parameter
    // inserted before it shifts the index.
    expected[7].second = Value("");  // a missing value is not written and reads as the empty text
    EXPECT_EQ(Parameters(read), expected);
    EXPECT_EQ(read.GetParameter("Port").Kind(), ValueKind::Int32);
    EXPECT_NE(ReadAll(file).find("<Value type=\"System.Int32\">3306</Value>"), std::string::npos);
    EXPECT_NE(ReadAll(file).find("<Value type=\"boolean\">true</Value>"), std::string::npos);
}

TEST_F(KivDatabaseLinkTest, ValuesXmlCannotCarryWriteNothing) {
    KivDatabaseLink link;
    // XML 1.0 does not allow the control character 0x01 even as a character reference, so escaping
    // cannot save this value.
    link.Add("Data Source", "bad\x01text");
    const std::string file = File("bad.kdl");
    EXPECT_THROW(link.ToXmlFile(file), InvalidOperationException);
    EXPECT_FALSE(std::filesystem::exists(file));
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    link.SetParameter("Data Source", "\xC3\x28");  // not UTF-8
    EXPECT_THROW(link.ToXmlFile(file), InvalidOperationException);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(KivDatabaseLinkTest, MalformedFilesFailClearlyWithoutShowingThePassword) {
    UseKey(kKeyHex, kIVHex);
    std::ostringstream good;
    KivDatabaseLink link = ServerLink();
    link.ToXmlStream(good);
    // A valid document from which the two truncated cases are cut: one ends half way, the other
    // lacks only the closing root tag.
    const std::string written = good.str();
    // Deliberately left open inside the password's Value element; each case that uses it supplies
    // the text and the closing tags.
    const std::string clearPassword =
        "<Parameter><Name>EncryptedPassword</Name><Value type=\"boolean\">false</Value></Parameter>"
        "<Parameter><Name>Password</Name><Value>";

    // Every document here must be refused by both forms of CanDeserialize and by FromXmlFile. In
    // the document type case, &c; would expand to only 10 x 10 x 10 = 1000 characters, so a limit
    // on expanded size is not what should refuse it. In the last case the spaces alone reach
    // MaxDocumentSize and the tags push it over.
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"empty file", ""},
        {"truncated", written.substr(0, written.size() / 2)},
        {"truncated before the last end tag", written.substr(0, written.rfind("</"))},
        {"wrong root", "<Link><Parameter><Name>A</Name></Parameter></Link>"},
        {"registry instead of link", "<EngineRegistry/>"},
        {"parameter without name", "<DatabaseLink><Parameter><Value>x</Value></Parameter></DatabaseLink>"},
        {"parameter twice", "<DatabaseLink><Parameter><Name>A</Name></Parameter><Parameter><Name>a</Name>"
                            "</Parameter></DatabaseLink>"},
        {"unknown value type", "<DatabaseLink><Parameter><Name>A</Name><Value type=\"System.Object\">x</Value>"
                               "</Parameter></DatabaseLink>"},
        {"bad boolean", "<DatabaseLink><Parameter><Name>EncryptedPassword</Name><Value type=\"boolean\">maybe"
                        "</Value></Parameter></DatabaseLink>"},
        {"bad number", "<DatabaseLink><Parameter><Name>Port</Name><Value type=\"System.Int32\">33o6</Value>"
                       "</Parameter></DatabaseLink>"},
        {"element inside a value", "<DatabaseLink><Parameter><Name>A</Name><Value><b>x</b></Value></Parameter>"
                                   "</DatabaseLink>"},
        {"document type declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE DatabaseLink [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
         "&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><DatabaseLink><Parameter><Name>A"
         "</Name><Value>&c;</Value></Parameter></DatabaseLink>"},
        // Hand-edited clear passwords that break the XML: the parser's own messages would quote
        // the entity name or the bytes.
        {"undefined entity in a clear password",
         "<DatabaseLink>" + clearPassword + "Zq9 &Xk7; pw</Value></Parameter></DatabaseLink>"},
        {"bare ampersand in a clear password",
         "<DatabaseLink>" + clearPassword + "Zq9 & Xk7</Value></Parameter></DatabaseLink>"},
        {"not UTF-8 in a clear password",
         "<DatabaseLink>" + clearPassword + "Zq9\xC3\x28Xk7</Value></Parameter></DatabaseLink>"},
        {"less-than in a clear password",
         "<DatabaseLink>" + clearPassword + "Zq9<Xk7</Value></Parameter></DatabaseLink>"},
        {"larger than a link document may be",
         "<DatabaseLink>" + std::string(KivDatabaseLink::MaxDocumentSize, ' ') + "</DatabaseLink>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = File("bad.kdl");
        TempDir::WriteFile(file, c.document);
        EXPECT_FALSE(KivDatabaseLink::CanDeserialize(file));
        std::istringstream in(c.document);
        EXPECT_FALSE(KivDatabaseLink::CanDeserialize(in));
        // ADD_FAILURE does not leave the test, so the remaining cases still run. An exception of
        // another type is not caught here and fails the test.
        try {
            KivDatabaseLink::FromXmlFile(file);
            ADD_FAILURE() << "a malformed link was read";
        } catch (const FormatException& e) {
            const std::string message = e.what();
            // The file is named in the message so that a user can find it, though the parser's own
            // text must not be passed on.
            EXPECT_NE(message.find(file), std::string::npos) << message;
            // In the cases with a clear password the two markers stand on either side of the
            // character that breaks the XML, so a message quoting either half is noticed.
            EXPECT_EQ(message.find("Zq9"), std::string::npos) << message;
            EXPECT_EQ(message.find("Xk7"), std::string::npos) << message;
        }
    }
    // A missing file is not a format error: CanDeserialize simply answers false, while FromXmlFile
    // throws the file system's exception.
    EXPECT_FALSE(KivDatabaseLink::CanDeserialize(File("missing.kdl")));
    EXPECT_THROW(KivDatabaseLink::FromXmlFile(File("missing.kdl")), std::filesystem::filesystem_error);
}

// Each parameter read is checked against the names read before in one step, not against each of
// them: a link of many parameters reads in time proportional to its size.
TEST_F(KivDatabaseLinkTest, ManyParametersReadBackInOrder) {
    constexpr int kParameters = 15000;
    std::string document = "<DatabaseLink>";
    for (int i = 0; i < kParameters; ++i)
        document += "<Parameter><Name>P" + std::to_string(i) + "</Name><Value>" + std::to_string(i) + "</Value></Parameter>";
    document += "</DatabaseLink>";
    // The document comes to 907,809 bytes. If it outgrew the limit it would be refused for its
    // size, so this is checked before reading.
    ASSERT_LT(document.size(), KivDatabaseLink::MaxDocumentSize);
    std::istringstream in(document);
    const KivDatabaseLink link = KivDatabaseLink::FromXmlStream(in);
    ASSERT_EQ(link.Count(), static_cast<std::size_t>(kParameters));
    EXPECT_EQ(link[0]->Name(), "P0");
    EXPECT_EQ(link[kParameters - 1]->Value().ToString(), std::to_string(kParameters - 1));
    // A name given twice, in another case, is still found.
    std::istringstream twice(document.substr(0, document.size() - 15) +
                             "<Parameter><Name>p14999</Name></Parameter></DatabaseLink>");
    // The 15 characters cut off are the closing root tag "</DatabaseLink>", which is added again
    // after the extra parameter. That parameter repeats P14999, the last name of all, in lower
    // case.
    EXPECT_THROW(KivDatabaseLink::FromXmlStream(twice), FormatException);
}

TEST_F(KivDatabaseLinkTest, ReplacedFileStaysWholeUntilTheNewOneIsWritten) {
    UseKey(kKeyHex, kIVHex);
    const std::string file = File("plant.kdl");
    ServerLink().ToXmlFile(file);
    const std::string before = ReadAll(file);
    ::chmod(file.c_str(), 0640);

    // A write that fails part way (the file size limit cuts it off) leaves the old file whole
    // and no partial copy beside it.
    KivDatabaseLink large = ServerLink();
    // 64 KiB is well over the 4096 bytes allowed below, so the write is bound to be cut off.
    large.Add("Notes", std::string(64 * 1024, 'n'));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which can then surface as an exception.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft limit again afterwards.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // EXPECT_THROW carries on after a failure, so the limit and the signal handler are restored
    // either way. An ASSERT would return at once and leave later tests with the small limit.
    EXPECT_THROW(large.ToXmlFile(file), std::filesystem::filesystem_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(ReadAll(file), before);
    // The one entry is plant.kdl; a leftover partial copy would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_temp.Path()), std::filesystem::directory_iterator()), 1);

    // A replaced file keeps its permissions, and a symbolic link keeps naming it.
    const std::string link = File("link.kdl");
    std::filesystem::create_symlink(file, link);
    // Written through the symbolic link but read back below under the target's name, which shows
    // that the target was replaced and not the link.
    large.ToXmlFile(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(KivDatabaseLink::FromXmlFile(file).GetParameter("Notes"), Value(std::string(64 * 1024, 'n')));
    // These flags spell out the 0640 set before the first replacement, so the new file has to take
    // over the mode of the old one and not the default for new files.
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
}
