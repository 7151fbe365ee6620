#include "sqlite/KivSQLiteFormatter.h"

#include "dbengine/KivDbEngine.h"
#include "expression/KivQryBooleanNodes.h"
#include "expression/KivQryValueNodes.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

namespace {

using namespace Expression;
using Data::ValueKind;

const char* CompareSymbol(QryRTCompareOp op) noexcept {
    switch (op) {
        case QryRTCompareOp::Geq: return ">=";
        case QryRTCompareOp::Gtr: return ">";
        case QryRTCompareOp::Eq: return "=";
        case QryRTCompareOp::Lss: return "<";
        case QryRTCompareOp::Leq: return "<=";
        case QryRTCompareOp::Neq: return "<>";
    }
    return "=";
}

// Whether COLLATE can follow the node's text directly: a literal, a name, a parameter or a call.
bool IsPrimary(const KivQryNode* node) noexcept {
    return dynamic_cast<const KivQryLiteral*>(node) != nullptr || dynamic_cast<const KivQryObjectRef*>(node) != nullptr ||
           dynamic_cast<const KivQryParRef*>(node) != nullptr || dynamic_cast<const KivQryFunction*>(node) != nullptr;
}

std::string Text(const KivQryNode* node, const KivSQLFormatter* formatter) {
    return node != nullptr ? node->ToSQLString(formatter) : std::string();
}

}  // namespace

KivSQLiteFormatter::KivSQLiteFormatter(const KivDbEngine& engine, ParameterMode mode,
                                       std::optional<TextColumns> textColumns)
    : m_engine(engine), m_mode(mode), m_textColumns(std::move(textColumns)) {}

KivSQLiteFormatter::~KivSQLiteFormatter() = default;

std::optional<std::string> KivSQLiteFormatter::ToSQLString(const KivIdent& identifier) const {
    return m_engine.ToIdentifier(identifier.Body());
}

bool KivSQLiteFormatter::IsText(const KivQryNode* node) const {
    if (node == nullptr) return false;
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(node))
        return literal->DataType() == ValueKind::String || literal->DataType() == ValueKind::Char;
    if (dynamic_cast<const KivQryConcat*>(node) != nullptr) return true;
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(node)) {
        if (m_mode != ParameterMode::BoundValues) return false;
        const ValueKind kind = parameter->Value().Kind();
        return kind == ValueKind::String || kind == ValueKind::Char;
    }
    if (const auto* column = dynamic_cast<const KivQryObjectRef*>(node)) {
        if (!m_textColumns) return true;
        return column->Name() != nullptr && m_textColumns->contains(column->Name()->Name().Body());
    }
    return false;
}

std::optional<std::string> KivSQLiteFormatter::ToSQLString(const KivQryNode& node) const {
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(&node)) {
        const Data::Value& value = literal->Data();
        if (value.Kind() == ValueKind::Boolean) return std::string(value.GetBoolean() ? "1" : "0");
        if (value.Kind() == ValueKind::Guid) return "'" + value.GetGuid().ToString() + "'";
        return std::nullopt;
    }
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(&node)) {
        if (m_mode == ParameterMode::Names) return m_engine.MakeParameterName(parameter->Name().Body());
        std::string name = m_engine.MakeParameterName("KivFilter" + std::to_string(m_bound.size()));
        m_bound.emplace_back(name, parameter->Value());
        return name;
    }
    if (const auto* compare = dynamic_cast<const KivQryCompare*>(&node)) {
        std::string text = Text(compare->Left(), this);
        text += CompareSymbol(compare->Operator());
        std::string right = Text(compare->Right(), this);
        if (IsText(compare->Left()) || IsText(compare->Right())) {
            if (!IsPrimary(compare->Right())) right = "(" + right + ")";
            right += TextCollation;
        }
        return text + right;
    }
    if (const auto* negation = dynamic_cast<const KivQryNot*>(&node))
        return " NOT (IFNULL(" + Text(negation->Child(), this) + ",0))";
    return std::nullopt;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
