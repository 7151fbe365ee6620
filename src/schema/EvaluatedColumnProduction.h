// The production of expression columns: names in an expression column's text bind to the columns
// of its class (RowColReference), and function calls to the built-in functions.
#pragma once

#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/expression/KivQryProduction.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// A column reference bound to a class: the last part of the name is looked up in the class's
// AllColumns at preparation (KivExpressionException eQrySynErColumnNotFound with COLUMN_NAME and
// TABLE_NAME when the class has no such column); the type is the column's. Execution reads the
// row's value by the name, or null when the row reports it null.
class KIV_API RowColReference : public KivQryObjectRef {
public:
    RowColReference(const KivTable* table, std::unique_ptr<KivQryObjectName> name, std::int32_t position);
    ~RowColReference() override;

    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

    const KivTable* Table() const noexcept { return m_tab; }
    const std::string& BoundName() const noexcept { return m_name; }

private:
    const KivTable* m_tab;
    std::string m_name;
};

class KIV_API EvaluatedColumnProduction : public KivQryProduction {
public:
    explicit EvaluatedColumnProduction(const KivTable* table) noexcept : m_tab(table) {}
    ~EvaluatedColumnProduction() override;

    std::unique_ptr<KivQryObjectRef> makeObjectRef(std::unique_ptr<KivQryObjectName> name, std::int32_t position) override;
    std::unique_ptr<KivQryFunction> makeFunction(std::unique_ptr<KivQryObjectName> qualifier,
                                                 std::int32_t position) override;

    const KivTable* Table() const noexcept { return m_tab; }

private:
    const KivTable* m_tab;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
