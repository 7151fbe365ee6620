// A map from names to values whose keys compare ordinally without regard to case
// ("Name", "NAME" and "name" are one key). Enumeration order is not fixed.
//
// Add of a key already present, and reading a missing key through the indexer, fail with the
// plain KivBaseException and leave the map unchanged; TryGetValue never fails. The map holds
// any value type: columns are held as non-owning KivColumn pointers, other values by value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/foundation/KivBaseException.h>

namespace Veltrane::Oristal::DataObjects {

// A map from names to values whose keys compare ordinally without regard to case ("Name", "NAME"
// and "name" are one key).
template <class T>
class KivCIStringDictionary {
public:
    using Map = std::unordered_map<std::string, T, Common::KivCIHash, Common::KivCIEqual>;
    using const_iterator = typename Map::const_iterator;

    KivCIStringDictionary() = default;

    bool Contains(std::string_view key) const { return m_map.find(key) != m_map.end(); }

    // The key is stored as given; KivBaseException when it is present in any case.
    void Add(std::string_view key, T value) {
        if (Contains(key)) throw KivBaseException();
        m_map.emplace(std::string(key), std::move(value));
    }

    bool TryGetValue(std::string_view key, T& value) const {
        auto found = m_map.find(key);
        if (found == m_map.end()) return false;
        value = found->second;
        return true;
    }

    // KivBaseException when the key is absent.
    const T& operator[](std::string_view key) const { return Item(key); }
    const T& Item(std::string_view key) const {
        auto found = m_map.find(key);
        if (found == m_map.end()) throw KivBaseException();
        return found->second;
    }

    // Returns whether the key was present.
    bool Remove(std::string_view key) {
        auto found = m_map.find(key);
        if (found == m_map.end()) return false;
        m_map.erase(found);
        return true;
    }
    void Clear() noexcept { m_map.clear(); }

    std::size_t Count() const noexcept { return m_map.size(); }
    const_iterator begin() const noexcept { return m_map.begin(); }
    const_iterator end() const noexcept { return m_map.end(); }

private:
    Map m_map;
};

}  // namespace Veltrane::Oristal::DataObjects
