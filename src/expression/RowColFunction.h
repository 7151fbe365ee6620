// A call of a built-in function, bound at preparation: the function is looked up by the last part
// of the qualifier, case ignored. Expression columns make these through their production; the
// table is the class the column belongs to.
#pragma once

#include <vector>

#include <kiv/expression/KivBuiltInFunctions.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KIV_API RowColFunction : public KivQryFunction {
public:
    RowColFunction(const KivTable* table, std::unique_ptr<KivQryObjectName> qualifier, std::int32_t position);
    ~RowColFunction() override;

    std::unique_ptr<KivQryNode> Clone() const override;
    // The function's return type. A name that is no built-in function raises
    // KivExpressionException with eQrySynErFunctionNotExists; the arguments are prepared in order
    // and their count verified by the function (ArgumentException with its message).
    Data::ValueKind prepareSExpr(const std::any* context) override;
    // The function's result for the arguments evaluated in order; null before preparation.
    Data::Value executeSExpr(KivAbstractRow* row) override;

    const KivTable* Table() const noexcept { return m_tab; }
    const FunctionDescription* Function() const noexcept { return m_func; }

private:
    const KivTable* m_tab;
    std::string m_name;
    std::vector<Data::Value> m_parVals;  // reused by every execution
    const FunctionDescription* m_func = nullptr;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
