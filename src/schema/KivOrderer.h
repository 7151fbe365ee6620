// Ordering of lists by prepared sort items. Each element's sort values are read once (decorate),
// the elements are sorted by those keys and written back (undecorate), so no row is read during
// the comparisons. Two keys compare item by item, with the item's SortCompareOverride when it
// has one, else with the sort column's value comparison (two nulls are equal, a null sorts before
// any value); the first difference decides, negated for a descending item. The sort need not be
// stable; it is a merge sort, which stays within the list even when a comparison is not a strict
// order (values that cannot be compared count as equal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivAssert.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivPreparedSortItem.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivOrderer {
public:
    using RowList = std::vector<std::shared_ptr<KivRow>>;
    using SortItems = std::vector<KivPreparedSortItem>;

    explicit KivOrderer(SortItems orderBy) : m_orderBy(std::move(orderBy)) {}

    // Compares two keys of one value per sort item.
    std::int32_t Compare(const Data::Value* x, const Data::Value* y) const;

    // Orders the rows by their values under the sort columns' names (a null element sorts with
    // null values); null or empty sort items leave the list as it is. Returns the list.
    static RowList& OrderKivRowsArray(RowList& list, const SortItems* orderBy);

    // The same with the value of each element read by the getter (element, column name).
    template <class T, class Getter>
    static std::vector<T>& OrderArray(std::vector<T>& list, const SortItems* orderBy, Getter&& getter) {
        if (orderBy == nullptr || orderBy->empty() || list.size() < 2) return list;
        const KivOrderer orderer(*orderBy);
        const std::size_t width = orderBy->size();
        std::vector<Data::Value> keys;
        keys.reserve(list.size() * width);
        for (const T& element : list)
            for (const KivPreparedSortItem& item : *orderBy) keys.push_back(getter(element, ColumnName(item)));
        KIV_ASSERT(keys.size() == list.size() * width);
        std::vector<std::size_t> order(list.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return orderer.Compare(&keys[a * width], &keys[b * width]) < 0;
        });
        std::vector<T> sorted;
        sorted.reserve(list.size());
        for (std::size_t index : order) sorted.push_back(std::move(list[index]));
        list = std::move(sorted);
        return list;
    }

private:
    static std::string_view ColumnName(const KivPreparedSortItem& item) noexcept;

    SortItems m_orderBy;
};

}  // namespace Veltrane::Oristal::DataObjects
