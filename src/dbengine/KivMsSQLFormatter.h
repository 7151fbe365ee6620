// The SQL Server formatter: conditions of the expression language printed as Transact-SQL.
//
//  - Names: the engine's ToIdentifier ([name], closing brackets doubled).
//  - Literals: texts as N'...' with single quotes doubled (StrToSQLString); booleans as 1 and 0
//    (BoolToSQLString); GUIDs as their canonical text in single quotes (GuidToSQLString); other
//    literals as the expression language writes them.
//  - Parameters: with Names, the engine's MakeParameterName of the parameter's name (a select
//    command declares and sets them); with BoundValues (the engine's readers), a fresh name per
//    occurrence whose value the formatter records from the parameter node, for the caller to
//    bind. Values are never written into the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/expression/KivSQLFormatter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivDbEngine;

class KIV_API KivMsSQLFormatter final : public Expression::KivSQLFormatter {
public:
    enum class ParameterMode {
        Names,
        BoundValues,
    };
    using BoundValue = std::pair<std::string, Data::Value>;

    KivMsSQLFormatter(const KivDbEngine& engine, ParameterMode mode);
    ~KivMsSQLFormatter() override;

    std::optional<std::string> ToSQLString(const Expression::KivIdent& identifier) const override;
    std::optional<std::string> ToSQLString(const Expression::KivQryNode& node) const override;

    // In BoundValues mode, the parameter names printed so far with the values to bind to them.
    const std::vector<BoundValue>& BoundValues() const noexcept { return m_bound; }

    static std::string StrToSQLString(std::string_view text);
    static std::string BoolToSQLString(bool value);
    static std::string GuidToSQLString(const Data::Guid& value);

private:
    const KivDbEngine& m_dbengine;
    ParameterMode m_mode;
    mutable std::vector<BoundValue> m_bound;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
