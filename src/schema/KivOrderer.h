// Ordering of lists by prepared sort items. Each element's sort values are read once (decorate),
// the elements are sorted by those keys and written back (undecorate), so no row is read during
// the comparisons. Two keys compare item by item, with the item's SortCompareOverride when it
// has one, else with the sort column's value comparison (two nulls are equal, a null sorts before
// any value); the first difference decides, negated for a descending item. The sort need not be
// stable; it is a merge sort, which stays within the list even when a comparison is not a strict
// order (values that cannot be compared count as equal).
//
// The column's comparison is not called for every pair: before sorting, an item whose values are
// all texts is ranked (its distinct texts sorted once with the column's comparison, each value
// replaced by its text's rank, equal texts sharing one), and an item whose values are all
// integers of the column's type compares them as integers. Both give the order the column's
// comparison gives; other items use that comparison itself. When every item is ranked or
// integer and their ranges fit, each key is packed into one 64-bit word with the element's
// position below it, and the words are sorted as integers: the same order, equal keys in their
// original order.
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
    // The same, and for each element of the ordered list whether its key equals the previous
    // element's (the first element's flag is false).
    static RowList& OrderKivRowsArray(RowList& list, const SortItems* orderBy, std::vector<bool>& equalToPrevious);

    // The same with the value of each element read by the getter (element, column name).
    template <class T, class Getter>
    static std::vector<T>& OrderArray(std::vector<T>& list, const SortItems* orderBy, Getter&& getter,
                                      std::vector<bool>* equalToPrevious = nullptr) {
        if (equalToPrevious != nullptr) equalToPrevious->assign(list.size(), false);
        if (orderBy == nullptr || orderBy->empty() || list.empty()) return list;
        const std::size_t width = orderBy->size();
        std::vector<Data::Value> keys;
        keys.reserve(list.size() * width);
        for (const T& element : list)
            for (const KivPreparedSortItem& item : *orderBy) keys.push_back(getter(element, ColumnName(item)));
        KIV_ASSERT(keys.size() == list.size() * width);
        const std::vector<std::size_t> order = SortedOrder(*orderBy, keys, list.size(), equalToPrevious);
        std::vector<T> sorted;
        sorted.reserve(list.size());
        for (std::size_t index : order) sorted.push_back(std::move(list[index]));
        list = std::move(sorted);
        return list;
    }

    // The positions of `count` elements in sorted order, given their keys of one value per item
    // (element after element), and optionally whether each ordered element's key equals the
    // previous one's.
    static std::vector<std::size_t> SortedOrder(const SortItems& orderBy, std::vector<Data::Value>& keys,
                                                std::size_t count, std::vector<bool>* equalToPrevious);

private:
    static std::string_view ColumnName(const KivPreparedSortItem& item) noexcept;

    SortItems m_orderBy;
};

}  // namespace Veltrane::Oristal::DataObjects
