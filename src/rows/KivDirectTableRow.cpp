/*
 * Gives access to a table row read straight from storage without placing it in the table's row
 * cache until something must change it. Item() asks the cached row of the same id first and
 * otherwise uses the values held here, topped up by one storage read when a value is missing.
 * Setting items or properties, deleting and marking as modified go through Cached(), which caches
 * the row and then forwards the call. The cached row is remembered in m_cachedRow, and an edit
 * begun too early is remembered in m_delayedBeginEdit until Cached() can start it.
 */
#include <kiv/rows/KivDirectTableRow.h>

#include <exception>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivDataRecord.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivExtensionSource.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using IS = KivInformationSchema;

KivDirectTableRow::KivDirectTableRow(std::shared_ptr<KivTable> table, std::int32_t rowId)
    : KivTableRow(std::move(table), nullptr), m_rowId(rowId) {}

// The values stand in the order of the table's select list, and the row id is picked out of them.
// If the id column is not in the list, lies beyond the values given or holds no integer, m_rowId
// keeps its default.
KivDirectTableRow::KivDirectTableRow(std::shared_ptr<KivTable> table, std::vector<Value> values)
    : KivTableRow(std::move(table), nullptr), m_vals(std::move(values)) {
    const std::int32_t position = KivTableAccess::GetSelectColumnOrdinal(*m_table, IS::KIVBASE_TABLE::KIVID);
    if (position >= 0 && static_cast<std::size_t>(position) < m_vals.size() && m_vals[static_cast<std::size_t>(position)].IsInteger())
        m_rowId = static_cast<std::int32_t>(m_vals[static_cast<std::size_t>(position)].GetInteger());
}

KivDirectTableRow::~KivDirectTableRow() = default;

// Looks for the cached row but never creates one, so plain reads leave the cache as it is. A
// remembered row counts only while it still has a data row; after that the id is looked up again.
// When the lookup fails, m_cachedRow is left set on purpose of no reset here, and Cached() uses
// that to tell a row that was cached once from one that never was.
std::shared_ptr<KivTableRow> KivDirectTableRow::CachedRow() {
    if (m_cachedRow && KivRowAccess::GetDataRow(*m_cachedRow) != nullptr) return m_cachedRow;
    if (m_table->IsDisposed() || m_rowId <= 0) return nullptr;
    if (auto cached = KivRowsAccess::FindCached(m_table->Rows(), m_rowId)) {
        m_cachedRow = cached;
        return cached;
    }
    return nullptr;
}

// Answers from this object alone, for use when there is no cached row. Columns of the select list
// come from m_vals, the others are computed or asked of an extension source, and whatever yields
// nothing becomes the database null.
Value KivDirectTableRow::ReadOwnValue(const KivColumn& column) {
    const std::int32_t position = KivTableAccess::GetSelectColumnOrdinal(*m_table, column.Name());
    if (position >= 0) {
        const auto slot = static_cast<std::size_t>(position);
        // Missing means not read yet, while a database null is a real answer and is returned
        // without going to storage.
        if (slot < m_vals.size() && !m_vals[slot].IsMissing()) return m_vals[slot];
        KivDatabase* db = m_table->Database();
        std::unique_ptr<KivDataRecord> record =
            db != nullptr ? KivDatabaseAccess::ReadDirectRecord(*db, *m_table, m_rowId) : nullptr;
        if (!record) return Value::DbNull();
        // One record fills every gap, so later reads of other columns need no further storage
        // read. Values already held are kept: with 3 values held and 5 columns in the list, the
        // vector grows to 5 and just the positions still missing are taken from the record.
        const std::size_t count = KivTableAccess::SelectListColumns(*m_table).size();
        if (m_vals.size() < count) m_vals.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!m_vals[i].IsMissing()) continue;
            // A value that cannot be read becomes null, so one bad field does not cost the rest of
            // the record. As it is no longer missing, it is not tried again either.
            try {
                m_vals[i] = record->GetValue(static_cast<std::int32_t>(i));
            } catch (...) {
                Common::TraceSwallowedException();
                m_vals[i] = Value::DbNull();
            }
        }
        return slot < m_vals.size() && !m_vals[slot].IsMissing() ? m_vals[slot] : Value::DbNull();
    }
    // This row is passed along as the source of the values the expression works on.
    if (column.IsExpression()) return KivColumnAccess::EvaluateExpression(const_cast<KivColumn&>(column), *this);
    if (column.IsExtensionColumn()) {
        KivDatabase* db = m_table->Database();
        if (KivExtensionSource* source =
                db != nullptr ? KivDatabaseAccess::FindExtensionSourceForColumn(*db, column.Name()) : nullptr) {
            const Value value = source->GetValue(*this, column.Name(), DataRowVersion::Current);
            if (!value.IsMissing()) return value;
        }
    }
    return Value::DbNull();
}

// The way in for every change: returns a cached row or throws RowHasBeenDeleted, never an empty
// result. The version check comes first, before anything is cached or changed.
KivTableRow& KivDirectTableRow::Cached() {
    if (KivDatabase* db = m_table->Database()) KivDatabaseAccess::CheckVersion(*db);
    if (m_cachedRow && KivRowAccess::GetDataRow(*m_cachedRow) != nullptr) {
        // still cached
    } else if (m_cachedRow) {
        // The row was cached once but has lost its data row, so the values held here may be out of
        // date. The id is looked up afresh: a direct row lends its newer values before this row is
        // cached again, and a row of another kind is taken as it is.
        std::shared_ptr<KivRow> found = m_table->Rows().Find(m_rowId);
        if (!found) throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_rowId);
        if (auto* direct = dynamic_cast<KivDirectTableRow*>(found.get())) {
            m_vals = direct->m_vals;
            m_cachedRow = KivTableAccess::CacheDirectRow(*m_table, *this, true);
        } else {
            m_cachedRow = std::static_pointer_cast<KivTableRow>(found);
        }
    } else if (!(m_cachedRow = CachedRow())) {
        m_cachedRow = KivTableAccess::CacheDirectRow(*m_table, *this, true);
    }
    if (!m_cachedRow) throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, m_rowId);
    // The flag is cleared before the edit starts, so the delayed BeginEdit reaches the cached row
    // once, however many writes follow.
    if (m_delayedBeginEdit) {
        m_delayedBeginEdit = false;
        m_cachedRow->BeginEdit();
    }
    return *m_cachedRow;
}

Value KivDirectTableRow::Item(const KivColumn& column) {
    if (auto cached = CachedRow()) return cached->Item(column);
    return ReadOwnValue(column);
}

// Without a cached row there is just one value per column, so the version makes no difference.
Value KivDirectTableRow::Item(const KivColumn& column, DataRowVersion version) {
    if (auto cached = CachedRow()) return cached->Item(column, version);
    return ReadOwnValue(column);
}

Value KivDirectTableRow::Item(std::string_view columnName) { return Item(m_table->FindColumn(columnName)); }
Value KivDirectTableRow::Item(std::int32_t ordinal) { return Item(m_table->FindColumn(ordinal)); }
Value KivDirectTableRow::Item(std::string_view columnName, DataRowVersion version) {
    return Item(m_table->FindColumn(columnName), version);
}
Value KivDirectTableRow::Item(std::int32_t ordinal, DataRowVersion version) {
    return Item(m_table->FindColumn(ordinal), version);
}
bool KivDirectTableRow::IsNull(std::string_view columnName) { return Item(columnName).IsNull(); }
bool KivDirectTableRow::IsNull(std::int32_t ordinal) { return Item(ordinal).IsNull(); }
bool KivDirectTableRow::IsNull(const KivColumn& column) { return Item(column).IsNull(); }

void KivDirectTableRow::SetItem(std::string_view columnName, const Value& value) {
    SetItem(m_table->FindColumn(columnName), value);
}
void KivDirectTableRow::SetItem(std::int32_t ordinal, const Value& value) { SetItem(m_table->FindColumn(ordinal), value); }
void KivDirectTableRow::SetItem(const KivColumn& column, const Value& value) { Cached().SetItem(column, value); }
void KivDirectTableRow::SetPropertyValue(std::string_view name, const Value& value) { Cached().SetPropertyValue(name, value); }
void KivDirectTableRow::Delete() { Cached().Delete(); }
void KivDirectTableRow::SetModified() { Cached().SetModified(); }

// Starting an edit does not cache the row; the request waits for the first change. BeginEdit
// followed by EndEdit with no write between them therefore leaves the row uncached.
void KivDirectTableRow::BeginEdit() {
    if (auto cached = CachedRow())
        cached->BeginEdit();
    else
        m_delayedBeginEdit = true;
}

// A begin that is still delayed never reached the cached row, so there is no edit to end there and
// dropping the flag is enough. CancelEdit follows the same rule.
void KivDirectTableRow::EndEdit() {
    if (!m_delayedBeginEdit)
        if (auto cached = CachedRow()) cached->EndEdit();
    m_delayedBeginEdit = false;
}

void KivDirectTableRow::CancelEdit() {
    if (!m_delayedBeginEdit)
        if (auto cached = CachedRow()) cached->CancelEdit();
    m_delayedBeginEdit = false;
}

// A row without a cached counterpart has no changes and reports Unchanged. Detached is reported
// once and the remembered row let go, so the next call searches the cache by id again.
DataRowState KivDirectTableRow::RowState() {
    if (!m_cachedRow) CachedRow();
    if (!m_cachedRow) return DataRowState::Unchanged;
    const DataRowState state = m_cachedRow->RowState();
    if (state == DataRowState::Detached) m_cachedRow.reset();
    return state;
}

// Reads a column that must have a value. Standard exceptions from finding or reading it are turned
// into NullSystemColumnValue with the table and column named, and the first exception is kept as
// the cause.
Value KivDirectTableRow::SystemColumn(std::string_view name) {
    try {
        const Value value = Item(m_table->FindColumn(name));
        if (value.IsNull())
            throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, m_table->Name(), name);
        return value;
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, std::current_exception(),
                                         m_table->Name(), name);
    }
}

std::string KivDirectTableRow::ClassName() {
    const Value value = SystemColumn(IS::KIVBASE_TABLE::CLASSNAME);
    if (!value.IsString())
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, m_table->Name(),
                                         IS::KIVBASE_TABLE::CLASSNAME);
    return std::string(value.GetString());
}

std::int16_t KivDirectTableRow::RevisionNumber() {
    const Value value = SystemColumn(IS::KIVBASE_TABLE::REVISION);
    if (!value.IsInteger())
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, m_table->Name(),
                                         IS::KIVBASE_TABLE::REVISION);
    return static_cast<std::int16_t>(value.GetInteger());
}

// The optional is never empty here: a value that is not a GUID throws instead.
std::optional<Data::Guid> KivDirectTableRow::RowGuid() {
    const Value value = SystemColumn(IS::KIVBASE_TABLE::KIVGUID);
    if (value.Kind() != Data::ValueKind::Guid)
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, m_table->Name(),
                                         IS::KIVBASE_TABLE::KIVGUID);
    return value.GetGuid();
}

std::int64_t KivDirectTableRow::Timestamp() {
    const Value value = SystemColumn(IS::KIVBASE_TABLE::TIMESTAMP);
    if (!value.IsInteger())
        throw KivExceptionAccess::Create(KivCompletionStatus::NullSystemColumnValue, m_table->Name(),
                                         IS::KIVBASE_TABLE::TIMESTAMP);
    return value.GetInteger();
}

// This setter and the ones below reach just the cached row. Without one they do nothing, and the
// values held here stay as they were read.
void KivDirectTableRow::SetRevisionNumber(std::int16_t revision) {
    if (auto cached = CachedRow()) KivRowAccess::SetRevisionNumber(*cached, revision);
}
void KivDirectTableRow::SetRowGuid(const std::optional<Data::Guid>& guid) {
    if (auto cached = CachedRow()) KivRowAccess::SetRowGuid(*cached, guid);
}
void KivDirectTableRow::SetTimestamp(std::int64_t ticks) {
    if (auto cached = CachedRow()) KivRowAccess::SetTimestamp(*cached, ticks);
}
void KivDirectTableRow::SetRowStatus(std::int16_t status) {
    if (auto cached = CachedRow()) KivRowAccess::SetRowStatus(*cached, status);
}
void KivDirectTableRow::AcceptChanges() {
    if (auto cached = CachedRow()) cached->AcceptChanges();
}
void KivDirectTableRow::RejectChanges() {
    if (auto cached = CachedRow()) cached->RejectChanges();
}
std::shared_ptr<KivRow> KivDirectTableRow::Clone() { return KivTableRow::Clone(); }

// Nothing to take over: this object has no data row of its own and gives a null one to its base
// class.
void KivDirectTableRow::InitializeDataRow(std::shared_ptr<Data::DataRow>) {}
void KivDirectTableRow::SetAdded() {
    if (auto cached = CachedRow()) KivRowAccess::SetAdded(*cached);
}
// Looks at the remembered row without searching the cache, and does not count an edit that is
// still delayed.
bool KivDirectTableRow::InEditMode() const noexcept {
    return m_cachedRow && KivRowAccess::InEditMode(*m_cachedRow);
}
void KivDirectTableRow::SetInEditMode(bool editing) noexcept {
    if (m_cachedRow) KivRowAccess::SetInEditMode(*m_cachedRow, editing);
}
// Caches the row even though the caller may only want to look, and so throws when the row is gone.
KivBaseTableRow& KivDirectTableRow::PrincipalLevel() {
    return KivRowAccess::PrincipalLevel(Cached());
}

}  // namespace Veltrane::Oristal::DataObjects
