// The XML document of a query definition, read and written with the library's small XML layer
// (the one the database link files use): the whole document is built in memory before anything
// is written, and read whole into an element tree before any object is made.
#include <kiv/query/KivQueryDefinition.h>

#include <array>
#include <istream>
#include <ostream>
#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>

#include "dbengine/KivXmlHelper.h"

namespace Veltrane::Oristal::DataObjects {

namespace Xml = DbEngine::Xml;
using Common::FormatException;
using Common::InvalidOperationException;

namespace {

// The writer and the reader share these constants. The class names below serve as the xsi:type
// values of the document, so they are part of its format and must not follow a renaming of the
// classes.
constexpr std::string_view kRoot = "KivQueryDefinition";
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kTable = "KivTableQuerySpecification";
constexpr std::string_view kEqualJoin = "KivEqualJoinQuerySpecification";
constexpr std::string_view kRelationship = "KivRelationshipQuerySpecification";
constexpr std::string_view kSet = "KivSetQuerySpecification";
constexpr std::string_view kAggregate = "KivAggregateFunction";
// Opens the error messages for stream input, where there is no file name to quote. Fail adds a
// colon and the reason, so it carries no closing punctuation.
constexpr const char* kStreamContext = "Cannot read the query definition from the stream";

// The specification elements hold two more levels (a column list and its entries) below the
// deepest specification, under the root and its QuerySpecification.
constexpr std::size_t kMaxElementDepth = static_cast<std::size_t>(KivQueryDefinition::MaxSpecificationDepth) + 4;

// ---- Writing ------------------------------------------------------------------------------------------

void WriteString(Xml::DocumentWriter& writer, std::string_view name, const KivOptionalString& value) {
    // A null string leaves no element at all, while an empty one is written as an element without
    // text. That keeps the two apart in the document.
    if (value) writer.WriteElement(name, *value);
}

// Null and empty differ here as well: a null list writes nothing, and an empty list writes its
// element with no "string" entries.
void WriteList(Xml::DocumentWriter& writer, std::string_view name, const KivStringList& list) {
    if (!list) return;
    writer.StartElement(name);
    for (const std::string& entry : *list) writer.WriteElement("string", entry);
    writer.EndElement();
}

// Declared ahead because WriteSides and WriteSpecification call each other.
void WriteSpecification(Xml::DocumentWriter& writer, std::string_view name, const KivQuerySpecificationPtr& spec,
                        int depth);

// The right side comes before the left, both as parameter and in the output. The two parameters
// have the same type, so a call with them swapped would compile and silently exchange the sides.
void WriteSides(Xml::DocumentWriter& writer, const KivQuerySpecificationPtr& right, const KivQuerySpecificationPtr& left,
                int depth) {
    WriteSpecification(writer, "RightQuerySpecification", right, depth + 1);
    WriteSpecification(writer, "LeftQuerySpecification", left, depth + 1);
}

// The depth is 1 for the specification directly under the root and grows by one with each join or
// set. The null test comes before the limit, so a missing side just below the deepest allowed
// level is no error. The reader applies the same limit in the same order, which keeps it from
// refusing on nesting what was written here.
void WriteSpecification(Xml::DocumentWriter& writer, std::string_view name, const KivQuerySpecificationPtr& spec,
                        int depth) {
    if (!spec) return;
    if (depth > KivQueryDefinition::MaxSpecificationDepth)
        throw InvalidOperationException("Cannot write the query definition: its specifications are nested deeper than " +
                                        std::to_string(KivQueryDefinition::MaxSpecificationDepth) + " levels.");
    writer.StartElement(name);
    // The concrete class picks the branch and its xsi:type. A new specification class needs a
    // branch here, a type name constant and a matching case in Reader::Specification. The
    // attribute is written right after StartElement because it belongs to the start tag and must
    // precede the child elements.
    if (const auto* table = dynamic_cast<const KivTableQuerySpecification*>(spec.get())) {
        writer.WriteAttribute("xsi:type", kTable);
        WriteString(writer, "CorrelationName", table->CorrelationName());
        WriteString(writer, "Filter", table->Filter());
        WriteString(writer, "TableQualifier", table->TableQualifier());
        WriteString(writer, "TableName", table->TableName());
    } else if (const auto* join = dynamic_cast<const KivEqualJoinQuerySpecification*>(spec.get())) {
        writer.WriteAttribute("xsi:type", kEqualJoin);
        WriteSides(writer, join->RightQuerySpecification(), join->LeftQuerySpecification(), depth);
        WriteList(writer, "RightJoinColumns", join->RightJoinColumns());
        WriteList(writer, "LeftJoinColumns", join->LeftJoinColumns());
        writer.WriteElement("JoinOperation", ToString(join->JoinOperation()));
    } else if (const auto* related = dynamic_cast<const KivRelationshipQuerySpecification*>(spec.get())) {
        writer.WriteAttribute("xsi:type", kRelationship);
        WriteSides(writer, related->RightQuerySpecification(), related->LeftQuerySpecification(), depth);
        WriteString(writer, "RightRole", related->RightRole());
        WriteString(writer, "LeftRole", related->LeftRole());
        WriteList(writer, "RelationshipTypes", related->RelationshipTypes());
    } else if (const auto* set = dynamic_cast<const KivSetQuerySpecification*>(spec.get())) {
        // Here the columns come before the sides, the reverse of the joins. The reader picks
        // elements by name and does not depend on either order.
        writer.WriteAttribute("xsi:type", kSet);
        writer.WriteElement("All", set->All() ? "true" : "false");
        writer.WriteElement("SetOperation", ToString(set->SetOperation()));
        WriteList(writer, "LeftColumns", set->LeftColumns());
        WriteList(writer, "RightColumns", set->RightColumns());
        WriteSides(writer, set->RightQuerySpecification(), set->LeftQuerySpecification(), depth);
    } else {
        // Failing is preferable to writing an element without a type, which the reader would
        // refuse. The exception leaves ToXmlString before it has returned any text.
        throw InvalidOperationException("Cannot write the query definition: a specification is of a class the document "
                                        "cannot name.");
    }
    writer.EndElement();
}

// A plain KivPropertyExpression is written as an Expression element without xsi:type, and the
// reader turns an untyped element back into the plain class. A null expression writes nothing.
void WriteExpression(Xml::DocumentWriter& writer, const KivPropertyExpressionPtr& expression) {
    if (!expression) return;
    writer.StartElement("Expression");
    if (const auto* aggregate = dynamic_cast<const KivAggregateFunction*>(expression.get())) {
        writer.WriteAttribute("xsi:type", kAggregate);
        writer.WriteElement("Aggregate", ToString(aggregate->Aggregate()));
        WriteString(writer, "PropertyName", aggregate->PropertyName());
    } else if (const KivPropertyExpression& plain = *expression; typeid(plain) != typeid(KivPropertyExpression)) {
        // The exact typeid test catches other derived classes. Without it they would be written as
        // untyped elements and come back as plain expressions.
        throw InvalidOperationException("Cannot write the query definition: a derived property's expression is of a "
                                        "class the document cannot name.");
    }
    writer.EndElement();
}

// ---- Reading ------------------------------------------------------------------------------------------

// The elements from the root down to the one being read, for namespace prefixes in scope.
struct Scope {
    // Both pointers are borrowed. Scopes live on the stack of the reading calls and point up to
    // their callers' scopes, so a Scope must not be kept after the call that made it returns. The
    // root's Parent is null, which ends the walk in Namespace.
    const Scope* Parent;
    const Xml::Element* Element;
};

// Turns a parsed element tree into a definition. The methods dispatch on child element names, so
// order does not matter, and elements they do not recognise are skipped without an error. Values
// that cannot be understood end in Fail. The reader holds only the message context and its methods
// change no state.
class Reader {
public:
    explicit Reader(std::string context) : m_context(std::move(context)) {}

    // Starts from a default definition and sets only what the document contains. A document
    // without a SelectList therefore yields the empty list of the default constructor, while an
    // element marked xsi:nil yields null.
    KivQueryDefinition Definition(const Xml::Element& root) const {
        const Scope scope{nullptr, &root};
        if (root.Name != kRoot) Fail("the root element is not " + std::string(kRoot), root);
        KivQueryDefinition definition;
        for (const Xml::Element& child : root.Children) {
            const Scope inner{&scope, &child};
            if (child.Name == "OrderBy") definition.SetOrderBy(SortItems(child));
            else if (child.Name == "GroupBy") definition.SetGroupBy(List(inner));
            else if (child.Name == "Filter") definition.SetFilter(String(inner));
            else if (child.Name == "QuerySpecification") definition.SetQuerySpecification(Specification(inner, 1));
            else if (child.Name == "DerivedProperties") definition.SetDerivedProperties(DerivedProperties(inner));
            else if (child.Name == "SelectList") definition.SetSelectList(List(inner));
        }
        return definition;
    }

private:
    [[noreturn]] void Fail(const std::string& reason, const Xml::Element& at) const {
        std::string message = m_context + ": " + reason;
        if (at.Line > 0) message += " at line " + std::to_string(at.Line);
        throw FormatException(message + '.');
    }

    // The namespace bound to the prefix where the element stands, or null.
    static const std::string* Namespace(const Scope& scope, std::string_view prefix) {
        const std::string attribute = "xmlns:" + std::string(prefix);
        // The walk goes from the innermost element outwards and stops at the first declaration, so
        // an inner xmlns binding of a prefix hides an outer one, as XML namespaces require.
        for (const Scope* s = &scope; s != nullptr; s = s->Parent)
            if (const std::string* uri = s->Element->Attribute(attribute)) return uri;
        return nullptr;
    }

    // The value of the schema-instance attribute of that local name, or null.
    static const std::string* InstanceAttribute(const Scope& scope, std::string_view localName) {
        // The prefix is resolved rather than assumed to be "xsi": with xmlns:i bound to the
        // schema-instance namespace, i:type is found for the local name "type". The binding must
        // stay a reference, because the address of the value is returned and has to point into the
        // element, not into a copy.
        for (const auto& [name, value] : scope.Element->Attributes) {
            const std::size_t colon = name.find(':');
            if (colon == std::string::npos || std::string_view(name).substr(colon + 1) != localName) continue;
            const std::string_view prefix = std::string_view(name).substr(0, colon);
            // An attribute such as xmlns:type has the wanted local name but declares a prefix, so
            // it is not a candidate.
            if (prefix == "xmlns") continue;
            const std::string* uri = Namespace(scope, prefix);
            // A prefix with no declaration in scope gives a null uri. The attribute is then passed
            // over, and the search goes on with the next one.
            if (uri != nullptr && *uri == kXsiNamespace) return &value;
        }
        return nullptr;
    }

    // Only "true" and "1" count, after trimming. Any other value, even a malformed one, means not
    // nil and raises no error.
    static bool IsNil(const Scope& scope) {
        const std::string* nil = InstanceAttribute(scope, "nil");
        if (nil == nullptr) return false;
        const std::string_view value = Common::Trim(*nil, Common::XmlWhiteSpace);
        return value == "true" || value == "1";
    }

    // The text is taken untrimmed, since spaces in a filter or name may matter. An element without
    // text gives an empty string, and only xsi:nil gives null.
    static KivOptionalString String(const Scope& scope) {
        if (IsNil(scope)) return std::nullopt;
        return scope.Element->Text;
    }

    // An element without entries gives an empty list, and xsi:nil gives null. Children not named
    // "string" are ignored, and entries keep their text untrimmed and in document order.
    static KivStringList List(const Scope& scope) {
        if (IsNil(scope)) return std::nullopt;
        std::vector<std::string> list;
        for (const Xml::Element& entry : scope.Element->Children)
            if (entry.Name == "string") list.push_back(entry.Text);
        return list;
    }

    // Accepts the four spellings of an XML Schema boolean. The comparison is case-sensitive, so
    // "True" fails.
    bool Boolean(const Xml::Element& element) const {
        const std::string_view text = Common::Trim(element.Text, Common::XmlWhiteSpace);
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
        Fail("the element " + element.Name + " does not hold true or false", element);
    }

    // The member of the enumeration whose name the element holds.
    template <class Enum, std::size_t N>
    Enum Member(const Xml::Element& element, const std::array<Enum, N>& members) const {
        // Matching goes through ToString, so reading and writing cannot drift apart in spelling.
        // Text with surrounding white space, like " Inner ", gives JoinType::Inner, but "inner"
        // fails. A value left out of the array is refused even though ToString knows its name.
        const std::string_view text = Common::Trim(element.Text, Common::XmlWhiteSpace);
        for (Enum member : members)
            if (ToString(member) == text) return member;
        Fail("the element " + element.Name + " does not hold a value it can take", element);
    }

    // Spells its names out here, as the writer does in ToXmlString. The two places must be changed
    // together.
    ListSortDirection Direction(const Xml::Element& element) const {
        const std::string_view text = Common::Trim(element.Text, Common::XmlWhiteSpace);
        if (text == "Ascending") return ListSortDirection::Ascending;
        if (text == "Descending") return ListSortDirection::Descending;
        Fail("the element " + element.Name + " does not hold Ascending or Descending", element);
    }

    // Keeps the items in document order, which is the order of the sort keys.
    std::vector<KivSortItem> SortItems(const Xml::Element& list) const {
        std::vector<KivSortItem> items;
        for (const Xml::Element& item : list.Children) {
            if (item.Name != "KivSortItem") continue;
            std::string column;
            // The defaults for an item that leaves a field out: without SortDirection the sort is
            // ascending, and without SortColumn the column name is empty.
            ListSortDirection direction = ListSortDirection::Ascending;
            for (const Xml::Element& field : item.Children) {
                if (field.Name == "SortDirection") direction = Direction(field);
                else if (field.Name == "SortColumn") column = field.Text;
            }
            items.emplace_back(std::move(column), direction);
        }
        return items;
    }

    std::vector<KivDerivedProperty> DerivedProperties(const Scope& scope) const {
        std::vector<KivDerivedProperty> properties;
        for (const Xml::Element& element : scope.Element->Children) {
            if (element.Name != "KivDerivedProperty") continue;
            // Each nesting level gets its own Scope so that a prefix declared on the
            // KivDerivedProperty element is still found when the xsi:type of its Expression is
            // resolved.
            const Scope inner{&scope, &element};
            KivDerivedProperty property;
            for (const Xml::Element& field : element.Children) {
                const Scope fieldScope{&inner, &field};
                if (field.Name == "Name") property.SetName(String(fieldScope));
                else if (field.Name == "Expression") property.SetExpression(Expression(fieldScope));
            }
            // The property is added even when it had neither Name nor Expression. It then holds
            // what its default constructor set, an empty name.
            properties.push_back(std::move(property));
        }
        return properties;
    }

    // Tells three cases apart in order: nil gives a null pointer, no type gives the plain
    // expression class, and a type must be the aggregate. The type is compared as written, without
    // trimming or resolving a prefix, so "q:KivAggregateFunction" is refused.
    KivPropertyExpressionPtr Expression(const Scope& scope) const {
        if (IsNil(scope)) return nullptr;
        const std::string* type = InstanceAttribute(scope, "type");
        if (type == nullptr) return std::make_shared<KivPropertyExpression>();
        if (*type != kAggregate) Fail("the expression type '" + *type + "' is not known", *scope.Element);
        auto aggregate = std::make_shared<KivAggregateFunction>();
        for (const Xml::Element& field : scope.Element->Children) {
            const Scope fieldScope{&scope, &field};
            if (field.Name == "Aggregate")
                aggregate->SetAggregate(Member(field, std::array{AggregateType::Min, AggregateType::Max, AggregateType::Avg,
                                                                 AggregateType::Count, AggregateType::Sum}));
            else if (field.Name == "PropertyName")
                aggregate->SetPropertyName(String(fieldScope));
        }
        return aggregate;
    }

    // Dispatches on xsi:type and recurses through the joins and sets, which pass on the depth they
    // were given. Nil is tested first and needs neither a type nor a free level.
    KivQuerySpecificationPtr Specification(const Scope& scope, int depth) const {
        const Xml::Element& element = *scope.Element;
        if (IsNil(scope)) return nullptr;
        // Bounds the recursion, and thus the nesting of the tree that later recursive calls such
        // as Equals must walk. The check comes before any object is made for this level.
        if (depth > KivQueryDefinition::MaxSpecificationDepth)
            Fail("query specifications are nested deeper than " +
                     std::to_string(KivQueryDefinition::MaxSpecificationDepth) + " levels",
                 element);
        const std::string* type = InstanceAttribute(scope, "type");
        // The type is mandatory here, unlike for expressions, because there is no plain
        // specification to fall back on.
        if (type == nullptr) Fail("the specification " + element.Name + " does not name its type", element);
        if (*type == kTable) return Table(scope);
        if (*type == kEqualJoin) return EqualJoin(scope, depth);
        if (*type == kRelationship) return Relationship(scope, depth);
        if (*type == kSet) return Set(scope, depth);
        Fail("the specification type '" + *type + "' is not known", element);
    }

    // Fields start as the empty strings of the default constructor. An absent Filter element
    // therefore reads as "", and one marked xsi:nil as null.
    KivQuerySpecificationPtr Table(const Scope& scope) const {
        auto table = std::make_shared<KivTableQuerySpecification>();
        for (const Xml::Element& field : scope.Element->Children) {
            const Scope inner{&scope, &field};
            if (field.Name == "CorrelationName") table->SetCorrelationName(String(inner));
            else if (field.Name == "Filter") table->SetFilter(String(inner));
            else if (field.Name == "TableQualifier") table->SetTableQualifier(String(inner));
            else if (field.Name == "TableName") table->SetTableName(String(inner));
        }
        return table;
    }

    // Reads a side; true when the field is one.
    template <class Spec>
    bool Side(const Scope& inner, Spec& spec, int depth) const {
        // Works on joins and sets alike because it needs only the two setters, not a common base
        // class. The side is read one level deeper than its owner, matching the depth + 1 in
        // WriteSides.
        if (inner.Element->Name == "LeftQuerySpecification") spec.SetLeftQuerySpecification(Specification(inner, depth + 1));
        else if (inner.Element->Name == "RightQuerySpecification") spec.SetRightQuerySpecification(Specification(inner, depth + 1));
        else return false;
        return true;
    }

    // A side, once read, is finished with by the continue, and other names are tried as fields.
    // Without a JoinOperation element the join keeps the operation its default constructor gave
    // it.
    KivQuerySpecificationPtr EqualJoin(const Scope& scope, int depth) const {
        auto join = std::make_shared<KivEqualJoinQuerySpecification>();
        for (const Xml::Element& field : scope.Element->Children) {
            const Scope inner{&scope, &field};
            if (Side(inner, *join, depth)) continue;
            if (field.Name == "RightJoinColumns") join->SetRightJoinColumns(List(inner));
            else if (field.Name == "LeftJoinColumns") join->SetLeftJoinColumns(List(inner));
            else if (field.Name == "JoinOperation")
                join->SetJoinOperation(Member(field, std::array{JoinType::Unknown, JoinType::Inner, JoinType::LeftOuter,
                                                                JoinType::FullJoin, JoinType::UnionJoin}));
        }
        return join;
    }

    // Roles that are absent stay empty strings, while xsi:nil makes them null.
    KivQuerySpecificationPtr Relationship(const Scope& scope, int depth) const {
        auto join = std::make_shared<KivRelationshipQuerySpecification>();
        for (const Xml::Element& field : scope.Element->Children) {
            const Scope inner{&scope, &field};
            if (Side(inner, *join, depth)) continue;
            if (field.Name == "RightRole") join->SetRightRole(String(inner));
            else if (field.Name == "LeftRole") join->SetLeftRole(String(inner));
            else if (field.Name == "RelationshipTypes") join->SetRelationshipTypes(List(inner));
        }
        return join;
    }

    // Neither operand is required: a set without side elements is returned as it stands, and only
    // a malformed All or SetOperation, or an error inside a side, makes the reading fail.
    KivQuerySpecificationPtr Set(const Scope& scope, int depth) const {
        auto set = std::make_shared<KivSetQuerySpecification>();
        for (const Xml::Element& field : scope.Element->Children) {
            const Scope inner{&scope, &field};
            if (Side(inner, *set, depth)) continue;
            if (field.Name == "All") set->SetAll(Boolean(field));
            else if (field.Name == "SetOperation")
                set->SetSetOperation(Member(field, std::array{SetOpType::Unknown, SetOpType::Union, SetOpType::Subtract,
                                                              SetOpType::Intersect}));
            else if (field.Name == "LeftColumns") set->SetLeftColumns(List(inner));
            else if (field.Name == "RightColumns") set->SetRightColumns(List(inner));
        }
        return set;
    }

    // Start of every message built by Fail, without a closing colon or full stop.
    std::string m_context;
};

// Puts the file name into the message context, so that a failure in parsing or reading can be
// traced to its file.
std::string FileContext(const std::string& fileName) {
    return "Cannot read the query definition from '" + fileName + "'";
}

}  // namespace

// Writes the definition's parts from the sort order to the select list and returns the text only
// after the root is closed. If a specification or expression cannot be written, the exception
// leaves the method and no partial text gets out.
std::string KivQueryDefinition::ToXmlString() const {
    Xml::DocumentWriter writer;
    writer.StartElement(kRoot);
    // Needed for the xsi:type attributes further down: the reader accepts them only if their
    // prefix resolves to this namespace.
    writer.WriteAttribute("xmlns:xsi", kXsiNamespace);
    writer.WriteAttribute("xmlns:xsd", kXsdNamespace);
    // A null sort order writes no element, and an empty one writes an OrderBy element without
    // items.
    if (m_orderBy) {
        writer.StartElement("OrderBy");
        for (const KivSortItem& item : *m_orderBy) {
            writer.StartElement("KivSortItem");
            // Any direction other than Descending is written as Ascending, so the reader will
            // always find one of the two names it accepts.
            writer.WriteElement("SortDirection",
                                item.SortDirection() == ListSortDirection::Descending ? "Descending" : "Ascending");
            writer.WriteElement("SortColumn", item.SortColumn());
            writer.EndElement();
        }
        writer.EndElement();
    }
    WriteList(writer, "GroupBy", m_groupBy);
    WriteString(writer, "Filter", m_filter);
    // The count starts at 1, as it does in Reader::Definition. Changing one start without the
    // other would shift the nesting limit between writing and reading.
    WriteSpecification(writer, "QuerySpecification", m_specification, 1);
    if (m_derived) {
        writer.StartElement("DerivedProperties");
        for (const KivDerivedProperty& property : *m_derived) {
            writer.StartElement("KivDerivedProperty");
            WriteExpression(writer, property.Expression());
            WriteString(writer, "Name", property.Name());
            writer.EndElement();
        }
        writer.EndElement();
    }
    WriteList(writer, "SelectList", m_selectList);
    writer.EndElement();
    return writer.Finish();
}

// The size is tested before parsing, so no element tree is built for an oversized text. A document
// of exactly MaxDocumentSize bytes still passes.
KivQueryDefinition KivQueryDefinition::FromXmlString(std::string_view document, const std::string& context) {
    if (document.size() > MaxDocumentSize)
        throw FormatException(context + ": the document is larger than " + std::to_string(MaxDocumentSize) + " bytes.");
    // The same context goes to the parser and the reader, giving both kinds of failure the same
    // opening. The parsed tree is a temporary that lives until Definition has returned, which
    // covers the pointers held in the scopes.
    return Reader(context).Definition(Xml::ParseDocument(document, context, kMaxElementDepth));
}

// The text is complete before WriteFile is called, so a definition that cannot be written raises
// its exception without touching the file.
void KivQueryDefinition::ToXmlFile(const std::string& fileName) const { Xml::WriteFile(fileName, ToXmlString()); }

// The stream, too, is not touched until the whole text exists.
void KivQueryDefinition::ToXmlStream(std::ostream& stream) const { Xml::WriteStream(stream, ToXmlString()); }

void KivQueryDefinition::ToXmlStreamWriter(std::ostream& writer) const { Xml::WriteStream(writer, ToXmlString()); }

KivQueryDefinition KivQueryDefinition::FromXmlFile(const std::string& fileName) {
    const std::string context = FileContext(fileName);
    // The limit is one byte above what FromXmlString accepts. A text of MaxDocumentSize + 1 bytes
    // is long enough to fail its size test, whereas with the plain maximum an oversized file cut
    // at the limit could not be told from one that just fits.
    const std::string document = Xml::ReadFile(fileName, MaxDocumentSize + 1);
    return FromXmlString(document, context);
}

// Shares the reader overload, so both give the same limits and messages.
KivQueryDefinition KivQueryDefinition::FromXmlStream(std::istream& stream) { return FromXmlStreamReader(stream); }

KivQueryDefinition KivQueryDefinition::FromXmlStreamReader(std::istream& reader) {
    // Uses the same extra byte as FromXmlFile, so that the size test in FromXmlString can
    // recognise an oversized stream.
    const std::string document = Xml::ReadStream(reader, MaxDocumentSize + 1);
    return FromXmlString(document, kStreamContext);
}

}  // namespace Veltrane::Oristal::DataObjects
