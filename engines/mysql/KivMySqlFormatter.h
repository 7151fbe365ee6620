// The MySQL engine's formatter: conditions of the expression language printed as MariaDB/MySQL
// SQL.
//
//  - Names: in backquotes, inner backquotes doubled (the engine's ToIdentifier).
//  - Literals: texts in single quotes with inner quotes doubled (sessions run with
//    NO_BACKSLASH_ESCAPES, so a backslash stays a backslash); booleans as 1 and 0 (how they are
//    stored); GUIDs as their canonical lower-case text in quotes (how they are stored); date-times
//    as DATETIME(6) text; other values as the expression language writes them.
//  - Texts compare by the database's collation, which ignores case as the in-memory evaluator
//    does (see KivMySqlEngine.h), so comparisons need no COLLATE of their own. IN compares
//    texts exactly, as IN does in memory: its left operand, when a text, is compared in the
//    binary collation.
//  - || joins texts (sessions run with PIPES_AS_CONCAT).
//  - Built-in functions: TOUPPER and TOLOWER as UPPER and LOWER, SUBSTRING(s, start[, length])
//    as SUBSTRING(s, start + 1[, length]) since the language counts from 0, TOSTRING as
//    CAST(... AS CHAR), TONUMBER as CAST(... AS DOUBLE).
//  - NOT: the operand's unknown (a null met inside it) counts as false before it is negated,
//    since the in-memory evaluator's logic is two-valued.
//  - Parameters: either the engine's parameter names (a select command declares and sets them),
//    or, for readers, a fresh name per occurrence whose value the formatter records from the
//    parameter node, so that the caller binds it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <kiv/data/Value.h>
#include <kiv/expression/KivSQLFormatter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivDbEngine;

class KivMySqlFormatter final : public Expression::KivSQLFormatter {
public:
    enum class ParameterMode {
        Names,
        BoundValues,
    };
    using BoundValue = std::pair<std::string, Data::Value>;

    KivMySqlFormatter(const KivDbEngine& engine, ParameterMode mode);
    ~KivMySqlFormatter() override;

    std::optional<std::string> ToSQLString(const Expression::KivIdent& identifier) const override;
    std::optional<std::string> ToSQLString(const Expression::KivQryNode& node) const override;

    const std::vector<BoundValue>& BoundValues() const noexcept { return m_bound; }

    // A date-time as the text of a DATETIME(6) value: "yyyy-mm-dd hh:mm:ss.ffffff".
    static std::string DateTimeText(const Data::DateTime& value);

private:
    const KivDbEngine& m_engine;
    ParameterMode m_mode;
    mutable std::vector<BoundValue> m_bound;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
