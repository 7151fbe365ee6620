// The select filters of a class: making one, and the selection a filter executes.
#include <cstdint>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivSelectFilter.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivRowIdFlatSet.h"
#include "foundation/KivExceptionAccess.h"
#include "foundation/KivLookupFailure.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivOrderer.h"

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

std::shared_ptr<Data::DataTable> KivTable::SelectDistinct(const std::vector<std::string>& columnNames,
                                                          std::string_view filter, const KivRowIdArray* rowIds) {
    CheckNotDisposed();
    KivDatabase& db = RequireDatabase();
    for (const std::string& name : columnNames)
        if (!AllColumns().Contains(name))
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, name);
    const std::shared_ptr<KivSelectFilter> prepared = filter.empty() ? nullptr : PrepareFilter(filter);
    return KivDatabaseAccess::SelectDistinct(db, *this, prepared.get(), rowIds, columnNames);
}

KivTable::RowList KivTable::SelectInternal(KivSelectFilter& filter, const KivRowIdArray* rowIds, bool refresh,
                                           const std::vector<KivPreparedSortItem>* orderBy,
                                           std::exception_ptr& delayedException, bool cache, bool loadRelationships,
                                           bool /*synchronizeCache*/, std::vector<std::int32_t>* selectedIds) {
    // The ids follow the rows only while their order is kept.
    if (orderBy != nullptr && !orderBy->empty()) selectedIds = nullptr;
    CheckNotDisposed();
    // A parameter nobody gave a type and a value compares with nothing, in memory or in storage.
    for (const auto& parameter : filter.Parameters())
        if (parameter->ParamType() == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ParameterNotDefined);
    RowList rows;
    // Each row is matched and returned once: the loaded rows first, then the cached ones.
    RowList loaded;
    KivDatabaseAccess::KivSelectTrace trace;
    if (m_db != nullptr) {
        if (m_db->CacheAlways()) cache = true;
        // Storage that cannot be read (a damaged file, another client's lock) is the library's
        // failure, never a shorter answer.
        loaded = LookUpInStorage(m_name, [&] {
            return KivDatabaseAccess::FillKivTable(*m_db, *this, &filter, rowIds, refresh, delayedException, cache,
                                                   loadRelationships, &trace);
        });
    }
    // The row ids the select has met, each once: those of the loaded rows and of the ids given (the
    // walk over the whole collection only looks the ids up).
    KivRowIdFlatSet remembered;
    remembered.Reserve(loaded.size() + (rowIds != nullptr ? static_cast<std::size_t>(rowIds->Count()) : 0));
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
        const std::int32_t rowId = row->RowId();
        if (!remembered.Insert(rowId)) continue;
        ++loadedMet;
        rows.push_back(std::move(row));
        if (selectedIds != nullptr) selectedIds->push_back(rowId);
    }
    if (rowIds != nullptr) {
        for (std::int32_t rowId : *rowIds) {
            if (!remembered.Insert(rowId)) continue;
            if (auto row = KivRowsAccess::FindCached(*m_rowscoll, rowId); row && filter.ExecuteExpression(*row)) {
                rows.push_back(std::move(row));
                if (selectedIds != nullptr) selectedIds->push_back(rowId);
            }
        }
    } else if (!cache || loadedMet != static_cast<std::size_t>(m_rowscoll->Count())) {
        for (const auto& row : *m_rowscoll) {
            const std::int32_t rowId = row->RowId();
            if (remembered.Contains(rowId) || !filter.ExecuteExpression(*row)) continue;
            rows.push_back(row);
            if (selectedIds != nullptr) selectedIds->push_back(rowId);
        }
    }
    KivOrderer::OrderKivRowsArray(rows, orderBy);
    if (m_db != nullptr) KivDatabaseAccess::WriteSelectTrace(*m_db, *this, &filter, rowIds, refresh, trace, rows.size());
    return rows;
}

}  // namespace Veltrane::Oristal::DataObjects
