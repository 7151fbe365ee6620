// A set of row or relationship ids for walks over many rows (an accept, a select gathering what
// it met): open addressing with linear probing in one array, so that filling and dropping it cost
// no allocation per id (library-internal).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <kiv/foundation/KivAssert.h>

namespace Veltrane::Oristal::DataObjects {

class KivRowIdFlatSet {
public:
    void Reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > m_slots.size()) Rehash(capacity);
    }
    // False when the id was there already.
    bool Insert(std::int32_t id) {
        if (id == kEmpty) {
            if (m_hasEmpty) return false;
            ++m_size;
            m_hasEmpty = true;
            return true;
        }
        if ((m_size + 1) * 2 > m_slots.size()) Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
        std::size_t i = Home(id);
        for (; m_slots[i] != kEmpty; i = (i + 1) & (m_slots.size() - 1))
            if (m_slots[i] == id) return false;
        m_slots[i] = id;
        ++m_size;
        return true;
    }
    bool Contains(std::int32_t id) const noexcept {
        if (id == kEmpty) return m_hasEmpty;
        if (m_slots.empty()) return false;
        for (std::size_t i = Home(id); m_slots[i] != kEmpty; i = (i + 1) & (m_slots.size() - 1))
            if (m_slots[i] == id) return true;
        return false;
    }
    std::size_t Size() const noexcept { return m_size; }
    bool Empty() const noexcept { return m_size == 0; }

private:
    static constexpr std::int32_t kEmpty = std::numeric_limits<std::int32_t>::min();
    // Ids that differ only in their lowest four bits share a block of sixteen slots (one cache
    // line), so runs of consecutive ids cost one miss per block; blocks are spread by Fibonacci
    // hashing of the other bits, and the place within the block is rotated by hashed bits too, so
    // that ids with a common stride still spread over the whole table.
    std::size_t Home(std::int32_t id) const noexcept {
        const std::uint64_t group = static_cast<std::uint32_t>(id) >> 4;
        const auto spread = static_cast<std::size_t>((group * 0x9E3779B97F4A7C15ull) >> m_shift);
        return (spread & ~std::size_t{15}) | ((spread + static_cast<std::size_t>(id)) & 15);
    }
    void Rehash(std::size_t capacity) {
        // Home() masks with the size: it must be a power of two, and a block of sixteen must fit.
        KIV_ASSERT(std::has_single_bit(capacity) && capacity >= 16);
        std::vector<std::int32_t> old = std::exchange(m_slots, std::vector<std::int32_t>(capacity, kEmpty));
        m_shift = 64 - std::countr_zero(capacity);
        const bool hadEmpty = m_hasEmpty;
        m_size = 0;
        m_hasEmpty = false;
        for (const std::int32_t id : old)
            if (id != kEmpty) Insert(id);
        if (hadEmpty) Insert(kEmpty);
    }

    std::vector<std::int32_t> m_slots;
    int m_shift = 64;
    std::size_t m_size = 0;
    bool m_hasEmpty = false;
};

}  // namespace Veltrane::Oristal::DataObjects
