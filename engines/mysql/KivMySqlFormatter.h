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
//    texts exactly, as IN does in memory: its left operand, when a text, is compared as bytes.
//  - Characters (stored as one-character texts) are texts.
//  - Unsigned integer columns are read as signed numbers (UInt64 as DECIMAL(20,0)), so that
//    arithmetic on them may go below zero as it does in memory instead of failing.
//  - Division of two integers is DIV (whole numbers, cut towards zero), as in memory; any other
//    division is exact.
//  - LIKE with a literal pattern and escape whose escape stands before anything but %, _ or
//    itself (or last) matches nothing, as in memory.
//  - || joins texts (sessions run with PIPES_AS_CONCAT).
//  - Built-in functions are written as SQL that computes what the evaluator computes, for the
//    kinds of arguments where SQL can: TOUPPER and TOLOWER as UPPER and LOWER, SUBSTRING with the
//    language's start counted from 0 and its empty results for a start outside the text or a
//    negative length, TOSTRING of texts, integers, booleans ("True", "False") and GUIDs, TONUMBER
//    of numbers, booleans and texts (when the whole text, blanks
//    around it aside, is a number). Other calls, and calls whose argument kinds are not known,
//    fail with NotSupportedException: SQL would compute something else (the texts of floating
//    numbers and date-times differ). Select filters do not call built-in functions.
//  - NOT: the operand's unknown (a null met inside it) counts as false before it is negated,
//    since the in-memory evaluator's logic is two-valued.
//  - Parameters: either the engine's parameter names (a select command declares and sets them),
//    or, for readers, a fresh name per occurrence whose value the formatter records from the
//    parameter node, so that the caller binds it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>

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
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const noexcept {
            return Common::CompareIgnoreCase(a, b) < 0;
        }
    };
    // The kinds of the table's columns by name, compared without regard to case.
    using ColumnKinds = std::map<std::string, Data::ValueKind, NameLess>;

    // columns: none when the table is not known.
    KivMySqlFormatter(const KivDbEngine& engine, ParameterMode mode, std::optional<ColumnKinds> columns = std::nullopt);
    ~KivMySqlFormatter() override;

    std::optional<std::string> ToSQLString(const Expression::KivIdent& identifier) const override;
    std::optional<std::string> ToSQLString(const Expression::KivQryNode& node) const override;

    const std::vector<BoundValue>& BoundValues() const noexcept { return m_bound; }

    // A date-time as the text of a DATETIME(6) value: "yyyy-mm-dd hh:mm:ss.ffffff".
    static std::string DateTimeText(const Data::DateTime& value);

private:
    // The kind of value the evaluator sees for the node, as far as it is known here; Missing
    // when it is not.
    Data::ValueKind KindOf(const Expression::KivQryNode* node) const;
    std::optional<std::string> Call(const Expression::KivQryNode& node) const;
    // The argument's text as a text value for TOUPPER, TOLOWER, SUBSTRING and TOSTRING.
    std::string AsText(const Expression::KivQryNode* node, const char* function) const;

    const KivDbEngine& m_engine;
    ParameterMode m_mode;
    std::optional<ColumnKinds> m_columns;
    mutable std::vector<BoundValue> m_bound;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
