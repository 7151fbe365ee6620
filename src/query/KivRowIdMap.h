// A map from row ids to rows, open addressing with linear probing: one array of (id, row) slots,
// at most half full. The queries' row maps and prefetched right rows take and look up many ids in
// a row, where a node-based hash map pays an allocation and a cache miss per entry.
//
// Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivRowIdMap {
public:
    KivRowIdMap() = default;

    std::size_t Size() const noexcept { return m_size; }
    bool Empty() const noexcept { return m_size == 0; }

    // The row of the id, or null.
    const std::shared_ptr<KivRow>* Find(std::int32_t rowId) const noexcept {
        if (m_size == 0) return nullptr;
        for (std::size_t slot = Start(rowId);; slot = (slot + 1) & Mask()) {
            const Slot& entry = m_slots[slot];
            if (entry.Id == kEmpty) return nullptr;
            if (entry.Id == rowId) return &entry.Row;
        }
    }

    void Set(std::int32_t rowId, std::shared_ptr<KivRow> row) {
        if ((m_size + 1) * 2 > m_slots.size()) Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
        std::size_t slot = Start(rowId);
        for (; m_slots[slot].Id != kEmpty; slot = (slot + 1) & Mask()) {
            if (m_slots[slot].Id == rowId) {
                m_slots[slot].Row = std::move(row);
                return;
            }
        }
        m_slots[slot].Id = rowId;
        m_slots[slot].Row = std::move(row);
        ++m_size;
    }

    // Removes the id's entry, moving later entries of its probe run back into the gap.
    void Erase(std::int32_t rowId) {
        if (m_size == 0) return;
        std::size_t slot = Start(rowId);
        for (; m_slots[slot].Id != rowId; slot = (slot + 1) & Mask())
            if (m_slots[slot].Id == kEmpty) return;
        for (std::size_t next = (slot + 1) & Mask(); m_slots[next].Id != kEmpty; next = (next + 1) & Mask()) {
            const std::size_t home = Start(m_slots[next].Id);
            // The entry may fill the gap when its home is not between the gap and itself.
            const bool movable = slot <= next ? (home <= slot || home > next) : (home <= slot && home > next);
            if (!movable) continue;
            m_slots[slot] = std::move(m_slots[next]);
            slot = next;
        }
        m_slots[slot].Id = kEmpty;
        m_slots[slot].Row.reset();
        --m_size;
    }

    void Reserve(std::size_t count) {
        std::size_t size = m_slots.empty() ? 16 : m_slots.size();
        while (size < count * 2) size *= 2;
        if (size != m_slots.size()) Rehash(size);
    }

    // Empties the map, keeping its room.
    void Clear() noexcept {
        if (m_size == 0) return;
        for (Slot& entry : m_slots) {
            entry.Id = kEmpty;
            entry.Row.reset();
        }
        m_size = 0;
    }

private:
    static constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();
    struct Slot {
        std::int32_t Id = kEmpty;
        std::shared_ptr<KivRow> Row;
    };

    std::size_t Mask() const noexcept { return m_slots.size() - 1; }
    std::size_t Start(std::int32_t rowId) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(rowId)) * 0x9E3779B97F4A7C15ull) >> 20) &
               Mask();
    }
    void Rehash(std::size_t size) {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(size, Slot{});
        m_size = 0;
        for (Slot& entry : old)
            if (entry.Id != kEmpty) Set(entry.Id, std::move(entry.Row));
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};

}  // namespace Veltrane::Oristal::DataObjects
