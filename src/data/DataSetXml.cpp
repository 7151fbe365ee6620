// XML form of a data set, written with libxml2's streaming writer and read with its streaming
// reader, so that no document is ever held as a tree.
//
// Grammar (elements in this order; attributes in brackets are optional):
//
//   DataSet    name enforceConstraints cascading
//                (Table* ForeignKey* Relation* Rows*)
//   Table      name                                   (Column* Unique*)
//   Column     name type maxLength allowNull readOnly [caption]
//                ([Default] Property*)
//   Default                                           (value)
//   Property   name [type]                            (value | M)   M: the property holds "missing"
//   Unique     name primaryKey                        (Key+)
//   ForeignKey name table parentTable deleteRule updateRule   (Key+)
//   Relation   name parentTable childTable constraints        (Key+)
//   Key        column [parent]                        child (or unique) column, parent column
//   Rows       table                                  (Row*)
//   Row        [state]                                (value* [Original])
//   Original                                          (value*)
//
// A value is V (its invariant text as content; empty for the empty text), B (the same text in
// base64) or N (the database null). Rows hold one value per column in column order: Current
// values, then for a modified row its Original values; a deleted row holds only Original. The
// state is "Added", "Modified" or "Deleted", absent for an unchanged row.
//
// XML 1.0 cannot carry most control characters, and parsers normalise line ends and, in
// attributes, blanks. So a text with a code point below U+0020, U+FFFE, U+FFFF or bytes that are
// not UTF-8 is written in base64: as B for a value, as the attribute "<name>-base64" for an
// attribute. Any name is thus kept exactly, whether or not it is a valid XML name.
//
// Reading refuses document type declarations and entity references, loads nothing from the
// network, and checks the whole document against the grammar; it builds a fresh data set and
// hands it over only when everything was read.
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

namespace Veltrane::Oristal::Data {

namespace Detail {

// Row access for the XML reader: lists rows with the versions the document gives.
class TableXml {
public:
    // Builds the records for one row and hands them to the table. Values come from original for
    // the states other than Added, and from current for Added and Modified, so an unchanged row
    // needs its values in original.
    static void AddRow(DataTable& table, DataRowState state, const std::vector<Value>& current,
                       const std::vector<Value>& original) {
        std::int32_t originalRecord = -1, currentRecord = -1;
        try {
            if (state != DataRowState::Added) {
                originalRecord = table.AllocateRecord();
                table.FillRecord(originalRecord, original, -1);
            }
            if (state == DataRowState::Unchanged) {
                // An unchanged row uses one record for both versions, so its values are not stored
                // twice.
                currentRecord = originalRecord;
            } else if (state != DataRowState::Deleted) {
                currentRecord = table.AllocateRecord();
                table.FillRecord(currentRecord, current, -1);
            }
        } catch (...) {
            // A failed fill must give back the records taken so far, as no row owns them yet. The
            // comparison keeps one record number from being freed twice.
            if (currentRecord != originalRecord) table.FreeRecord(currentRecord);
            table.FreeRecord(originalRecord);
            throw;
        }
        // From here on the records are the table's. The number -1 says that a version is absent:
        // an added row passes it as original, a deleted row as current.
        table.AddRecords(originalRecord, currentRecord);
    }
};

}  // namespace Detail

namespace {

// XmlOut::Attribute appends this to an attribute name and XmlIn::Text looks for it, so both sides
// depend on the same suffix.
constexpr std::string_view kBase64Suffix = "-base64";

// These names are part of the file format. ParseRule compares against them, so changing one makes
// existing documents that use it unreadable.
const char* RuleName(Rule rule) noexcept {
    switch (rule) {
        case Rule::None: return "None";
        case Rule::Cascade: return "Cascade";
        case Rule::SetNull: return "SetNull";
        case Rule::SetDefault: return "SetDefault";
    }
    return "None";
}

// Null means that WriteRows leaves the attribute out, and ReadRows takes a row without it as
// unchanged. The other names must match the ones compared in ReadRows.
const char* StateName(DataRowState state) noexcept {
    switch (state) {
        case DataRowState::Added: return "Added";
        case DataRowState::Modified: return "Modified";
        case DataRowState::Deleted: return "Deleted";
        default: return nullptr;
    }
}

// Whether the text can be written as XML character data and read back unchanged.
bool IsXmlSafe(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20) return false;
            ++p;
            continue;
        }
        int length;
        char32_t cp;
        // The lead byte gives the length of the sequence and the top bits of the code point. The
        // bytes C3 A9 start with 3 and become (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its remaining bytes are
        // read.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Smallest code point for a sequence, indexed by its length; entries 0 and 1 are fillers,
        // as single bytes were handled above. C0 80 decodes to 0, which is below 0x80, and is
        // refused as overlong. ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += length;
    }
    return true;
}

// Borrows the text form of the Bytes data type. XmlIn::FromBase64 goes the other way through the
// same type, which keeps the two matched.
std::string ToBase64(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return DataType::Of(ValueKind::Bytes).Format(Value::FromBytes(std::span<const std::uint8_t>(bytes, text.size())));
}

// ---- writing -----------------------------------------------------------------------------------

int WriteToStream(void* context, const char* buffer, int length) {
    auto& out = *static_cast<std::ostream*>(context);
    out.write(buffer, length);
    // A negative result tells libxml2 that the write failed; the failure then surfaces as a
    // negative result of a writer call, which XmlOut::Check turns into an exception.
    return out ? length : -1;
}

// The streams belong to the caller, so closing is a no-op for both the reader and the writer.
int CloseNothing(void*) { return 0; }

void IgnoreMessage(void*, const char*, ...) {}

// libxml2 prints some failures (of output buffers, say) through its thread's generic error
// handler; while a document is written or read, those messages are dropped, since the failure
// itself is reported by an exception.
class QuietLibxml {
public:
    // The previous handler is saved together with its context and put back on destruction, so
    // nested objects must end in reverse order and on the thread that made them.
    QuietLibxml() noexcept : m_handler(xmlGenericError), m_context(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
    }
    ~QuietLibxml() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void* m_context;
};

// Thin layer over the libxml2 text writer that turns failed calls into XmlException and chooses
// between plain text and base64. Start and End must pair up, and attributes must follow Start
// before any content. Finish has to be called at the end, because the destructor frees the writer
// without reporting a failure.
class XmlOut {
public:
    explicit XmlOut(std::ostream& out) {
        xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToStream, CloseNothing, &out, nullptr);
        if (buffer == nullptr) throw XmlException("Cannot create the XML output buffer.");
        m_writer = xmlNewTextWriter(buffer);
        if (m_writer == nullptr) {
            // The writer takes over the buffer when its creation succeeds; after a failure the
            // buffer is still ours to close.
            xmlOutputBufferClose(buffer);
            throw XmlException("Cannot create the XML writer.");
        }
        // Indentation puts blanks between elements, which XmlIn::NextTag skips on the way back.
        Check(xmlTextWriterSetIndent(m_writer, 1));
        Check(xmlTextWriterSetIndentString(m_writer, reinterpret_cast<const xmlChar*>(" ")));
        Check(xmlTextWriterStartDocument(m_writer, "1.0", "UTF-8", nullptr));
    }
    ~XmlOut() {
        if (m_writer != nullptr) xmlFreeTextWriter(m_writer);
    }
    XmlOut(const XmlOut&) = delete;
    XmlOut& operator=(const XmlOut&) = delete;

    void Start(const char* name) { Check(xmlTextWriterStartElement(m_writer, Xml(name))); }
    void End() { Check(xmlTextWriterEndElement(m_writer)); }
    void Attribute(const char* name, std::string_view text) {
        if (IsXmlSafe(text)) {
            RawAttribute(name, text);
        } else {
            // A name made of a, a tab and b is written as name-base64 with the content YQli. A
            // zero byte also takes this path, so the C strings passed to libxml2 are not cut
            // short.
            const std::string encodedName = std::string(name) + std::string(kBase64Suffix);
            RawAttribute(encodedName.c_str(), ToBase64(text));
        }
    }
    // The explicit std::string selects one of the two RawAttribute overloads; a plain character
    // pointer would fit both equally well and not compile.
    void BoolAttribute(const char* name, bool value) { RawAttribute(name, std::string(value ? "true" : "false")); }
    void IntAttribute(const char* name, int value) { RawAttribute(name, std::to_string(value)); }
    void Empty(const char* name) {
        Start(name);
        End();
    }
    void Value(const Data::Value& value) {
        if (value.IsNull()) {
            Empty("N");
            return;
        }
        const std::string text = value.ToString();
        const bool safe = IsXmlSafe(text);
        Start(safe ? "V" : "B");
        const std::string content = safe ? text : ToBase64(text);
        if (!content.empty()) Check(xmlTextWriterWriteString(m_writer, Xml(content)));
        // Writes a separate end tag even when there is no content, so an empty text becomes a
        // start and an end tag. ValueText accepts that as well as the short form.
        Check(xmlTextWriterFullEndElement(m_writer));
    }
    void Finish() {
        // Ending the document and flushing push what libxml2 still buffers into the stream while a
        // failure can be reported.
        Check(xmlTextWriterEndDocument(m_writer));
        Check(xmlTextWriterFlush(m_writer));
    }

private:
    static const xmlChar* Xml(const char* text) noexcept { return reinterpret_cast<const xmlChar*>(text); }
    static const xmlChar* Xml(const std::string& text) noexcept { return Xml(text.c_str()); }
    void RawAttribute(const char* name, const std::string& text) {
        Check(xmlTextWriterWriteAttribute(m_writer, Xml(name), Xml(text)));
    }
    // A view need not end in a zero byte, which libxml2 relies on, so the text is copied into a
    // string.
    void RawAttribute(const char* name, std::string_view text) { RawAttribute(name, std::string(text)); }
    static void Check(int result) {
        if (result < 0) throw XmlException("Writing the XML document failed.");
    }

    // Declared before the writer so that it is made first and destroyed last; messages while the
    // writer is being freed are then dropped too.
    QuietLibxml m_quiet;
    xmlTextWriterPtr m_writer = nullptr;
};

// A null parents stands for a unique key. Otherwise the list must match columns in length and
// order, because the two are paired by position.
void WriteKeys(XmlOut& out, const std::vector<std::shared_ptr<DataColumn>>& columns,
               const std::vector<std::shared_ptr<DataColumn>>* parents) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out.Start("Key");
        out.Attribute("column", columns[i]->ColumnName());
        if (parents != nullptr) out.Attribute("parent", (*parents)[i]->ColumnName());
        out.End();
    }
}

void WriteTableSchema(XmlOut& out, const DataTable& table) {
    out.Start("Table");
    out.Attribute("name", table.TableName());
    for (const auto& column : table.Columns()) {
        out.Start("Column");
        out.Attribute("name", column->ColumnName());
        out.Attribute("type", column->Type().FullName());
        out.IntAttribute("maxLength", column->MaxLength());
        out.BoolAttribute("allowNull", column->AllowDBNull());
        out.BoolAttribute("readOnly", column->ReadOnly());
        if (column->HasCaption()) out.Attribute("caption", column->Caption());
        // A null default is left out, and ReadColumn then leaves the new column's default as it
        // was constructed.
        if (!column->DefaultValue().IsNull()) {
            out.Start("Default");
            out.Value(column->DefaultValue());
            out.End();
        }
        for (const auto& [name, value] : column->ExtendedProperties()) {
            out.Start("Property");
            out.Attribute("name", name);
            if (value.IsMissing()) {
                out.Empty("M");
            } else {
                // A null needs no type, and ReadColumn accepts an untyped property for N; the text
                // of other values could not be parsed without one.
                if (!value.IsNull()) out.Attribute("type", DataType::Of(value.Kind()).FullName());
                out.Value(value);
            }
            out.End();
        }
        out.End();
    }
    for (const auto& constraint : table.Constraints()) {
        const auto* unique = dynamic_cast<const UniqueConstraint*>(constraint.get());
        // Foreign keys are passed over here, since they may name a table that comes later;
        // WriteForeignKeys writes them once the tables are done.
        if (unique == nullptr) continue;
        out.Start("Unique");
        out.Attribute("name", unique->ConstraintName());
        out.BoolAttribute("primaryKey", unique->IsPrimaryKey());
        WriteKeys(out, unique->Columns(), nullptr);
        out.End();
    }
    out.End();
}

void WriteForeignKeys(XmlOut& out, const DataTable& table) {
    for (const auto& constraint : table.Constraints()) {
        const auto* foreign = dynamic_cast<const ForeignKeyConstraint*>(constraint.get());
        if (foreign == nullptr) continue;
        out.Start("ForeignKey");
        out.Attribute("name", foreign->ConstraintName());
        out.Attribute("table", table.TableName());
        out.Attribute("parentTable", foreign->RelatedTable()->TableName());
        out.Attribute("deleteRule", std::string_view(RuleName(foreign->DeleteRule())));
        out.Attribute("updateRule", std::string_view(RuleName(foreign->UpdateRule())));
        WriteKeys(out, foreign->Columns(), &foreign->RelatedColumns());
        out.End();
    }
}

// The row must have the version asked for. Reading Current from a deleted row throws, which is why
// WriteRows looks at the state first.
void WriteValues(XmlOut& out, const DataRow& row, std::size_t columns, DataRowVersion version) {
    for (std::size_t i = 0; i < columns; ++i) out.Value(row.Item(i, version));
}

void WriteRows(XmlOut& out, const DataTable& table) {
    // A table without rows gets no Rows element, and the reader accepts its absence.
    if (table.Rows().Count() == 0) return;
    out.Start("Rows");
    out.Attribute("table", table.TableName());
    const std::size_t columns = table.Columns().Count();
    for (const auto& row : table.Rows()) {
        const DataRowState state = row->RowState();
        out.Start("Row");
        if (const char* name = StateName(state)) out.Attribute("state", std::string_view(name));
        // With two columns, a modified row gives two current values and then Original with two
        // more. Proposed values are not asked for, so an edit still open is not written.
        if (state != DataRowState::Deleted) WriteValues(out, *row, columns, DataRowVersion::Current);
        if (state == DataRowState::Modified || state == DataRowState::Deleted) {
            out.Start("Original");
            WriteValues(out, *row, columns, DataRowVersion::Original);
            out.End();
        }
        out.End();
    }
    out.End();
}

// ---- reading -----------------------------------------------------------------------------------

int ReadFromStream(void* context, char* buffer, int length) {
    auto& in = *static_cast<std::istream*>(context);
    in.read(buffer, length);
    // A short read at the end of the stream sets the fail bit but not the bad bit, so the last
    // bytes are still delivered; a count of 0 then signals the end.
    if (in.bad()) return -1;
    return static_cast<int>(in.gcount());
}

// A cursor over the elements of a document: NextTag, EnterChildren, SkipEmpty and ValueText may
// move it, while the checks and attribute getters look at where it stands. Moving on drops the
// attributes of the current element, so they must be taken before its children are entered.
// Problems end in Fail, which throws with a line number.
class XmlIn {
public:
    explicit XmlIn(std::istream& in) {
        // No DTD loading, no entity substitution, no network: only the document's own text counts.
        m_reader = xmlReaderForIO(ReadFromStream, CloseNothing, &in, nullptr, nullptr, XML_PARSE_NONET);
        if (m_reader == nullptr) throw XmlException("Cannot create the XML reader.");
        // libxml2 keeps the address of this object for its error callback, so the object must stay
        // where it is, which the deleted copy operations ensure.
        xmlTextReaderSetStructuredErrorHandler(m_reader, &XmlIn::OnError, this);
    }
    ~XmlIn() { xmlFreeTextReader(m_reader); }
    XmlIn(const XmlIn&) = delete;
    XmlIn& operator=(const XmlIn&) = delete;

    [[noreturn]] void Fail(const std::string& what) const {
        // This is the line the parser has reached, which can lie beyond the faulty element if the
        // cursor has already moved on.
        const int line = xmlTextReaderGetParserLineNumber(m_reader);
        throw XmlException("The XML document is not a readable data set (line " + std::to_string(line) + "): " + what);
    }

    // Moves to the next element start or end, skipping blanks, comments and processing
    // instructions; text there is an error.
    void NextTag() {
        for (;;) {
            Read();
            switch (m_type) {
                case XML_READER_TYPE_ELEMENT:
                case XML_READER_TYPE_END_ELEMENT: return;
                case XML_READER_TYPE_WHITESPACE:
                case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                case XML_READER_TYPE_COMMENT:
                case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                case XML_READER_TYPE_XML_DECLARATION: continue;
                default: Fail("unexpected text or node");
            }
        }
    }

    bool AtStart(std::string_view name) const noexcept { return m_type == XML_READER_TYPE_ELEMENT && Name() == name; }
    // The element name need not be compared, since the parser itself refuses end tags that do not
    // match.
    bool AtEnd() const noexcept { return m_type == XML_READER_TYPE_END_ELEMENT; }
    bool IsEmpty() const noexcept { return m_empty; }
    std::string_view Name() const noexcept {
        const xmlChar* name = xmlTextReaderConstName(m_reader);
        return name != nullptr ? std::string_view(reinterpret_cast<const char*>(name)) : std::string_view();
    }

    void ExpectStart(std::string_view name) {
        if (!AtStart(name)) Fail("element " + std::string(name) + " expected");
    }

    // After an element start: moves to its first child, or leaves an empty element as if at its end.
    void EnterChildren() {
        // libxml2 reports no end for an empty-element tag, so one is made up by changing m_type.
        // Callers can then loop over the children, test AtEnd and call NextTag in the same way
        // whether or not there are children.
        if (m_empty) {
            m_type = XML_READER_TYPE_END_ELEMENT;
            return;
        }
        NextTag();
    }
    // At an element start with no children expected.
    void SkipEmpty() {
        // The cursor stays on the start of a short-form element or moves to the end of one written
        // with two tags. In either case a following NextTag goes past the element.
        if (m_empty) return;
        NextTag();
        if (!AtEnd()) Fail("element " + std::string(Name()) + " not expected here");
    }

    // The attributes of the current element start.
    const std::vector<std::pair<std::string, std::string>>& Attributes() const noexcept { return m_attributes; }

    // Accepts the plain attribute or its base64 form, whichever comes first. For name, the base64
    // key must be 4 + 7 = 11 characters long, so a longer attribute that merely begins with name
    // does not match. No value means that the attribute is absent, which differs from an empty
    // text.
    std::optional<std::string> Text(std::string_view name) const {
        for (const auto& [key, value] : m_attributes) {
            if (key == name) return value;
            if (key.size() == name.size() + kBase64Suffix.size() && key.starts_with(name) && key.ends_with(kBase64Suffix))
                return FromBase64(value);
        }
        return std::nullopt;
    }
    std::string RequiredText(std::string_view name) const {
        std::optional<std::string> text = Text(name);
        if (!text) Fail("attribute " + std::string(name) + " missing");
        return std::move(*text);
    }
    bool RequiredBool(std::string_view name) const {
        const std::string text = RequiredText(name);
        if (text == "true") return true;
        if (text == "false") return false;
        Fail("attribute " + std::string(name) + " is not true or false");
    }
    int RequiredInt(std::string_view name) const {
        const std::string text = RequiredText(name);
        try {
            std::size_t used = 0;
            const int value = std::stoi(text, &used);
            // std::stoi stops at the first character that does not fit: 12x gives 12 with used 2
            // against a size of 3 and is refused. Text without digits or out of range throws
            // instead and also ends in Fail.
            if (used == text.size()) return value;
        } catch (const std::exception&) {
            Common::TraceSwallowedException();
        }
        Fail("attribute " + std::string(name) + " is not a number");
    }

    // At a value element (V, B or N): reads it and moves past it. Returns nullopt for N.
    std::optional<std::string> ValueText() {
        if (AtStart("N")) {
            SkipEmpty();
            NextTag();
            return std::nullopt;
        }
        const bool base64 = AtStart("B");
        if (!base64 && !AtStart("V")) Fail("value expected");
        std::string text;
        if (!m_empty) {
            // Content may arrive in pieces, for instance around a CDATA section, and a text of
            // blanks comes as a whitespace node, so these kinds are joined. A comment or a child
            // element inside a value is refused.
            for (;;) {
                Read();
                if (m_type == XML_READER_TYPE_END_ELEMENT) break;
                if (m_type != XML_READER_TYPE_TEXT && m_type != XML_READER_TYPE_CDATA &&
                    m_type != XML_READER_TYPE_WHITESPACE && m_type != XML_READER_TYPE_SIGNIFICANT_WHITESPACE)
                    Fail("a value holds text only");
                const xmlChar* value = xmlTextReaderConstValue(m_reader);
                if (value != nullptr) text += reinterpret_cast<const char*>(value);
            }
        }
        // The cursor leaves the value before its text is decoded or parsed, so an error about the
        // text may give the line of the next tag.
        NextTag();
        return base64 ? FromBase64(text) : std::move(text);
    }

    // Expects the cursor on a value element and leaves it on the tag after it. N gives a null
    // whatever the type; whether the column allows nulls is not checked here.
    Value ReadValue(const DataType& type) {
        std::optional<std::string> text = ValueText();
        if (!text) return Value::DbNull();
        try {
            return type.Parse(*text);
        } catch (const std::exception& e) {
            Fail("'" + *text + "' is not a value of type " + std::string(type.FullName()) + " (" + e.what() + ")");
        }
    }

private:
    static void OnError(void* context, xmlErrorPtr error) {
        auto& self = *static_cast<XmlIn*>(context);
        // The first real error is kept, while warnings and later errors are ignored. Nothing is
        // thrown from here, because the call comes out of libxml2's C code; the message is picked
        // up after the read returns.
        if (self.m_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR && error->message != nullptr) {
            self.m_error = error->message;
            while (!self.m_error.empty() && (self.m_error.back() == '\n' || self.m_error.back() == ' '))
                self.m_error.pop_back();
        }
    }

    std::string FromBase64(const std::string& text) const {
        try {
            const Value bytes = DataType::Of(ValueKind::Bytes).Parse(text);
            const auto span = bytes.GetBytes();
            // Built with an explicit length, because decoded text may contain zero bytes.
            return std::string(reinterpret_cast<const char*>(span.data()), span.size());
        } catch (const std::exception&) {
            Fail("malformed base64 text");
        }
    }

    void Read() {
        const int result = xmlTextReaderRead(m_reader);
        // A recorded error counts even when the call itself succeeded, so a document with an error
        // that the parser could get over is refused as well.
        if (result < 0 || !m_error.empty())
            Fail(m_error.empty() ? std::string("malformed XML") : m_error);
        // An end is a failure here because the caller still expects a node; ExpectDocumentEnd
        // deals with the proper end.
        if (result == 0) Fail("the document ends too early");
        m_type = xmlTextReaderNodeType(m_reader);
        if (m_type == XML_READER_TYPE_DOCUMENT_TYPE) Fail("document type declarations are not accepted");
        if (m_type == XML_READER_TYPE_ENTITY_REFERENCE || m_type == XML_READER_TYPE_ENTITY)
            Fail("entity references are not accepted");
        m_empty = false;
        m_attributes.clear();
        if (m_type == XML_READER_TYPE_ELEMENT) {
            // Asked while the reader still stands on the element, before it moves to the
            // attributes.
            m_empty = xmlTextReaderIsEmptyElement(m_reader) == 1;
            if (xmlTextReaderMoveToFirstAttribute(m_reader) == 1) {
                do {
                    const auto* name = reinterpret_cast<const char*>(xmlTextReaderConstName(m_reader));
                    const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(m_reader));
                    m_attributes.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
                } while (xmlTextReaderMoveToNextAttribute(m_reader) == 1);
                // Returns to the element, since Name would otherwise give the name of the last
                // attribute and AtStart would not match.
                xmlTextReaderMoveToElement(m_reader);
            }
        }
    }

public:
    // After the root element's end: nothing but blanks, comments and processing instructions
    // may follow.
    void ExpectDocumentEnd() {
        // Calls libxml2 directly, because Read treats the end of the document as a failure, while
        // here it is the expected way out.
        for (;;) {
            const int result = xmlTextReaderRead(m_reader);
            if (result < 0 || !m_error.empty()) Fail(m_error.empty() ? std::string("malformed XML") : m_error);
            if (result == 0) return;
            const int type = xmlTextReaderNodeType(m_reader);
            if (type != XML_READER_TYPE_WHITESPACE && type != XML_READER_TYPE_SIGNIFICANT_WHITESPACE &&
                type != XML_READER_TYPE_COMMENT && type != XML_READER_TYPE_PROCESSING_INSTRUCTION)
                Fail("content after the data set");
        }
    }

private:
    // Made before the reader and destroyed after it has been freed, so messages are dropped for
    // the reader's whole life.
    QuietLibxml m_quiet;
    xmlTextReaderPtr m_reader = nullptr;
    // Type of the current node, except after EnterChildren on an empty element, where it stands
    // for an end that the reader does not report.
    int m_type = XML_READER_TYPE_NONE;
    bool m_empty = false;
    std::vector<std::pair<std::string, std::string>> m_attributes;
    std::string m_error;
};

// Compares with the texts of RuleName, so reading and writing share one list of names, and the
// match is exact.
Rule ParseRule(const XmlIn& in, std::string_view name) {
    const std::string text = in.RequiredText(name);
    for (Rule rule : {Rule::None, Rule::Cascade, Rule::SetNull, Rule::SetDefault})
        if (text == RuleName(rule)) return rule;
    in.Fail("unknown rule '" + text + "'");
}

// Names must match exactly, unlike the lookup by name in the collection, which falls back to
// ignoring case. Tables whose names differ in case alone are thus told apart.
DataTable& RequireTable(const XmlIn& in, DataSet& set, const std::string& name) {
    for (const auto& table : set.Tables())
        if (table->TableName() == name) return *table;
    in.Fail("unknown table '" + name + "'");
}

std::shared_ptr<DataColumn> RequireColumn(const XmlIn& in, const DataTable& table, const std::string& name) {
    for (const auto& column : table.Columns())
        if (column->ColumnName() == name) return column;
    in.Fail("unknown column '" + name + "' of table '" + table.TableName() + "'");
}

// At an element with Key children: reads them (with their parent columns when asked) and moves
// past the element's end.
void ReadKeys(XmlIn& in, const DataTable& table, const DataTable* parent, std::vector<std::shared_ptr<DataColumn>>& columns,
              std::vector<std::shared_ptr<DataColumn>>& parentColumns) {
    in.EnterChildren();
    while (in.AtStart("Key")) {
        // The attributes are taken before the cursor moves on. Child and parent columns are
        // appended together, so position i of both lists forms one pair.
        columns.push_back(RequireColumn(in, table, in.RequiredText("column")));
        if (parent != nullptr) parentColumns.push_back(RequireColumn(in, *parent, in.RequiredText("parent")));
        in.SkipEmpty();
        in.NextTag();
    }
    if (!in.AtEnd()) in.Fail("element Key expected");
    if (columns.empty()) in.Fail("a key needs at least one column");
    in.NextTag();
}

void ReadColumn(XmlIn& in, DataTable& table) {
    const DataType* type = DataType::FromFullName(in.RequiredText("type"));
    if (type == nullptr) in.Fail("unknown type '" + in.RequiredText("type") + "'");
    auto column = std::make_shared<DataColumn>(in.RequiredText("name"), *type);
    column->SetMaxLength(in.RequiredInt("maxLength"));
    column->SetAllowDBNull(in.RequiredBool("allowNull"));
    column->SetReadOnly(in.RequiredBool("readOnly"));
    if (std::optional<std::string> caption = in.Text("caption")) column->SetCaption(std::move(*caption));
    in.EnterChildren();
    if (in.AtStart("Default")) {
        in.EnterChildren();
        column->SetDefaultValue(in.ReadValue(*type));
        // ReadValue has already moved past the value, so anything other than the end of Default is
        // a second value or a stray element.
        if (!in.AtEnd()) in.Fail("one value expected in Default");
        in.NextTag();
    }
    while (in.AtStart("Property")) {
        const std::string name = in.RequiredText("name");
        const std::optional<std::string> typeName = in.Text("type");
        in.EnterChildren();
        // A default-made Value is the missing one that M stands for, so that branch consumes the
        // element and assigns nothing.
        Value value;
        if (in.AtStart("M")) {
            in.SkipEmpty();
            in.NextTag();
        } else if (typeName) {
            const DataType* propertyType = DataType::FromFullName(*typeName);
            if (propertyType == nullptr) in.Fail("unknown type '" + *typeName + "'");
            value = in.ReadValue(*propertyType);
        } else {
            // Without a type the value has to be N: ValueText returns a text for V and B, even an
            // empty one, and that is an error here.
            if (in.ValueText()) in.Fail("a property value needs its type");
            value = Value::DbNull();
        }
        if (!in.AtEnd()) in.Fail("one value expected in Property");
        in.NextTag();
        column->ExtendedProperties().Set(name, std::move(value));
    }
    if (!in.AtEnd()) in.Fail("element Property expected");
    table.Columns().Add(column);
    in.NextTag();
}

void ReadTable(XmlIn& in, DataSet& set) {
    auto table = std::make_shared<DataTable>(in.RequiredText("name"));
    // Adding a table with an empty name would make the collection invent one such as Table1, which
    // the document does not contain.
    if (table->TableName().empty()) in.Fail("a table needs a name");
    set.Tables().Add(table);
    in.EnterChildren();
    while (in.AtStart("Column")) ReadColumn(in, *table);
    while (in.AtStart("Unique")) {
        std::string name = in.RequiredText("name");
        const bool primaryKey = in.RequiredBool("primaryKey");
        std::vector<std::shared_ptr<DataColumn>> columns, none;
        // No parent table is passed, so none stays empty; it merely fills the parameter.
        ReadKeys(in, *table, nullptr, columns, none);
        table->Constraints().Add(std::move(name), std::move(columns), primaryKey);
    }
    if (!in.AtEnd()) in.Fail("element Column or Unique expected");
    in.NextTag();
}

void ReadForeignKey(XmlIn& in, DataSet& set) {
    std::string name = in.RequiredText("name");
    DataTable& child = RequireTable(in, set, in.RequiredText("table"));
    DataTable& parent = RequireTable(in, set, in.RequiredText("parentTable"));
    // Both rules are read before ReadKeys moves on and drops the attributes, and are applied once
    // the constraint exists.
    const Rule deleteRule = ParseRule(in, "deleteRule");
    const Rule updateRule = ParseRule(in, "updateRule");
    std::vector<std::shared_ptr<DataColumn>> columns, parentColumns;
    ReadKeys(in, child, &parent, columns, parentColumns);
    // Add takes the parent columns first, the reverse of the order in which ReadKeys receives the
    // two lists.
    auto foreign = child.Constraints().Add(std::move(name), std::move(parentColumns), std::move(columns));
    foreign->SetDeleteRule(deleteRule);
    foreign->SetUpdateRule(updateRule);
}

void ReadRelation(XmlIn& in, DataSet& set) {
    std::string name = in.RequiredText("name");
    DataTable& parent = RequireTable(in, set, in.RequiredText("parentTable"));
    DataTable& child = RequireTable(in, set, in.RequiredText("childTable"));
    const bool constraints = in.RequiredBool("constraints");
    std::vector<std::shared_ptr<DataColumn>> columns, parentColumns;
    ReadKeys(in, child, &parent, columns, parentColumns);
    set.Relations().Add(std::move(name), std::move(parentColumns), std::move(columns), constraints);
}

void ReadValues(XmlIn& in, const DataTable& table, std::vector<Value>& values) {
    // The caller reuses this vector from row to row, so the values of the previous row have to go
    // first.
    values.clear();
    const std::size_t count = table.Columns().Count();
    while (in.AtStart("V") || in.AtStart("B") || in.AtStart("N")) {
        // Checked before a value is read, because its type comes from the column at this position,
        // and past the last column there is none.
        if (values.size() == count) in.Fail("more values than columns in a row of '" + table.TableName() + "'");
        values.push_back(in.ReadValue(table.Columns()[values.size()].Type()));
    }
    if (values.size() != count) in.Fail("fewer values than columns in a row of '" + table.TableName() + "'");
}

void ReadRows(XmlIn& in, DataSet& set) {
    DataTable& table = RequireTable(in, set, in.RequiredText("table"));
    // Reused for the rows of this block. For an added row original may still hold values of an
    // earlier row, but AddRow does not look at them in that state.
    std::vector<Value> current, original;
    in.EnterChildren();
    while (in.AtStart("Row")) {
        DataRowState state = DataRowState::Unchanged;
        if (std::optional<std::string> name = in.Text("state")) {
            if (*name == "Added")
                state = DataRowState::Added;
            else if (*name == "Modified")
                state = DataRowState::Modified;
            else if (*name == "Deleted")
                state = DataRowState::Deleted;
            else
                in.Fail("unknown row state '" + *name + "'");
        }
        in.EnterChildren();
        current.clear();
        if (state != DataRowState::Deleted) ReadValues(in, table, current);
        const bool hasOriginal = state == DataRowState::Modified || state == DataRowState::Deleted;
        if (hasOriginal) {
            in.ExpectStart("Original");
            in.EnterChildren();
            ReadValues(in, table, original);
            if (!in.AtEnd()) in.Fail("values expected in Original");
            in.NextTag();
        }
        if (!in.AtEnd()) in.Fail("unexpected element in a row");
        try {
            // An unchanged row has one set of values, passed as the original too, because AddRow
            // fills the record from original for that state.
            Detail::TableXml::AddRow(table, state, current, state == DataRowState::Unchanged ? current : original);
        } catch (const XmlException&) {
            throw;
        } catch (const std::exception& e) {
            in.Fail(std::string("a row of '") + table.TableName() + "' cannot be stored: " + e.what());
        }
        in.NextTag();
    }
    if (!in.AtEnd()) in.Fail("element Row expected");
    in.NextTag();
}

void ReadDataSet(XmlIn& in, DataSet& set) {
    in.NextTag();
    in.ExpectStart("DataSet");
    set.SetDataSetName(in.RequiredText("name"));
    const bool enforce = in.RequiredBool("enforceConstraints");
    set.SetEnableCascading(in.RequiredBool("cascading"));
    // Enforcement stays off while rows come in, since a child row may be read before the block
    // with its parent. It is turned on at the end if the document asks for it.
    set.SetEnforceConstraints(false);
    in.EnterChildren();
    try {
        while (in.AtStart("Table")) ReadTable(in, set);
        while (in.AtStart("ForeignKey")) ReadForeignKey(in, set);
        while (in.AtStart("Relation")) ReadRelation(in, set);
        while (in.AtStart("Rows")) ReadRows(in, set);
    } catch (const XmlException&) {
        // This error already has its line number and is passed on unwrapped. Others, such as a
        // duplicate table name, are given one by Fail below.
        throw;
    } catch (const std::exception& e) {
        in.Fail(e.what());
    }
    // The loops above stop at the first element that is out of order, and it ends up here: a Table
    // after a Relation, for example, is refused.
    if (!in.AtEnd()) in.Fail("element " + std::string(in.Name()) + " not expected here");
    in.ExpectDocumentEnd();
    // If the document has enforcement off, its rows are taken without this check and the set keeps
    // enforcement off.
    if (!enforce) return;
    try {
        // Turning enforcement on makes the set verify the rows of its tables. The document has
        // been read to its end by then, so the error names the violation but gives no line.
        set.SetEnforceConstraints(true);
    } catch (const ConstraintException& e) {
        throw XmlException(std::string("The rows of the XML document violate a constraint: ") + e.what());
    }
}

}  // namespace

// Tables, foreign keys, relations and rows are written in separate passes, so that whatever an
// element refers to has been read before it, whichever order the tables have.
void DataSet::WriteXml(std::ostream& out) const {
    XmlOut xml(out);
    xml.Start("DataSet");
    xml.Attribute("name", m_name);
    xml.BoolAttribute("enforceConstraints", m_enforceConstraints);
    xml.BoolAttribute("cascading", m_enableCascading);
    for (const auto& table : m_tables) WriteTableSchema(xml, *table);
    for (const auto& table : m_tables) WriteForeignKeys(xml, *table);
    for (const auto& relation : m_relations) {
        xml.Start("Relation");
        xml.Attribute("name", relation->RelationName());
        xml.Attribute("parentTable", relation->ParentTable()->TableName());
        xml.Attribute("childTable", relation->ChildTable()->TableName());
        xml.BoolAttribute("constraints", relation->CreatesConstraints());
        WriteKeys(xml, relation->ChildColumns(), &relation->ParentColumns());
        xml.End();
    }
    for (const auto& table : m_tables) WriteRows(xml, *table);
    xml.End();
    xml.Finish();
    // Finish has emptied libxml2's buffer; this empties the stream's own, so that the test below
    // also sees a late failure. Anything written before a failure stays in the stream.
    out.flush();
    if (!out) throw XmlException("Writing the XML document failed.");
}

void DataSet::WriteXml(const std::string& path) const {
    // Written beside the target and moved over it at the end, so a failure leaves any earlier
    // file as it was.
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path temporary = target;
    // Appended to the whole name, so set.xml becomes set.xml.partial in the same directory. A
    // leftover of that name is overwritten.
    temporary += ".partial";
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw XmlException("Cannot create the file '" + temporary.string() + "'.");
            WriteXml(out);
            // Closing writes out the last buffered bytes, and a failure then shows in the stream's
            // state. The block ends before the rename, so the file is closed when it is moved.
            out.close();
            if (!out) throw XmlException("Writing the file '" + temporary.string() + "' failed.");
        }
        fs::rename(temporary, target);
    } catch (...) {
        // With an error code a failed removal is not thrown, so it cannot replace the exception
        // that is being passed on.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

void DataSet::ReadXml(std::istream& in) {
    DataSet fresh;
    {
        XmlIn xml(in);
        ReadDataSet(xml, fresh);
    }
    // Swap does not throw. The former content ends up in fresh, whose destructor removes its
    // tables, so a table still held elsewhere no longer belongs to a set.
    Swap(fresh);
}

void DataSet::ReadXml(const std::string& path) {
    // Binary mode hands the bytes over as stored; line ends and encoding are the XML parser's
    // business.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw XmlException("Cannot open the file '" + path + "'.");
    ReadXml(in);
}

}  // namespace Veltrane::Oristal::Data
