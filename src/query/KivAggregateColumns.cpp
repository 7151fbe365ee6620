/*
 * Folds the values of a group into a minimum, maximum or sum, and orders rows by a list of sort
 * columns. A row enters through Next, which reads the source column by name and passes the value
 * to NextValue. The running state stays until Reset, which has to come between two groups.
 */
#include "query/KivAggregateColumns.h"
#include "schema/KivColumnAccess.h"

#include <kiv/data/DataType.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>

namespace Veltrane::Oristal::DataObjects {

using Data::ValueKind;

RTExpressionColumn::~RTExpressionColumn() = default;

// Reads by the name given to SetSourceName, which has to be set before the first row because the
// constructor leaves it empty.
Data::Value RTExpressionColumn::Read(KivRow& row) const { return row.Item(std::string_view(m_sourceName)); }

std::shared_ptr<KivColumn> RTExpressionColumn::NewResultColumn(const std::string& name, ValueKind kind) {
    auto column = std::make_shared<KivColumn>(name, Data::DataType::Of(kind), -1);
    KivColumnAccess::SetIsSystem(*column, true);
    return column;
}

std::shared_ptr<KivColumn> RTExpressionColumn::CopyResultColumn(const KivColumn& source, const std::string& name) {
    std::shared_ptr<KivColumn> column = source.CloneWithNewName(name);
    KivColumnAccess::SetIsSystem(*column, true);
    return column;
}

AggregateCountColumn::AggregateCountColumn(KivTable* table, KivColumn* column, std::string name)
    : RTExpressionColumn(table, column, name, NewResultColumn(name, ValueKind::Int32)) {}

AggregateMinMaxColumn::AggregateMinMaxColumn(KivTable* table, KivColumn& column, std::string name, bool keepLarger)
    : RTExpressionColumn(table, &column, name, CopyResultColumn(column, name)), m_keepLarger(keepLarger) {}

void AggregateMinMaxColumn::NextValue(const Data::Value& value) {
    if (m_value.IsNull()) {
        // A missing value is stored as the database null, so it does not become the group's
        // result.
        m_value = value.IsMissing() ? Data::Value::DbNull() : value;
        return;
    }
    if (value.IsNull()) return;
    // Values of another kind than the running one do not compare; the running value stays.
    if (value.Kind() != m_value.Kind()) return;
    const std::int32_t order = Column()->Compare(value, m_value);
    // The comparison is strict, so of equal values the first one met stays. For a maximum, 5 after
    // 3 gives an order above 0 and replaces it.
    if (m_keepLarger ? order > 0 : order < 0) m_value = value;
}

AggregateSumColumn::AggregateSumColumn(KivTable* table, KivColumn& column, std::string name)
    : RTExpressionColumn(table, &column, name, NewResultColumn(name, ValueKind::Double)) {}

void AggregateSumColumn::NextValue(const Data::Value& value) {
    if (value.IsNull()) return;
    // A failing conversion leaves before the sum is changed.
    m_sum += value.Kind() == ValueKind::Double ? value.GetDouble()
                                                : Data::DataType::Of(ValueKind::Double).Convert(value).GetDouble();
}

std::int32_t RowComparer::Compare(KivRow& x, KivRow& y) const {
    for (const KivPreparedSortItem& item : m_items) {
        const std::string& name = item.SortColumn().Name();
        const std::int32_t order = item.SortColumn().Compare(x.Item(std::string_view(name)), y.Item(std::string_view(name)));
        if (order != 0) return item.SortDirection() == ListSortDirection::Descending ? -order : order;
    }
    // Rows alike in every sort column end here, as do any two rows when the list is empty.
    return 0;
}

}  // namespace Veltrane::Oristal::DataObjects
