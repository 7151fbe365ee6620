// A set of object pointers (private to the data set): open addressing with linear probing and
// backward-shift deletion, so that inserting and erasing allocate nothing per element beyond the
// slot array's growth, and Size() is constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Data::Detail {

template <class T>
class PointerSet {
public:
    std::size_t Size() const noexcept { return m_size; }
    bool Empty() const noexcept { return m_size == 0; }

    // Returns false when the pointer was already there.
    bool Insert(T* p) {
        if ((m_size + 1) * 4 > m_slots.size() * 3) Grow();
        std::size_t i = Home(p);
        while (m_slots[i] != nullptr) {
            if (m_slots[i] == p) return false;
            i = (i + 1) & Mask();
        }
        m_slots[i] = p;
        ++m_size;
        return true;
    }

    bool Contains(const T* p) const noexcept {
        if (m_size == 0) return false;
        for (std::size_t i = Home(p); m_slots[i] != nullptr; i = (i + 1) & Mask())
            if (m_slots[i] == p) return true;
        return false;
    }

    bool Erase(const T* p) noexcept {
        if (m_size == 0) return false;
        std::size_t i = Home(p);
        while (m_slots[i] != p) {
            if (m_slots[i] == nullptr) return false;
            i = (i + 1) & Mask();
        }
        // Backward shift: move later members of the cluster into the hole when their home allows.
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & Mask(); m_slots[j] != nullptr; j = (j + 1) & Mask()) {
            const std::size_t home = Home(m_slots[j]);
            if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole] = nullptr;
        --m_size;
        return true;
    }

    // Gives back slot space once the set holds far fewer members than it once did, so that a
    // Snapshot costs time in proportion to the members, not to the largest size ever reached.
    // Keeps the slots as they are when memory is short.
    void ShrinkToFit() noexcept {
        if (m_slots.size() <= 64 || m_size * 8 >= m_slots.size()) return;
        std::size_t capacity = 16;
        while (capacity * 3 < (m_size + 1) * 8) capacity *= 2;
        std::vector<T*> fresh;
        try {
            fresh.assign(capacity, nullptr);
        } catch (...) {
            Common::TraceSwallowedException();
            return;
        }
        // At most three eighths full, so no insertion below grows (or allocates).
        std::vector<T*> old = std::move(m_slots);
        m_slots = std::move(fresh);
        m_size = 0;
        for (T* p : old)
            if (p != nullptr) Insert(p);
    }

    void Clear() noexcept {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_size = 0;
    }

    // The members, in no particular order, as a snapshot the caller may change the set under.
    std::vector<T*> Snapshot() const {
        std::vector<T*> out;
        out.reserve(m_size);
        for (T* p : m_slots)
            if (p != nullptr) out.push_back(p);
        return out;
    }

private:
    std::size_t Mask() const noexcept { return m_slots.size() - 1; }
    std::size_t Home(const T* p) const noexcept {
        auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
        x ^= x >> 29;
        x *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x >> 20) & Mask();
    }
    void Grow() {
        std::vector<T*> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 16 : old.size() * 2, nullptr);
        m_size = 0;
        for (T* p : old)
            if (p != nullptr) Insert(p);
    }

    std::vector<T*> m_slots;
    std::size_t m_size = 0;
};

}  // namespace Veltrane::Oristal::Data::Detail
