#include "query/KivQueryProduction.h"

#include <kiv/expression/KivExpressionException.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivException.h>
#include <kiv/query/KivQuery.h>
#include <kiv/schema/KivColumn.h>

namespace Veltrane::Oristal::DataObjects::Expression {

QueryColReference::QueryColReference(KivQuery* query, std::unique_ptr<KivQryObjectName> name, std::int32_t position)
    : KivQryObjectRef(std::move(name), position), m_query(query) {}

QueryColReference::~QueryColReference() = default;

std::unique_ptr<KivQryNode> QueryColReference::Clone() const {
    auto copy = std::make_unique<QueryColReference>(m_query, nullptr, Position());
    CloneInto(*copy);
    return copy;
}

Data::ValueKind QueryColReference::prepareSExpr(const std::any* /*context*/) {
    const ColRefNameFormater formatter;
    m_name = m_Name ? m_Name->ToSQLString(&formatter) : std::string();
    const KivQueryResultColumn* column = m_query != nullptr ? m_query->FindColumnInResults(m_name) : nullptr;
    if (column == nullptr) {
        KivExceptionParameters parameters;
        parameters.Add(KivException::PARAM_COLUMNNAME, m_name);
        throw KivExpressionException(EQryError::eQrySynErColumnNotFound, parameters);
    }
    return column->Column->ColumnType().Kind();
}

Data::Value QueryColReference::executeSExpr(KivAbstractRow* row) {
    Data::Value value = RowOf(row).Item(m_name);
    if (value.IsNull()) return Data::Value::DbNull();
    return value;
}

QueryProduction::~QueryProduction() = default;

std::unique_ptr<KivQryObjectRef> QueryProduction::makeObjectRef(std::unique_ptr<KivQryObjectName> name,
                                                                std::int32_t position) {
    return std::make_unique<QueryColReference>(m_query, std::move(name), position);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
