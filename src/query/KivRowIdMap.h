// A map from row ids to rows, open addressing with linear probing: the ids in one array, the rows
// at the same positions in another, at most half full. The queries' row maps and prefetched right
// rows take and look up many ids in a row, where a node-based hash map pays an allocation and a
// cache miss per entry; a probe reads only the ids, four bytes a slot, and ids near each other
// share a cache line (see Home), so ids taken in ascending order are found close together.
//
// Internal to the library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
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
        if (m_size == 0 || rowId == kEmpty) return nullptr;
        for (std::size_t slot = Home(rowId);; slot = (slot + 1) & Mask()) {
            const std::int32_t id = m_ids[slot];
            if (id == kEmpty) return nullptr;
            if (id == rowId) return &m_rows[slot];
        }
    }

    // The id is never the smallest 32-bit integer, which marks an empty slot (row ids are positive).
    void Set(std::int32_t rowId, std::shared_ptr<KivRow> row) {
        if (rowId == kEmpty) return;
        if ((m_size + 1) * 2 > m_ids.size()) Rehash(m_ids.empty() ? kMinimum : m_ids.size() * 2);
        std::size_t slot = Home(rowId);
        for (; m_ids[slot] != kEmpty; slot = (slot + 1) & Mask()) {
            if (m_ids[slot] == rowId) {
                m_rows[slot] = std::move(row);
                return;
            }
        }
        m_ids[slot] = rowId;
        m_rows[slot] = std::move(row);
        ++m_size;
    }

    // Removes the id's entry, moving later entries of its probe run back into the gap.
    void Erase(std::int32_t rowId) {
        if (m_size == 0 || rowId == kEmpty) return;
        std::size_t slot = Home(rowId);
        for (; m_ids[slot] != rowId; slot = (slot + 1) & Mask())
            if (m_ids[slot] == kEmpty) return;
        for (std::size_t next = (slot + 1) & Mask(); m_ids[next] != kEmpty; next = (next + 1) & Mask()) {
            const std::size_t home = Home(m_ids[next]);
            // The entry may fill the gap when its home is not between the gap and itself.
            const bool movable = slot <= next ? (home <= slot || home > next) : (home <= slot && home > next);
            if (!movable) continue;
            m_ids[slot] = m_ids[next];
            m_rows[slot] = std::move(m_rows[next]);
            slot = next;
        }
        m_ids[slot] = kEmpty;
        m_rows[slot].reset();
        --m_size;
    }

    void Reserve(std::size_t count) {
        std::size_t size = m_ids.empty() ? kMinimum : m_ids.size();
        while (size < count * 2) size *= 2;
        if (size != m_ids.size()) Rehash(size);
    }

    // Empties the map, keeping its room.
    void Clear() noexcept {
        if (m_size == 0) return;
        for (std::size_t slot = 0; slot < m_ids.size(); ++slot) {
            if (m_ids[slot] == kEmpty) continue;
            m_ids[slot] = kEmpty;
            m_rows[slot].reset();
        }
        m_size = 0;
    }

private:
    static constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();
    // A block of sixteen ids fills a cache line; the table is never smaller than one block.
    static constexpr std::size_t kBlock = 16;
    static constexpr std::size_t kMinimum = kBlock;

    std::size_t Mask() const noexcept { return m_ids.size() - 1; }
    // Ids that differ only in their lowest four bits start in the same block of sixteen slots;
    // blocks are spread by Fibonacci hashing of the other bits, and the place within the block is
    // rotated by hashed bits, so that ids with a common stride still spread over the whole table.
    std::size_t Home(std::int32_t rowId) const noexcept {
        const std::uint64_t group = static_cast<std::uint32_t>(rowId) >> 4;
        const auto spread = static_cast<std::size_t>((group * 0x9E3779B97F4A7C15ull) >> m_shift);
        return (spread & ~(kBlock - 1)) | ((spread + static_cast<std::size_t>(rowId)) & (kBlock - 1));
    }
    void Rehash(std::size_t size) {
        std::vector<std::int32_t> ids = std::exchange(m_ids, std::vector<std::int32_t>(size, kEmpty));
        std::vector<std::shared_ptr<KivRow>> rows = std::exchange(m_rows, std::vector<std::shared_ptr<KivRow>>(size));
        m_shift = 64 - std::countr_zero(size);
        m_size = 0;
        for (std::size_t slot = 0; slot < ids.size(); ++slot)
            if (ids[slot] != kEmpty) Set(ids[slot], std::move(rows[slot]));
    }

    std::vector<std::int32_t> m_ids;
    std::vector<std::shared_ptr<KivRow>> m_rows;
    int m_shift = 64;
    std::size_t m_size = 0;
};

}  // namespace Veltrane::Oristal::DataObjects
