/*
 * Prints an expression tree as SQLite SQL, one node at a time. The node overload of ToSQLString
 * writes the node types that need a SQLite form and answers nullopt for the others. Operands go
 * through Text, which hands the same formatter down, so nested nodes meet the same choices. KindOf
 * and IsText judge operands by literals, bound values and the column map, and so decide the
 * collation of comparisons and the kinds text of built-in calls. In BoundValues mode printing also
 * fills m_bound, so the caller prints first and binds afterwards.
 */
#include "sqlite/KivSQLiteFormatter.h"

#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivBuiltInFunctions.h>
#include <kiv/expression/KivQryBooleanNodes.h>
#include <kiv/expression/KivQryValueNodes.h>

#include "sqlite/KivSQLiteFunctions.h"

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

// The built-in function a call names by the last part of its qualifier; null for none.
const FunctionDescription* BuiltInOf(const KivQryNode* node) {
    const auto* call = dynamic_cast<const KivQryFunction*>(node);
    if (call == nullptr || call->Qualifier() == nullptr) return nullptr;
    return BuildInFunctions::FindFunction(call->Qualifier()->Name().Body());
}

bool IsTextKind(ValueKind kind) noexcept { return kind == ValueKind::String || kind == ValueKind::Char; }

std::string Text(const KivQryNode* node, const KivSQLFormatter* formatter) {
    return node != nullptr ? node->ToSQLString(formatter) : std::string();
}

}  // namespace

// The engine is kept by reference and must outlive the formatter.
KivSQLiteFormatter::KivSQLiteFormatter(const KivDbEngine& engine, ParameterMode mode,
                                       std::optional<ColumnKinds> columns)
    : m_engine(engine), m_mode(mode), m_columns(std::move(columns)) {}

KivSQLiteFormatter::~KivSQLiteFormatter() = default;

std::optional<std::string> KivSQLiteFormatter::ToSQLString(const KivIdent& identifier) const {
    return m_engine.ToIdentifier(identifier.Body());
}

// Missing also covers a parameter in Names mode, whose value is not consulted, and a column absent
// from the map.
ValueKind KivSQLiteFormatter::KindOf(const KivQryNode* node) const {
    if (node == nullptr) return ValueKind::Missing;
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(node)) return literal->DataType();
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(node))
        return m_mode == ParameterMode::BoundValues ? parameter->Value().Kind() : ValueKind::Missing;
    if (const auto* column = dynamic_cast<const KivQryObjectRef*>(node)) {
        if (!m_columns || column->Name() == nullptr) return ValueKind::Missing;
        const auto found = m_columns->find(column->Name()->Name().Body());
        return found != m_columns->end() ? found->second : ValueKind::Missing;
    }
    if (const FunctionDescription* function = BuiltInOf(node)) return function->ReturnType();
    return ValueKind::Missing;
}

bool KivSQLiteFormatter::IsText(const KivQryNode* node) const {
    if (node == nullptr) return false;
    // KindOf has no case for a concatenation and would answer Missing, so it is recognised here
    // first.
    if (dynamic_cast<const KivQryConcat*>(node) != nullptr) return true;
    if (const auto* column = dynamic_cast<const KivQryObjectRef*>(node)) {
        // With no table known, any column counts; so does one whose type names no kind.
        if (!m_columns) return true;
        const ValueKind kind = KindOf(column);
        // Missing alone is ambiguous, so contains tells a listed column without a kind from an
        // unlisted one. With Name as String, Note as Missing and Size as Double, Name and Note
        // count as text, while Size and an unlisted column do not.
        return IsTextKind(kind) || (kind == ValueKind::Missing && column->Name() != nullptr &&
                                    m_columns->contains(column->Name()->Name().Body()));
    }
    return IsTextKind(KindOf(node));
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
        // The count of values recorded so far numbers the name, so a parameter met twice is
        // printed from KivFilter0 and KivFilter1 and recorded twice. Numbering runs on if the same
        // formatter prints another condition.
        std::string name = m_engine.MakeParameterName("KivFilter" + std::to_string(m_bound.size()));
        m_bound.emplace_back(name, parameter->Value());
        return name;
    }
    if (const auto* compare = dynamic_cast<const KivQryCompare*>(&node)) {
        std::string text = Text(compare->Left(), this);
        text += CompareSymbol(compare->Operator());
        std::string right = Text(compare->Right(), this);
        if (IsText(compare->Left()) || IsText(compare->Right())) {
            // COLLATE binds tighter than the binary operators, so without parentheses it would
            // attach to the last part of a concatenation instead of the whole right operand.
            if (!IsPrimary(compare->Right())) right = "(" + right + ")";
            right += TextCollation;
        }
        return text + right;
    }
    if (const FunctionDescription* function = BuiltInOf(&node)) {
        std::string kinds;
        std::string arguments;
        // The cast is sound because BuiltInOf answers non-null for a KivQryFunction alone. One
        // code is added per argument, keeping the kinds text as long as the argument list, which
        // BuiltInFunction checks. With no table known, TOUPPER on column Name becomes
        // TOUPPER('?',"Name").
        if (const auto* list = static_cast<const KivQryFunction&>(node).ArgumentList()) {
            for (const auto& argument : *list) {
                kinds += SQLite::KindCode(KindOf(argument.get()));
                arguments += ',' + Text(argument.get(), this);
            }
        }
        return function->Name() + "('" + kinds + "'" + arguments + ")";
    }
    // If the operand compares a null column, it yields NULL; IFNULL makes that 0 and NOT gives 1,
    // so the row is kept. A plain NOT would leave NULL and drop the row.
    if (const auto* negation = dynamic_cast<const KivQryNot*>(&node))
        return " NOT (IFNULL(" + Text(negation->Child(), this) + ",0))";
    return std::nullopt;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
