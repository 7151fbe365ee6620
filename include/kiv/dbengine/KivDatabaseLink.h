// A database link: a named set of connection parameters (the engine's class name, server,
// database, user, password, ...) that a database is created or opened from, kept as an XML file
// next to a project with the password encrypted.
//
// File format:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <DatabaseLink>
//     <Parameter>
//       <Name>DatabaseEngine</Name>
//       <Value type="string">Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine</Value>
//     </Parameter>
//     <Parameter>
//       <Name>EncryptedPassword</Name>
//       <Value type="boolean">false</Value>
//     </Parameter>
//   </DatabaseLink>
//
// one "Parameter" per parameter in collection order, its name in "Name" and its value in "Value".
// The attribute "type" of "Value" says how to read the value: "string" (the text exactly as
// written, white space included), "boolean" ("true"/"false", also "1"/"0" on reading), or for any
// other value a host put in a link the full name of the value's type ("System.Int32",
// "System.Guid", ... in their invariant text form; "System.DBNull" for the database null). A
// "Value" without "type" is read as text. A parameter whose value is missing is written without
// "Value", and a "Parameter" without "Value" reads as the empty text. The link's Name is not
// stored. Reading ignores comments and elements it does not know; it fails (FormatException) on
// a wrong root, a parameter without "Name", two parameters of one name (in any case), an unknown
// "type", a value that does not parse as its type, text where elements belong, elements inside
// "Name" or "Value", a document type declaration, and XML that is not well-formed.
//
// Password encryption: the password is written encrypted with AES-128-CBC (the common library's
// Encryption) under a key and an initialisation vector that are settings of the installation,
// never part of the code: the settings "KivDatabaseLinkKey" and "KivDatabaseLinkIV" (KivSettings:
// the environment variable KIV_SETTING_<name> or the settings file), each 32 hexadecimal digits,
// or the values a host passes to SetKey/SetIV, which take precedence. A link file is readable only
// under the pair it was written with.
//
// The password never appears in an exception message or a trace line.
//
// The stream forms of reading and writing also stand for reading from and writing to a text
// reader or writer: a std::istream or std::ostream is both here. Files are replaced whole (see
// KivXmlHelper.h): a write that fails leaves the old file as it was.
//
// Parameter names are looked up without regard to case. Key and vector are process-wide and
// unsynchronised, like the rest of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivGenericNamedCollection.h>
#include <kiv/data/Value.h>
#include <kiv/dbengine/KivConnectionParameter.h>
#include <kiv/foundation/KivCIStringDictionary.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

// A database link: the engine class and the connection parameters that name a database.
class KIV_API KivDatabaseLink : public Common::KivGenericNamedCollection<KivConnectionParameter> {
public:
    static constexpr std::string_view DatabaseEngineParam = "DatabaseEngine";
    // Link documents larger than this many bytes are refused when read (FormatException).
    static constexpr std::size_t MaxDocumentSize = 1024 * 1024;
    static constexpr std::string_view UserIDParam = "User ID";
    static constexpr std::string_view PasswordParam = "Password";
    static constexpr std::string_view EncryptedPassword = "EncryptedPassword";

    // Settings holding the key and the initialisation vector, 32 hexadecimal digits each.
    static constexpr std::string_view KeySetting = "KivDatabaseLinkKey";
    static constexpr std::string_view IVSetting = "KivDatabaseLinkIV";

    KivDatabaseLink() = default;
    explicit KivDatabaseLink(std::string name) : m_name(std::move(name)) {}
    KivDatabaseLink(KivDatabaseLink&&) noexcept = default;
    KivDatabaseLink& operator=(KivDatabaseLink&&) noexcept = default;
    ~KivDatabaseLink() override;

    // The link's name; not stored in the file.
    const std::string& Name() const noexcept { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    using KivGenericNamedCollection::Add;
    // Sets the value of the parameter of that name, or appends a new parameter.
    void Add(std::string_view name, Data::Value value);
    // The value of the parameter of that name; ArgumentException when there is none.
    const Data::Value& GetParameter(std::string_view name) const;
    // Sets the value of the parameter of that name; ArgumentException when there is none.
    void SetParameter(std::string_view name, Data::Value value);

    // The engine's class name: the text of "DatabaseEngine", empty when absent. Setting it sets or
    // adds the parameter.
    std::string DatabaseEngine() const;
    void SetDatabaseEngine(std::string_view className);

    // A new link with the same name and copies of the parameters, in order.
    KivDatabaseLink Clone() const;
    // Every parameter but "DatabaseEngine" (in any case), by name without regard to case: the
    // connection parameters an engine receives.
    KivCIStringDictionary<Data::Value> ToDictionary() const;

    // Encrypt or decrypt a password text under the configured key and vector.
    // InvalidOperationException when none is configured or a setting is not 32 hexadecimal
    // digits; decryption fails as the common library's Encryption does for text that does not
    // decrypt.
    static std::string Encrypt(std::string_view text);
    static std::string Decrypt(std::string_view text);

    // The key and the vector in use: the value set in code, else the setting.
    // InvalidOperationException as for Encrypt when neither is configured.
    static std::array<std::uint8_t, 16> Key();
    static std::array<std::uint8_t, 16> IV();

    // Configure the key or the vector in code (16 bytes; ArgumentException otherwise). An empty
    // span forgets the value set in code, so the setting applies again.
    static void SetKey(std::span<const std::uint8_t> key);
    static void SetIV(std::span<const std::uint8_t> iv);

    // Writing. The document is built in memory before the file or stream is touched; when that
    // fails (no key configured: InvalidOperationException; a name or value XML cannot carry:
    // InvalidOperationException) nothing is written and the link stays as it was. A file that
    // cannot be written fails with std::filesystem::filesystem_error, a stream with
    // std::ios_base::failure; the link then also stays as it was. Streams are flushed, not closed.
    //
    // With doNotPersistSecurityInfo: "User ID" and "Password" are left out of the document. After
    // writing, the link holds both at the end of its parameters (User ID first), except one whose
    // value was missing or empty text, which is gone.
    //
    // Otherwise (every other writing operation): when "Password" holds a value that is neither
    // missing, the database null nor empty text, the document holds its encryption in its place
    // and no "EncryptedPassword"; a value that is not text is encrypted in its invariant text
    // form and reads back as that text. After writing, the link has no "EncryptedPassword" and
    // holds the password, still in clear, at the end of its parameters. Without such a password
    // the document holds the parameters as they are.
    void ToXmlFile(const std::string& fileName, bool doNotPersistSecurityInfo);
    void ToXmlFile(const std::string& fileName);
    void ToEncryptedXmlStream(std::ostream& stream);
    void ToXmlStream(std::ostream& stream);

    // Reading. The password counts as encrypted unless the link has "EncryptedPassword" with the
    // boolean false; when it counts as encrypted and is non-empty text, it is replaced by its
    // decryption. A password that does not decrypt (no key configured, another key, text that is
    // not a cipher) is left as read, without failing. Document failures are FormatException, file
    // and stream failures as for writing; the stream is read to its end. The link's name is empty.
    static KivDatabaseLink FromXmlFile(const std::string& fileName);
    static KivDatabaseLink FromXmlStream(std::istream& stream);

    // Whether FromXmlFile/FromXmlStream would read the input (the whole document is checked; no
    // decryption is tried). Never fails. The stream form reads the stream and then moves it back
    // to where it was when the stream can seek.
    static bool CanDeserialize(const std::string& fileName) noexcept;
    static bool CanDeserialize(std::istream& stream) noexcept;

private:
    std::string m_name;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
