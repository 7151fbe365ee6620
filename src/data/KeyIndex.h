// A hash index of rows by the values of some columns (private to the data set).
//
// Open addressing with linear probing and backward-shift deletion; each slot holds a 64-bit word
// and the row. A single integer column of up to 64 signed bits is indexed by its value itself (the
// word is the key, so a lookup touches one slot and no row); any other key is indexed by a word
// made from its values and compared against the row's values when the words agree. For a pair of
// integer columns whose values both lie in 0 .. 2^32-1 (ids) the word is the two values side by
// side, the first one high: distinct keys get distinct words, and keys that differ only in the low
// bits of the second value land in neighbouring slots, as single ids do. Other keys get a hash. Equal keys may be present more than once: the index
// serves unique constraints, whose duplicates are refused or, while checks are deferred,
// remembered, and foreign keys, whose child rows share keys. Rows of a null single integer key are
// kept aside in a short list.
//
// A row is indexed by one of its records, the current one or (for the deleted-rows index) the
// original one; it must still hold the key it was inserted with when it is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {
class DataColumn;
class DataRow;
}  // namespace Veltrane::Oristal::Data

namespace Veltrane::Oristal::Data::Detail {

class ColumnStore;

class KeyIndex {
public:
    // The stores belong to the table of the columns and outlive the index.
    KeyIndex(std::vector<std::shared_ptr<DataColumn>> columns, std::vector<const ColumnStore*> stores,
             bool originalVersion);

    const std::vector<std::shared_ptr<DataColumn>>& Columns() const noexcept { return m_columns; }
    bool SameColumns(const std::vector<std::shared_ptr<DataColumn>>& columns) const noexcept;
    bool Covers(const DataColumn& column) const noexcept;
    bool IsInt64() const noexcept { return m_int64; }
    std::size_t Size() const noexcept { return m_size; }

    // Returns whether an equal key was present already.
    bool Insert(DataRow* row);
    void Remove(DataRow* row) noexcept;
    void Clear() noexcept;

    DataRow* FindInt64(std::int64_t key) const noexcept {
        // Ids above every key ever inserted (a load of new rows in id order) need no probe.
        if (m_size == 0 || key > m_maxKey) return nullptr;
        const auto word = static_cast<std::uint64_t>(key);
        const Slot* slots = m_slots.data();
        const std::size_t mask = Mask();
        for (std::size_t i = Home(word);; i = (i + 1) & mask) {
            if (slots[i].Row == nullptr) return nullptr;
            if (slots[i].Word == word) return slots[i].Row;
        }
    }
    // Starts fetching the slots where a single integer key would be inserted, so that the insert
    // after the row's values are filled finds them in the cache.
    void PrefetchInt64(std::int64_t key) const noexcept {
        if (!m_slots.empty()) __builtin_prefetch(&m_slots[Home(static_cast<std::uint64_t>(key))], 1);
    }
    // Key values of the columns' types (or null), in column order.
    DataRow* Find(std::span<const Value> key, const DataRow* except = nullptr) const noexcept;
    // A row other than except whose key equals the key held in record.
    DataRow* FindRecord(std::int32_t record, const DataRow* except) const noexcept;
    void FindAll(std::span<const Value> key, std::vector<DataRow*>& out) const;

    std::int32_t RecordOf(const DataRow* row) const noexcept;

private:
    struct Slot {
        std::uint64_t Word;
        DataRow* Row;
    };

    std::size_t Home(std::uint64_t word) const noexcept {
        // Keys that differ only in their lowest three bits share a group of eight neighbouring
        // slots (two cache lines), so runs of consecutive row ids are inserted and found with few
        // cache misses. Groups are spread by Fibonacci hashing of the other bits (their high
        // bits folded in first), and the place within the group is rotated by hashed bits too, so that keys with a common stride (all
        // multiples of 8 or of 2^20, say) still spread over every slot.
        const std::uint64_t group = word >> 3;
        const auto spread = static_cast<std::size_t>(((group ^ (group >> 23)) * 0x9E3779B97F4A7C15ull) >> m_shift);
        return (spread & ~std::size_t{7}) | ((spread + static_cast<std::size_t>(word)) & 7);
    }
    std::size_t Mask() const noexcept { return m_slots.size() - 1; }
    bool RecordIsNullKey(std::int32_t record) const noexcept;
    std::uint64_t WordOfRecord(std::int32_t record) const noexcept;
    std::uint64_t WordOfKey(std::span<const Value> key) const noexcept;
    bool RowMatchesKey(const DataRow* row, std::span<const Value> key) const noexcept;
    bool RowMatchesRecord(const DataRow* row, std::int32_t record) const noexcept;
    // The word of a pair of ids, when both fit in 32 bits.
    static bool PairWord(std::int64_t first, std::int64_t second, std::uint64_t& word) noexcept {
        constexpr std::uint64_t limit = std::uint64_t{1} << 32;
        if (static_cast<std::uint64_t>(first) >= limit || static_cast<std::uint64_t>(second) >= limit) return false;
        word = (static_cast<std::uint64_t>(first) << 32) | static_cast<std::uint64_t>(second);
        return true;
    }
    void Grow();
    void Place(std::uint64_t word, DataRow* row) noexcept;

    std::vector<std::shared_ptr<DataColumn>> m_columns;
    std::vector<const ColumnStore*> m_stores;
    bool m_original;
    bool m_int64;
    // Two integer columns of up to 64 signed bits: ids get the pair word.
    bool m_pair;
    std::vector<Slot> m_slots;
    int m_shift = 64;
    std::size_t m_size = 0;
    // Of a single integer key: no key in the index is greater (removal leaves it as a bound).
    std::int64_t m_maxKey = std::numeric_limits<std::int64_t>::min();
    std::vector<DataRow*> m_nullRows;
};

}  // namespace Veltrane::Oristal::Data::Detail
