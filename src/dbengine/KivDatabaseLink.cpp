/*
 * Carries the named parameters of a database connection to and from a small XML document. Writing
 * goes through WriteLink, which encrypts the password, serializes the parameters and hands the
 * text to a file or stream before it touches the link. Reading takes the reverse path: a read
 * limited in size, Deserialize, then DecryptPassword on the finished link. Both directions need
 * the same key and initialisation vector, which come from process-wide slots filled by SetKey and
 * SetIV, or else from the settings.
 */
#include <kiv/dbengine/KivDatabaseLink.h>

#include <array>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/common/KivText.h>
#include <kiv/data/DataType.h>
#include <kiv/foundation/KivSettings.h>

#include "common/Encryption.h"
#include "dbengine/KivXmlHelper.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Common::ArgumentException;
using Common::EqualsIgnoreCase;
using Common::FormatException;
using Common::InvalidOperationException;
using Data::Value;
using Data::ValueKind;

namespace {

constexpr std::string_view kRootElement = "DatabaseLink";
constexpr std::string_view kParameterElement = "Parameter";
constexpr std::string_view kNameElement = "Name";
constexpr std::string_view kValueElement = "Value";
constexpr std::string_view kTypeAttribute = "type";
constexpr std::string_view kStringType = "string";
constexpr std::string_view kBooleanType = "boolean";
constexpr std::string_view kDbNullType = "System.DBNull";

// ---------------------------------------------------------------------------------------------
// Key and initialisation vector

using Block = std::array<std::uint8_t, Common::Encryption::KeySize>;
// One Block type serves as key and as initialisation vector, and ParseHexBlock and Configure check
// against its size alone, so the two sizes must be equal.
static_assert(Common::Encryption::KeySize == Common::Encryption::IvSize);

// One slot for the whole process, shared by all links; it is empty until SetKey fills it, and
// Resolve then falls back to the setting.
std::optional<Block>& KeyInCode() {
    static std::optional<Block> key;
    return key;
}
std::optional<Block>& IVInCode() {
    static std::optional<Block> iv;
    return iv;
}

// Returns -1 for a character that is no hexadecimal digit, which ParseHexBlock tests for before it
// combines two digits.
int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts blanks and tabs around the digits, and a carriage return at the end. Whatever else is
// not a digit, separators between bytes included, gives no block.
std::optional<Block> ParseHexBlock(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    // The exact length is checked first, so that the index 2 * i + 1 in the loop stays inside the
    // text.
    if (text.size() != 2 * Block().size()) return std::nullopt;
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make one byte, the high one first: "0A" gives 0 * 16 + 10 = 10 and "fF" gives
        // 15 * 16 + 15 = 255.
        block[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return block;
}

// The value set in code, else the setting. The messages name the setting, never its value.
Block Resolve(const std::optional<Block>& inCode, std::string_view setting, std::string_view setter) {
    if (inCode) return *inCode;
    const std::optional<std::string> text = KivSettings::Find(setting);
    if (!text)
        throw InvalidOperationException("Database link passwords cannot be encrypted or decrypted: the setting '" +
                                        std::string(setting) + "' (32 hexadecimal digits) is not configured and " +
                                        "KivDatabaseLink::" + std::string(setter) + " was not called.");
    // A setting that is present but malformed is an error of its own and does not count as
    // missing, so the message tells the two cases apart.
    const std::optional<Block> block = ParseHexBlock(*text);
    if (!block)
        throw InvalidOperationException("The setting '" + std::string(setting) +
                                        "' must be 32 hexadecimal digits (16 bytes).");
    return *block;
}

void Configure(std::optional<Block>& slot, std::span<const std::uint8_t> bytes, const char* argument) {
    // An empty span takes back the value set in code, and Resolve uses the setting again.
    if (bytes.empty()) {
        slot.reset();
        return;
    }
    // Checked before the slot is touched: a value of the wrong length leaves the earlier one in
    // force.
    if (bytes.size() != Block().size()) throw ArgumentException("The value must be 16 bytes long.", argument);
    Block block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    slot = block;
}

// ---------------------------------------------------------------------------------------------
// Values

bool IsNonEmptyText(const Value& value) noexcept { return value.IsString() && !value.GetString().empty(); }
bool IsEmpty(const Value& value) noexcept { return value.IsNull() || (value.IsString() && value.GetString().empty()); }

// ---------------------------------------------------------------------------------------------
// Writing

struct Entry {
    // Neither pointer owns anything. They point into the link's parameters, or to the encrypted
    // password local to WriteLink, so the entries must be serialized before the link changes.
    const KivConnectionParameter* Parameter;
    const Value* Written;  // the value to write, which may differ from the parameter's own
};

// The message names the parameter but leaves its value out, since the value may be a password.
[[noreturn]] void ThrowUnwritable(const std::string& name) {
    throw InvalidOperationException("The value of the database link parameter '" + name +
                                    "' holds characters that cannot be written to an XML file.");
}

// Writes the "Value" element in the form ReadValue understands: the type attribute selects how the
// text is read back. Text is checked before the element is started.
void WriteValue(Xml::DocumentWriter& writer, const std::string& name, const Value& value) {
    switch (value.Kind()) {
        // A missing value writes no "Value" element at all; Deserialize then makes the parameter
        // from its name alone. That keeps it distinct from DbNull and from an empty string, which
        // both write an element.
        case ValueKind::Missing: return;
        case ValueKind::DbNull:
            writer.StartElement(kValueElement);
            // The type attribute alone carries the null. ReadValue ignores the text of such an
            // element.
            writer.WriteAttribute(kTypeAttribute, kDbNullType);
            writer.EndElement();
            return;
        case ValueKind::String:
            if (!Xml::IsXmlText(value.GetString())) ThrowUnwritable(name);
            writer.StartElement(kValueElement);
            writer.WriteAttribute(kTypeAttribute, kStringType);
            writer.WriteText(value.GetString());
            writer.EndElement();
            return;
        case ValueKind::Boolean:
            writer.StartElement(kValueElement);
            writer.WriteAttribute(kTypeAttribute, kBooleanType);
            writer.WriteText(value.GetBoolean() ? "true" : "false");
            writer.EndElement();
            return;
        default: {
            // Other kinds use the data type's own text form and full name; ReadValue finds the
            // type again by that name and parses the text with it.
            const Data::DataType& type = Data::DataType::Of(value.Kind());
            const std::string text = type.Format(value);
            if (!Xml::IsXmlText(text)) ThrowUnwritable(name);
            writer.StartElement(kValueElement);
            writer.WriteAttribute(kTypeAttribute, type.FullName());
            writer.WriteText(text);
            writer.EndElement();
            return;
        }
    }
}

// Writes one "Parameter" element per entry, with "Name" before "Value", in the order of the
// entries. An unwritable name or value throws, and no partial document reaches the sink.
std::string Serialize(const std::vector<Entry>& entries) {
    Xml::DocumentWriter writer;
    writer.StartElement(kRootElement);
    for (const Entry& entry : entries) {
        const std::string& name = entry.Parameter->Name();
        if (!Xml::IsXmlText(name))
            throw InvalidOperationException(
                "A database link parameter name holds characters that cannot be written to an XML file.");
        writer.StartElement(kParameterElement);
        writer.WriteElement(kNameElement, name);
        // Takes the value from the entry and not from the parameter, because for the password the
        // two differ.
        WriteValue(writer, name, *entry.Written);
        writer.EndElement();
    }
    writer.EndElement();
    return writer.Finish();
}

using Sink = std::function<void(const std::string& document)>;

// Builds the document, hands it to the sink, and only then changes the link in memory, so that a
// failure at any step leaves the link as it was.
void WriteLink(KivDatabaseLink& link, const Sink& sink, bool doNotPersistSecurityInfo) {
    // Collected as pointers, so that neither the parameters nor their values are copied for
    // writing.
    std::vector<Entry> entries;
    entries.reserve(link.Count());

    if (doNotPersistSecurityInfo) {
        // User name and password are left out of the document, whatever case their names are
        // written in. No encryption takes place on this path, so it works without a configured
        // key.
        for (const auto& parameter : link)
            if (!EqualsIgnoreCase(parameter->Name(), KivDatabaseLink::UserIDParam) &&
                !EqualsIgnoreCase(parameter->Name(), KivDatabaseLink::PasswordParam))
                entries.push_back({parameter.get(), &parameter->Value()});
        sink(Serialize(entries));

        // These shared pointers keep both parameters alive across the removal below, so that the
        // same objects can go back in.
        const auto userId = link.Find(KivDatabaseLink::UserIDParam);
        const auto password = link.Find(KivDatabaseLink::PasswordParam);
        link.Remove(KivDatabaseLink::UserIDParam);
        link.Remove(KivDatabaseLink::PasswordParam);
        // The parameters return to the link in memory, where the connection still needs them; one
        // that is null or an empty string stays removed.
        if (userId && !IsEmpty(userId->Value())) link.Add(userId);
        if (password && !IsEmpty(password->Value())) link.Add(password);
        return;
    }

    // A password a host put in as another kind of value (a number, say) is encrypted in its text
    // form: it reads back as that text.
    const auto password = link.Find(KivDatabaseLink::PasswordParam);
    // With nothing to encrypt, the parameters are written as they stand and the link is not
    // changed. No key is needed here either.
    if (!password || IsEmpty(password->Value())) {
        for (const auto& parameter : link) entries.push_back({parameter.get(), &parameter->Value()});
        sink(Serialize(entries));
        return;
    }

    const Value& clear = password->Value();
    // The encrypted text goes into a value of its own, so the link keeps the clear password even
    // when encryption or writing throws.
    const Value cipher(KivDatabaseLink::Encrypt(clear.IsString() ? std::string(clear.GetString()) : clear.ToString()));
    for (const auto& parameter : link) {
        // The flag is not written next to an encrypted password. If it came along with the value
        // false, DecryptPassword would take the encrypted text for a clear password and leave it
        // as it is.
        if (EqualsIgnoreCase(parameter->Name(), KivDatabaseLink::EncryptedPassword)) continue;
        // Compares the pointers, so exactly the parameter found above is written encrypted; the
        // others are written with their own values.
        entries.push_back({parameter.get(), parameter == password ? &cipher : &parameter->Value()});
    }
    sink(Serialize(entries));

    // Reached only after the sink has succeeded. The flag goes from the link too, so that memory
    // and document agree, and the password is put back in clear.
    link.Remove(KivDatabaseLink::EncryptedPassword);
    link.Remove(password);
    link.Add(password);
}

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void Fail(const std::string& context, const std::string& reason, int line) {
    throw FormatException(context + ": " + reason + " at line " + std::to_string(line) + ".");
}

// Returns a reference into the element, which must outlive its use; Deserialize keeps the whole
// tree in its local root for that reason.
const std::string& LeafText(const Xml::Element& element, const std::string& context) {
    if (!element.Children.empty()) Fail(context, "the element \"" + element.Name + "\" must hold text only", element.Line);
    return element.Text;
}

Value ReadValue(const Xml::Element& element, const std::string& name, const std::string& context) {
    const std::string& text = LeafText(element, context);
    const std::string* type = element.Attribute(kTypeAttribute);
    // An element without a type attribute is read as a string. The text is kept exactly, with
    // blanks at either end, since they may belong to a password.
    if (type == nullptr || *type == kStringType) return Value(text);
    if (*type == kBooleanType) {
        // White space around the word does not matter here, unlike in a string. The words
        // themselves are case-sensitive: "true" and "1" are accepted, "True" is an error.
        const std::string_view word = Common::Trim(text, Common::XmlWhiteSpace);
        if (word == "true" || word == "1") return Value(true);
        if (word == "false" || word == "0") return Value(false);
        Fail(context, "the value of the parameter '" + name + "' is not a boolean", element.Line);
    }
    if (*type == kDbNullType) return Value::DbNull();
    const Data::DataType* dataType = Data::DataType::FromFullName(*type);
    if (dataType == nullptr)
        Fail(context, "the parameter '" + name + "' has the unknown value type '" + *type + "'", element.Line);
    // A string type given by its full name must behave like the short form, so it returns before
    // the trimming below.
    if (dataType->Kind() == ValueKind::String) return Value(text);
    std::optional<Value> value = dataType->TryParse(Common::Trim(text, Common::XmlWhiteSpace));
    if (!value)
        Fail(context, "the value of the parameter '" + name + "' is not a valid " + std::string(dataType->FullName()),
             element.Line);
    return std::move(*value);
}

// Builds a link from the document or throws FormatException with the context and the line for the
// faults it checks itself. The password comes out as it was written; decrypting it is left to the
// caller.
KivDatabaseLink Deserialize(std::string_view document, const std::string& context) {
    const Xml::Element root = Xml::ParseDocument(document, context);
    if (root.Name != kRootElement)
        Fail(context, "the root element is \"" + root.Name + "\", not \"" + std::string(kRootElement) + "\"", root.Line);
    if (root.HasNonBlankText()) Fail(context, "\"DatabaseLink\" holds text outside its parameters", root.Line);
    // One pass over the parameters: their names are checked against a set, not against every
    // parameter read before.
    std::vector<std::shared_ptr<KivConnectionParameter>> parameters;
    // The views point to the names held by root, which is declared first and so outlives the set.
    // The comparison ignores case, so "Password" and "PASSWORD" are the same name.
    std::unordered_set<std::string_view, Common::KivCIHash, Common::KivCIEqual> names;
    for (const Xml::Element& parameter : root.Children) {
        // Elements of another name are passed over without an error, whereas stray text beside the
        // parameters is refused.
        if (parameter.Name != kParameterElement) continue;
        if (parameter.HasNonBlankText()) Fail(context, "a parameter holds text outside its elements", parameter.Line);
        const Xml::Element* nameElement = parameter.Child(kNameElement);
        if (nameElement == nullptr) Fail(context, "a parameter has no \"Name\"", parameter.Line);
        const std::string& name = LeafText(*nameElement, context);
        // The insertion doubles as the test: it reports false when the name is there already. A
        // second parameter is refused and does not replace the first.
        if (!names.insert(name).second) Fail(context, "the parameter '" + name + "' appears twice", parameter.Line);
        const Xml::Element* valueElement = parameter.Child(kValueElement);
        parameters.push_back(valueElement == nullptr ? std::make_shared<KivConnectionParameter>(name)
                                                     : std::make_shared<KivConnectionParameter>(
                                                           name, ReadValue(*valueElement, name, context)));
    }
    KivDatabaseLink link;
    link.AddRange(std::move(parameters));
    return link;
}

// Decryption failures leave the password as read: a link written under another key, or with a
// password in clear and no "EncryptedPassword", still opens (and then fails to log in).
void DecryptPassword(KivDatabaseLink& link) noexcept {
    try {
        // Decryption is skipped when the flag is the boolean false, which marks a password in
        // clear. A missing flag, or one of another kind, counts as encrypted.
        if (const auto flag = link.Find(KivDatabaseLink::EncryptedPassword))
            if (flag->Value().Kind() == ValueKind::Boolean && !flag->Value().GetBoolean()) return;
        const auto password = link.Find(KivDatabaseLink::PasswordParam);
        if (!password || !IsNonEmptyText(password->Value())) return;
        // Decrypted into a local first, so that a failure throws before the parameter is changed.
        std::string clear = KivDatabaseLink::Decrypt(password->Value().GetString());
        password->SetValue(Value(clear));
    } catch (...) {
        Common::TraceSwallowedException();
    }
}

std::string FileContext(const std::string& fileName) { return "Cannot read the database link from '" + fileName + "'"; }
const std::string kStreamContext = "Cannot read the database link from the stream";

// A link document larger than MaxDocumentSize is refused unread beyond that size: a link holds a
// handful of parameters, and a huge document is a mistake or an attack.
std::string CheckedSize(std::string document, const std::string& context) {
    if (document.size() > KivDatabaseLink::MaxDocumentSize)
        throw FormatException(context + ": the document is larger than " +
                              std::to_string(KivDatabaseLink::MaxDocumentSize) + " bytes.");
    return document;
}

// Asks for one byte more than allowed: a document of exactly MaxDocumentSize bytes passes, while a
// longer one arrives as MaxDocumentSize + 1 bytes and CheckedSize refuses it.
std::string ReadDocument(const std::string& fileName) {
    return CheckedSize(Xml::ReadFile(fileName, KivDatabaseLink::MaxDocumentSize + 1), FileContext(fileName));
}

std::string ReadDocument(std::istream& stream) {
    return CheckedSize(Xml::ReadStream(stream, KivDatabaseLink::MaxDocumentSize + 1), kStreamContext);
}

}  // namespace

KivDatabaseLink::~KivDatabaseLink() = default;

// Sets the value when the name is present and adds a parameter when it is not. Since the existing
// object is kept, others that share it see the new value.
void KivDatabaseLink::Add(std::string_view name, Data::Value value) {
    if (const ItemPtr parameter = Find(name)) {
        parameter->SetValue(std::move(value));
        return;
    }
    Add(std::make_shared<KivConnectionParameter>(std::string(name), std::move(value)));
}

const Data::Value& KivDatabaseLink::GetParameter(std::string_view name) const { return Item(name)->Value(); }

void KivDatabaseLink::SetParameter(std::string_view name, Data::Value value) { Item(name)->SetValue(std::move(value)); }

// Gives an empty string when the parameter is absent, and the text form of a value that is not a
// string.
std::string KivDatabaseLink::DatabaseEngine() const {
    const ItemPtr parameter = Find(DatabaseEngineParam);
    if (!parameter) return {};
    const Data::Value& value = parameter->Value();
    return value.IsString() ? std::string(value.GetString()) : value.ToString();
}

void KivDatabaseLink::SetDatabaseEngine(std::string_view className) { Add(DatabaseEngineParam, Data::Value(className)); }

// Makes new parameter objects. A link holds shared pointers, so copying those would let a change
// to the clone show in the original.
KivDatabaseLink KivDatabaseLink::Clone() const {
    KivDatabaseLink copy(m_name);
    for (const ItemPtr& parameter : *this)
        copy.Add(std::make_shared<KivConnectionParameter>(parameter->Name(), parameter->Value()));
    return copy;
}

// Leaves out the parameter that names the engine. The password is passed as it stands in memory.
KivCIStringDictionary<Data::Value> KivDatabaseLink::ToDictionary() const {
    KivCIStringDictionary<Data::Value> parameters;
    for (const ItemPtr& parameter : *this)
        if (!EqualsIgnoreCase(parameter->Name(), DatabaseEngineParam)) parameters.Add(parameter->Name(), parameter->Value());
    return parameters;
}

// Resolved anew at each call, so a later SetKey takes effect with the next encryption or
// decryption. Throws InvalidOperationException when neither source gives a key.
std::array<std::uint8_t, 16> KivDatabaseLink::Key() { return Resolve(KeyInCode(), KeySetting, "SetKey"); }

std::array<std::uint8_t, 16> KivDatabaseLink::IV() { return Resolve(IVInCode(), IVSetting, "SetIV"); }

std::string KivDatabaseLink::Encrypt(std::string_view text) {
    // The key first, so that with neither configured the message names the key setting.
    const Block key = Key();
    return Common::Encryption::EncryptStringToString(text, key, IV());
}

std::string KivDatabaseLink::Decrypt(std::string_view text) {
    // The key first, so that with neither configured the message names the key setting.
    const Block key = Key();
    return Common::Encryption::DecryptStringFromString(text, key, IV());
}

void KivDatabaseLink::SetKey(std::span<const std::uint8_t> key) { Configure(KeyInCode(), key, "key"); }

void KivDatabaseLink::SetIV(std::span<const std::uint8_t> iv) { Configure(IVInCode(), iv, "iv"); }

// Not const although it writes a file: WriteLink takes parameters out of the link and puts them
// back once the file is written.
void KivDatabaseLink::ToXmlFile(const std::string& fileName, bool doNotPersistSecurityInfo) {
    WriteLink(*this, [&](const std::string& document) { Xml::WriteFile(fileName, document); }, doNotPersistSecurityInfo);
}

void KivDatabaseLink::ToXmlFile(const std::string& fileName) { ToXmlFile(fileName, false); }

// Gives the same document as ToXmlStream, which encrypts the password already; the other
// parameters are written as readable text in both.
void KivDatabaseLink::ToEncryptedXmlStream(std::ostream& stream) { ToXmlStream(stream); }

void KivDatabaseLink::ToXmlStream(std::ostream& stream) {
    WriteLink(*this, [&](const std::string& document) { Xml::WriteStream(stream, document); }, false);
}

// A document that cannot be read or is malformed throws, while a password that cannot be decrypted
// does not: the link is returned with the password as read.
KivDatabaseLink KivDatabaseLink::FromXmlFile(const std::string& fileName) {
    KivDatabaseLink link = Deserialize(ReadDocument(fileName), FileContext(fileName));
    DecryptPassword(link);
    return link;
}

KivDatabaseLink KivDatabaseLink::FromXmlStream(std::istream& stream) {
    KivDatabaseLink link = Deserialize(ReadDocument(stream), kStreamContext);
    DecryptPassword(link);
    return link;
}

// Does the full read and discards the link. Decryption is not tried, so true says that the
// document is well formed, not that the configured key fits its password.
bool KivDatabaseLink::CanDeserialize(const std::string& fileName) noexcept {
    try {
        Deserialize(ReadDocument(fileName), FileContext(fileName));
        return true;
    } catch (...) {
        Common::TraceSwallowedException();
        return false;
    }
}

bool KivDatabaseLink::CanDeserialize(std::istream& stream) noexcept {
    return Xml::CanRead(stream, [](std::istream& in) { Deserialize(ReadDocument(in), kStreamContext); });
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
