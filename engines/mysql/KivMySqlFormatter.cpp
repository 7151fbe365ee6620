#include "mysql/KivMySqlFormatter.h"

#include <cstdio>

#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivQryBooleanNodes.h>
#include <kiv/expression/KivQryValueNodes.h>

#include <kiv/expression/KivBuiltInFunctions.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

namespace {

using namespace Expression;
using Data::ValueKind;

std::string Text(const KivQryNode* node, const KivSQLFormatter* formatter) {
    return node != nullptr ? node->ToSQLString(formatter) : std::string();
}

const FunctionDescription* BuiltInOf(const KivQryNode* node) {
    const auto* call = dynamic_cast<const KivQryFunction*>(node);
    if (call == nullptr || call->Qualifier() == nullptr) return nullptr;
    return BuildInFunctions::FindFunction(call->Qualifier()->Name().Body());
}

}  // namespace

KivMySqlFormatter::KivMySqlFormatter(const KivDbEngine& engine, ParameterMode mode) : m_engine(engine), m_mode(mode) {}

KivMySqlFormatter::~KivMySqlFormatter() = default;

std::string KivMySqlFormatter::DateTimeText(const Data::DateTime& value) {
    const std::int64_t ticks = value.Ticks();
    const std::int64_t z = ticks / Data::DateTime::TicksPerDay - 719162 + 719468;
    std::int64_t rest = ticks % Data::DateTime::TicksPerDay;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    constexpr std::int64_t second = Data::DateTime::TicksPerSecond;
    const std::int64_t hour = rest / (3600 * second);
    rest %= 3600 * second;
    const std::int64_t minute = rest / (60 * second);
    rest %= 60 * second;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%06lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
                  static_cast<long long>(minute), static_cast<long long>(rest / second),
                  static_cast<long long>((rest % second) / 10));
    return text;
}

std::optional<std::string> KivMySqlFormatter::ToSQLString(const KivIdent& identifier) const {
    return m_engine.ToIdentifier(identifier.Body());
}

std::optional<std::string> KivMySqlFormatter::ToSQLString(const KivQryNode& node) const {
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(&node)) {
        const Data::Value& value = literal->Data();
        if (value.Kind() == ValueKind::Boolean) return std::string(value.GetBoolean() ? "1" : "0");
        if (value.Kind() == ValueKind::Guid) return "'" + value.GetGuid().ToString() + "'";
        if (value.Kind() == ValueKind::DateTime)
            return "CAST('" + DateTimeText(value.GetDateTime()) + "' AS DATETIME(6))";
        return std::nullopt;
    }
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(&node)) {
        if (m_mode == ParameterMode::Names) return m_engine.MakeParameterName(parameter->Name().Body());
        std::string name = m_engine.MakeParameterName("KivFilter" + std::to_string(m_bound.size()));
        m_bound.emplace_back(name, parameter->Value());
        return name;
    }
    if (const FunctionDescription* function = BuiltInOf(&node)) {
        std::vector<std::string> arguments;
        if (const auto* list = static_cast<const KivQryFunction&>(node).ArgumentList())
            for (const auto& argument : *list) arguments.push_back(Text(argument.get(), this));
        const std::string& name = function->Name();
        const std::string first = arguments.empty() ? std::string("NULL") : arguments[0];
        if (name == "TOUPPER") return "UPPER(" + first + ")";
        if (name == "TOLOWER") return "LOWER(" + first + ")";
        if (name == "TOSTRING") return "CAST(" + first + " AS CHAR)";
        if (name == "TONUMBER") return "CAST(" + first + " AS DOUBLE)";
        if (name == "SUBSTRING") {
            std::string text = "SUBSTRING(" + first + ",(" + (arguments.size() > 1 ? arguments[1] : "0") + ")+1";
            if (arguments.size() > 2) text += "," + arguments[2];
            return text + ")";
        }
        return std::nullopt;
    }
    if (const auto* negation = dynamic_cast<const KivQryNot*>(&node))
        return " NOT (IFNULL(" + Text(negation->Child(), this) + ",0))";
    return std::nullopt;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
