#include "expression/RowColFunction.h"

#include <kiv/expression/KivExpressionException.h>

#include "expression/KivQryError.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::Value;
using Data::ValueKind;

RowColFunction::RowColFunction(const KivTable* table, std::unique_ptr<KivQryObjectName> qualifier,
                               std::int32_t position)
    : KivQryFunction(std::move(qualifier), position), m_tab(table) {}

RowColFunction::~RowColFunction() = default;

// The copy starts unprepared: m_func stays null in it until its own prepareSExpr runs.
std::unique_ptr<KivQryNode> RowColFunction::Clone() const {
    auto copy = std::make_unique<RowColFunction>(m_tab, nullptr, 0);
    CloneInto(*copy);
    return copy;
}

ValueKind RowColFunction::prepareSExpr(const std::any* context) {
    // Cleared first and set again only after VerifyArgs passes, so a preparation that throws
    // leaves executeSExpr answering null instead of running an earlier binding.
    m_func = nullptr;
    m_name = m_Qualifier ? m_Qualifier->Name().Body() : std::string();
    const FunctionDescription* function = BuildInFunctions::FindFunction(m_name);
    if (function == nullptr) throw KivExpressionException(EQryError::eQrySynErFunctionNotExists);
    std::vector<ValueKind> types;
    if (m_args) {
        types.reserve(m_args->size());
        for (const std::shared_ptr<KivQryNode>& argument : *m_args) {
            if (!argument) throw KivQryError(EQryError::eQrySQLNOTSUPPORTED);
            types.push_back(argument->prepareSExpr(context));
        }
    }
    function->VerifyArgs(types);
    m_parVals.assign(types.size(), Value());
    m_func = function;
    return function->ReturnType();
}

Value RowColFunction::executeSExpr(KivAbstractRow* row) {
    if (m_func == nullptr) return Value::DbNull();
    // The argument list was replaced after preparation.
    if ((m_args ? m_args->size() : 0) != m_parVals.size()) throw KivQryError(EQryError::eQrySQLDYNNOTPREPARED);
    // The size check above keeps every index in range; without arguments the loop never
    // dereferences m_args.
    for (std::size_t i = 0; i < m_parVals.size(); ++i) m_parVals[i] = (*m_args)[i]->executeSExpr(row);
    return m_func->Execute(m_parVals);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
