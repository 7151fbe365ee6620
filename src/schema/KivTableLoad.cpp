// The protocol by which rows read from storage enter the in-memory tables of every class level:
// prepare, begin (kept ordinals), load each record, end, and recover after a failed load.
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/expression/KivIdent.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivDataRecord.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowVersion;
using Data::LoadOption;
using Data::Value;
using IS = KivInformationSchema;

namespace {

std::vector<Value> PriorValues(const Data::DataRow& row) {
    const DataRowVersion version =
        row.HasVersion(DataRowVersion::Original) ? DataRowVersion::Original : DataRowVersion::Default;
    std::vector<Value> values;
    const std::size_t count = row.Table()->Columns().Count();
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(row.Item(i, version));
    return values;
}

std::int32_t IntegerOr(const Value& value, std::int32_t fallback) {
    return value.IsInteger() ? static_cast<std::int32_t>(value.GetInteger()) : fallback;
}

}  // namespace

void KivTable::PrepareForLoad() {
    if (m_basetable) m_basetable->PrepareForLoad();
    m_oldvals.emplace();
    m_newLoadIds.clear();
    m_newLoadIdSet.clear();
    m_newLoadIdsIndexed = 0;
    m_loadedRows.clear();
    // Into an empty table every row of the load is new: no prior values to look for.
    m_loadIntoEmpty = m_table->Rows().Count() == 0;
}

void KivTable::BeginLoadData(const std::shared_ptr<Data::DataTable>& rowsetSchema) {
    if (m_basetable) m_basetable->BeginLoadData(rowsetSchema);
    const std::size_t count = m_table->Columns().Count();
    m_loadRowvalues.emplace(count);
    m_ordinals.assign(count, -1);
    // The positions of the row id and the revision in the select list, looked up once per load.
    m_loadIdPosition = GetSelectColumnOrdinal(IS::KIVBASE_TABLE::KIVID);
    m_loadRevisionPosition = GetSelectColumnOrdinal(IS::KIVBASE_TABLE::REVISION);
    if (!rowsetSchema) return;
    const int nameColumn = rowsetSchema->Columns().IndexOf("ColumnName");
    const int ordinalColumn = rowsetSchema->Columns().IndexOf("ColumnOrdinal");
    if (nameColumn < 0 || ordinalColumn < 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = m_table->Columns()[i].ColumnName();
        for (const auto& schemaRow : rowsetSchema->Rows()) {
            const Value resultName = (*schemaRow)[static_cast<std::size_t>(nameColumn)];
            if (!resultName.IsString()) continue;
            if (KivDatabase::CompareIdentifiers(Expression::KivIdent(resultName.GetString()).Body(), name) != 0) continue;
            m_ordinals[i] = IntegerOr((*schemaRow)[static_cast<std::size_t>(ordinalColumn)], -1);
            break;
        }
    }
}

std::int32_t KivTable::LoadDataRow(const KivDataRecord& record, bool refresh, bool baseOnly) {
    if (!m_loadRowvalues) throw KivExceptionAccess::Create(KivCompletionStatus::NotLoading, m_name, "");
    // A record that holds its values already is read in place; any other one value by value, a
    // value it cannot give counting as the database null.
    const Value* held = record.HeldValues();
    const std::int32_t fieldCount = held != nullptr ? record.FieldCount() : 0;
    auto read = [&](std::int32_t position) -> Value {
        if (position < 0) return Value::DbNull();
        if (held != nullptr) return position < fieldCount ? held[position] : Value::DbNull();
        try {
            return record.GetValue(position);
        } catch (...) {
            Common::TraceSwallowedException();
            return Value::DbNull();
        }
    };
    const std::int32_t rowId = IntegerOr(read(m_loadIdPosition), -1);
    const std::int32_t revision = IntegerOr(read(m_loadRevisionPosition), -1);
    if (baseOnly && m_db != nullptr) {
        KivTable* principal = this;
        while (principal->BaseTable() != nullptr) principal = principal->BaseTable();
        auto cached = principal->m_rowscoll ? KivRowsAccess::FindCached(*principal->m_rowscoll, rowId) : nullptr;
        if (cached && cached->RowState() == Data::DataRowState::Modified) baseOnly = false;
    }
    if (m_basetable) {
        auto cached = m_basetable->m_rowscoll ? KivRowsAccess::FindCached(*m_basetable->m_rowscoll, rowId) : nullptr;
        // Any difference counts: revisions wrap from 32767 to 0.
        if (!cached || (revision >= 0 && cached->RevisionNumber() != revision))
            m_basetable->LoadDataRow(record, refresh, baseOnly);
        if (baseOnly) return rowId;
    }
    if (!refresh && m_rowscoll && m_rowscoll->IsLoaded(rowId)) return rowId;

    if (held != nullptr) {
        // The data table picks this level's values from the record itself, through the ordinals.
        NotePriorValues(rowId);
        KeepLoadedRow(rowId, m_table->LoadDataRow(std::span<const Value>(held, static_cast<std::size_t>(fieldCount)),
                                                  m_ordinals, LoadOption::PreserveChanges));
        return rowId;
    }
    std::vector<Value>& values = *m_loadRowvalues;
    values.assign(m_table->Columns().Count(), Value::DbNull());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int32_t ordinal = i < m_ordinals.size() ? m_ordinals[i] : -1;
        if (ordinal < 0) continue;
        try {
            values[i] = record.GetValue(ordinal);
        } catch (...) {
            Common::TraceSwallowedException();
            values[i] = Value::DbNull();
        }
    }
    LoadValues(rowId, values);
    return rowId;
}

// The values a row had before the load are recorded once per id, at its first load: an id that
// had no data row goes into the list of new ids (most ids of a first load), any other keeps its
// values. An id loaded twice in one load keeps what it had before the first time.
void KivTable::LoadValues(std::int32_t rowId, std::vector<Value>& values) {
    NotePriorValues(rowId);
    KeepLoadedRow(rowId, m_table->LoadDataRow(values, LoadOption::PreserveChanges));
}

// Inside a load into the empty table, the data row goes to the list the rows collection takes.
void KivTable::KeepLoadedRow(std::int32_t rowId, std::shared_ptr<Data::DataRow> dataRow) {
    if (m_oldvals && m_loadIntoEmpty) m_loadedRows.push_back(KivLoadedRow{rowId, std::move(dataRow), nullptr});
}

void KivTable::NotePriorValues(std::int32_t rowId) {
    if (m_oldvals && m_loadIntoEmpty) {
        m_newLoadIds.push_back(rowId);
    } else if (m_oldvals) {
        if (auto existing = m_table->Rows().Find(static_cast<std::int64_t>(rowId))) {
            if (!m_oldvals->contains(rowId) && !LoadedAsNew(rowId)) m_oldvals->emplace(rowId, PriorValues(*existing));
        } else {
            m_newLoadIds.push_back(rowId);
        }
    }
}

bool KivTable::LoadedAsNew(std::int32_t rowId) {
    for (; m_newLoadIdsIndexed < m_newLoadIds.size(); ++m_newLoadIdsIndexed)
        m_newLoadIdSet.insert(m_newLoadIds[m_newLoadIdsIndexed]);
    return m_newLoadIdSet.contains(rowId);
}

void KivTable::LoadDataRow(KivDirectTableRow& row, bool refresh) {
    const std::int32_t rowId = row.RowId();
    std::int32_t revision = -1;
    try {
        revision = row.RevisionNumber();
    } catch (...) {
        Common::TraceSwallowedException();
    }
    if (m_basetable) {
        auto cached = m_basetable->m_rowscoll ? KivRowsAccess::FindCached(*m_basetable->m_rowscoll, rowId) : nullptr;
        if (!cached || (revision >= 0 && cached->RevisionNumber() != revision))
            m_basetable->LoadDataRow(row, refresh);
    }
    const bool cached = m_rowscoll && m_rowscoll->IsLoaded(rowId);
    if (!refresh && cached) return;
    // The principal base caches a row it does not hold yet through the database, which also reads
    // the row's relation entries and relationships, as every other way of caching a row does.
    if (m_basetable == nullptr && !cached && m_db != nullptr) {
        KivDatabaseAccess::LoadBaseDataRow(*m_db, *this, row);
        return;
    }
    LoadDirectValues(row);
}

void KivTable::LoadDirectValues(KivDirectTableRow& row) {
    std::vector<Value> values(m_table->Columns().Count(), Value::DbNull());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const KivColumn* column = FindColumnOrNull(m_table->Columns()[i].ColumnName());
        if (column == nullptr) continue;
        try {
            const Value value = row.ReadOwnValue(*column);
            values[i] = value.IsMissing() ? Value::DbNull() : value;
        } catch (...) {
            Common::TraceSwallowedException();
            values[i] = Value::DbNull();
        }
    }
    LoadValues(row.RowId(), values);
}

void KivTable::EndLoadData() {
    if (m_basetable) m_basetable->EndLoadData();
    m_loadRowvalues.reset();
    m_ordinals.clear();
}

void KivTable::DoneWithLoad() {
    m_oldvals.reset();
    m_newLoadIds.clear();
    m_newLoadIds.shrink_to_fit();
    m_newLoadIdSet.clear();
    m_newLoadIdsIndexed = 0;
    if (m_basetable) m_basetable->DoneWithLoad();
}

void KivTable::RecoverRowsCollection(const KivRowIdArray& rowIds) {
    m_loadedRows.clear();
    if (m_oldvals) {
        for (std::int32_t rowId : rowIds) {
            if (auto found = m_oldvals->find(rowId); found != m_oldvals->end()) {
                m_table->LoadDataRow(found->second, LoadOption::PreserveChanges);
            } else if (LoadedAsNew(rowId)) {
                if (auto row = m_table->Rows().Find(static_cast<std::int64_t>(rowId))) m_table->Rows().Remove(*row);
            }
        }
    }
    if (m_basetable) m_basetable->RecoverRowsCollection(rowIds);
}

void KivTable::InitializeRowsCollection(const KivRowIdArray& rowIds) {
    if (m_basetable) m_basetable->InitializeRowsCollection(rowIds);
    m_loadedRows.clear();
    if (m_rowscoll) KivRowsAccess::Initialize(*m_rowscoll, rowIds);
}

void KivTable::InitializeLoadedRowsCollection(const std::vector<std::int32_t>& rowIds) {
    if (m_basetable) m_basetable->InitializeLoadedRowsCollection(rowIds);
    if (!m_rowscoll) return;
    if (m_loadIntoEmpty && IdColumn() != nullptr) {
        // The rows this load brought in are the whole table: taken as the load kept them, when it
        // kept one per row, each derived level finding its parents among the base level's.
        if (m_loadedRows.size() == m_table->Rows().Count()) {
            static const std::vector<KivLoadedRow> none;
            const std::vector<KivLoadedRow>& parents = m_basetable ? m_basetable->m_loadedRows : none;
            KivRowsAccess::InitializeFromLoad(*m_rowscoll, m_loadedRows, parents);
        } else {
            m_loadedRows.clear();
            KivRowsAccess::InitializeFromTable(*m_rowscoll);
        }
        if (m_basetable) std::vector<KivLoadedRow>().swap(m_basetable->m_loadedRows);
        return;
    }
    if (m_basetable) std::vector<KivLoadedRow>().swap(m_basetable->m_loadedRows);
    m_loadedRows.clear();
    KivRowIdArray ids;
    for (std::int32_t rowId : rowIds) ids.AddLast(rowId);
    KivRowsAccess::Initialize(*m_rowscoll, ids);
}

std::vector<KivLoadedRow> KivTable::TakeLoadedRows() noexcept {
    std::vector<KivLoadedRow> rows;
    rows.swap(m_loadedRows);
    return rows;
}

std::shared_ptr<KivTableRow> KivTable::MakeTableRow(std::shared_ptr<Data::DataRow> dataRow, std::int32_t rowId,
                                                    std::shared_ptr<KivTableRow> parent) {
    if (IsPrincipalBase()) return MakeTableRow(std::move(dataRow), rowId);
    return std::make_shared<KivDerivedTableRow>(shared_from_this(), std::move(dataRow), std::move(parent));
}

void KivTable::InitializeRowsCollection(std::int32_t rowId, const std::shared_ptr<KivTableRow>& row) {
    if (!row) return;
    if (m_basetable)
        if (KivTableRow* baseLevel = KivRowAccess::GetBaseRow(*row))
            m_basetable->InitializeRowsCollection(rowId,
                                                   std::static_pointer_cast<KivTableRow>(baseLevel->shared_from_this()));
    if (m_rowscoll) {
        const std::shared_ptr<KivTableRow> rows[] = {row};
        KivRowsAccess::Initialize(*m_rowscoll, KivRowIdArray{rowId}, rows);
    }
}

std::shared_ptr<KivTableRow> KivTable::CacheDirectRow(KivDirectTableRow& row, bool refresh) {
    CheckNotDisposed();
    const std::int32_t rowId = row.RowId();
    // A row read through a base class is cached at its concrete class, so that every level of it
    // is cached: from the concrete class's own direct row of the id, which holds its columns too.
    if (m_db != nullptr) {
        std::string className;
        try {
            className = row.ClassName();
        } catch (...) {
            Common::TraceSwallowedException();
        }
        KivTable* concrete = className.empty() ? nullptr : m_db->Tables().Find(className);
        if (concrete != nullptr && concrete != this && !concrete->IsDisposed() && concrete->IsKindOf(m_name)) {
            std::shared_ptr<KivRow> found = concrete->Rows().Find(rowId);
            if (auto* direct = dynamic_cast<KivDirectTableRow*>(found.get())) {
                concrete->CacheDirectRow(*direct, false);
                if (auto cached = KivRowsAccess::FindCached(*m_rowscoll, rowId)) return cached;
            }
        }
    }
    LoadDataRow(row, refresh);
    InitializeRowsCollection(KivRowIdArray{rowId});
    return KivRowsAccess::FindCached(*m_rowscoll, rowId);
}

}  // namespace Veltrane::Oristal::DataObjects
