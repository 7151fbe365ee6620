// An ordered list of row ids, duplicates allowed: the currency of every bulk row operation.
//
// It is a doubly linked list so that an id can be appended, or put at the front and later taken
// out again through the node it was given, in constant time; the database keeps its cache order
// list this way (newest first), each cached base-level row remembering its node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivAssert.h>

namespace Veltrane::Oristal::DataObjects {

// An ordered list of row ids, duplicates allowed.
class KIV_API KivRowIdArray {
public:
    using Node = std::list<std::int32_t>::iterator;
    using const_iterator = std::list<std::int32_t>::const_iterator;

    KivRowIdArray() = default;
    KivRowIdArray(std::initializer_list<std::int32_t> ids) : m_ids(ids) {}

    void AddLast(std::int32_t rowId) { m_ids.push_back(rowId); }
    // Puts the id at the front and returns its node, valid until the id is removed by it.
    Node AddFirst(std::int32_t rowId) {
        m_ids.push_front(rowId);
        return m_ids.begin();
    }
    void Remove(Node node) noexcept { m_ids.erase(node); }
    void Clear() noexcept { m_ids.clear(); }

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_ids.size()); }
    bool Empty() const noexcept { return m_ids.empty(); }
    // Not empty.
    std::int32_t First() const {
        KIV_ASSERT(!m_ids.empty());
        return m_ids.front();
    }
    std::int32_t Last() const {
        KIV_ASSERT(!m_ids.empty());
        return m_ids.back();
    }
    bool Contains(std::int32_t rowId) const noexcept;

    const_iterator begin() const noexcept { return m_ids.begin(); }
    const_iterator end() const noexcept { return m_ids.end(); }

    friend bool operator==(const KivRowIdArray&, const KivRowIdArray&) = default;

    // Kept for hosts that dispose every disposable object; there is nothing to release.
    void Dispose() noexcept {}

private:
    std::list<std::int32_t> m_ids;
};

}  // namespace Veltrane::Oristal::DataObjects
