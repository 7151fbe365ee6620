// One column of a requested row order: the column's name and its direction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Veltrane::Oristal::DataObjects {

// The direction of a sorted list, numbered as the platform's list binding numbers it.
enum class ListSortDirection : std::int32_t {
    Ascending = 0,
    Descending = 1,
};

// One column of a requested row order.
class KivSortItem {
public:
    KivSortItem() = default;
    KivSortItem(std::string column, ListSortDirection direction)
        : m_colname(std::move(column)), m_sortdir(direction) {}

    const std::string& SortColumn() const noexcept { return m_colname; }
    ListSortDirection SortDirection() const noexcept { return m_sortdir; }

    friend bool operator==(const KivSortItem&, const KivSortItem&) = default;

private:
    std::string m_colname;
    ListSortDirection m_sortdir = ListSortDirection::Ascending;
};

}  // namespace Veltrane::Oristal::DataObjects
