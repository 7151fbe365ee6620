/*
 * Turns XML text into a tree of Element values and back, using libxml2, and moves whole files and
 * streams in and out of memory. ParseDocument drives a pull reader, keeps the open elements on a
 * stack and reports the first parser error as a FormatException with its position. DocumentWriter
 * builds its text in a memory buffer: attributes must follow their StartElement directly, and
 * Finish is the last call. EncodeName and DecodeName carry arbitrary names through XML by escaping
 * what a name may not hold.
 */
#include "dbengine/KivXmlHelper.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <istream>
#include <iterator>
#include <ostream>
#include <system_error>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Utf8.h>

namespace Veltrane::Oristal::DataObjects::DbEngine::Xml {

using Common::FormatException;
using Common::InvalidOperationException;

namespace {

// The local static makes xmlInitParser run once, even if several threads arrive here first
// together.
void InitializeParser() {
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
}

// The pointer is valid only as long as the string. The writer methods pass temporaries, which live
// until the end of the full expression and so outlast the libxml2 call.
const xmlChar* ToXml(const std::string& text) noexcept { return reinterpret_cast<const xmlChar*>(text.c_str()); }
// libxml2 returns null for a missing name or value, which becomes an empty string here.
std::string FromXml(const xmlChar* text) { return text == nullptr ? std::string() : reinterpret_cast<const char*>(text); }

bool IsXmlWhiteSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What went wrong, in words that quote nothing of the document.
const char* DescribeParserError(int code, bool insideElement) noexcept {
    switch (code) {
        case XML_ERR_DOCUMENT_EMPTY: return "the document is empty";
        case XML_ERR_DOCUMENT_START: return "the document does not start with XML";
        case XML_ERR_DOCUMENT_END:
        case XML_ERR_EXTRA_CONTENT:
            // The same code can mean too little or too much content, so the caller's knowledge of
            // whether an element is still open decides the wording.
            return insideElement ? "the document ends before its elements are closed"
                                 : "there is content after the root element";
        case XML_ERR_TAG_NAME_MISMATCH: return "an end tag does not match its start tag";
        case XML_ERR_TAG_NOT_FINISHED: return "the document ends before its elements are closed";
        case XML_ERR_GT_REQUIRED:
        case XML_ERR_NAME_REQUIRED:
        case XML_ERR_LT_IN_ATTRIBUTE: return "a tag is malformed";
        case XML_ERR_ATTRIBUTE_REDEFINED: return "an attribute appears twice in one element";
        case XML_ERR_UNDECLARED_ENTITY:
        case XML_WAR_UNDECLARED_ENTITY: return "an undefined entity is referenced";
        case XML_ERR_ENTITY_LOOP: return "entities refer to each other in a loop";
        case XML_ERR_INVALID_CHAR:
        case XML_ERR_INVALID_CHARREF: return "the document holds a character that XML does not allow";
        case XML_ERR_INVALID_ENCODING:
        case XML_ERR_UNSUPPORTED_ENCODING: return "the document's bytes are not in its declared encoding";
        default: return "the document is not well-formed XML";
    }
}

// Collects the first error the parser reports; later ones follow from it.
struct ParserErrors {
    // Kept apart from the code because ParseDocument tests it even when the reader ended without a
    // failing result.
    bool Failed = false;
    int Code = 0;
    int Line = 0;
    int Column = 0;

    static void Handle(void* context, xmlErrorPtr error) {
        auto* self = static_cast<ParserErrors*>(context);
        // Warnings rank below XML_ERR_ERROR and do not make the document fail.
        if (error == nullptr || error->level < XML_ERR_ERROR || self->Failed) return;
        self->Failed = true;
        self->Code = error->code;
        self->Line = error->line;
        // For parser errors libxml2 keeps the column in int2.
        self->Column = error->int2;
    }
};

// Lets the unique_ptr in ParseDocument release the reader when FailAt throws in the middle of a
// document.
struct ReaderDeleter {
    void operator()(xmlTextReader* reader) const noexcept { xmlFreeTextReader(reader); }
};

[[noreturn]] void FailAt(const std::string& context, std::string_view reason, int line, int column) {
    std::string message = context + ": " + std::string(reason);
    if (line > 0) {
        message += " at line " + std::to_string(line);
        if (column > 0) message += ", column " + std::to_string(column);
    }
    message += '.';
    throw FormatException(message);
}

// Expects the reader on an element and puts it back there afterwards, since moving through the
// attributes changes what the name and value calls refer to.
void ReadAttributes(xmlTextReader* reader, Element& element) {
    while (xmlTextReaderMoveToNextAttribute(reader) == 1)
        element.Attributes.emplace_back(FromXml(xmlTextReaderConstName(reader)),
                                        FromXml(xmlTextReaderConstValue(reader)));
    xmlTextReaderMoveToElement(reader);
}

}  // namespace

// Decodes the UTF-8 by hand and refuses both malformed bytes and well-formed characters that XML
// 1.0 does not allow. Empty text passes.
bool IsXmlText(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        std::uint32_t codePoint;
        std::size_t length;
        // The lead byte gives the length. C0 and C1 could only begin overlong forms of ASCII, and
        // bytes above F4 would exceed U+10FFFF, so both end in the last branch, as does a stray
        // continuation byte.
        if (lead < 0x80) {
            codePoint = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            codePoint = lead & 0x1Fu;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            codePoint = lead & 0x0Fu;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            codePoint = lead & 0x07u;
            length = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC, the
            // euro sign.
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }
        // E0 81 81 decodes to 0x41, an A spread over three bytes, and is refused as overlong.
        // Two-byte forms need no test because their lead starts at C2.
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        const bool control = codePoint < 0x20 && codePoint != '\t' && codePoint != '\n' && codePoint != '\r';
        if (overlong || surrogate || control || codePoint > 0x10FFFF || codePoint == 0xFFFE || codePoint == 0xFFFF)
            return false;
        i += length;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Names

namespace {

// The characters an XML 1.0 name may start with, and those it may hold after its first.
bool IsNameStartChar(char32_t c) noexcept {
    // The colon is left out although XML itself permits it, because it separates namespace
    // prefixes; EncodeName therefore escapes it.
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) noexcept {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Accepts both letter cases, though AppendEscape writes capitals only; -1 marks a character that
// is no hex digit.
int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The code point of an escape of `digits` hex digits at pos ("_x" digits "_"), or -1.
long EscapeAt(std::string_view text, std::size_t pos, std::size_t digits) noexcept {
    // The three extra characters are the leading underscore, the x and the closing underscore. The
    // length test comes first so that the indexing after it stays inside the text.
    if (pos + digits + 3 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 2 + digits] != '_')
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = HexDigit(text[pos + 2 + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void AppendEscape(std::string& out, char32_t c) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // A space becomes _x0020_, while U+1F600 needs the long form _x0001F600_. The loop emits the
    // highest digit first.
    const int digits = c > 0xFFFF ? 8 : 4;
    out += "_x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(Hex[(c >> shift) & 0xF]);
    out.push_back('_');
}

}  // namespace

std::string EncodeName(std::string_view name) {
    if (name.empty()) throw InvalidOperationException("An empty name cannot be written as an XML name.");
    std::string encoded;
    encoded.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        const char32_t c = Data::Utf8::Decode(name, pos);
        // The decoder reports malformed bytes as the replacement character, so a genuine U+FFFD is
        // recognised by its own three bytes and let through.
        if (c == Data::Utf8::Replacement && name.substr(start, pos - start) != "\xEF\xBF\xBD")
            throw InvalidOperationException("A name that is not UTF-8 cannot be written as an XML name.");
        // An underscore that begins something like an escape is itself escaped, or DecodeName
        // would alter the name: a_x0020_b is written as a_x005F_x0020_b and decodes back to
        // a_x0020_b.
        const bool escapeLike = c == '_' && (EscapeAt(name, start, 4) >= 0 || EscapeAt(name, start, 8) >= 0);
        // Digits, hyphens and dots are allowed except at the start, so 1st becomes _x0031_st.
        const bool allowed = start == 0 ? IsNameStartChar(c) : IsNameChar(c);
        if (!allowed || c == ':' || escapeLike)
            AppendEscape(encoded, c);
        else
            encoded.append(name.substr(start, pos - start));
    }
    return encoded;
}

std::string DecodeName(std::string_view name) {
    // Both escape forms begin with _x, so a name without it has nothing to decode.
    if (name.find("_x") == std::string_view::npos) return std::string(name);
    std::string decoded;
    decoded.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        long c = EscapeAt(name, pos, 4);
        // Seven is the length of an escape with four digits, and eleven that of one with eight;
        // the short form is tried first.
        std::size_t length = 7;
        if (c < 0) {
            c = EscapeAt(name, pos, 8);
            length = 11;
        }
        // What is no escape, or names a surrogate or a value beyond Unicode, stays as written.
        // Copying one byte at a time also carries multi-byte characters over unchanged.
        if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            decoded.push_back(name[pos++]);
            continue;
        }
        Data::Utf8::Append(decoded, static_cast<char32_t>(c));
        pos += length;
    }
    return decoded;
}

// ---------------------------------------------------------------------------------------------
// Writing

struct DocumentWriter::Impl {
    xmlBufferPtr Buffer = nullptr;
    xmlTextWriterPtr Writer = nullptr;

    // The writer goes first because freeing it flushes into the buffer, which must still exist
    // then.
    ~Impl() {
        if (Writer != nullptr) xmlFreeTextWriter(Writer);
        if (Buffer != nullptr) xmlBufferFree(Buffer);
    }
    // libxml2's writer functions report failure with a negative result.
    void Check(int result) const {
        if (result < 0) throw InvalidOperationException("Cannot build the XML document.");
    }
};

// The Impl exists before either libxml2 object is made, so a throw further down still releases
// whatever was created.
DocumentWriter::DocumentWriter() : m_impl(std::make_unique<Impl>()) {
    InitializeParser();
    m_impl->Buffer = xmlBufferCreate();
    if (m_impl->Buffer == nullptr) throw InvalidOperationException("Cannot build the XML document.");
    m_impl->Writer = xmlNewTextWriterMemory(m_impl->Buffer, 0);
    if (m_impl->Writer == nullptr) throw InvalidOperationException("Cannot build the XML document.");
    m_impl->Check(xmlTextWriterSetIndent(m_impl->Writer, 1));
    m_impl->Check(xmlTextWriterSetIndentString(m_impl->Writer, reinterpret_cast<const xmlChar*>("  ")));
    m_impl->Check(xmlTextWriterStartDocument(m_impl->Writer, nullptr, "utf-8", nullptr));
}

DocumentWriter::~DocumentWriter() = default;

// The name is written as given and has to be a valid XML name already; EncodeName produces one.
void DocumentWriter::StartElement(std::string_view name) {
    m_impl->Check(xmlTextWriterStartElement(m_impl->Writer, ToXml(std::string(name))));
}

// Works only while the start tag is still open, that is before any text or child element; later
// libxml2 refuses the call and Check throws.
void DocumentWriter::WriteAttribute(std::string_view name, std::string_view value) {
    m_impl->Check(xmlTextWriterWriteAttribute(m_impl->Writer, ToXml(std::string(name)), ToXml(std::string(value))));
}

void DocumentWriter::WriteText(std::string_view text) {
    // libxml2 escapes markup characters, but most control characters have no form in XML 1.0. A
    // zero byte would also end the C string early and lose the rest of the text.
    if (!IsXmlText(text)) throw InvalidOperationException("The text holds characters that XML cannot carry.");
    m_impl->Check(xmlTextWriterWriteString(m_impl->Writer, ToXml(std::string(text))));
}

void DocumentWriter::WriteElement(std::string_view name, std::string_view text) {
    StartElement(name);
    WriteText(text);
    EndElement();
}

void DocumentWriter::EndElement() { m_impl->Check(xmlTextWriterEndElement(m_impl->Writer)); }

std::string DocumentWriter::Finish() {
    // Also closes any elements that are still open.
    m_impl->Check(xmlTextWriterEndDocument(m_impl->Writer));
    // Freeing the writer flushes what it still holds into the buffer.
    xmlFreeTextWriter(m_impl->Writer);
    // Keeps the destructor from freeing the writer a second time. From here on there is no writer,
    // so no further element or text can be added.
    m_impl->Writer = nullptr;
    const xmlChar* content = xmlBufferContent(m_impl->Buffer);
    return std::string(reinterpret_cast<const char*>(content), static_cast<std::size_t>(xmlBufferLength(m_impl->Buffer)));
}

// ---------------------------------------------------------------------------------------------
// Reading

const std::string* Element::Attribute(std::string_view name) const noexcept {
    // The result points into this element and lasts only as long as its attribute list is
    // unchanged. Null means the attribute is absent, which differs from one with an empty value.
    for (const auto& [attributeName, value] : Attributes)
        if (attributeName == name) return &value;
    return nullptr;
}

// Looks at direct children only and returns the first of that name; null means there is none.
const Element* Element::Child(std::string_view name) const noexcept {
    for (const Element& child : Children)
        if (child.Name == name) return &child;
    return nullptr;
}

bool Element::HasNonBlankText() const noexcept {
    for (char c : Text)
        if (!IsXmlWhiteSpace(c)) return true;
    return false;
}

Element ParseDocument(std::string_view document, const std::string& context, std::size_t maxDepth) {
    InitializeParser();
    // Empty input and input of nothing but white space both end here with a clear message, before
    // the parser starts.
    bool blank = true;
    for (char c : document) blank = blank && IsXmlWhiteSpace(c);
    if (blank) FailAt(context, "the document is empty", 0, 0);
    // The reader takes its size as an int, so a larger document would be misread after the cast
    // below.
    if (document.size() > static_cast<std::size_t>(INT_MAX)) FailAt(context, "the document is too large", 0, 0);

    // No network, no external DTD, no entity substitution, no XInclude.
    std::unique_ptr<xmlTextReader, ReaderDeleter> reader(xmlReaderForMemory(
        document.data(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET));
    if (!reader) throw InvalidOperationException(context + ": cannot start the XML parser.");
    ParserErrors errors;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), &ParserErrors::Handle, &errors);

    Element root;
    bool haveRoot = false;
    // Together with haveRoot this tells a missing root from one that was begun but not finished.
    bool rootClosed = false;
    std::vector<Element*> open;  // each entry is the last child of the one before it
    int result;
    while ((result = xmlTextReaderRead(reader.get())) == 1) {
        const int line = xmlTextReaderGetParserLineNumber(reader.get());
        switch (xmlTextReaderNodeType(reader.get())) {
            // Refusing the declaration itself means a document cannot define entities of its own.
            // FailAt does not return, so the case does not run into the next one.
            case XML_READER_TYPE_DOCUMENT_TYPE:
                FailAt(context, "document type declarations are not accepted", line, 0);
            case XML_READER_TYPE_ENTITY_REFERENCE:
                FailAt(context, "entity references are not accepted", line, 0);
            case XML_READER_TYPE_ELEMENT: {
                Element* element;
                if (open.empty()) {
                    if (haveRoot) FailAt(context, "there is content after the root element", line, 0);
                    haveRoot = true;
                    element = &root;
                } else {
                    // Adding a child may move its earlier siblings, but those are closed and no
                    // longer on the stack, so the pointers in open stay valid.
                    open.back()->Children.emplace_back();
                    element = &open.back()->Children.back();
                }
                // The stack does not hold the new element yet: with a maxDepth of 2 the root and
                // its children pass, and a grandchild finds two open elements and fails.
                if (open.size() >= maxDepth)
                    FailAt(context, "elements are nested deeper than " + std::to_string(maxDepth) + " levels", line, 0);
                element->Name = FromXml(xmlTextReaderConstName(reader.get()));
                element->Line = line;
                // An element such as <a/> brings no end event, so it must not go on the stack; as
                // a root it is closed at once. This is asked before ReadAttributes moves the
                // reader.
                const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
                ReadAttributes(reader.get(), *element);
                if (!empty) open.push_back(element);
                else if (open.empty()) rootClosed = true;
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                if (!open.empty()) open.pop_back();
                if (open.empty()) rootClosed = true;
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                // Pieces of text around child elements are joined: in <a>x<b/>y</a> the element a
                // ends up with "xy". White space is kept, and HasNonBlankText lets a caller
                // disregard it.
                if (!open.empty()) open.back()->Text += FromXml(xmlTextReaderConstValue(reader.get()));
                break;
            default:  // comments, processing instructions, the XML declaration
                break;
        }
    }
    // Checked after the loop because the reader can stop normally although the handler has noted
    // an error. If no code was noted, the general wording for malformed XML applies.
    if (result < 0 || errors.Failed)
        FailAt(context, DescribeParserError(errors.Code, !open.empty() || !rootClosed), errors.Line, errors.Column);
    if (!haveRoot) FailAt(context, "the document has no root element", 0, 0);
    if (!rootClosed) FailAt(context, "the document ends before its elements are closed", 0, 0);
    return root;
}

// ---------------------------------------------------------------------------------------------
// Files and streams

std::string ReadFile(const std::string& fileName) { return ReadFile(fileName, SIZE_MAX); }

std::string ReadStream(std::istream& in) { return ReadStream(in, SIZE_MAX); }

namespace {

// Reads in blocks of up to 65536 bytes: with a limit of 100000 the second read asks for only
// 34464. Content beyond the limit is left unread without an error.
std::string ReadAtMost(std::istream& in, std::size_t limit) {
    std::string content;
    char buffer[65536];
    while (content.size() < limit && in) {
        const std::size_t wanted = std::min(sizeof buffer, limit - content.size());
        in.read(buffer, static_cast<std::streamsize>(wanted));
        // The last block is usually short and sets the fail bit, yet gcount still tells how many
        // bytes arrived.
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return content;
}

}  // namespace

std::string ReadStream(std::istream& in, std::size_t limit) {
    std::string content = ReadAtMost(in, limit);
    // Only bad() signals a real read error here, since simply reaching the end sets the fail bit
    // as well.
    if (in.bad()) throw std::ios_base::failure("Cannot read the stream.");
    return content;
}

std::string ReadFile(const std::string& fileName, std::size_t limit) {
    std::error_code error;
    // A directory can be opened for reading on POSIX systems and fails only at the first read, so
    // it is tested for separately to give a clear message.
    if (std::filesystem::is_directory(fileName, error))
        throw std::filesystem::filesystem_error("Cannot read the file: it is a directory", fileName,
                                                std::make_error_code(std::errc::is_a_directory));
    // The stream does not say why opening failed, so errno is cleared first and read afterwards;
    // if it is still 0, ENOENT is reported.
    errno = 0;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Cannot open the file for reading", fileName,
                                                std::error_code(errno != 0 ? errno : ENOENT, std::generic_category()));
    std::string content = ReadAtMost(in, limit);
    if (in.bad())
        throw std::filesystem::filesystem_error("Cannot read the file", fileName,
                                                std::make_error_code(std::errc::io_error));
    return content;
}

namespace {

[[noreturn]] void ThrowWriteError(const char* what, const std::string& fileName, int error) {
    throw std::filesystem::filesystem_error(what, fileName, std::error_code(error, std::generic_category()));
}

// Writes all of the content to the descriptor and forces it to the disk.
int WriteAll(int descriptor, std::string_view content) noexcept {
    // One write may take only part of the content, so what was written is cut off the front and
    // the loop goes on. A call interrupted by a signal is repeated; other errors are returned as
    // their errno value.
    while (!content.empty()) {
        const ssize_t written = ::write(descriptor, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // Pipes and devices cannot be synchronised (EINVAL); there is nothing to force for them.
    return ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace

void WriteFile(const std::string& fileName, std::string_view content) {
    namespace fs = std::filesystem;
    // A link names the file to replace; the link itself stays.
    fs::path target(fileName);
    std::error_code error;
    if (fs::symlink_status(target, error).type() == fs::file_type::symlink) {
        // Resolves a chain of links to the final file. A link whose target does not exist gives an
        // error here, so no file is created through it.
        target = fs::canonical(target, error);
        if (error) ThrowWriteError("Cannot write the file", fileName, error.value());
    }

    struct stat existing {};
    // Any failure of stat, not just a missing file, counts as not existing and leads to the
    // in-place branch.
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) ThrowWriteError("Cannot write the file: it is a directory", fileName, EISDIR);

    // A regular file exists: write a copy beside it and move that over it, so that a failure part
    // way leaves the old content whole. The copy gets the old file's permissions. Where no copy
    // can be made beside it (a directory the user may not write to), and for anything that is not
    // a regular file (a device, a pipe), the file is written in place.
    std::string temporary = target.string() + ".XXXXXX";
    // mkstemp replaces the six X characters inside the string, so temporary then holds the real
    // name of the copy, in the same directory as the target, where a rename can replace it in one
    // step.
    const int descriptor = exists && S_ISREG(existing.st_mode) ? ::mkstemp(temporary.data()) : -1;
    if (descriptor < 0) {
        // The mode matters only for a new file and is narrowed by the process's umask. An existing
        // regular file loses its old content as soon as this succeeds.
        const int inPlace = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (inPlace < 0) ThrowWriteError("Cannot open the file for writing", fileName, errno);
        const int failure = WriteAll(inPlace, content);
        // close can report a write error that came late, so its result counts too; if both failed,
        // the earlier error is the one reported.
        const int closeFailure = ::close(inPlace) == 0 ? 0 : errno;
        if (failure != 0 || closeFailure != 0) {
            // A new file that could not be written whole is not left behind.
            if (!exists) ::unlink(target.c_str());
            ThrowWriteError("Cannot write the file", fileName, failure != 0 ? failure : closeFailure);
        }
        return;
    }
    // mkstemp creates its file for the owner alone, hence the explicit mode; the mask drops the
    // file type bits from st_mode.
    int failure = ::fchmod(descriptor, existing.st_mode & 07777) == 0 ? 0 : errno;
    if (failure == 0) failure = WriteAll(descriptor, content);
    // The descriptor is closed even after a failure, but the rename runs only if everything before
    // it worked. By then the content is on the disk, so the target's name does not come to stand
    // for a half-written file.
    if (::close(descriptor) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        ThrowWriteError("Cannot write the file", fileName, failure);
    }
}

void WriteStream(std::ostream& out, std::string_view content) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing pushes buffered bytes out now, so that a failure shows in the test below and not
    // after the return.
    out.flush();
    if (out.fail()) throw std::ios_base::failure("Cannot write the stream.");
}

// Runs the callback as a trial: the stream counts as readable if the callback returns without
// throwing. The stream's state after the call plays no part in the answer.
bool CanRead(std::istream& in, const std::function<void(std::istream&)>& read) noexcept {
    try {
        const std::istream::pos_type start = in.tellg();
        bool readable = true;
        try {
            read(in);
        } catch (...) {
            Common::TraceSwallowedException();
            readable = false;
        }
        // A stream that cannot seek reports -1 and stays where the callback left it. For the
        // others the error bits are cleared first, because seekg does nothing while the fail bit
        // is set.
        if (start != std::istream::pos_type(-1)) {
            in.clear();
            in.seekg(start);
        }
        return readable;
    } catch (...) {
        // Catches what the position calls may throw on a stream with exceptions enabled; leaving a
        // noexcept function that way would end the program.
        Common::TraceSwallowedException();
        return false;
    }
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine::Xml
