// The row objects of one class level by row id, as a class's row collection keeps them: the
// objects in one dense array, which is also their enumeration order, and an open-addressing index
// of (id, position) pairs over it. A lookup reads one or two index slots and then the object; an
// entry costs its shared pointer, its id and about one and a half index slots, with no allocation
// of its own (a node-based map allocated a node per entry and a bucket array besides).
// The index uses linear probing ordered by distance from the home slot (robin hood), so that a
// lookup of an absent id stops early even when the index is nearly full; removal shifts the
// following entries back instead of leaving tombstones, and moves the last object into the hole
// of the dense array (enumeration order is not kept across a removal).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Veltrane::Oristal::DataObjects {

class KivTableRow;

// The row objects of one class level by row id, in a dense array with an index by id.
class KivRowMap {
public:
    using Entry = std::shared_ptr<KivTableRow>;
    using const_iterator = std::vector<Entry>::const_iterator;

    std::size_t size() const noexcept { return m_rows.size(); }
    bool empty() const noexcept { return m_rows.empty(); }
    const_iterator begin() const noexcept { return m_rows.begin(); }
    const_iterator end() const noexcept { return m_rows.end(); }

    // The entry of the id, null when the id has none.
    const Entry* Find(std::int32_t id) const noexcept {
        if (m_rows.empty()) return nullptr;
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = Home(id);
        for (std::uint32_t distance = 0;; ++distance, i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.Position == kEmpty || Distance(slot, i) < distance) return nullptr;
            if (slot.Id == id) return &m_rows[slot.Position];
        }
    }
    bool Contains(std::int32_t id) const noexcept { return Find(id) != nullptr; }

    // The entry of the id and true when it is new (its object still null, for the caller to set),
    // or the existing entry and false.
    std::pair<Entry*, bool> TryEmplace(std::int32_t id) {
        if (const Entry* found = Find(id)) return {const_cast<Entry*>(found), false};
        Reserve(m_rows.size() + 1);
        m_rows.emplace_back();
        m_ids.push_back(id);
        Place(Slot{id, static_cast<std::uint32_t>(m_rows.size() - 1)});
        return {&m_rows.back(), true};
    }

    // Removes the id's entry; false when it had none. The object is released after the map is
    // consistent again, so that whatever its release does finds the map whole.
    bool Erase(std::int32_t id) noexcept {
        const std::size_t at = SlotOf(id);
        if (at == kNone) return false;
        const std::uint32_t position = m_slots[at].Position;
        Entry released = std::move(m_rows[position]);
        RemoveSlot(at);
        const auto last = static_cast<std::uint32_t>(m_rows.size() - 1);
        if (position != last) {
            m_rows[position] = std::move(m_rows[last]);
            m_ids[position] = m_ids[last];
            m_slots[SlotOf(m_ids[position])].Position = position;
        }
        m_rows.pop_back();
        m_ids.pop_back();
        return true;
    }

    // Empties the map; the objects are released after it is empty.
    void Clear() noexcept {
        std::vector<Entry> released;
        released.swap(m_rows);
        m_ids.clear();
        for (Slot& slot : m_slots) slot.Position = kEmpty;
    }

    // Room for count entries. Growing one entry at a time stays amortized constant: the dense
    // arrays at least double when they grow.
    void Reserve(std::size_t count) {
        if (count > m_rows.capacity()) {
            const std::size_t capacity = std::max(count, m_rows.capacity() * 2);
            m_rows.reserve(capacity);
            m_ids.reserve(capacity);
        }
        // The index stays at most seven eighths full.
        if (count * 8 > m_slots.size() * 7) Rehash(std::bit_ceil(std::max<std::size_t>(16, count * 8 / 7 + 1)));
    }

private:
    struct Slot {
        std::int32_t Id;
        std::uint32_t Position;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Ids are handed out in runs, and rows are loaded and looked up in id order: each group of
    // eight consecutive ids has its home in one cache line of the index (eight slots), and the
    // groups are spread over the index by Fibonacci hashing.
    std::size_t Home(std::int32_t id) const noexcept {
        const auto word = static_cast<std::uint32_t>(id);
        const auto spread = static_cast<std::size_t>((static_cast<std::uint64_t>(word >> 3) * 0x9E3779B97F4A7C15ull) >> m_shift);
        return (spread & ~std::size_t{7}) | (word & 7);
    }
    std::uint32_t Distance(const Slot& slot, std::size_t at) const noexcept {
        return static_cast<std::uint32_t>((at - Home(slot.Id)) & (m_slots.size() - 1));
    }
    std::size_t SlotOf(std::int32_t id) const noexcept {
        if (m_rows.empty()) return kNone;
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = Home(id);
        for (std::uint32_t distance = 0;; ++distance, i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.Position == kEmpty || Distance(slot, i) < distance) return kNone;
            if (slot.Id == id) return i;
        }
    }
    void Place(Slot entry) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = Home(entry.Id);
        for (std::uint32_t distance = 0;; ++distance, i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.Position == kEmpty) {
                slot = entry;
                return;
            }
            const std::uint32_t resident = Distance(slot, i);
            if (resident < distance) {
                std::swap(slot, entry);
                distance = resident;
            }
        }
    }
    void RemoveSlot(std::size_t at) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t next = (at + 1) & mask;; at = next, next = (next + 1) & mask) {
            const Slot& following = m_slots[next];
            if (following.Position == kEmpty || Distance(following, next) == 0) break;
            m_slots[at] = following;
        }
        m_slots[at].Position = kEmpty;
    }
    void Rehash(std::size_t capacity) {
        std::vector<Slot> slots(capacity, Slot{0, kEmpty});
        m_slots.swap(slots);
        m_shift = 64 - std::countr_zero(capacity);
        for (std::size_t position = 0; position < m_ids.size(); ++position)
            Place(Slot{m_ids[position], static_cast<std::uint32_t>(position)});
    }

    std::vector<Entry> m_rows;
    std::vector<std::int32_t> m_ids;
    std::vector<Slot> m_slots;
    int m_shift = 64;
};

}  // namespace Veltrane::Oristal::DataObjects
