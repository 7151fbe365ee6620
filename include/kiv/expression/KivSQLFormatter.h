// Formatters that take over the printing of identifiers and nodes as SQL. The empty formatter
// takes over nothing, so every node prints by its own rules; a dialect's formatter answers text
// for what it writes its own way and nothing for the rest.
#pragma once

#include <optional>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/expression/KivIdent.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KivQryNode;

// Formatters that take over the printing of identifiers and nodes as SQL.
class KIV_API KivSQLFormatter {
public:
    KivSQLFormatter() = default;
    virtual ~KivSQLFormatter();

    // The identifier's text, or nothing to let it print as it is written in an expression.
    virtual std::optional<std::string> ToSQLString(const KivIdent& identifier) const;
    // The node's text, or nothing to let the node print itself.
    virtual std::optional<std::string> ToSQLString(const KivQryNode& node) const;

    // The identifier through the formatter when it takes it over, else its written form.
    static std::string WriteIdentifier(const KivIdent& identifier, const KivSQLFormatter* formatter);
};

// Writes names without quotes: the bodies as they are. Builds the column names of query results.
class KIV_API ColRefNameFormater : public KivSQLFormatter {
public:
    ~ColRefNameFormater() override;
    using KivSQLFormatter::ToSQLString;
    std::optional<std::string> ToSQLString(const KivIdent& identifier) const override;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
