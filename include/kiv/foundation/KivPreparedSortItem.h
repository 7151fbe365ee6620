// One column of a row order bound to its column: the column (its name is the name under which
// values are read from a row, its value comparison orders them), the direction, and an optional
// comparison that replaces the column's.
#pragma once

#include <cstdint>
#include <functional>

#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivSortItem.h>

namespace Veltrane::Oristal::DataObjects {

// Negative when x sorts first, 0 when equal, positive otherwise.
using KivSortCompare = std::function<std::int32_t(const Data::Value& x, const Data::Value& y, const KivColumn& column)>;

// One column of a row order bound to its column.
class KivPreparedSortItem {
public:
    // The column must outlive the item (columns live as long as their class).
    KivPreparedSortItem(const KivColumn& column, ListSortDirection direction) noexcept
        : m_column(&column), m_direction(direction) {}

    const KivColumn& SortColumn() const noexcept { return *m_column; }
    ListSortDirection SortDirection() const noexcept { return m_direction; }
    // Null unless set.
    const KivSortCompare& SortCompareOverride() const noexcept { return m_compare; }
    void SetSortCompareOverride(KivSortCompare compare) { m_compare = std::move(compare); }

private:
    const KivColumn* m_column;
    ListSortDirection m_direction;
    KivSortCompare m_compare;
};

}  // namespace Veltrane::Oristal::DataObjects
