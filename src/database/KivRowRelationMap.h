// The row-relation map of a database: row id to the "KivRowRelations" entries of the
// relationships the row plays a role in, and the rows whose stored entries have been loaded into
// it (library-internal).
//
// The database owns one map for its lifetime. It decides what goes in: deleted and detached
// entries are never entered, and a row whose entries are all gone leaves the map. The map itself
// only keeps the entries in order and answers lookups; a lookup is one hash probe and a binary
// search in a short vector, with no allocation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <kiv/data/DataRow.h>

namespace Veltrane::Oristal::DataObjects {

class KivRowRelationMap {
public:
    // Entries of one row: relationship id to its "KivRowRelations" row, in ascending id order.
    // Most rows play roles in a few relationships, so one vector per row serves them with far
    // fewer allocations than a hash table per row; ids drawn later are larger, so new entries are
    // appended.
    class Entries {
    public:
        using Entry = std::pair<std::int32_t, std::shared_ptr<Data::DataRow>>;
        using iterator = std::vector<Entry>::iterator;
        using const_iterator = std::vector<Entry>::const_iterator;

        iterator begin() noexcept { return m_entries.begin(); }
        iterator end() noexcept { return m_entries.end(); }
        const_iterator begin() const noexcept { return m_entries.begin(); }
        const_iterator end() const noexcept { return m_entries.end(); }
        bool empty() const noexcept { return m_entries.empty(); }
        std::size_t size() const noexcept { return m_entries.size(); }

        iterator find(std::int32_t relationshipId) noexcept {
            const iterator place = LowerBound(relationshipId);
            return place != m_entries.end() && place->first == relationshipId ? place : m_entries.end();
        }
        // Adds the entry unless the id is there already (the first entry stays).
        bool emplace(std::int32_t relationshipId, std::shared_ptr<Data::DataRow> entry) {
            if (m_entries.empty() || m_entries.back().first < relationshipId) {
                m_entries.emplace_back(relationshipId, std::move(entry));
                return true;
            }
            const iterator place = LowerBound(relationshipId);
            if (place != m_entries.end() && place->first == relationshipId) return false;
            m_entries.emplace(place, relationshipId, std::move(entry));
            return true;
        }
        std::size_t erase(std::int32_t relationshipId) noexcept {
            const iterator place = find(relationshipId);
            if (place == m_entries.end()) return 0;
            m_entries.erase(place);
            return 1;
        }

    private:
        iterator LowerBound(std::int32_t relationshipId) noexcept {
            return std::lower_bound(m_entries.begin(), m_entries.end(), relationshipId,
                                    [](const Entry& entry, std::int32_t id) { return entry.first < id; });
        }
        std::vector<Entry> m_entries;
    };

    // The row's entries; null when the map holds none for it.
    Entries* Find(std::int32_t rowId) noexcept {
        const auto found = m_rowrelations.find(rowId);
        return found != m_rowrelations.end() ? &found->second : nullptr;
    }
    const Entries* Find(std::int32_t rowId) const noexcept {
        const auto found = m_rowrelations.find(rowId);
        return found != m_rowrelations.end() ? &found->second : nullptr;
    }
    // Enters the entry under the row unless the row holds one of that id already.
    void Add(std::int32_t rowId, std::int32_t relationshipId, std::shared_ptr<Data::DataRow> entry) {
        m_rowrelations[rowId].emplace(relationshipId, std::move(entry));
    }
    // Removes one entry, and the row once it has none left.
    void Remove(std::int32_t rowId, std::int32_t relationshipId) noexcept {
        const auto found = m_rowrelations.find(rowId);
        if (found == m_rowrelations.end()) return;
        found->second.erase(relationshipId);
        if (found->second.empty()) m_rowrelations.erase(found);
    }
    // Removes the row's entries.
    void Remove(std::int32_t rowId) noexcept { m_rowrelations.erase(rowId); }
    // Forgets every entry; the rows noted as loaded stay noted.
    void ClearEntries() noexcept { m_rowrelations.clear(); }

    // Rows whose stored entries have been loaded into the map.
    bool IsLoaded(std::int32_t rowId) const noexcept { return m_rowRelationsLoaded.contains(rowId); }
    void NoteLoaded(std::int32_t rowId) { m_rowRelationsLoaded.insert(rowId); }
    void ForgetLoaded(std::int32_t rowId) noexcept { m_rowRelationsLoaded.erase(rowId); }

    // Forgets the entries and the loaded rows (the data set they belonged to is gone).
    void Clear() noexcept {
        m_rowrelations.clear();
        m_rowRelationsLoaded.clear();
    }

private:
    std::unordered_map<std::int32_t, Entries> m_rowrelations;
    std::unordered_set<std::int32_t> m_rowRelationsLoaded;
};

}  // namespace Veltrane::Oristal::DataObjects
