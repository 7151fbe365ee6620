// The SQLite engine's formatter: conditions of the expression language printed as SQLite SQL.
//
//  - Names: in double quotes, inner double quotes doubled (the engine's ToIdentifier).
//  - Literals: texts in single quotes with inner quotes doubled; booleans as 1 and 0 (how they
//    are stored); GUIDs as their canonical lower-case text in single quotes (how they are
//    stored, so that equality and order agree with the stored GUIDs); other values as the
//    expression language writes them.
//  - Comparisons of texts get the collation "KivText" (see KivSQLiteFunctions.h), so that they
//    ignore case and order as the in-memory evaluator does. A comparison counts as one of texts
//    when an operand is a text literal, a concatenation, a parameter bound to a text or a column
//    of text type of the table the condition is for; with no table known, any column counts.
//    IN keeps SQLite's exact comparison, as IN matches texts exactly in memory. A call of a
//    built-in function that answers a text counts as a text too.
//  - Calls of the built-in functions (TOUPPER, TOLOWER, SUBSTRING, TOSTRING, TONUMBER): the
//    function's own name, then the kinds text of the SQL function registered on the connection
//    (see KivSQLiteFunctions.h) before the arguments: the kind of a column of the table, of a
//    literal, of a bound parameter value, or a built-in call's return type; unknown ("?") for
//    anything else. Other calls are printed as they are.
//  - NOT: the operand's unknown (a null met inside it) counts as false before it is negated,
//    since the in-memory evaluator's logic is two-valued.
//  - Parameters: either the engine's parameter names (a select command declares and sets them),
//    or, for readers, a fresh name per occurrence whose value the formatter records from the
//    parameter node, so that the caller binds it.
#pragma once

#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivSQLFormatter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivDbEngine;

class KivSQLiteFormatter final : public Expression::KivSQLFormatter {
public:
    enum class ParameterMode {
        Names,
        BoundValues,
    };
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const noexcept {
            return Common::CompareIgnoreCase(a, b) < 0;
        }
    };
    // The kinds of the table's columns by name, compared without regard to case; Missing for a
    // column whose declared type names no kind.
    using ColumnKinds = std::map<std::string, Data::ValueKind, NameLess>;
    using BoundValue = std::pair<std::string, Data::Value>;

    // columns: none when the table is not known.
    KivSQLiteFormatter(const KivDbEngine& engine, ParameterMode mode, std::optional<ColumnKinds> columns);
    ~KivSQLiteFormatter() override;

    std::optional<std::string> ToSQLString(const Expression::KivIdent& identifier) const override;
    std::optional<std::string> ToSQLString(const Expression::KivQryNode& node) const override;

    // In BoundValues mode, the parameter names printed so far with the values to bind to them.
    const std::vector<BoundValue>& BoundValues() const noexcept { return m_bound; }

    static constexpr const char* TextCollation = " COLLATE KivText";

private:
    bool IsText(const Expression::KivQryNode* node) const;
    // The kind of value the evaluator sees for the node, as far as it is known here; Missing
    // when it is not.
    Data::ValueKind KindOf(const Expression::KivQryNode* node) const;

    const KivDbEngine& m_engine;
    ParameterMode m_mode;
    std::optional<ColumnKinds> m_columns;
    mutable std::vector<BoundValue> m_bound;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
