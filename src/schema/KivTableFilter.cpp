// The select filters of a class: making one, and the selection a filter executes.
#include <unordered_set>

#include "database/KivDatabase.h"
#include "expression/KivSelectFilter.h"
#include "query/KivOrderer.h"
#include "rows/KivRow.h"
#include "rows/KivRows.h"
#include "rows/KivTableRow.h"
#include "schema/KivTable.h"

namespace Veltrane::Oristal::DataObjects {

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
    std::unordered_set<std::int32_t> remembered;
    if (m_db != nullptr) {
        if (m_db->CacheAlways()) cache = true;
        RowList loaded = m_db->FillKivTable(*this, &filter, rowIds, refresh, delayedException, cache, loadRelationships);
        remembered.reserve(loaded.size() + static_cast<std::size_t>(m_rowscoll->Count()));
        rows.reserve(loaded.size());
        for (auto& row : loaded) {
            if (!row || !filter.ExecuteExpression(*row)) continue;
            if (remembered.insert(row->RowId()).second) rows.push_back(std::move(row));
        }
    }
    if (rowIds != nullptr) {
        for (std::int32_t rowId : *rowIds) {
            if (!remembered.insert(rowId).second) continue;
            if (auto row = m_rowscoll->FindCached(rowId); row && filter.ExecuteExpression(*row)) rows.push_back(row);
        }
    } else {
        for (const auto& row : *m_rowscoll)
            if (!remembered.contains(row->RowId()) && filter.ExecuteExpression(*row)) rows.push_back(row);
    }
    KivOrderer::OrderKivRowsArray(rows, orderBy);
    return rows;
}

}  // namespace Veltrane::Oristal::DataObjects
