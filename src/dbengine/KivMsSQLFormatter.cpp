/*
 * Prints the leaves of a condition (names, literal values and parameter references) as
 * Transact-SQL and answers any other node with an empty optional, so the caller must be ready to
 * print that node itself. Names and parameter names come from the engine, while string, boolean
 * and GUID literals go through the static helpers. In BoundValues mode printing a parameter also
 * adds to m_bound, even though the method is const, so a text belongs with the values gathered
 * while it was printed.
 */
#include "dbengine/KivMsSQLFormatter.h"

#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivQryValueNodes.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Data::ValueKind;

KivMsSQLFormatter::KivMsSQLFormatter(const KivDbEngine& engine, ParameterMode mode) : m_dbengine(engine), m_mode(mode) {}

KivMsSQLFormatter::~KivMsSQLFormatter() = default;

std::string KivMsSQLFormatter::StrToSQLString(std::string_view text) {
    std::string sql = "N'";
    for (const char c : text) {
        sql += c;
        // The quote just copied is doubled, so O'Brien comes out as N'O''Brien'.
        if (c == '\'') sql += '\'';
    }
    return sql + "'";
}

std::string KivMsSQLFormatter::BoolToSQLString(bool value) { return value ? "1" : "0"; }

std::string KivMsSQLFormatter::GuidToSQLString(const Data::Guid& value) { return "'" + value.ToString() + "'"; }

std::optional<std::string> KivMsSQLFormatter::ToSQLString(const Expression::KivIdent& identifier) const {
    return m_dbengine.ToIdentifier(identifier.Body());
}

std::optional<std::string> KivMsSQLFormatter::ToSQLString(const Expression::KivQryNode& node) const {
    if (const auto* literal = dynamic_cast<const Expression::KivQryLiteral*>(&node)) {
        const Data::Value& value = literal->Data();
        switch (value.Kind()) {
            case ValueKind::String: return StrToSQLString(value.GetString());
            case ValueKind::Boolean: return BoolToSQLString(value.GetBoolean());
            case ValueKind::Guid: return GuidToSQLString(value.GetGuid());
            default: return std::nullopt;
        }
    }
    if (const auto* parameter = dynamic_cast<const Expression::KivQryParRef*>(&node)) {
        if (m_mode == ParameterMode::Names) return m_dbengine.MakeParameterName(parameter->Name().Body());
        // The size of the list numbers the name: the first occurrence is built from KivFilter0 and
        // the next from KivFilter1, even when both refer to the same parameter.
        std::string name = m_dbengine.MakeParameterName("KivFilter" + std::to_string(m_bound.size()));
        const Data::Value value = parameter->Value();
        m_bound.emplace_back(name, value.IsNull() ? Data::Value::DbNull() : value);
        return name;
    }
    return std::nullopt;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
