/*
 * Builds, compares and names the parts of a query definition: a tree of tables, joins and set
 * operations, together with derived properties, a filter, grouping and sort order. Equality runs
 * down the tree by value. A definition compares its root specification, whose Equals checks the
 * concrete class and its own fields, then hands its two sides back to the same null-aware helper.
 * The primary table name is found by a similar descent that follows left sides only. Optional
 * strings and lists keep null apart from empty throughout, so the constructors' choice between the
 * two affects later comparisons.
 */
#include <kiv/query/KivQueryDefinition.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

// Two null trees are equal and a null never equals a real one. Only when both exist does the
// virtual Equals run, so the nodes are compared by content and two separately built trees can
// match. Equals of joins and sets calls back here for their sides, which makes the comparison
// recursive.
bool SameTree(const KivQuerySpecificationPtr& a, const KivQuerySpecificationPtr& b) {
    if (!a || !b) return !a && !b;
    return a->Equals(*b);
}

// Follows the same null rule as SameTree, for the expression of a derived property.
bool SameExpression(const KivPropertyExpressionPtr& a, const KivPropertyExpressionPtr& b) {
    if (!a || !b) return !a && !b;
    return a->Equals(*b);
}

}  // namespace

// These names are also the document's spelling: the XML writer emits them and the reader matches
// text against them. Changing one makes documents already written with the old name unreadable.
std::string_view ToString(JoinType type) noexcept {
    switch (type) {
        case JoinType::Unknown: return "Unknown";
        case JoinType::Inner: return "Inner";
        case JoinType::LeftOuter: return "LeftOuter";
        case JoinType::FullJoin: return "FullJoin";
        case JoinType::UnionJoin: return "UnionJoin";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. The
    // result is then an empty view, which the XML reader would not accept as a member name.
    return {};
}

// The set operation names are document text as well, written into and matched from the
// SetOperation element.
std::string_view ToString(SetOpType type) noexcept {
    switch (type) {
        case SetOpType::Unknown: return "Unknown";
        case SetOpType::Union: return "Union";
        case SetOpType::Subtract: return "Subtract";
        case SetOpType::Intersect: return "Intersect";
    }
    return {};
}

// A new enumerator needs a case here and an entry in the array the XML reader passes to Member,
// otherwise it can be neither written by name nor read.
std::string_view ToString(AggregateType type) noexcept {
    switch (type) {
        case AggregateType::Min: return "Min";
        case AggregateType::Max: return "Max";
        case AggregateType::Avg: return "Avg";
        case AggregateType::Count: return "Count";
        case AggregateType::Sum: return "Sum";
    }
    return {};
}

KivQuerySpecification::~KivQuerySpecification() = default;

// ---- Table ----------------------------------------------------------------------------------------

KivTableQuerySpecification::KivTableQuerySpecification()
    : m_tableName(std::string()), m_qualifier(std::string()), m_filter(std::string()), m_correlationName(std::string()) {}

// The parts not given become empty strings rather than null, as in the default constructor.
KivTableQuerySpecification::KivTableQuerySpecification(std::string tableName)
    : m_tableName(std::move(tableName)),
      m_qualifier(std::string()),
      m_filter(std::string()),
      m_correlationName(std::string()) {}

// A null filter is stored as an empty string, so passing std::nullopt and passing "" give the same
// filter. The qualifier is taken over as the name holds it.
KivTableQuerySpecification::KivTableQuerySpecification(const KivQualifiedName& name, KivOptionalString filter)
    : m_tableName(name.Name), m_qualifier(name.Qualifier), m_filter(filter ? std::move(filter) : std::string()) {}

// The filter is normalised from null to empty here too, but the qualifier is not set by this
// constructor and keeps the default of its declaration.
KivTableQuerySpecification::KivTableQuerySpecification(std::string tableName, KivOptionalString filter)
    : m_tableName(std::move(tableName)), m_filter(filter ? std::move(filter) : std::string()) {}

KivTableQuerySpecification::~KivTableQuerySpecification() = default;

// Null and empty strings count as different here, so a table whose filter is null does not equal
// one whose filter is "".
bool KivTableQuerySpecification::Equals(const KivQuerySpecification& other) const {
    const auto* table = dynamic_cast<const KivTableQuerySpecification*>(&other);
    // The cast gives null for another kind of specification, and the test for that must stay first
    // because the comparisons after it dereference the pointer.
    return table != nullptr && m_tableName == table->m_tableName && m_qualifier == table->m_qualifier &&
           m_filter == table->m_filter && m_correlationName == table->m_correlationName;
}

// ---- Joins ----------------------------------------------------------------------------------------

KivJoinQuerySpecification::~KivJoinQuerySpecification() = default;

// Asks the left side only, so for a join whose left side is itself a join of A and B, the question
// goes on to A and the right sides are never consulted. Without a left side the result is a
// default name.
KivQualifiedName KivJoinQuerySpecification::PrimaryTableName() const {
    return m_left ? m_left->PrimaryTableName() : KivQualifiedName{};
}

// Sides are compared by position: A joined to B does not equal B joined to A, even for an inner
// join.
bool KivJoinQuerySpecification::SidesEqual(const KivJoinQuerySpecification& other) const {
    return SameTree(m_left, other.m_left) && SameTree(m_right, other.m_right);
}

KivEqualJoinQuerySpecification::KivEqualJoinQuerySpecification(JoinType joinType, KivStringList leftJoinColumns,
                                                               KivStringList rightJoinColumns,
                                                               KivQuerySpecificationPtr left,
                                                               KivQuerySpecificationPtr right)
    : KivJoinQuerySpecification(std::move(left), std::move(right)),
      m_joinType(joinType),
      m_leftColumns(std::move(leftJoinColumns)),
      m_rightColumns(std::move(rightJoinColumns)) {}

KivEqualJoinQuerySpecification::~KivEqualJoinQuerySpecification() = default;

// Column lists are compared in order, so {"A", "B"} differs from {"B", "A"}. The cheap fields come
// first and the recursive comparison of the sides runs only when they match.
bool KivEqualJoinQuerySpecification::Equals(const KivQuerySpecification& other) const {
    const auto* join = dynamic_cast<const KivEqualJoinQuerySpecification*>(&other);
    return join != nullptr && m_joinType == join->m_joinType && m_leftColumns == join->m_leftColumns &&
           m_rightColumns == join->m_rightColumns && SidesEqual(*join);
}

// Roles start as empty strings, not null. The XML reader begins with this constructor, so a role
// element absent from a document leaves "".
KivRelationshipQuerySpecification::KivRelationshipQuerySpecification()
    : m_leftRole(std::string()), m_rightRole(std::string()) {}

KivRelationshipQuerySpecification::KivRelationshipQuerySpecification(KivStringList relationshipTypes,
                                                                     KivOptionalString leftRole,
                                                                     KivOptionalString rightRole,
                                                                     KivQuerySpecificationPtr left,
                                                                     KivQuerySpecificationPtr right)
    : KivJoinQuerySpecification(std::move(left), std::move(right)),
      m_types(std::move(relationshipTypes)),
      m_leftRole(std::move(leftRole)),
      m_rightRole(std::move(rightRole)) {}

KivRelationshipQuerySpecification::~KivRelationshipQuerySpecification() = default;

// The order of the relationship types matters, and a null role differs from an empty one.
bool KivRelationshipQuerySpecification::Equals(const KivQuerySpecification& other) const {
    const auto* join = dynamic_cast<const KivRelationshipQuerySpecification*>(&other);
    return join != nullptr && m_types == join->m_types && m_leftRole == join->m_leftRole &&
           m_rightRole == join->m_rightRole && SidesEqual(*join);
}

// ---- Set ------------------------------------------------------------------------------------------

KivSetQuerySpecification::KivSetQuerySpecification(KivQuerySpecificationPtr left, KivQuerySpecificationPtr right,
                                                   SetOpType type, bool all, KivStringList leftColumns,
                                                   KivStringList rightColumns)
    : m_type(type),
      m_all(all),
      m_left(std::move(left)),
      m_right(std::move(right)),
      m_leftColumns(std::move(leftColumns)),
      m_rightColumns(std::move(rightColumns)) {}

KivSetQuerySpecification::~KivSetQuerySpecification() = default;

// The left operand names the result: a union of A and B asks A. A null left operand gives a
// default name even when the right one is set.
KivQualifiedName KivSetQuerySpecification::PrimaryTableName() const {
    return m_left ? m_left->PrimaryTableName() : KivQualifiedName{};
}

// The operands are not interchangeable, even for Union or Intersect, where swapping them would not
// change the rows.
bool KivSetQuerySpecification::Equals(const KivQuerySpecification& other) const {
    const auto* set = dynamic_cast<const KivSetQuerySpecification*>(&other);
    return set != nullptr && m_type == set->m_type && m_all == set->m_all && m_leftColumns == set->m_leftColumns &&
           m_rightColumns == set->m_rightColumns && SameTree(m_left, set->m_left) && SameTree(m_right, set->m_right);
}

// ---- Derived properties -----------------------------------------------------------------------------

KivPropertyExpression::~KivPropertyExpression() = default;

// The base expression has no content to compare, so two expressions of exactly this class are
// equal. typeid looks at the dynamic type of the argument, which keeps a KivAggregateFunction from
// passing as a plain expression.
bool KivPropertyExpression::Equals(const KivPropertyExpression& other) const {
    return typeid(other) == typeid(KivPropertyExpression);
}

KivAggregateFunction::KivAggregateFunction() : m_propertyName(std::string()) {}

// The property name is stored as given, so null stays null here, unlike in the default
// constructor, which sets "".
KivAggregateFunction::KivAggregateFunction(AggregateType type, KivOptionalString propertyName)
    : m_type(type), m_propertyName(std::move(propertyName)) {}

KivAggregateFunction::~KivAggregateFunction() = default;

bool KivAggregateFunction::Equals(const KivPropertyExpression& other) const {
    const auto* aggregate = dynamic_cast<const KivAggregateFunction*>(&other);
    return aggregate != nullptr && m_type == aggregate->m_type && m_propertyName == aggregate->m_propertyName;
}

KivDerivedProperty::KivDerivedProperty() : m_name(std::string()) {}

KivDerivedProperty::KivDerivedProperty(KivOptionalString name, KivPropertyExpressionPtr expression)
    : m_name(std::move(name)), m_expression(std::move(expression)) {}

// Expressions are compared by value through SameExpression. Comparing the pointers would make two
// identical properties unequal whenever they were built separately.
bool operator==(const KivDerivedProperty& a, const KivDerivedProperty& b) {
    return a.m_name == b.m_name && SameExpression(a.m_expression, b.m_expression);
}

// ---- Definition -------------------------------------------------------------------------------------

KivQueryDefinition::KivQueryDefinition() : m_selectList(std::vector<std::string>()) {}

// The other constructors with arguments delegate to this one. Null arguments are stored as null,
// including the select list, whereas the default constructor starts with an empty select list.
KivQueryDefinition::KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification,
                                       DerivedPropertyList derived, KivOptionalString filter, KivStringList groupBy,
                                       SortItemList orderBy)
    : m_selectList(std::move(selectList)),
      m_specification(std::move(specification)),
      m_derived(std::move(derived)),
      m_filter(std::move(filter)),
      m_groupBy(std::move(groupBy)),
      m_orderBy(std::move(orderBy)) {}

// The shorter forms differ in argument count, and the third argument changes meaning: here it is
// the filter, while in the six-argument form it is the derived properties.
KivQueryDefinition::KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification,
                                       KivOptionalString filter, KivStringList groupBy, SortItemList orderBy)
    : KivQueryDefinition(std::move(selectList), std::move(specification), std::nullopt, std::move(filter),
                         std::move(groupBy), std::move(orderBy)) {}

// The fourth argument is the sort order, not the grouping, which is left null.
KivQueryDefinition::KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification,
                                       KivOptionalString filter, SortItemList orderBy)
    : KivQueryDefinition(std::move(selectList), std::move(specification), std::nullopt, std::move(filter),
                         std::nullopt, std::move(orderBy)) {}

KivQueryDefinition::KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification,
                                       KivOptionalString filter)
    : KivQueryDefinition(std::move(selectList), std::move(specification), std::nullopt, std::move(filter),
                         std::nullopt, std::nullopt) {}

KivQueryDefinition::KivQueryDefinition(KivStringList selectList, KivQuerySpecificationPtr specification)
    : KivQueryDefinition(std::move(selectList), std::move(specification), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt) {}

// A definition without a specification gives a default name instead of failing.
KivQualifiedName KivQueryDefinition::PrimaryTableName() const {
    return m_specification ? m_specification->PrimaryTableName() : KivQualifiedName{};
}

// The derived list is compared element by element with the operator above, and the specification
// by tree, so two definitions that share no objects can still be equal. Null lists differ from
// empty ones.
bool operator==(const KivQueryDefinition& a, const KivQueryDefinition& b) {
    return a.m_selectList == b.m_selectList && SameTree(a.m_specification, b.m_specification) &&
           a.m_derived == b.m_derived && a.m_filter == b.m_filter && a.m_groupBy == b.m_groupBy &&
           a.m_orderBy == b.m_orderBy;
}

}  // namespace Veltrane::Oristal::DataObjects
