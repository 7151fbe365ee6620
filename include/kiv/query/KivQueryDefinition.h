// The description of an in-memory query: plain data objects that a caller builds (or reads from
// an XML document) and hands to KivQuery, which checks every rule when it prepares them.
//
// A KivQueryDefinition names the result columns (SelectList), the source of rows (a tree of
// query specifications), computed aggregate columns (DerivedProperties), a filter over the result,
// grouping columns and ordering. The specification tree has four kinds of node: a table, an equal
// join of two specifications on lists of columns, a relationship join through relationship types
// and roles, and a set operation over two specifications.
//
// Strings and lists that may be null are std::optional; a null property is left out of the XML
// document, an empty one is written as an empty element. Specifications and expressions are
// shared objects: a definition refers to its tree and owns nothing else.
//
// XML documents. ToXmlFile, ToXmlStream and ToXmlStreamWriter write the document (UTF-8 with an
// XML declaration; root KivQueryDefinition declaring the prefixes xsi and xsd; every property an
// element of its name in a fixed order; specifications and aggregates carry xsi:type). The stream
// forms flush the stream and leave it open. FromXmlFile, FromXmlStream and FromXmlStreamReader
// read one, in any child order, skipping unknown elements; a property without element keeps the
// value the parameterless constructor gives it.
//
// Documents may come from anyone, so reading is bounded: no DTD, no entity substitution and no
// network access (a document type declaration is refused), at most MaxDocumentSize bytes, and
// specifications nested at most MaxSpecificationDepth levels. xsi:type names only the four
// specification classes and KivAggregateFunction. Anything else fails with
// Common::FormatException, whose message names the input and the line; a file that cannot be read
// fails with std::filesystem::filesystem_error, a stream with std::ios_base::failure. Writing a
// tree nested deeper than MaxSpecificationDepth (or one that refers to itself) fails with
// Common::InvalidOperationException before anything is written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivSortItem.h>

namespace Veltrane::Oristal::DataObjects {

using KivOptionalString = std::optional<std::string>;
using KivStringList = std::optional<std::vector<std::string>>;

// An optional attached-database qualifier and a table name; both null by default.
struct KivQualifiedName {
    KivOptionalString Qualifier;
    KivOptionalString Name;

    friend bool operator==(const KivQualifiedName&, const KivQualifiedName&) = default;
};

enum class JoinType : std::int32_t { Unknown = 0, Inner = 1, LeftOuter = 2, FullJoin = 3, UnionJoin = 4 };
enum class SetOpType : std::int32_t { Unknown = 0, Union = 1, Subtract = 2, Intersect = 3 };
enum class AggregateType : std::int32_t { Min = 0, Max = 1, Avg = 2, Count = 3, Sum = 4 };

// The member names, as documents and messages spell them ("" for a value outside the enumeration).
KIV_API std::string_view ToString(JoinType type) noexcept;
KIV_API std::string_view ToString(SetOpType type) noexcept;
KIV_API std::string_view ToString(AggregateType type) noexcept;

// A node of the tree of row sources a query reads: where its rows come from.
class KIV_API KivQuerySpecification {
public:
    virtual ~KivQuerySpecification();
    virtual KivQualifiedName PrimaryTableName() const = 0;
    // Deep comparison of two trees (same classes, same fields).
    virtual bool Equals(const KivQuerySpecification& other) const = 0;

protected:
    KivQuerySpecification() = default;
};

using KivQuerySpecificationPtr = std::shared_ptr<KivQuerySpecification>;

// A row source over the rows of one class.
class KIV_API KivTableQuerySpecification : public KivQuerySpecification {
public:
    // Every string empty.
    KivTableQuerySpecification();
    // The name with an empty qualifier; Filter and CorrelationName empty.
    explicit KivTableQuerySpecification(std::string tableName);
    // A null filter becomes empty; CorrelationName stays null.
    KivTableQuerySpecification(const KivQualifiedName& name, KivOptionalString filter);
    KivTableQuerySpecification(std::string tableName, KivOptionalString filter);
    ~KivTableQuerySpecification() override;

    KivQualifiedName PrimaryTableName() const override { return {m_qualifier, m_tableName}; }
    bool Equals(const KivQuerySpecification& other) const override;

    const KivOptionalString& TableName() const noexcept { return m_tableName; }
    void SetTableName(KivOptionalString name) { m_tableName = std::move(name); }
    const KivOptionalString& TableQualifier() const noexcept { return m_qualifier; }
    void SetTableQualifier(KivOptionalString qualifier) { m_qualifier = std::move(qualifier); }
    // A condition applied when the table's rows are selected; empty (or null) selects all.
    const KivOptionalString& Filter() const noexcept { return m_filter; }
    void SetFilter(KivOptionalString filter) { m_filter = std::move(filter); }
    // The alias that qualifies this table's columns; null or empty: the table name.
    const KivOptionalString& CorrelationName() const noexcept { return m_correlationName; }
    void SetCorrelationName(KivOptionalString name) { m_correlationName = std::move(name); }

private:
    KivOptionalString m_tableName;
    KivOptionalString m_qualifier;
    KivOptionalString m_filter;
    KivOptionalString m_correlationName;
};

// A row source that joins two row sources.
class KIV_API KivJoinQuerySpecification : public KivQuerySpecification {
public:
    ~KivJoinQuerySpecification() override;

    // The left side's; the default (null) name without a left side.
    KivQualifiedName PrimaryTableName() const override;

    const KivQuerySpecificationPtr& LeftQuerySpecification() const noexcept { return m_left; }
    void SetLeftQuerySpecification(KivQuerySpecificationPtr left) { m_left = std::move(left); }
    const KivQuerySpecificationPtr& RightQuerySpecification() const noexcept { return m_right; }
    void SetRightQuerySpecification(KivQuerySpecificationPtr right) { m_right = std::move(right); }

protected:
    KivJoinQuerySpecification() = default;
    KivJoinQuerySpecification(KivQuerySpecificationPtr left, KivQuerySpecificationPtr right)
        : m_left(std::move(left)), m_right(std::move(right)) {}
    bool SidesEqual(const KivJoinQuerySpecification& other) const;

private:
    KivQuerySpecificationPtr m_left;
    KivQuerySpecificationPtr m_right;
};

// A join of two row sources on equal values of lists of columns.
class KIV_API KivEqualJoinQuerySpecification : public KivJoinQuerySpecification {
public:
    KivEqualJoinQuerySpecification() = default;
    KivEqualJoinQuerySpecification(JoinType joinType, KivStringList leftJoinColumns, KivStringList rightJoinColumns,
                                   KivQuerySpecificationPtr left, KivQuerySpecificationPtr right);
    ~KivEqualJoinQuerySpecification() override;

    bool Equals(const KivQuerySpecification& other) const override;

    JoinType JoinOperation() const noexcept { return m_joinType; }
    void SetJoinOperation(JoinType type) noexcept { m_joinType = type; }
    // The i-th left column is compared with the i-th right column; simple or qualified names.
    const KivStringList& LeftJoinColumns() const noexcept { return m_leftColumns; }
    void SetLeftJoinColumns(KivStringList columns) { m_leftColumns = std::move(columns); }
    const KivStringList& RightJoinColumns() const noexcept { return m_rightColumns; }
    void SetRightJoinColumns(KivStringList columns) { m_rightColumns = std::move(columns); }

private:
    JoinType m_joinType = JoinType::Unknown;
    KivStringList m_leftColumns;
    KivStringList m_rightColumns;
};

// A join of two row sources through relationship types and roles.
class KIV_API KivRelationshipQuerySpecification : public KivJoinQuerySpecification {
public:
    KivRelationshipQuerySpecification();
    KivRelationshipQuerySpecification(KivStringList relationshipTypes, KivOptionalString leftRole,
                                      KivOptionalString rightRole, KivQuerySpecificationPtr left,
                                      KivQuerySpecificationPtr right);
    ~KivRelationshipQuerySpecification() override;

    bool Equals(const KivQuerySpecification& other) const override;

    const KivStringList& RelationshipTypes() const noexcept { return m_types; }
    void SetRelationshipTypes(KivStringList types) { m_types = std::move(types); }
    // The role the left row plays, and the role whose rows are returned on the right.
    const KivOptionalString& LeftRole() const noexcept { return m_leftRole; }
    void SetLeftRole(KivOptionalString role) { m_leftRole = std::move(role); }
    const KivOptionalString& RightRole() const noexcept { return m_rightRole; }
    void SetRightRole(KivOptionalString role) { m_rightRole = std::move(role); }

private:
    KivStringList m_types;
    KivOptionalString m_leftRole;
    KivOptionalString m_rightRole;
};

// A set operation (such as a union) over two row sources.
class KIV_API KivSetQuerySpecification : public KivQuerySpecification {
public:
    KivSetQuerySpecification() = default;
    KivSetQuerySpecification(KivQuerySpecificationPtr left, KivQuerySpecificationPtr right, SetOpType type, bool all,
                             KivStringList leftColumns, KivStringList rightColumns);
    ~KivSetQuerySpecification() override;

    KivQualifiedName PrimaryTableName() const override;
    bool Equals(const KivQuerySpecification& other) const override;

    SetOpType SetOperation() const noexcept { return m_type; }
    void SetSetOperation(SetOpType type) noexcept { m_type = type; }
    // False: a row equal to the row just taken is skipped.
    bool All() const noexcept { return m_all; }
    void SetAll(bool all) noexcept { m_all = all; }
    const KivQuerySpecificationPtr& LeftQuerySpecification() const noexcept { return m_left; }
    void SetLeftQuerySpecification(KivQuerySpecificationPtr left) { m_left = std::move(left); }
    const KivQuerySpecificationPtr& RightQuerySpecification() const noexcept { return m_right; }
    void SetRightQuerySpecification(KivQuerySpecificationPtr right) { m_right = std::move(right); }
    // The compared columns, which form the result; the i-th left pairs with the i-th right.
    const KivStringList& LeftColumns() const noexcept { return m_leftColumns; }
    void SetLeftColumns(KivStringList columns) { m_leftColumns = std::move(columns); }
    const KivStringList& RightColumns() const noexcept { return m_rightColumns; }
    void SetRightColumns(KivStringList columns) { m_rightColumns = std::move(columns); }

private:
    SetOpType m_type = SetOpType::Unknown;
    bool m_all = false;
    KivQuerySpecificationPtr m_left;
    KivQuerySpecificationPtr m_right;
    KivStringList m_leftColumns;
    KivStringList m_rightColumns;
};

// The base of expressions that compute a derived property; it has no fields of its own.
class KIV_API KivPropertyExpression {
public:
    KivPropertyExpression() = default;
    virtual ~KivPropertyExpression();
    virtual bool Equals(const KivPropertyExpression& other) const;
};

using KivPropertyExpressionPtr = std::shared_ptr<KivPropertyExpression>;

// An aggregate (count, sum, ...) of a result column, or a count of rows.
class KIV_API KivAggregateFunction : public KivPropertyExpression {
public:
    // Count over rows; PropertyName empty.
    KivAggregateFunction();
    KivAggregateFunction(AggregateType type, KivOptionalString propertyName);
    ~KivAggregateFunction() override;

    bool Equals(const KivPropertyExpression& other) const override;

    AggregateType Aggregate() const noexcept { return m_type; }
    void SetAggregate(AggregateType type) noexcept { m_type = type; }
    // The result column aggregated; empty only with Count, which then counts rows.
    const KivOptionalString& PropertyName() const noexcept { return m_propertyName; }
    void SetPropertyName(KivOptionalString name) { m_propertyName = std::move(name); }

private:
    AggregateType m_type = AggregateType::Count;
    KivOptionalString m_propertyName;
};

// A computed result column of a query: a name and an aggregate expression.
class KIV_API KivDerivedProperty {
public:
    // Name empty, no expression.
    KivDerivedProperty();
    KivDerivedProperty(KivOptionalString name, KivPropertyExpressionPtr expression);

    const KivOptionalString& Name() const noexcept { return m_name; }
    void SetName(KivOptionalString name) { m_name = std::move(name); }
    const KivPropertyExpressionPtr& Expression() const noexcept { return m_expression; }
    void SetExpression(KivPropertyExpressionPtr expression) { m_expression = std::move(expression); }

    friend KIV_API bool operator==(const KivDerivedProperty& a, const KivDerivedProperty& b);

private:
    KivOptionalString m_name;
    KivPropertyExpressionPtr m_expression;
};

// The description of an in-memory query: result columns, tree of row sources, derived properties,
// filter, grouping and order; read and written as XML.
class KIV_API KivQueryDefinition {
public:
    static constexpr int MaxSpecificationDepth = 64;
    static constexpr std::size_t MaxDocumentSize = 16u * 1024u * 1024u;

    using DerivedPropertyList = std::optional<std::vector<KivDerivedProperty>>;
    using SortItemList = std::optional<std::vector<KivSortItem>>;

    // SelectList a new empty list; everything else null.
    KivQueryDefinition();
    KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification, DerivedPropertyList derived,
                       KivOptionalString filter, KivStringList groupBy, SortItemList orderBy);
    KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification, KivOptionalString filter,
                       KivStringList groupBy, SortItemList orderBy);
    KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification, KivOptionalString filter,
                       SortItemList orderBy);
    KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification, KivOptionalString filter);
    KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification);

    // Names of the result columns (simple, qualified or derived property names); empty or null:
    // every column of the specification.
    const KivStringList& SelectList() const noexcept { return m_selectList; }
    void SetSelectList(KivStringList list) { m_selectList = std::move(list); }
    const KivQuerySpecificationPtr& QuerySpecification() const noexcept { return m_specification; }
    void SetQuerySpecification(KivQuerySpecificationPtr specification) { m_specification = std::move(specification); }
    const DerivedPropertyList& DerivedProperties() const noexcept { return m_derived; }
    void SetDerivedProperties(DerivedPropertyList properties) { m_derived = std::move(properties); }
    // A condition over the result columns.
    const KivOptionalString& Filter() const noexcept { return m_filter; }
    void SetFilter(KivOptionalString filter) { m_filter = std::move(filter); }
    const KivStringList& GroupBy() const noexcept { return m_groupBy; }
    void SetGroupBy(KivStringList groupBy) { m_groupBy = std::move(groupBy); }
    const SortItemList& OrderBy() const noexcept { return m_orderBy; }
    void SetOrderBy(SortItemList orderBy) { m_orderBy = std::move(orderBy); }
    // The specification's, or the default name without one.
    KivQualifiedName PrimaryTableName() const;

    void ToXmlFile(const std::string& fileName) const;
    void ToXmlStream(std::ostream& stream) const;
    void ToXmlStreamWriter(std::ostream& writer) const;
    static KivQueryDefinition FromXmlFile(const std::string& fileName);
    static KivQueryDefinition FromXmlStream(std::istream& stream);
    static KivQueryDefinition FromXmlStreamReader(std::istream& reader);
    // The document as text (what the writing operations write).
    std::string ToXmlString() const;
    // Reads a document held in memory; `context` opens failure messages.
    static KivQueryDefinition FromXmlString(std::string_view document, const std::string& context);

    // Deep comparison: the same fields, the same trees.
    friend KIV_API bool operator==(const KivQueryDefinition& a, const KivQueryDefinition& b);

private:
    KivStringList m_selectList;
    KivQuerySpecificationPtr m_specification;
    DerivedPropertyList m_derived;
    KivOptionalString m_filter;
    KivStringList m_groupBy;
    SortItemList m_orderBy;
};

}  // namespace Veltrane::Oristal::DataObjects
