#include "schema/KivOrderer.h"

#include <bit>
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

// When every item compares numbers (ranks or integers) and their ranges fit, each element's key
// is packed into one 64-bit word: the items' values from the first item down, each as its offset
// from the item's least value (a null below every value, a descending item's offsets reversed),
// and the element's position in the lowest bits. The words sort as the keys do, ties in position
// order (as a stable sort leaves them), so a plain sort of integers gives the order. False, with
// nothing done, when an item compares values otherwise or the keys do not fit.
bool PackedOrder(const std::vector<ItemKeys>& items, std::size_t count, std::vector<std::size_t>& order,
                 std::vector<bool>* equalToPrevious) {
    struct Field {
        std::int64_t Least = 0;
        std::uint64_t Greatest = 0;  // the greatest key
        bool Nulls = false;
        int Bits = 0;
    };
    std::vector<Field> fields(items.size());
    const int positionBits = std::bit_width(static_cast<std::uint64_t>(count - 1));
    int keyBits = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ItemKeys& item = items[i];
        if (item.Mode == KeyMode::Compared) return false;
        Field& field = fields[i];
        bool any = false;
        std::int64_t least = 0, most = 0;
        for (std::size_t e = 0; e < count; ++e) {
            if (item.Nulls[e]) {
                field.Nulls = true;
                continue;
            }
            const std::int64_t number = item.Numbers[e];
            if (!any || number < least) least = number;
            if (!any || number > most) most = number;
            any = true;
        }
        const std::uint64_t span = static_cast<std::uint64_t>(most) - static_cast<std::uint64_t>(least);
        if (field.Nulls && span == std::numeric_limits<std::uint64_t>::max()) return false;
        field.Least = least;
        field.Greatest = any ? span + (field.Nulls ? 1 : 0) : 0;
        field.Bits = std::bit_width(field.Greatest);
        keyBits += field.Bits;
        if (keyBits + positionBits > 64) return false;
    }
    std::vector<std::uint64_t> words(count);
    for (std::size_t e = 0; e < count; ++e) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ItemKeys& item = items[i];
            const Field& field = fields[i];
            std::uint64_t key = 0;
            if (!item.Nulls[e])
                key = static_cast<std::uint64_t>(item.Numbers[e]) - static_cast<std::uint64_t>(field.Least) +
                      (field.Nulls ? 1 : 0);
            if (item.Descending) key = field.Greatest - key;
            // A field of no bits holds one key only, zero.
            if (field.Bits > 0) word = (word << field.Bits) | key;
        }
        words[e] = positionBits > 0 ? (word << positionBits) | e : word;
    }
    std::sort(words.begin(), words.end());
    const std::uint64_t positionMask = positionBits > 0 ? (~std::uint64_t{0} >> (64 - positionBits)) : 0;
    order.resize(count);
    for (std::size_t e = 0; e < count; ++e) order[e] = static_cast<std::size_t>(words[e] & positionMask);
    if (equalToPrevious != nullptr) {
        // The position takes fewer than 64 bits: there are fewer than 2^63 elements.
        for (std::size_t e = 1; e < count; ++e)
            (*equalToPrevious)[e] = (words[e - 1] >> positionBits) == (words[e] >> positionBits);
    }
    return true;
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
    std::vector<std::size_t> order;
    if (count > 0 && PackedOrder(items, count, order, equalToPrevious)) return order;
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
    order.resize(count);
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
