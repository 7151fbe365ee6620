// Walks an indexed collection by position, the way the library's collections (columns, tables,
// relationship types, roles, relationship properties, row views) are enumerated.
//
// The position starts at -1. MoveNext advances it and answers whether it is below the
// collection's current Count(); Current() reads the collection's item at the position afresh,
// so changes of the collection while enumerating are not detected: the enumerator simply sees
// the collection as it is at each step.
//
// Collection needs Count() and operator[](std::int32_t) whose result converts to Item; Item is
// what Current() returns (for example a non-owning KivColumn* or a std::shared_ptr of a row view).
// The collection must outlive the enumerator. Only the library makes enumerators.
#pragma once

#include <cstdint>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::DataObjects {

// Walks one of the library's indexed collections by position, reading its count and items afresh
// at each step.
template <class Item, class Collection>
class KivEnumerator {
public:
    bool MoveNext() {
        if (m_position < INT32_MAX) ++m_position;
        return m_position < Count();
    }

    // InvalidOperationException before the first MoveNext and after the last item.
    Item Current() const {
        if (m_position < 0 || m_position >= Count())
            throw Common::InvalidOperationException("Enumeration has either not started or has already finished.");
        return (*m_collection)[m_position];
    }

    void Reset() noexcept { m_position = -1; }

    // Kept for hosts that dispose every disposable object; there is nothing to release.
    void Dispose() noexcept {}

private:
    // The library makes enumerators of its collections through KivEnumeratorAccess (src/foundation).
    friend class KivEnumeratorAccess;

    explicit KivEnumerator(Collection& collection) noexcept : m_collection(&collection) {}

    std::int32_t Count() const { return static_cast<std::int32_t>(m_collection->Count()); }

    Collection* m_collection;
    std::int32_t m_position = -1;
};

}  // namespace Veltrane::Oristal::DataObjects
