/*
 * Reads both rows' values for one key column at a time as text and stops at the first pair that
 * differs, so later columns serve only to break ties.
 */
#include "foundation/DataRowStringComparer.h"

#include <kiv/data/DataTable.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

std::string KeyText(const Data::DataRow& row, const Data::DataColumn& column) {
    const Data::DataRowVersion version = row.RowState() == Data::DataRowState::Deleted ? Data::DataRowVersion::Original
                                                                                         : Data::DataRowVersion::Default;
    // The by-name lookup lets one comparer serve rows of a table other than the one that owns its
    // key columns.
    const Data::Value value = column.Table() == row.Table() ? row.Item(column, version)
                                                            : row.Item(column.ColumnName(), version);
    return value.ToString();
}

}  // namespace

DataRowStringComparer::DataRowStringComparer(std::vector<std::shared_ptr<Data::DataColumn>> keyColumns)
    : m_keyColumns(std::move(keyColumns)) {}

int DataRowStringComparer::Compare(const Data::DataRow& x, const Data::DataRow& y) const {
    for (const auto& column : m_keyColumns) {
        const int order = KeyText(x, *column).compare(KeyText(y, *column));
        // Only the sign of the text comparison is kept. Because text is compared, "10" orders
        // before "9".
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

}  // namespace Veltrane::Oristal::DataObjects
