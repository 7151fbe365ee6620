/*
 * Connects the names and parameters in a parsed filter expression to the table and parameters of
 * one select filter. The production creates the nodes, and each node holds a plain pointer to that
 * filter, which must outlive it. Preparing a column node resolves its name and records in the
 * filter what kind of column it uses; executing it then reads the row by the resolved name, so
 * prepare has to come first. Parameter nodes look their value up in the filter at each execution.
 */
#include "schema/KivTableProduction.h"

#include <kiv/common/KivSwallowedException.h>
#include <kiv/expression/KivExpressionException.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "schema/KivSelectFilterAccess.h"

namespace Veltrane::Oristal::DataObjects::Expression {

// ---- TableColReference ----

TableColReference::TableColReference(KivSelectFilter* filter, std::unique_ptr<KivQryObjectName> name,
                                     std::int32_t position)
    : KivQryObjectRef(std::move(name), position), m_filter(filter) {}

TableColReference::~TableColReference() = default;

std::unique_ptr<KivQryNode> TableColReference::Clone() const {
    auto copy = std::make_unique<TableColReference>(m_filter, nullptr, Position());
    CloneInto(*copy);
    return copy;
}

Data::ValueKind TableColReference::prepareSExpr(const std::any* /*context*/) {
    m_name = m_Name ? m_Name->Name().Body() : std::string();
    KivTable* table = m_filter != nullptr ? m_filter->Table() : nullptr;
    const KivColumn* column = nullptr;
    // A lookup that throws is treated like one that finds nothing, so both reach the
    // column-not-found error below.
    try {
        if (table != nullptr && !m_name.empty()) column = table->AllColumns().Find(m_name);
    } catch (...) {
        Common::TraceSwallowedException();
        column = nullptr;
    }
    // A null filter, a missing table or an empty name also leaves column null and throws here,
    // which is why m_filter can be dereferenced further down without a test.
    if (column == nullptr) {
        KivExceptionParameters parameters;
        parameters.Add(KivException::PARAM_COLUMNNAME, m_name);
        parameters.Add(KivException::PARAM_TABLENAME, table != nullptr ? table->Name() : std::string());
        throw KivExpressionException(EQryError::eQrySynErColumnNotFound, parameters);
    }
    // The name as the class spells it, so that the row's lookups and the recorded name agree.
    m_name = column->Name();
    // The order decides: a column that is both an expression and an extension column is recorded
    // as an expression only, and neither kind reaches ReferenceColumn.
    if (column->IsExpression())
        KivSelectFilterAccess::SetHasExpressionColumn(*m_filter);
    else if (column->IsExtensionColumn())
        KivSelectFilterAccess::SetHasExtensionColumn(*m_filter);
    else
        KivSelectFilterAccess::ReferenceColumn(*m_filter, m_name, false);
    return column->ColumnType().Kind();
}

Data::Value TableColReference::executeSExpr(KivAbstractRow* row) {
    Data::Value value = RowOf(row).Item(m_name);
    if (value.IsNull()) return Data::Value::DbNull();
    return value;
}

// ---- FilterParameterReference ----

FilterParameterReference::FilterParameterReference(KivSelectFilter* filter, std::int32_t index, const KivIdent& name)
    : KivQryParRef(index, name), m_filter(filter) {}

FilterParameterReference::~FilterParameterReference() = default;

std::unique_ptr<KivQryNode> FilterParameterReference::Clone() const {
    auto copy = std::make_unique<FilterParameterReference>(m_filter, -1, KivIdent());
    CloneInto(*copy);
    return copy;
}

Data::ValueKind FilterParameterReference::prepareSExpr(const std::any* /*context*/) { return Data::ValueKind::DbNull; }

// Value() calls the method below, which hides the type name inside this class; it does not build
// an empty Data::Value.
Data::Value FilterParameterReference::executeSExpr(KivAbstractRow* /*row*/) { return Value(); }

Data::Value FilterParameterReference::Value() const {
    if (m_filter == nullptr || m_idx < 0) return Data::Value::DbNull();
    const KivFilterParametersCollection& parameters = m_filter->Parameters();
    // With two parameters, index 1 reads the second and index 2 yields the database null instead
    // of reading past the end.
    if (static_cast<std::size_t>(m_idx) >= parameters.Count()) return Data::Value::DbNull();
    return parameters[static_cast<std::size_t>(m_idx)]->Value();
}

// ---- TableProduction ----

TableProduction::~TableProduction() = default;

std::unique_ptr<KivQryObjectRef> TableProduction::makeObjectRef(std::unique_ptr<KivQryObjectName> name,
                                                               std::int32_t position) {
    return std::make_unique<TableColReference>(m_filter, std::move(name), position);
}

std::unique_ptr<KivQryParRef> TableProduction::makeParRef(std::int32_t index, const KivIdent& name) {
    return std::make_unique<FilterParameterReference>(m_filter, index, name);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
