/*
 * Supplies the defaults that expression nodes inherit: an undefined type, empty SQL text, and
 * prepare and execute calls that throw a not-supported error unless a node type overrides them.
 * SQL text is requested through ToSQLString, which falls back on FormatSQL, while the static
 * helpers give nodes shared type checks, shared errors and access to operands that may be absent.
 */
#include <kiv/expression/KivQryNode.h>

#include <kiv/expression/KivSQLFormatter.h>

#include "expression/KivQryError.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::ValueKind;

KivQryNodeData::~KivQryNodeData() = default;

KivQryNode::~KivQryNode() = default;

EQryNodeType KivQryNode::Type() const { return EQryNodeType::eQryNodeUndefined; }

// A formatter that returns text replaces the output of the whole subtree. One that returns nothing
// leaves the node to FormatSQL, which receives the same formatter so that operands can be offered
// to it in turn.
std::string KivQryNode::ToSQLString(const KivSQLFormatter* formatter) const {
    if (formatter != nullptr)
        if (std::optional<std::string> text = formatter->ToSQLString(*this)) return std::move(*text);
    return FormatSQL(formatter);
}

std::string KivQryNode::FormatSQL(const KivSQLFormatter*) const { return {}; }

void KivQryNode::prepareBExpr(const std::any*) { throw KivQryError(EQryError::eQrySQLNOTSUPPORTED); }

ValueKind KivQryNode::prepareSExpr(const std::any*) { throw KivQryError(EQryError::eQrySQLNOTSUPPORTED); }

bool KivQryNode::executeBExpr(KivAbstractRow*) { throw KivQryError(EQryError::eQrySQLNOTSUPPORTED); }

Data::Value KivQryNode::executeSExpr(KivAbstractRow*) { throw KivQryError(EQryError::eQrySQLNOTSUPPORTED); }

bool KivQryNode::AddableTypes(ValueKind l, ValueKind r) noexcept {
    return l != ValueKind::String && r != ValueKind::String;
}

bool KivQryNode::ConcatenatableTypes(ValueKind l, ValueKind r) noexcept {
    return l == ValueKind::DbNull || r == ValueKind::DbNull || (l == ValueKind::String && r == ValueKind::String);
}

// Int32 with Double passes, String with DbNull passes, Int32 with String does not.
bool KivQryNode::ComparableTypes(ValueKind l, ValueKind r) noexcept {
    return AddableTypes(l, r) || ConcatenatableTypes(l, r);
}

void KivQryNode::FailNotSupported() { throw KivQryError(EQryError::eQrySQLNOTSUPPORTED); }

void KivQryNode::FailNotPrepared() { throw KivQryError(EQryError::eQrySQLDYNNOTPREPARED); }

void KivQryNode::FailWithoutRow() { throw KivQryError(EQryError::eQryErSynSimpleValue); }

std::string KivQryNode::Text(const std::unique_ptr<KivQryNode>& operand, const KivSQLFormatter* formatter) {
    return operand ? operand->ToSQLString(formatter) : std::string();
}

// An absent operand stays absent in the copy.
std::unique_ptr<KivQryNode> KivQryNode::CloneOf(const std::unique_ptr<KivQryNode>& operand) {
    return operand ? operand->Clone() : nullptr;
}

KivQryValExpr::~KivQryValExpr() = default;

KivQryBooleanExpr::~KivQryBooleanExpr() = default;

template class KivQryDubOp<KivQryValExpr>;
template class KivQryDubOp<KivQryBooleanExpr>;
template class KivQryDubOp<KivQryNode>;
template class KivQrySingOp<KivQryValExpr>;
template class KivQrySingOp<KivQryBooleanExpr>;

}  // namespace Veltrane::Oristal::DataObjects::Expression
