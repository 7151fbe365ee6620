// The select filters of a class: making one, and the selection a filter executes.
#include <bit>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "database/KivDatabase.h"
#include "expression/KivSelectFilter.h"
#include "query/KivOrderer.h"
#include "rows/KivRow.h"
#include "rows/KivRows.h"
#include "rows/KivTableRow.h"
#include "schema/KivTable.h"

namespace Veltrane::Oristal::DataObjects {

namespace {

// The row ids a select has met, each once. Open addressing over a power-of-two table of ids (0
// marks a free slot), so that a select gathering a hundred thousand rows allocates once rather than
// once per id; ids of 0 or less, which no stored row has, are kept aside.
class MetIds {
public:
    explicit MetIds(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        Resize(capacity);
    }
    // False when the id was met already.
    bool Insert(std::int32_t id) {
        if (id <= 0) return m_others.insert(id).second;
        if ((m_size + 1) * 2 > m_slots.size()) Resize(m_slots.size() * 2);
        std::size_t i = Home(id);
        for (; m_slots[i] != 0; i = (i + 1) & Mask())
            if (m_slots[i] == id) return false;
        m_slots[i] = id;
        ++m_size;
        return true;
    }
    bool Contains(std::int32_t id) const {
        if (id <= 0) return m_others.contains(id);
        for (std::size_t i = Home(id); m_slots[i] != 0; i = (i + 1) & Mask())
            if (m_slots[i] == id) return true;
        return false;
    }

private:
    // Ids that differ only in their lowest four bits share a block of sixteen slots (one cache
    // line), so runs of consecutive ids cost one miss per block; blocks are spread by Fibonacci
    // hashing of the other bits, and the place within the block is rotated by hashed bits too, so
    // that ids with a common stride still spread over the whole table.
    std::size_t Home(std::int32_t id) const noexcept {
        const std::uint64_t group = static_cast<std::uint64_t>(id) >> 4;
        const auto spread = static_cast<std::size_t>((group * 0x9E3779B97F4A7C15ull) >> m_shift);
        return (spread & ~std::size_t{15}) | ((spread + static_cast<std::size_t>(id)) & 15);
    }
    std::size_t Mask() const noexcept { return m_slots.size() - 1; }
    void Resize(std::size_t capacity) {
        std::vector<std::int32_t> old = std::move(m_slots);
        m_slots.assign(capacity, 0);
        m_shift = 64 - std::countr_zero(capacity);
        for (std::int32_t id : old) {
            if (id == 0) continue;
            std::size_t i = Home(id);
            while (m_slots[i] != 0) i = (i + 1) & Mask();
            m_slots[i] = id;
        }
    }

    std::vector<std::int32_t> m_slots;
    int m_shift = 64;
    std::size_t m_size = 0;
    std::unordered_set<std::int32_t> m_others;
};

}  // namespace

std::shared_ptr<KivSelectFilter> KivTable::PrepareFilter(std::string_view filter,
                                                         const std::vector<std::string>* selectList,
                                                         const std::vector<KivSortItem>* sortItems) {
    auto prepared = std::make_shared<KivSelectFilter>();
    // A class made outside a database may live outside a std::shared_ptr; the filter then refers
    // to it without sharing it.
    std::shared_ptr<KivTable> self = weak_from_this().lock();
    prepared->SetTable(self ? std::move(self) : std::shared_ptr<KivTable>(std::shared_ptr<void>(), this));
    if (!filter.empty()) prepared->SetFilter(filter);
    if (selectList != nullptr) prepared->SetSelectList(*selectList);
    if (sortItems != nullptr) prepared->SetOrderBy(*sortItems);
    prepared->Prepare();
    return prepared;
}

std::shared_ptr<KivSelectFilter> KivTable::PrepareFilter(std::string_view filter,
                                                         const std::vector<KivSortItem>* sortItems) {
    return PrepareFilter(filter, nullptr, sortItems);
}

std::shared_ptr<KivSelectFilter> KivTable::PrepareFilter(std::string_view filter) {
    return PrepareFilter(filter, nullptr, nullptr);
}

KivTable::RowList KivTable::SelectInternal(KivSelectFilter& filter, const KivRowIdArray* rowIds, bool refresh,
                                           const std::vector<KivPreparedSortItem>* orderBy,
                                           std::exception_ptr& delayedException, bool cache, bool loadRelationships,
                                           bool /*synchronizeCache*/) {
    CheckNotDisposed();
    RowList rows;
    // Each row is matched and returned once: the loaded rows first, then the cached ones.
    RowList loaded;
    if (m_db != nullptr) {
        if (m_db->CacheAlways()) cache = true;
        loaded = m_db->FillKivTable(*this, &filter, rowIds, refresh, delayedException, cache, loadRelationships);
    }
    MetIds remembered(loaded.size() + static_cast<std::size_t>(m_rowscoll->Count()) +
                      (rowIds != nullptr ? static_cast<std::size_t>(rowIds->Count()) : 0));
    rows.reserve(loaded.size());
    // A caching load returns the cached objects of its rows, so a loaded row that does not match
    // is met too: its cached object is the same row and would not match either. When the loaded
    // rows are the whole collection, there is no other cached row left to look at.
    std::size_t loadedMet = 0;
    for (auto& row : loaded) {
        if (!row) continue;
        if (!filter.ExecuteExpression(*row)) {
            if (cache && remembered.Insert(row->RowId())) ++loadedMet;
            continue;
        }
        if (!remembered.Insert(row->RowId())) continue;
        ++loadedMet;
        rows.push_back(std::move(row));
    }
    if (rowIds != nullptr) {
        for (std::int32_t rowId : *rowIds) {
            if (!remembered.Insert(rowId)) continue;
            if (auto row = m_rowscoll->FindCached(rowId); row && filter.ExecuteExpression(*row)) rows.push_back(row);
        }
    } else if (!cache || loadedMet != static_cast<std::size_t>(m_rowscoll->Count())) {
        for (const auto& row : *m_rowscoll)
            if (!remembered.Contains(row->RowId()) && filter.ExecuteExpression(*row)) rows.push_back(row);
    }
    KivOrderer::OrderKivRowsArray(rows, orderBy);
    return rows;
}

}  // namespace Veltrane::Oristal::DataObjects
