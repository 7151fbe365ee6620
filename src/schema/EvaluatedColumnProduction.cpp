#include "schema/EvaluatedColumnProduction.h"

#include <kiv/common/KivSwallowedException.h>
#include <kiv/expression/KivAbstractRow.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "expression/RowColFunction.h"

namespace Veltrane::Oristal::DataObjects::Expression {

RowColReference::RowColReference(const KivTable* table, std::unique_ptr<KivQryObjectName> name, std::int32_t position)
    : KivQryObjectRef(std::move(name), position), m_tab(table) {}

RowColReference::~RowColReference() = default;

std::unique_ptr<KivQryNode> RowColReference::Clone() const {
    auto copy = std::make_unique<RowColReference>(m_tab, nullptr, Position());
    CloneInto(*copy);
    return copy;
}

Data::ValueKind RowColReference::prepareSExpr(const std::any* /*context*/) {
    m_name = m_Name ? m_Name->Name().Body() : std::string();
    const KivColumn* column = nullptr;
    try {
        if (m_tab != nullptr) column = m_tab->FindColumnOrNull(m_name);
    } catch (...) {
        Common::TraceSwallowedException();
        column = nullptr;
    }
    if (column == nullptr) {
        KivExceptionParameters parameters;
        parameters.Add(KivException::PARAM_COLUMNNAME, m_name);
        parameters.Add(KivException::PARAM_TABLENAME, m_tab != nullptr ? m_tab->Name() : std::string());
        throw KivExpressionException(EQryError::eQrySynErColumnNotFound, parameters);
    }
    return column->ColumnType().Kind();
}

Data::Value RowColReference::executeSExpr(KivAbstractRow* row) {
    // The pointer is tested first because IsNull is called through it; without a row the reference
    // reads as null.
    if (row == nullptr || row->IsNull(m_name)) return Data::Value::DbNull();
    return row->Item(m_name);
}

EvaluatedColumnProduction::~EvaluatedColumnProduction() = default;

std::unique_ptr<KivQryObjectRef> EvaluatedColumnProduction::makeObjectRef(std::unique_ptr<KivQryObjectName> name,
                                                                         std::int32_t position) {
    return std::make_unique<RowColReference>(m_tab, std::move(name), position);
}

std::unique_ptr<KivQryFunction> EvaluatedColumnProduction::makeFunction(std::unique_ptr<KivQryObjectName> qualifier,
                                                                       std::int32_t position) {
    return std::make_unique<RowColFunction>(m_tab, std::move(qualifier), position);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
