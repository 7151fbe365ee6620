// Small XML documents for the engine registry and database link files, on top of libxml2.
//
// Writing builds the whole document in memory first (UTF-8, two-space indentation), so a value
// that cannot be written fails before any file or stream is touched.
//
// Reading parses a whole document into a small element tree. The parser never reaches the
// network, loads no external DTD and substitutes no entities; a document with a document type
// declaration is refused outright. Failures are FormatException with a message that names the
// input, the line and column, and the kind of error, but never quotes the document's content:
// the parser's own messages echo bytes and entity names of the input, which may belong to a
// password, so they are not passed on.
//
// Internal to the library: not exported.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Veltrane::Oristal::DataObjects::DbEngine::Xml {

// True when the text is well-formed UTF-8 holding only characters an XML 1.0 document can carry
// (tab, line feed, carriage return and everything from U+0020 up, without U+FFFE and U+FFFF).
bool IsXmlText(std::string_view text) noexcept;

// A name as an XML element or attribute name: each character that an XML name cannot hold at its
// place (and ':', which namespaces reserve) is written as _xHHHH_ (_xHHHHHHHH_ beyond U+FFFF), and
// an '_' that would start such a sequence is written as _x005F_, so DecodeName gives the name back
// exactly. The empty name and text that is not UTF-8 fail with InvalidOperationException.
std::string EncodeName(std::string_view name);
// The name EncodeName encoded; text without escape sequences is returned as it is.
std::string DecodeName(std::string_view name);

class DocumentWriter {
public:
    DocumentWriter();
    ~DocumentWriter();
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    void StartElement(std::string_view name);
    void WriteAttribute(std::string_view name, std::string_view value);
    void WriteText(std::string_view text);
    // <name>text</name>
    void WriteElement(std::string_view name, std::string_view text);
    void EndElement();
    // Closes every open element and the document and returns its text.
    std::string Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct Element {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Attributes;
    // The character data directly inside the element, concatenated (entities and character
    // references resolved, comments left out).
    std::string Text;
    std::vector<Element> Children;
    int Line = 0;

    // The attribute's value, or null.
    const std::string* Attribute(std::string_view name) const noexcept;
    // The first child of that name, or null.
    const Element* Child(std::string_view name) const noexcept;
    // True when Text holds anything but XML white space.
    bool HasNonBlankText() const noexcept;
};

// Elements nested deeper than this fail to parse unless the caller allows another depth; the
// element tree is freed recursively, so its depth must stay far from the stack's size.
inline constexpr std::size_t DefaultMaxDepth = 256;

// Parses a whole document and returns its root element. `context` opens every failure message,
// for example "Cannot read the database link from '/home/a/plant.kdl'". An element nested more
// than maxDepth levels deep (the root is level 1) fails.
Element ParseDocument(std::string_view document, const std::string& context, std::size_t maxDepth = DefaultMaxDepth);

// The whole content of a file or of a stream from its current position. A file that cannot be
// opened or read fails with std::filesystem::filesystem_error; a stream that fails to read with
// std::ios_base::failure. With a limit, reading stops after that many bytes (a caller that passes
// its largest size plus one learns that the input is too large without reading all of it).
std::string ReadFile(const std::string& fileName);
std::string ReadStream(std::istream& in);
std::string ReadFile(const std::string& fileName, std::size_t limit);
std::string ReadStream(std::istream& in, std::size_t limit);
// Creates or overwrites the file with the content / writes the content to the stream and flushes
// it. Failures as for reading. An existing file is replaced whole: the content goes to a new
// file beside it (with the old file's permissions), which then takes its place, so a failure
// part way leaves the old content as it was. A symbolic link keeps pointing at the file.
void WriteFile(const std::string& fileName, std::string_view content);
void WriteStream(std::ostream& out, std::string_view content);

// Whether `read` gets through the stream without failing; the stream is put back where it was
// when it can seek. Never throws.
bool CanRead(std::istream& in, const std::function<void(std::istream&)>& read) noexcept;

}  // namespace Veltrane::Oristal::DataObjects::DbEngine::Xml
