/*
 * Turns a data set into one XML document holding its schema and rows, and builds a data set back
 * from such a document once parsed. Write streams elements through Writer in a fixed order:
 * tables, unique keys, foreign keys, relations, then rows. Read hands the root's first child to
 * Reader::Schema and the remaining children to Reader::Row, so the tables and column types exist
 * before a row's values are parsed. Both directions depend on the same attribute names, name
 * encoding, rule names and base64 form, so a change on one side needs its match on the other.
 */
#include "database/KivExportDocument.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataRelation.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DataType.h>

namespace Veltrane::Oristal::DataObjects::ExportDocument {

using Common::FormatException;
using Common::InvalidOperationException;
using Data::DataColumn;
using Data::DataTable;
using Data::Value;
using DbEngine::Xml::DecodeName;
using DbEngine::Xml::DocumentWriter;
using DbEngine::Xml::Element;
using DbEngine::Xml::EncodeName;
using DbEngine::Xml::IsXmlText;

namespace {

constexpr std::string_view SchemaNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view ExportNamespace = "urn:veltrane-oristal:data-objects:export";
// Spelled exactly as Reader::Flag compares it; another casing would make the reader fail.
constexpr std::string_view True = "true";

// The schema type shown beside the data type's own name (which alone is read back).
std::string_view SchemaType(Data::ValueKind kind) noexcept {
    using K = Data::ValueKind;
    // Kinds without a case here fall back to xs:string. That loses nothing on reading, because
    // Reader::Column takes the type from kiv:DataType and ignores this one.
    switch (kind) {
        case K::Boolean: return "xs:boolean";
        case K::SByte: return "xs:byte";
        case K::Byte: return "xs:unsignedByte";
        case K::Int16: return "xs:short";
        case K::UInt16: return "xs:unsignedShort";
        case K::Int32: return "xs:int";
        case K::UInt32: return "xs:unsignedInt";
        case K::Int64: return "xs:long";
        case K::UInt64: return "xs:unsignedLong";
        case K::Single: return "xs:float";
        case K::Double: return "xs:double";
        case K::Decimal: return "xs:decimal";
        case K::DateTime: return "xs:dateTime";
        case K::Bytes: return "xs:base64Binary";
        default: return "xs:string";
    }
}

// Serves both directions: ForeignKeys writes these names and Reader::RuleOf compares against them,
// so a new rule needs a case here and an entry in RuleOf's list.
std::string_view RuleName(Data::Rule rule) noexcept {
    switch (rule) {
        case Data::Rule::Cascade: return "Cascade";
        case Data::Rule::SetNull: return "SetNull";
        case Data::Rule::SetDefault: return "SetDefault";
        default: return "None";
    }
}

// Encodes the string's bytes through the Bytes data type's own formatter; Reader::FromBase64
// reverses it with the same type's parser.
std::string Base64(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return Data::DataType::Of(Data::ValueKind::Bytes)
        .Format(Value::FromBytes(std::span<const std::uint8_t>(bytes, text.size())));
}

// Joins the encoded names with single blanks, in key order. The order matters because parent and
// child columns are paired by position after Reader::ColumnList splits the list again.
std::string NameList(const std::vector<std::shared_ptr<DataColumn>>& columns) {
    std::string list;
    for (const auto& column : columns) {
        if (!list.empty()) list += ' ';
        list += EncodeName(column->ColumnName());
    }
    return list;
}

// ---- Writing -----------------------------------------------------------------------------------

class Writer {
public:
    // Holds a reference, so the DocumentWriter must outlive this object. Column, Table, Relation
    // and Rows close what they open, while Attribute and ValueContent write into the element the
    // caller has open.
    explicit Writer(DocumentWriter& out) : m_out(out) {}

    // Meant for free text such as captions and constraint names, which are refused when XML cannot
    // hold them. Encoded names, numbers and fixed words go straight to m_out instead.
    void Attribute(std::string_view name, std::string_view text) {
        if (!IsXmlText(text))
            throw InvalidOperationException("The export cannot carry the text of '" + std::string(name) +
                                            "': it holds characters XML cannot hold.");
        m_out.WriteAttribute(name, text);
    }

    // The value as element text, in base64 when XML cannot carry it.
    void ValueContent(const Value& value) {
        // The check is on the value's text, not its kind, so a string with a control character
        // goes out as base64 while an ordinary string stays readable.
        const std::string text = value.ToString();
        if (IsXmlText(text)) {
            // Empty text leaves the element empty, which still differs from null: Rows writes no
            // element at all for a null.
            if (!text.empty()) m_out.WriteText(text);
            return;
        }
        // The marker is an attribute, so it has to be written before the text, while the start tag
        // is still open.
        m_out.WriteAttribute("kiv:Base64", True);
        m_out.WriteText(Base64(text));
    }

    // Writes the attributes before any annotation, since an attribute cannot follow child content.
    // Most settings appear only when they differ from what Reader::Column assumes for an absent
    // attribute.
    void Column(const DataColumn& column) {
        m_out.StartElement("xs:element");
        m_out.WriteAttribute("name", EncodeName(column.ColumnName()));
        m_out.WriteAttribute("type", SchemaType(column.Kind()));
        Attribute("kiv:DataType", column.Type().FullName());
        // A negative length means no limit and is left out; a length of 0 is a real limit and is
        // written.
        if (column.MaxLength() >= 0) m_out.WriteAttribute("kiv:MaxLength", std::to_string(column.MaxLength()));
        // The minOccurs attribute is for schema tools. Reader::Column looks at kiv:AllowDBNull
        // alone and takes its absence as true.
        if (column.AllowDBNull())
            m_out.WriteAttribute("minOccurs", "0");
        else
            m_out.WriteAttribute("kiv:AllowDBNull", "false");
        if (column.ReadOnly()) m_out.WriteAttribute("kiv:ReadOnly", True);
        if (column.HasCaption()) Attribute("kiv:Caption", column.Caption());
        // A null default is expressed by writing neither attribute, in which case the reader sets
        // no default. An empty string default still gets its attribute.
        if (!column.DefaultValue().IsNull()) {
            const std::string text = column.DefaultValue().ToString();
            if (IsXmlText(text))
                m_out.WriteAttribute("default", text);
            else
                m_out.WriteAttribute("kiv:DefaultBase64", Base64(text));
        }
        // The wrapper elements are opened on the first property, so a column without extended
        // properties gets no empty annotation.
        bool annotated = false;
        for (const auto& [name, value] : column.ExtendedProperties()) {
            if (!annotated) {
                m_out.StartElement("xs:annotation");
                m_out.StartElement("xs:appinfo");
                annotated = true;
            }
            m_out.StartElement("kiv:Property");
            Attribute("name", name);
            // Three states have to survive the round trip: missing carries kiv:Missing, database
            // null carries neither marker nor type, and other values carry a type and text.
            // Missing is tested first so that it is not taken for one of the others.
            if (value.IsMissing()) {
                m_out.WriteAttribute("kiv:Missing", True);
            } else if (!value.IsNull()) {
                Attribute("type", Data::DataType::Of(value.Kind()).FullName());
                ValueContent(value);
            }
            m_out.EndElement();
        }
        // Closes xs:appinfo and then xs:annotation, matching the two starts made for the first
        // property.
        if (annotated) {
            m_out.EndElement();
            m_out.EndElement();
        }
        m_out.EndElement();
    }

    void Table(const DataTable& table) {
        m_out.StartElement("xs:element");
        m_out.WriteAttribute("name", EncodeName(table.TableName()));
        m_out.StartElement("xs:complexType");
        m_out.StartElement("xs:sequence");
        // Columns go out in table order. The reader adds them in document order, so their ordinals
        // are kept.
        for (const auto& column : table.Columns()) Column(*column);
        m_out.EndElement();
        m_out.EndElement();
        m_out.EndElement();
    }

    // Adds siblings inside the key element the caller has open. The .// prefix and the one
    // xs:field per column are what Reader::Selection expects, and the field order is the key's
    // column order.
    void Selector(const DataTable& table, const std::vector<std::shared_ptr<DataColumn>>& columns) {
        m_out.StartElement("xs:selector");
        m_out.WriteAttribute("xpath", ".//" + EncodeName(table.TableName()));
        m_out.EndElement();
        for (const auto& column : columns) {
            m_out.StartElement("xs:field");
            m_out.WriteAttribute("xpath", EncodeName(column->ColumnName()));
            m_out.EndElement();
        }
    }

    // Gives the name that an xs:unique carries and an xs:keyref refers to, for example KivTables
    // and PK give KivTables_PK. Both places must use this method to stay in step. The reader
    // restores the constraint's own name from kiv:ConstraintName.
    static std::string ConstraintId(const DataTable& table, const Data::Constraint& constraint) {
        return EncodeName(table.TableName()) + "_" + EncodeName(constraint.ConstraintName());
    }

    void Keys(const DataTable& table) {
        for (const auto& constraint : table.Constraints()) {
            // The cast picks unique constraints out of the mixed list; ForeignKeys walks the same
            // list for the other sort.
            const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
            if (unique == nullptr) continue;
            m_out.StartElement("xs:unique");
            m_out.WriteAttribute("name", ConstraintId(table, *unique));
            Attribute("kiv:ConstraintName", unique->ConstraintName());
            if (unique->IsPrimaryKey()) m_out.WriteAttribute("kiv:PrimaryKey", True);
            Selector(table, unique->Columns());
            m_out.EndElement();
        }
    }

    void ForeignKeys(const DataTable& table) {
        for (const auto& constraint : table.Constraints()) {
            const auto* foreign = dynamic_cast<const Data::ForeignKeyConstraint*>(constraint.get());
            if (foreign == nullptr) continue;
            const DataTable& parent = *foreign->RelatedTable();
            m_out.StartElement("xs:keyref");
            m_out.WriteAttribute("name", ConstraintId(table, *foreign));
            // The refer attribute is written only if the parent has a unique key over exactly
            // these columns. The reader does not need it, since kiv:ParentTable and kiv:ParentKey
            // describe the parent side in full.
            if (const Data::UniqueConstraint* key = UniqueOver(parent, foreign->RelatedColumns()))
                m_out.WriteAttribute("refer", ConstraintId(parent, *key));
            Attribute("kiv:ConstraintName", foreign->ConstraintName());
            m_out.WriteAttribute("kiv:ParentTable", EncodeName(parent.TableName()));
            m_out.WriteAttribute("kiv:ParentKey", NameList(foreign->RelatedColumns()));
            m_out.WriteAttribute("kiv:DeleteRule", RuleName(foreign->DeleteRule()));
            m_out.WriteAttribute("kiv:UpdateRule", RuleName(foreign->UpdateRule()));
            Selector(table, foreign->Columns());
            m_out.EndElement();
        }
    }

    void Relation(const Data::DataRelation& relation) {
        m_out.StartElement("kiv:Relationship");
        Attribute("name", relation.RelationName());
        m_out.WriteAttribute("kiv:parent", EncodeName(relation.ParentTable()->TableName()));
        m_out.WriteAttribute("kiv:child", EncodeName(relation.ChildTable()->TableName()));
        m_out.WriteAttribute("kiv:parentkey", NameList(relation.ParentColumns()));
        m_out.WriteAttribute("kiv:childkey", NameList(relation.ChildColumns()));
        // Written as an explicit true or false, whereas the reader takes an absent attribute as
        // false.
        m_out.WriteAttribute("kiv:Constraints", relation.CreatesConstraints() ? "true" : "false");
        m_out.EndElement();
    }

    void Rows(const TableRows& rows) {
        const DataTable& table = *rows.Table;
        const std::string element = EncodeName(table.TableName());
        // The names are encoded once per table rather than once per row. Index i here is also the
        // index into the row, so this list must keep the table's column order.
        std::vector<std::string> columns;
        for (const auto& column : table.Columns()) columns.push_back(EncodeName(column->ColumnName()));
        for (const Data::DataRow* row : rows.Rows) {
            m_out.StartElement(element);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const Value value = (*row)[i];
                // A null is shown by leaving the element out; Reader::Row starts from nulls and so
                // gets it back.
                if (value.IsNull()) continue;
                m_out.StartElement(columns[i]);
                ValueContent(value);
                m_out.EndElement();
            }
            m_out.EndElement();
        }
    }

private:
    // Compares the column lists element by element as pointers, so the same column objects must
    // appear in the same order: a key over (a, b) does not match a request for (b, a). Returns
    // null when there is no match.
    static const Data::UniqueConstraint* UniqueOver(const DataTable& table,
                                                    const std::vector<std::shared_ptr<DataColumn>>& columns) {
        for (const auto& constraint : table.Constraints()) {
            const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
            if (unique != nullptr && unique->Columns() == columns) return unique;
        }
        return nullptr;
    }

    DocumentWriter& m_out;
};

// ---- Reading -----------------------------------------------------------------------------------

class Reader {
public:
    // Keeps a reference to the context, which must outlive the reader. One reader serves one
    // document, because m_tables collects the tables found by Schema for the later row lookups.
    explicit Reader(const std::string& context) : m_context(context) {}

    // Ends in a throw every time, which lets callers use a pointer after the null check and lets
    // value-returning methods end with this call.
    [[noreturn]] void Fail(const Element& at, const std::string& what) const {
        throw FormatException(m_context + ": " + what + " at line " + std::to_string(at.Line) + ".");
    }

    const std::string& Required(const Element& element, std::string_view name) const {
        const std::string* value = element.Attribute(name);
        if (value == nullptr) Fail(element, "the attribute " + std::string(name) + " is missing");
        return *value;
    }

    // Accepts exactly true or false. A present attribute with other text, such as 1 or True, fails
    // instead of falling back to the default.
    bool Flag(const Element& element, std::string_view name, bool otherwise) const {
        const std::string* value = element.Attribute(name);
        if (value == nullptr) return otherwise;
        if (*value == "true") return true;
        if (*value == "false") return false;
        Fail(element, "the attribute " + std::string(name) + " is neither true nor false");
    }

    const Element& Child(const Element& element, std::string_view name) const {
        const Element* child = element.Child(name);
        if (child == nullptr) Fail(element, "the element " + std::string(name) + " is missing");
        return *child;
    }

    const Data::DataType& Type(const Element& at, const std::string& name) const {
        const Data::DataType* type = Data::DataType::FromFullName(name);
        if (type == nullptr) Fail(at, "the type '" + name + "' is unknown");
        return *type;
    }

    // The element's text as a value of the type.
    Value ValueOf(const Element& element, const Data::DataType& type) const {
        std::string text = element.Text;
        // Decoding happens outside the try block, so bad base64 is reported as such and not as a
        // value of the wrong type.
        if (Flag(element, "kiv:Base64", false)) text = FromBase64(element, text);
        try {
            return type.Parse(text);
        } catch (const std::exception& e) {
            Fail(element, "the value is not one of type " + std::string(type.FullName()) + " (" + e.what() + ")");
        }
    }

    // Builds the column completely, properties included, before adding it to the table. Absent
    // attributes mean no length limit set, nulls allowed and not read-only, mirroring what
    // Writer::Column leaves out.
    void Column(const Element& element, DataTable& table) const {
        const Data::DataType& type = Type(element, Required(element, "kiv:DataType"));
        auto column = std::make_shared<DataColumn>(DecodeName(Required(element, "name")), type);
        if (const std::string* length = element.Attribute("kiv:MaxLength")) column->SetMaxLength(Number(element, *length));
        column->SetAllowDBNull(Flag(element, "kiv:AllowDBNull", true));
        column->SetReadOnly(Flag(element, "kiv:ReadOnly", false));
        if (const std::string* caption = element.Attribute("kiv:Caption")) column->SetCaption(*caption);
        const std::string* plain = element.Attribute("default");
        const std::string* encoded = element.Attribute("kiv:DefaultBase64");
        if (plain != nullptr || encoded != nullptr) {
            // The plain attribute wins if both are present. As in ValueOf, decoding stays outside
            // the try block to keep its own error message.
            const std::string text = plain != nullptr ? *plain : FromBase64(element, *encoded);
            try {
                column->SetDefaultValue(type.Parse(text));
            } catch (const std::exception& e) {
                Fail(element, "the default is not a value of type " + std::string(type.FullName()) + " (" + e.what() + ")");
            }
        }
        if (const Element* annotation = element.Child("xs:annotation")) {
            for (const Element& property : Child(*annotation, "xs:appinfo").Children) {
                if (property.Name != "kiv:Property") Fail(property, "only kiv:Property is expected here");
                // Left as constructed, this stands for a missing value. Without kiv:Missing, an
                // absent type gives the database null, and a present type gives the parsed text.
                Value value;
                if (!Flag(property, "kiv:Missing", false)) {
                    const std::string* typeName = property.Attribute("type");
                    value = typeName == nullptr ? Value::DbNull() : ValueOf(property, Type(property, *typeName));
                }
                column->ExtendedProperties().Set(Required(property, "name"), std::move(value));
            }
        }
        table.Columns().Add(column);
    }

    // Looks the decoded name up in m_tables, so it works only for tables Schema has already
    // registered. The match is exact, including case.
    DataTable& TableNamed(const Element& at, const std::string& encoded) const {
        const std::string name = DecodeName(encoded);
        const auto found = m_tables.find(name);
        if (found == m_tables.end()) Fail(at, "the table '" + name + "' is unknown");
        return *found->second;
    }

    std::shared_ptr<DataColumn> ColumnNamed(const Element& at, const DataTable& table, const std::string& encoded) const {
        const std::string name = DecodeName(encoded);
        // A negative ordinal means not found and must be caught before the cast to an unsigned
        // index.
        const int ordinal = table.Columns().IndexOf(name);
        if (ordinal < 0) Fail(at, "the column '" + name + "' of the table '" + table.TableName() + "' is unknown");
        return table.Columns().At(static_cast<std::size_t>(ordinal));
    }

    std::vector<std::shared_ptr<DataColumn>> ColumnList(const Element& at, const DataTable& table,
                                                        const std::string& list) const {
        std::vector<std::shared_ptr<DataColumn>> columns;
        std::size_t start = 0;
        // For "a b" the first pass takes 0 to 1, the second 2 to 3, and start becomes 4, past the
        // size of 3. When no blank is left, find returns npos and min cuts it to the size. Doubled
        // or trailing blanks give empty pieces, which are skipped.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(' ', start), list.size());
            if (end > start) columns.push_back(ColumnNamed(at, table, list.substr(start, end - start)));
            start = end + 1;
        }
        if (columns.empty()) Fail(at, "a key needs at least one column");
        return columns;
    }

    // The table and columns of an xs:unique or xs:keyref.
    std::pair<DataTable*, std::vector<std::shared_ptr<DataColumn>>> Selection(const Element& key) const {
        const std::string& xpath = Required(Child(key, "xs:selector"), "xpath");
        // The remainder after these three characters is the encoded table name: .//KivTables gives
        // KivTables.
        if (!xpath.starts_with(".//")) Fail(key, "the selector must be .//table");
        DataTable& table = TableNamed(key, xpath.substr(3));
        std::vector<std::shared_ptr<DataColumn>> columns;
        for (const Element& field : key.Children)
            if (field.Name == "xs:field") columns.push_back(ColumnNamed(field, table, Required(field, "xpath")));
        if (columns.empty()) Fail(key, "a key needs at least one column");
        return {&table, std::move(columns)};
    }

    Data::Rule RuleOf(const Element& at, std::string_view attribute) const {
        const std::string* text = at.Attribute(attribute);
        // An absent attribute means None, while unknown text fails.
        if (text == nullptr) return Data::Rule::None;
        for (Data::Rule rule : {Data::Rule::None, Data::Rule::Cascade, Data::Rule::SetNull, Data::Rule::SetDefault})
            if (*text == RuleName(rule)) return rule;
        Fail(at, "the rule '" + *text + "' is unknown");
    }

    // Works in passes: all tables first, then unique keys, foreign keys and relations. A key may
    // therefore name a table described later than its own, whatever order the key elements have.
    void Schema(const Element& schema, Data::DataSet& set) {
        const Element* dataSet = nullptr;
        for (const Element& child : schema.Children)
            if (child.Name == "xs:element" && Flag(child, "kiv:IsDataSet", false)) dataSet = &child;
        if (dataSet == nullptr) Fail(schema, "the schema describes no data set");
        const Element& choice = Child(Child(*dataSet, "xs:complexType"), "xs:choice");
        for (const Element& tableElement : choice.Children) {
            if (tableElement.Name != "xs:element") Fail(tableElement, "only tables are expected here");
            auto table = std::make_shared<DataTable>(DecodeName(Required(tableElement, "name")));
            // The map holds plain pointers; ownership goes to the data set on the next step. Those
            // pointers are good only while the data set being read is alive.
            if (!m_tables.emplace(table->TableName(), table.get()).second)
                Fail(tableElement, "the table '" + table->TableName() + "' is described twice");
            set.Tables().Add(table);
            const Element& sequence = Child(Child(tableElement, "xs:complexType"), "xs:sequence");
            for (const Element& column : sequence.Children) {
                if (column.Name != "xs:element") Fail(column, "only columns are expected here");
                Column(column, *table);
            }
        }
        for (const Element& key : dataSet->Children) {
            if (key.Name != "xs:unique") continue;
            auto [table, columns] = Selection(key);
            // Uses the overload that takes a primary key flag; the foreign key call below passes
            // two column lists, the parent's first.
            table->Constraints().Add(Required(key, "kiv:ConstraintName"), std::move(columns),
                                     Flag(key, "kiv:PrimaryKey", false));
        }
        for (const Element& key : dataSet->Children) {
            if (key.Name != "xs:keyref") continue;
            auto [table, columns] = Selection(key);
            DataTable& parent = TableNamed(key, Required(key, "kiv:ParentTable"));
            auto parentColumns = ColumnList(key, parent, Required(key, "kiv:ParentKey"));
            // Columns pair by position, so a parent key of "a b" with a single xs:field is
            // refused.
            if (parentColumns.size() != columns.size()) Fail(key, "the key's columns do not pair up");
            auto foreign = table->Constraints().Add(Required(key, "kiv:ConstraintName"), std::move(parentColumns),
                                                    std::move(columns));
            foreign->SetDeleteRule(RuleOf(key, "kiv:DeleteRule"));
            foreign->SetUpdateRule(RuleOf(key, "kiv:UpdateRule"));
        }
        // Looks at annotations directly under the schema, where the relations are. A column's
        // annotation sits deeper and is handled by Column.
        for (const Element& annotation : schema.Children) {
            if (annotation.Name != "xs:annotation") continue;
            for (const Element& relation : Child(annotation, "xs:appinfo").Children) {
                if (relation.Name != "kiv:Relationship") Fail(relation, "only kiv:Relationship is expected here");
                DataTable& parent = TableNamed(relation, Required(relation, "kiv:parent"));
                DataTable& child = TableNamed(relation, Required(relation, "kiv:child"));
                auto parentColumns = ColumnList(relation, parent, Required(relation, "kiv:parentkey"));
                auto childColumns = ColumnList(relation, child, Required(relation, "kiv:childkey"));
                if (parentColumns.size() != childColumns.size()) Fail(relation, "the relation's columns do not pair up");
                // Relations come after the keys, and without the attribute they ask for no
                // constraints of their own.
                set.Relations().Add(Required(relation, "name"), std::move(parentColumns), std::move(childColumns),
                                    Flag(relation, "kiv:Constraints", false));
            }
        }
    }

    // Finds the table from the element's name, so rows of different tables may be mixed in any
    // order. Schema must have run before.
    void Row(const Element& element) {
        DataTable& table = TableNamed(element, element.Name);
        // Whitespace used for indentation is allowed between the column elements; other text is
        // refused.
        if (element.HasNonBlankText()) Fail(element, "a row holds column elements only");
        // One slot per column, all starting as database null. A column the document leaves out is
        // thus passed as null explicitly, even if it has a default.
        std::vector<Value> values(table.Columns().Count(), Value::DbNull());
        // Tracks which columns were seen, separately from the values, so a repeated element is
        // caught instead of overwriting the first.
        std::vector<bool> given(values.size(), false);
        for (const Element& field : element.Children) {
            const auto column = ColumnNamed(field, table, field.Name);
            const auto ordinal = static_cast<std::size_t>(column->Ordinal());
            if (given[ordinal]) Fail(field, "the column '" + column->ColumnName() + "' is given twice");
            given[ordinal] = true;
            if (!field.Children.empty()) Fail(field, "a value holds text only");
            values[ordinal] = ValueOf(field, column->Type());
        }
        try {
            // The storage's own errors get the table name and line added, so that a bad row can be
            // found.
            table.Rows().Add(std::span<const Value>(values));
        } catch (const std::exception& e) {
            Fail(element, "a row of '" + table.TableName() + "' cannot be stored (" + e.what() + ")");
        }
    }

private:
    int Number(const Element& at, const std::string& text) const {
        try {
            std::size_t used = 0;
            const int value = std::stoi(text, &used);
            // stoi stops at the first character it cannot use: "12x" gives 12 with two characters
            // used out of three, and falls through to the failure below. Text without digits or
            // out of int range throws and ends there too.
            if (used == text.size()) return value;
        } catch (const std::exception&) {
            Common::TraceSwallowedException();
        }
        Fail(at, "'" + text + "' is not a number");
    }

    std::string FromBase64(const Element& at, const std::string& text) const {
        try {
            const Value bytes = Data::DataType::Of(Data::ValueKind::Bytes).Parse(text);
            const auto span = bytes.GetBytes();
            // Built with an explicit size, so zero bytes inside the decoded text are kept.
            return std::string(reinterpret_cast<const char*>(span.data()), span.size());
        } catch (const std::exception&) {
            Fail(at, "the base64 text is malformed");
        }
    }

    // A reference, not a copy: the string passed to the constructor must stay alive.
    const std::string& m_context;
    std::unordered_map<std::string, DataTable*> m_tables;
};

}  // namespace

std::string Write(std::string_view dataSetName, const std::vector<TableRows>& tables,
                  const Data::DataRelationCollection& relations,
                  const std::function<void(std::int64_t, std::int64_t)>& tableWritten) {
    DocumentWriter out;
    Writer writer(out);
    // The same encoded name serves the root element, the schema id and the data set element; Read
    // takes the data set's name from the root.
    const std::string root = EncodeName(dataSetName);
    out.StartElement(root);
    out.WriteAttribute("xmlns:kiv", ExportNamespace);
    out.StartElement("xs:schema");
    out.WriteAttribute("id", root);
    out.WriteAttribute("xmlns", "");
    out.WriteAttribute("xmlns:xs", SchemaNamespace);
    out.StartElement("xs:element");
    out.WriteAttribute("name", root);
    out.WriteAttribute("kiv:IsDataSet", True);
    out.StartElement("xs:complexType");
    out.StartElement("xs:choice");
    // Allows rows of any table, in any number and order, matching how Reader::Row treats them.
    out.WriteAttribute("minOccurs", "0");
    out.WriteAttribute("maxOccurs", "unbounded");
    // Tables are remembered by address, so relations must point at the very table objects listed
    // in the input.
    std::unordered_set<const DataTable*> exported;
    for (const TableRows& table : tables) {
        writer.Table(*table.Table);
        exported.insert(table.Table);
    }
    // Closes xs:choice and xs:complexType but leaves the data set element open, since the keys
    // belong inside it. Its own end follows after both key loops.
    out.EndElement();
    out.EndElement();
    // Two separate loops put the unique keys of all tables ahead of any foreign key that refers to
    // them.
    for (const TableRows& table : tables) writer.Keys(*table.Table);
    for (const TableRows& table : tables) writer.ForeignKeys(*table.Table);
    out.EndElement();
    bool annotated = false;
    for (const auto& relation : relations) {
        // A relation with either end outside the export is dropped, because the reader fails on a
        // table it does not know.
        if (!exported.contains(relation->ParentTable()) || !exported.contains(relation->ChildTable())) continue;
        if (!annotated) {
            out.StartElement("xs:annotation");
            out.StartElement("xs:appinfo");
            annotated = true;
        }
        writer.Relation(*relation);
    }
    if (annotated) {
        out.EndElement();
        out.EndElement();
    }
    out.EndElement();
    const auto total = static_cast<std::int64_t>(tables.size());
    std::int64_t done = 0;
    for (const TableRows& table : tables) {
        writer.Rows(table);
        // An empty callback is allowed. With three tables the calls are (1, 3), (2, 3) and (3, 3);
        // a table without rows counts as well, and an empty list gives no call.
        if (tableWritten) tableWritten(++done, total);
    }
    out.EndElement();
    return out.Finish();
}

// The emptiness test must come first, as front() on an empty list is undefined. The comparison
// includes the xs: prefix.
bool IsExport(const Element& root) noexcept { return !root.Children.empty() && root.Children.front().Name == "xs:schema"; }

std::unique_ptr<Data::DataSet> Read(const Element& root, const std::string& context) {
    Reader reader(context);
    if (!IsExport(root)) reader.Fail(root, "the document has no inline schema");
    auto set = std::make_unique<Data::DataSet>();
    set->SetDataSetName(DecodeName(root.Name));
    // Enforcement is off during loading because a child row may come before its parent row.
    set->SetEnforceConstraints(false);
    try {
        reader.Schema(root.Children.front(), *set);
        // Starts at 1 because child 0 is the schema, which has just been read.
        for (std::size_t i = 1; i < root.Children.size(); ++i) reader.Row(root.Children[i]);
    } catch (const FormatException&) {
        // Passed on unchanged so the message keeps its exact line; the handler below would wrap it
        // and point at the root instead.
        throw;
    } catch (const std::exception& e) {
        reader.Fail(root, std::string("the document cannot be read (") + e.what() + ")");
    }
    try {
        // Switching enforcement on checks the loaded rows together. A breach concerns the data set
        // as a whole, so the message names no line, and the data set is freed as the exception
        // leaves.
        set->SetEnforceConstraints(true);
    } catch (const std::exception& e) {
        throw FormatException(context + ": the rows break the keys of the data set (" + e.what() + ").");
    }
    return set;
}

}  // namespace Veltrane::Oristal::DataObjects::ExportDocument
