/*
 * Maintains the hash table that finds rows by key. Insert, Remove and the lookups reduce a key to
 * a 64-bit word, start at its home slot and walk forward until they meet an empty one. This needs
 * two things: WordOfRecord and WordOfKey must give equal keys the same word, and the table must
 * never become full, which Insert ensures by growing early. Null single integer keys bypass the
 * table and live in m_nullRows.
 */
#include "data/KeyIndex.h"

#include <algorithm>

#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>

#include "data/ColumnStore.h"

namespace Veltrane::Oristal::Data::Detail {

// The two flags read m_stores rather than the moved-from parameter, so m_stores must stay declared
// before them in the class.
KeyIndex::KeyIndex(std::vector<std::shared_ptr<DataColumn>> columns, std::vector<const ColumnStore*> stores,
                   bool originalVersion)
    : m_columns(std::move(columns)),
      m_stores(std::move(stores)),
      m_original(originalVersion),
      m_int64(m_stores.size() == 1 && IsInt64KeyKind(m_stores[0]->Kind())),
      m_pair(m_stores.size() == 2 && IsInt64KeyKind(m_stores[0]->Kind()) && IsInt64KeyKind(m_stores[1]->Kind())) {}

namespace {
// An integer key value widened, when it is one (the values of a pair index's columns, or of
// integer columns of a table referring to it).
bool KeyInt64(const Value& value, std::int64_t& out) noexcept {
    if (!value.IsInteger()) return false;
    if (value.Kind() == ValueKind::UInt64) {
        const std::uint64_t raw = value.GetUInt64();
        // A value above the signed maximum would turn negative in the cast and could pass for
        // another key, so it is left to the hashed word.
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(raw);
        return true;
    }
    out = value.GetInteger();
    return true;
}
}  // namespace

bool KeyIndex::SameColumns(const std::vector<std::shared_ptr<DataColumn>>& columns) const noexcept {
    // Compares pointers in order, so the same columns in another order do not match.
    return columns == m_columns;
}

bool KeyIndex::Covers(const DataColumn& column) const noexcept {
    return std::any_of(m_columns.begin(), m_columns.end(), [&](const auto& c) { return c.get() == &column; });
}

std::int32_t KeyIndex::RecordOf(const DataRow* row) const noexcept {
    return m_original ? row->m_original : row->m_current;
}

// Looks at the first column alone, so callers test m_int64 before asking.
bool KeyIndex::RecordIsNullKey(std::int32_t record) const noexcept { return m_stores[0]->IsNull(record); }

std::uint64_t KeyIndex::WordOfRecord(std::int32_t record) const noexcept {
    if (m_int64) return static_cast<std::uint64_t>(m_stores[0]->GetInt64(record));
    // A null or a value outside 0 to 2^32-1 falls through to the hash. WordOfKey has to make the
    // same choice for the same key, or lookups would miss the row.
    if (m_pair) {
        std::int64_t first = 0, second = 0;
        std::uint64_t word = 0;
        if (m_stores[0]->TryGetInt64(record, first) && m_stores[1]->TryGetInt64(record, second) &&
            PairWord(first, second, word))
            return word;
    }
    std::uint64_t h = 0x84222325CBF29CE4ull;
    // Multiplying after each column makes the order count, so (1, 2) and (2, 1) normally differ.
    // The constants must equal those in WordOfKey, and the store's Hash must agree with KeyHash.
    for (const ColumnStore* store : m_stores) h = (h ^ store->Hash(record)) * 0x100000001B3ull;
    return h;
}

std::uint64_t KeyIndex::WordOfKey(std::span<const Value> key) const noexcept {
    // The key must not be null here; Find and FindAll deal with null before calling.
    if (m_int64) return static_cast<std::uint64_t>(key[0].GetInteger());
    if (m_pair) {
        std::int64_t first = 0, second = 0;
        std::uint64_t word = 0;
        if (KeyInt64(key[0], first) && KeyInt64(key[1], second) && PairWord(first, second, word)) return word;
    }
    std::uint64_t h = 0x84222325CBF29CE4ull;
    for (const Value& v : key) h = (h ^ KeyHash(v)) * 0x100000001B3ull;
    return h;
}

bool KeyIndex::RowMatchesKey(const DataRow* row, std::span<const Value> key) const noexcept {
    const std::int32_t record = RecordOf(row);
    for (std::size_t i = 0; i < m_stores.size(); ++i)
        if (!m_stores[i]->Equals(record, key[i])) return false;
    return true;
}

bool KeyIndex::RowMatchesRecord(const DataRow* row, std::int32_t record) const noexcept {
    const std::int32_t own = RecordOf(row);
    for (const ColumnStore* store : m_stores)
        if (!store->Equals(own, record)) return false;
    return true;
}

void KeyIndex::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    // The capacity stays a power of two, which Mask relies on.
    const std::size_t capacity = old.empty() ? 16 : old.size() * 2;
    m_slots.assign(capacity, Slot{0, nullptr});
    // Home keeps the top bits of its product: 16 slots give a shift of 60 and so 4 bits. It must
    // be set before Place is called.
    m_shift = 64 - std::countr_zero(capacity);
    // The stored words are reused, so growing reads no row values.
    for (const Slot& slot : old)
        if (slot.Row != nullptr) Place(slot.Word, slot.Row);
}

void KeyIndex::Place(std::uint64_t word, DataRow* row) noexcept {
    std::size_t i = Home(word);
    while (m_slots[i].Row != nullptr) i = (i + 1) & Mask();
    m_slots[i] = Slot{word, row};
}

// The row is added even when its key is already present; the caller decides what to do about the
// duplicate.
bool KeyIndex::Insert(DataRow* row) {
    const std::int32_t record = RecordOf(row);
    if (m_int64 && RecordIsNullKey(record)) {
        const bool duplicate = !m_nullRows.empty();
        m_nullRows.push_back(row);
        return duplicate;
    }
    // Keeps the table at most 70 percent full: 16 slots hold 11 rows, and the twelfth (120 > 112)
    // doubles them. It must run before Home, whose result depends on the capacity.
    if ((m_size + 1) * 10 > m_slots.size() * 7) Grow();
    const std::uint64_t word = WordOfRecord(record);
    if (m_int64) m_maxKey = std::max(m_maxKey, static_cast<std::int64_t>(word));
    bool duplicate = false;
    std::size_t i = Home(word);
    // The walk goes on after a duplicate is found, because the new row still needs the empty slot
    // at the end.
    for (; m_slots[i].Row != nullptr; i = (i + 1) & Mask()) {
        if (!duplicate && m_slots[i].Word == word && (m_int64 || RowMatchesRecord(m_slots[i].Row, record)))
            duplicate = true;
    }
    m_slots[i] = Slot{word, row};
    ++m_size;
    return duplicate;
}

void KeyIndex::Remove(DataRow* row) noexcept {
    const std::int32_t record = RecordOf(row);
    if (m_int64 && RecordIsNullKey(record)) {
        auto it = std::find(m_nullRows.begin(), m_nullRows.end(), row);
        if (it != m_nullRows.end()) m_nullRows.erase(it);
        return;
    }
    // Also covers a table without slots, where Mask would be meaningless.
    if (m_size == 0) return;
    const std::uint64_t word = WordOfRecord(record);
    std::size_t i = Home(word);
    // Searches for the row itself, as other rows may share its key. A row that is not in the table
    // leaves everything unchanged.
    while (m_slots[i].Row != row) {
        if (m_slots[i].Row == nullptr) return;
        i = (i + 1) & Mask();
    }
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & Mask(); m_slots[j].Row != nullptr; j = (j + 1) & Mask()) {
        const std::size_t home = Home(m_slots[j].Word);
        // An entry may fill the hole only if its home is not past the hole, counted around the
        // table. With the hole at 5 and an entry at 7, home 4 moves (3 >= 2) but home 6 stays (1 <
        // 2), since a search from 6 would never look at 5.
        if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = Slot{0, nullptr};
    --m_size;
}

void KeyIndex::Clear() noexcept {
    m_slots.clear();
    m_slots.shrink_to_fit();
    // A shift of 64 is invalid in Home; the lookups avoid it by returning early while m_size is 0,
    // and Insert grows the table first.
    m_shift = 64;
    m_size = 0;
    m_maxKey = std::numeric_limits<std::int64_t>::min();
    m_nullRows.clear();
}

DataRow* KeyIndex::Find(std::span<const Value> key, const DataRow* except) const noexcept {
    // Null keys count as equal to each other, so the first null row other than except is a match.
    if (m_int64 && key[0].IsNull()) {
        for (DataRow* row : m_nullRows)
            if (row != except) return row;
        return nullptr;
    }
    if (m_size == 0) return nullptr;
    const std::uint64_t word = WordOfKey(key);
    for (std::size_t i = Home(word);; i = (i + 1) & Mask()) {
        const Slot& slot = m_slots[i];
        if (slot.Row == nullptr) return nullptr;
        if (slot.Word == word && slot.Row != except && (m_int64 || RowMatchesKey(slot.Row, key))) return slot.Row;
    }
}

// Works like Find, but takes the key from a stored record, which need not belong to an indexed
// row.
DataRow* KeyIndex::FindRecord(std::int32_t record, const DataRow* except) const noexcept {
    if (m_int64 && RecordIsNullKey(record)) {
        for (DataRow* row : m_nullRows)
            if (row != except) return row;
        return nullptr;
    }
    if (m_size == 0) return nullptr;
    const std::uint64_t word = WordOfRecord(record);
    // A new id above every one held (rows added in id order) needs no probe.
    if (m_int64 && static_cast<std::int64_t>(word) > m_maxKey) return nullptr;
    for (std::size_t i = Home(word);; i = (i + 1) & Mask()) {
        const Slot& slot = m_slots[i];
        if (slot.Row == nullptr) return nullptr;
        if (slot.Word == word && slot.Row != except && (m_int64 || RowMatchesRecord(slot.Row, record)))
            return slot.Row;
    }
}

// Appends to out without clearing it. The walk runs to the empty slot because rows with equal keys
// may have other keys between them.
void KeyIndex::FindAll(std::span<const Value> key, std::vector<DataRow*>& out) const {
    if (m_int64 && key[0].IsNull()) {
        out.insert(out.end(), m_nullRows.begin(), m_nullRows.end());
        return;
    }
    if (m_size == 0) return;
    const std::uint64_t word = WordOfKey(key);
    for (std::size_t i = Home(word);; i = (i + 1) & Mask()) {
        const Slot& slot = m_slots[i];
        if (slot.Row == nullptr) return;
        if (slot.Word == word && (m_int64 || RowMatchesKey(slot.Row, key))) out.push_back(slot.Row);
    }
}

}  // namespace Veltrane::Oristal::Data::Detail
