#include "schema/KivOrderer.h"

#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>

namespace Veltrane::Oristal::DataObjects {

std::string_view KivOrderer::ColumnName(const KivPreparedSortItem& item) noexcept { return item.SortColumn().Name(); }

std::int32_t KivOrderer::Compare(const Data::Value* x, const Data::Value* y) const {
    for (std::size_t i = 0; i < m_orderBy.size(); ++i) {
        const KivPreparedSortItem& item = m_orderBy[i];
        const std::int32_t result = item.SortCompareOverride()
                                        ? item.SortCompareOverride()(x[i], y[i], item.SortColumn())
                                        : item.SortColumn().Compare(x[i], y[i]);
        if (result != 0) return item.SortDirection() == ListSortDirection::Descending ? (result < 0 ? 1 : -1) : result;
    }
    return 0;
}

KivOrderer::RowList& KivOrderer::OrderKivRowsArray(RowList& list, const SortItems* orderBy) {
    return OrderArray(list, orderBy, [](const std::shared_ptr<KivRow>& row, std::string_view name) {
        return row ? row->Item(name) : Data::Value::DbNull();
    });
}

}  // namespace Veltrane::Oristal::DataObjects
