#include "schema/KivOrderer.h"

#include <limits>
#include <string>
#include <unordered_map>

#include <kiv/data/DataType.h>
#include <kiv/rows/KivRow.h>
#include <kiv/schema/KivColumn.h>

namespace Veltrane::Oristal::DataObjects {

using Data::Value;
using Data::ValueKind;

namespace {

// How one sort item's values are compared once decorated.
enum class KeyMode : std::uint8_t {
    Ranked,    // the value's rank among the item's distinct texts (a null ranks first)
    Integer,   // the value as a 64-bit integer (a null flagged as first)
    Compared,  // the value itself, by the override or the column's comparison
};

struct ItemKeys {
    KeyMode Mode = KeyMode::Compared;
    bool Descending = false;
    // Ranked and Integer: the integer key and whether the value was null, per element.
    std::vector<std::int64_t> Numbers;
    std::vector<std::uint8_t> Nulls;
};

// Integers of the column's own type compare as integers, as the column's comparison compares
// them; texts are ranked with the column's comparison. Anything else (an override, mixed kinds,
// other types) keeps the column's comparison.
ItemKeys Decorate(const KivPreparedSortItem& item, std::vector<Value>& keys, std::size_t count, std::size_t width,
                  std::size_t position) {
    ItemKeys result;
    result.Descending = item.SortDirection() == ListSortDirection::Descending;
    if (item.SortCompareOverride()) return result;
    const KivColumn& column = item.SortColumn();
    const ValueKind kind = column.ColumnType().Kind();
    const auto at = [&](std::size_t element) -> Value& { return keys[element * width + position]; };
    bool allOfKind = true;
    for (std::size_t i = 0; i < count && allOfKind; ++i) allOfKind = at(i).IsNull() || at(i).Kind() == kind;
    // Unsigned 64-bit values do not all fit the signed key.
    const bool integer = column.ColumnType().IsInteger() && kind != ValueKind::UInt64;
    if (!allOfKind || (kind != ValueKind::String && !integer)) return result;

    result.Numbers.resize(count);
    result.Nulls.resize(count);
    if (kind != ValueKind::String) {
        result.Mode = KeyMode::Integer;
        for (std::size_t i = 0; i < count; ++i) {
            result.Nulls[i] = at(i).IsNull() ? 1 : 0;
            result.Numbers[i] = result.Nulls[i] ? 0 : at(i).GetInteger();
        }
        return result;
    }
    // The distinct texts, each sorted once; equal texts by the comparison share a rank.
    result.Mode = KeyMode::Ranked;
    std::unordered_map<std::string_view, std::int64_t> distinct;
    std::vector<std::string_view> texts;
    std::vector<std::int64_t> slot(count, -1);
    for (std::size_t i = 0; i < count; ++i) {
        if (at(i).IsNull()) {
            result.Nulls[i] = 1;
            continue;
        }
        const auto [entry, added] = distinct.try_emplace(at(i).GetString(), static_cast<std::int64_t>(texts.size()));
        if (added) texts.push_back(entry->first);
        slot[i] = entry->second;
    }
    std::vector<std::size_t> byText(texts.size());
    std::iota(byText.begin(), byText.end(), std::size_t{0});
    std::vector<Value> textValues;
    textValues.reserve(texts.size());
    for (std::string_view text : texts) textValues.emplace_back(text);
    std::stable_sort(byText.begin(), byText.end(),
                     [&](std::size_t a, std::size_t b) { return column.Compare(textValues[a], textValues[b]) < 0; });
    std::vector<std::int64_t> rank(texts.size());
    std::int64_t current = 0;
    for (std::size_t i = 0; i < byText.size(); ++i) {
        if (i > 0 && column.Compare(textValues[byText[i - 1]], textValues[byText[i]]) != 0) ++current;
        rank[byText[i]] = current;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!result.Nulls[i]) result.Numbers[i] = rank[static_cast<std::size_t>(slot[i])];
    return result;
}

std::int32_t CompareNumbers(const ItemKeys& keys, std::size_t a, std::size_t b) noexcept {
    const bool nullA = keys.Nulls[a] != 0, nullB = keys.Nulls[b] != 0;
    if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
    const std::int64_t x = keys.Numbers[a], y = keys.Numbers[b];
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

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

std::vector<std::size_t> KivOrderer::SortedOrder(const SortItems& orderBy, std::vector<Value>& keys, std::size_t count,
                                                 std::vector<bool>* equalToPrevious) {
    const std::size_t width = orderBy.size();
    std::vector<ItemKeys> items;
    items.reserve(width);
    for (std::size_t position = 0; position < width; ++position)
        items.push_back(Decorate(orderBy[position], keys, count, width, position));
    const auto compare = [&](std::size_t a, std::size_t b) -> std::int32_t {
        for (std::size_t i = 0; i < width; ++i) {
            const ItemKeys& item = items[i];
            std::int32_t result;
            if (item.Mode != KeyMode::Compared) {
                result = CompareNumbers(item, a, b);
            } else {
                const KivPreparedSortItem& sortItem = orderBy[i];
                const Value& x = keys[a * width + i];
                const Value& y = keys[b * width + i];
                result = sortItem.SortCompareOverride() ? sortItem.SortCompareOverride()(x, y, sortItem.SortColumn())
                                                        : sortItem.SortColumn().Compare(x, y);
            }
            if (result != 0) return item.Descending ? (result < 0 ? 1 : -1) : (result < 0 ? -1 : 1);
        }
        return 0;
    };
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    if (equalToPrevious != nullptr)
        for (std::size_t i = 1; i < count; ++i) (*equalToPrevious)[i] = compare(order[i - 1], order[i]) == 0;
    return order;
}

KivOrderer::RowList& KivOrderer::OrderKivRowsArray(RowList& list, const SortItems* orderBy) {
    return OrderArray(list, orderBy, [](const std::shared_ptr<KivRow>& row, std::string_view name) {
        return row ? row->Item(name) : Data::Value::DbNull();
    });
}

KivOrderer::RowList& KivOrderer::OrderKivRowsArray(RowList& list, const SortItems* orderBy,
                                                   std::vector<bool>& equalToPrevious) {
    return OrderArray(
        list, orderBy,
        [](const std::shared_ptr<KivRow>& row, std::string_view name) { return row ? row->Item(name) : Data::Value::DbNull(); },
        &equalToPrevious);
}

}  // namespace Veltrane::Oristal::DataObjects
