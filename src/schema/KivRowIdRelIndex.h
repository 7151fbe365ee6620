// Library-internal: the per-role index from a row id to the ascending ids of the cached
// relationships in which the row plays the role. A role holds it through a pointer, so the public
// role header does not show it; lookups are inline here, for the library's callers.
//
// One open-addressing table (linear probing, backward-shift deletion): a row's list lives in its
// slot while it holds at most two ids (the usual case: a row plays a role in one or two
// relationships), and in one array of its own beyond that. Adding and finding a row's list touch
// one slot and allocate nothing for short lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivRowIdRelIndex {
public:
    KivRowIdRelIndex() = default;
    ~KivRowIdRelIndex();
    KivRowIdRelIndex(const KivRowIdRelIndex&) = delete;
    KivRowIdRelIndex& operator=(const KivRowIdRelIndex&) = delete;

    // The row's ids in ascending order, empty when it has none. Valid until the index changes.
    std::span<const std::int32_t> Find(std::int32_t rowId) const noexcept {
        if (m_size == 0) return {};
        const Slot& slot = m_slots[Probe(rowId)];
        if (slot.Count == 0) return {};
        return {slot.Ids(), slot.Count};
    }
    bool Contains(std::int32_t rowId) const noexcept { return !Find(rowId).empty(); }
    // Lists the id under the row; false when it is listed already.
    bool Add(std::int32_t rowId, std::int32_t relationshipId);
    // Takes the id off the row's list, dropping an emptied list; false when the row had no list.
    bool Remove(std::int32_t rowId, std::int32_t relationshipId) noexcept;
    void Clear() noexcept;
    // The number of rows that have a list.
    std::size_t Size() const noexcept { return m_size; }

private:
    static constexpr std::uint32_t kLocal = 2;

    struct Slot {
        std::int32_t Key = 0;
        // 0 marks a free slot: an emptied list leaves the table.
        std::uint32_t Count = 0;
        union {
            std::int32_t Local[kLocal];
            std::int32_t* Heap;
        };
        Slot() noexcept : Local{0, 0} {}
        std::int32_t* Ids() noexcept { return Count > kLocal ? Heap : Local; }
        const std::int32_t* Ids() const noexcept { return Count > kLocal ? Heap : Local; }
    };

    // Ids come from counters, so neighbouring ids are usually made and looked up together: each
    // run of 16 ids shares a block of 16 slots, in id order, and the blocks are spread by a
    // multiplicative hash of the run. Strided ids still land in distinct blocks.
    std::size_t Home(std::int32_t key) const noexcept {
        const auto k = static_cast<std::uint32_t>(key);
        const std::size_t block = m_blockShift >= 32 ? 0 : static_cast<std::uint32_t>((k >> 4) * 0x9E3779B9u) >> m_blockShift;
        return (block << 4) | (k & 15u);
    }
    std::size_t Mask() const noexcept { return m_slots.size() - 1; }
    // The slot holding the row, else the free slot where it would go; the table is never full.
    std::size_t Probe(std::int32_t key) const noexcept {
        std::size_t i = Home(key);
        while (m_slots[i].Count != 0 && m_slots[i].Key != key) i = (i + 1) & Mask();
        return i;
    }
    void Grow();
    static void Insert(Slot& slot, std::int32_t at, std::int32_t id);
    static void Erase(Slot& slot, std::uint32_t at) noexcept;
    static void Release(Slot& slot) noexcept;

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    int m_blockShift = 32;
};

}  // namespace Veltrane::Oristal::DataObjects
