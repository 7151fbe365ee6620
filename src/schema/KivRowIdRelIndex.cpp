/*
 * Maintains a hash table from row ids to sorted lists of relationship ids. Add and Remove locate a
 * slot with Probe, then change its list through Insert and Erase. The slot's Count ties it
 * together: it marks the slot as used, tells whether the union holds ids or a pointer, and decides
 * when an array is freed, so it must change in step with the storage.
 */
#include "schema/KivRowIdRelIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace Veltrane::Oristal::DataObjects {

KivRowIdRelIndex::~KivRowIdRelIndex() { Clear(); }

void KivRowIdRelIndex::Grow() {
    const std::size_t capacity = m_slots.empty() ? 16 : m_slots.size() * 2;
    std::vector<Slot> fresh(capacity);
    std::vector<Slot> old = std::move(m_slots);
    m_slots = std::move(fresh);
    // Must precede the probing below, since Home uses it: 16 slots give 32 (a single block), 64
    // slots give 30, so the top two hash bits pick one of four blocks.
    m_blockShift = 36 - std::countr_zero(capacity);
    // Slots are moved bit for bit: a list's own array goes with its slot.
    for (const Slot& slot : old)
        if (slot.Count != 0) m_slots[Probe(slot.Key)] = slot;
}

void KivRowIdRelIndex::Insert(Slot& slot, std::int32_t at, std::int32_t id) {
    const auto position = static_cast<std::uint32_t>(at);
    if (slot.Count < kLocal) {
        std::int32_t* ids = slot.Local;
        std::memmove(ids + position + 1, ids + position, (slot.Count - position) * sizeof(std::int32_t));
        ids[position] = id;
        ++slot.Count;
        // Count 2 moves the list to an array of 4, and count 4 to one of 8. After removals the
        // computed capacity may be below the real one, which costs an early reallocation but never
        // overruns.
        return;
    }
    // An array of its own holds a power of two ids at least; a full one is replaced by one twice
    // as large, allocated before anything changes.
    const std::uint32_t capacity = slot.Count == kLocal ? kLocal : std::bit_ceil(slot.Count);
    if (slot.Count == capacity) {
        auto grown = std::make_unique_for_overwrite<std::int32_t[]>(std::max<std::uint32_t>(capacity * 2, 4));
        const std::int32_t* ids = slot.Ids();
        std::memcpy(grown.get(), ids, position * sizeof(std::int32_t));
        grown[position] = id;
        std::memcpy(grown.get() + position + 1, ids + position, (slot.Count - position) * sizeof(std::int32_t));
        // Runs after both copies and before Count changes: ids may point into the old array, and
        // Release judges by the old Count.
        Release(slot);
        slot.Heap = grown.release();
        ++slot.Count;
        return;
    }
    std::int32_t* ids = slot.Heap;
    std::memmove(ids + position + 1, ids + position, (slot.Count - position) * sizeof(std::int32_t));
    ids[position] = id;
    ++slot.Count;
}

void KivRowIdRelIndex::Erase(Slot& slot, std::uint32_t at) noexcept {
    if (slot.Count == kLocal + 1) {
        // Back into the slot.
        std::int32_t* heap = slot.Heap;
        // Local shares its bytes with Heap, so the survivors wait here until the array is freed.
        std::int32_t kept[kLocal];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < slot.Count; ++i)
            if (i != at) kept[n++] = heap[i];
        delete[] heap;
        slot.Local[0] = kept[0];
        slot.Local[1] = kept[1];
        slot.Count = kLocal;
        return;
    }
    std::int32_t* ids = slot.Ids();
    std::memmove(ids + at, ids + at + 1, (slot.Count - at - 1) * sizeof(std::int32_t));
    --slot.Count;
}

void KivRowIdRelIndex::Release(Slot& slot) noexcept {
    if (slot.Count > kLocal) delete[] slot.Heap;
}

bool KivRowIdRelIndex::Add(std::int32_t rowId, std::int32_t relationshipId) {
    // Keeps the table at most three quarters full, so Probe always meets a free slot: 16 slots
    // take 12 rows, and adding with 12 present doubles the table.
    if ((m_size + 1) * 4 > m_slots.size() * 3) Grow();
    Slot& slot = m_slots[Probe(rowId)];
    if (slot.Count == 0) {
        slot.Key = rowId;
        slot.Local[0] = relationshipId;
        slot.Count = 1;
        ++m_size;
        return true;
    }
    const std::int32_t* ids = slot.Ids();
    // Ids usually arrive in ascending order.
    if (ids[slot.Count - 1] < relationshipId) {
        Insert(slot, static_cast<std::int32_t>(slot.Count), relationshipId);
        return true;
    }
    const std::int32_t* place = std::lower_bound(ids, ids + slot.Count, relationshipId);
    // The last id is not below the new one, so place is never the end.
    if (*place == relationshipId) return false;
    Insert(slot, static_cast<std::int32_t>(place - ids), relationshipId);
    return true;
}

bool KivRowIdRelIndex::Remove(std::int32_t rowId, std::int32_t relationshipId) noexcept {
    if (m_size == 0) return false;
    std::size_t i = Probe(rowId);
    Slot& slot = m_slots[i];
    if (slot.Count == 0) return false;
    const std::int32_t* ids = slot.Ids();
    const std::int32_t* place = std::lower_bound(ids, ids + slot.Count, relationshipId);
    if (place != ids + slot.Count && *place == relationshipId) Erase(slot, static_cast<std::uint32_t>(place - ids));
    if (slot.Count != 0) return true;
    // Backward shift: later members of the cluster move into the hole when their home allows.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & Mask(); m_slots[j].Count != 0; j = (j + 1) & Mask()) {
        const std::size_t home = Home(m_slots[j].Key);
        // Moves an entry only if its home is not past the hole, counted cyclically. With the hole
        // at 5, an entry at 7 with home 4 moves (3 >= 2), one with home 6 stays (1 < 2).
        if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    // The last hole still has a bitwise copy of a moved slot; it is overwritten without Release
    // because the array now belongs to the new place.
    m_slots[hole] = Slot();
    --m_size;
    return true;
}

void KivRowIdRelIndex::Clear() noexcept {
    for (Slot& slot : m_slots)
        if (slot.Count != 0) Release(slot);
    std::vector<Slot>().swap(m_slots);
    m_size = 0;
    m_blockShift = 32;
}

}  // namespace Veltrane::Oristal::DataObjects
