// A set of row or relationship ids for the walks of one accept, which test every changed row
// they pass against it: open addressing with linear probing in one array, so that filling and
// dropping it cost no allocation per id (library-internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace Veltrane::Oristal::DataObjects {

class KivRowIdFlatSet {
public:
    void Reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > m_slots.size()) Rehash(capacity);
    }
    void Insert(std::int32_t id) {
        if (id == kEmpty) {
            m_size += m_hasEmpty ? 0 : 1;
            m_hasEmpty = true;
            return;
        }
        if ((m_size + 1) * 2 > m_slots.size()) Rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
        std::size_t i = Home(id);
        for (; m_slots[i] != kEmpty; i = (i + 1) & (m_slots.size() - 1))
            if (m_slots[i] == id) return;
        m_slots[i] = id;
        ++m_size;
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
    // Ids made one after another land in neighbouring slots, so that a walk in id order reads the
    // array in order; the high bits folded in spread ids that differ only there.
    std::size_t Home(std::int32_t id) const noexcept {
        const auto bits = static_cast<std::uint32_t>(id);
        return static_cast<std::size_t>(bits ^ (bits >> 16)) & (m_slots.size() - 1);
    }
    void Rehash(std::size_t capacity) {
        std::vector<std::int32_t> old = std::exchange(m_slots, std::vector<std::int32_t>(capacity, kEmpty));
        const bool hadEmpty = m_hasEmpty;
        m_size = 0;
        m_hasEmpty = false;
        for (const std::int32_t id : old)
            if (id != kEmpty) Insert(id);
        if (hadEmpty) Insert(kEmpty);
    }

    std::vector<std::int32_t> m_slots;
    std::size_t m_size = 0;
    bool m_hasEmpty = false;
};

}  // namespace Veltrane::Oristal::DataObjects
