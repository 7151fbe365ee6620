#include <kiv/rows/KivTableRow.h>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivRowUpdatedData.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRowAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivExtensionSource.h"
#include "schema/KivTableAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::Value;
using IS = KivInformationSchema;
using SystemColumn = KivTable::SystemColumn;

namespace {

// Works only for an object already owned by a shared_ptr, so it must not be called from a
// constructor.
std::shared_ptr<KivTableRow> Shared(KivTableRow& row) {
    return std::static_pointer_cast<KivTableRow>(row.shared_from_this());
}

// A name that matches none of the five is taken as the id column, so callers must pass a system
// column name.
SystemColumn SystemColumnOf(std::string_view name) {
    using B = IS::KIVBASE_TABLE;
    if (name == B::CLASSNAME) return SystemColumn::ClassName;
    if (name == B::STATUS) return SystemColumn::Status;
    if (name == B::REVISION) return SystemColumn::Revision;
    if (name == B::KIVGUID) return SystemColumn::Guid;
    if (name == B::TIMESTAMP) return SystemColumn::Timestamp;
    return SystemColumn::Id;
}

}  // namespace

KivTableRow::~KivTableRow() = default;

// ---- Reaching the data row -------------------------------------------------------------------------------------

DataRow& KivTableRow::ReloadedDataRow() {
    ReloadDataRow();
    if (m_row && m_row->Table() != nullptr) return *m_row;
    throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, RowId());
}

void KivTableRow::ReloadDataRow() {
    if (m_table->IsDisposed())
        throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed, m_table->Name(), "");
    KivDatabase* db = m_table->Database();
    if (db == nullptr) return;
    const std::int32_t rowId = RowId();
    if (rowId <= 0) return;
    KivDatabaseAccess::ReloadDataRow(*db, *m_table, rowId);
    KivTableAccess::InitializeRowsCollection(*m_table, rowId, Shared(*this));
}

void KivTableRow::DeleteDataRow() {
    if (DataRow* row = GetDataRow(); row != nullptr && row->RowState() != DataRowState::Deleted &&
                                     row->RowState() != DataRowState::Detached)
        row->Delete();
}

void KivTableRow::AcceptDataRowChanges() {
    if (DataRow* row = GetDataRow(); row != nullptr && row->RowState() != DataRowState::Detached) row->AcceptChanges();
}

void KivTableRow::RejectDataRowChanges() {
    if (DataRow* row = GetDataRow(); row != nullptr && row->RowState() != DataRowState::Detached) row->RejectChanges();
}

void KivTableRow::RemoveFromCache() {
    if (DataRow* row = GetDataRow()) {
        if (row->RowState() != DataRowState::Detached && row->RowState() != DataRowState::Deleted) row->Delete();
        // AcceptChanges makes the deletion final, so none is left pending for this data row. The
        // table is read again after Delete because only a row still in a table needs this step.
        if (row->Table() != nullptr) row->AcceptChanges();
    }
    m_row.reset();
    m_changedCols.reset();
}

// ---- Reading ---------------------------------------------------------------------------------------------------

const KivColumn& KivTableRow::ResolveOwner(const KivColumn& column, KivTableRow*& level) {
    level = this;
    while (column.Table() != level->m_table.get()) {
        level = level->GetBaseRow();
        if (level == nullptr)
            throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_table->Name(), column.Name());
    }
    return column;
}

Value KivTableRow::ReadStored(const KivColumn& column, const DataRowVersion* version) {
    DataRow& row = GetDataRowCheck();
    const bool deleted = row.RowState() == DataRowState::Deleted;
    DataRowVersion read = deleted ? DataRowVersion::Original : DataRowVersion::Default;
    if (version != nullptr && row.HasVersion(*version)) read = *version;
    return row.Item(KivColumnAccess::GetDataColumn(column), read);
}

Value KivTableRow::ReadValue(const KivColumn& column, const DataRowVersion* version) {
    KivTableRow* level = nullptr;
    ResolveOwner(column, level);
    if (column.IsExtensionColumn()) {
        KivDatabase* db = m_table->Database();
        KivExtensionSource* source =
            db != nullptr ? KivDatabaseAccess::FindExtensionSourceForColumn(*db, column.Name()) : nullptr;
        if (source == nullptr) return Value::DbNull();
        return source->GetValue(*level, column.Name(), version != nullptr ? *version : DataRowVersion::Current);
    }
    if (column.IsExpression()) return KivColumnAccess::EvaluateExpression(const_cast<KivColumn&>(column), *level);
    return level->ReadStored(column, version);
}

// The common read: a stored column of this very level, whose data row is there. A deleted data row
// has no current values and answers from its original ones.
Value KivTableRow::ReadOwnStored(const KivColumn& column) {
    if (column.Table() != m_table.get() || column.IsExtensionColumn() || column.IsExpression() || !m_row ||
        m_row->Table() == nullptr)
        return ReadValue(column, nullptr);
    try {
        return m_row->Item(KivColumnAccess::GetDataColumn(column), DataRowVersion::Default);
    } catch (const Data::DeletedRowInaccessibleException&) {
        Common::TraceSwallowedException();
        return m_row->Item(KivColumnAccess::GetDataColumn(column), DataRowVersion::Original);
    }
}

Value KivTableRow::Item(std::string_view columnName) { return ReadOwnStored(m_table->FindColumn(columnName)); }
Value KivTableRow::Item(std::int32_t ordinal) { return ReadOwnStored(m_table->FindColumn(ordinal)); }
Value KivTableRow::Item(const KivColumn& column) { return ReadOwnStored(column); }
// An explicit version bypasses the short read, which knows only Default and Original.
Value KivTableRow::Item(std::string_view columnName, DataRowVersion version) {
    return ReadValue(m_table->FindColumn(columnName), &version);
}
Value KivTableRow::Item(std::int32_t ordinal, DataRowVersion version) {
    return ReadValue(m_table->FindColumn(ordinal), &version);
}
Value KivTableRow::Item(const KivColumn& column, DataRowVersion version) { return ReadValue(column, &version); }

bool KivTableRow::IsNull(std::string_view columnName) {
    if (GetBaseRow() != nullptr && m_table->Columns().Find(columnName) == nullptr &&
        m_table->ExtensionColumns().Find(columnName) == nullptr)
        return GetBaseRow()->IsNull(columnName);
    if (KivColumn* extension = m_table->ExtensionColumns().Find(columnName)) return ReadValue(*extension, nullptr).IsNull();
    KivColumn& column = m_table->Columns()[columnName];
    if (column.IsExpression()) return KivColumnAccess::EvaluateExpression(column, *this).IsNull();
    return ReadStored(column, nullptr).IsNull();
}

bool KivTableRow::IsNull(std::int32_t ordinal) { return IsNull(std::string_view(m_table->FindColumn(ordinal).Name())); }

// Only the column's name is used here, whereas Item with a column object goes by the table that
// owns it.
bool KivTableRow::IsNull(const KivColumn& column) { return IsNull(std::string_view(column.Name())); }

// ---- Writing ---------------------------------------------------------------------------------------------------

void KivTableRow::SetItem(std::string_view columnName, const Value& value) { SetItem(m_table->FindColumn(columnName), value); }

void KivTableRow::SetItem(std::int32_t ordinal, const Value& value) { SetItem(m_table->FindColumn(ordinal), value); }

void KivTableRow::SetItem(const KivColumn& column, const Value& value) {
    if (column.IsReadOnly())
        throw KivExceptionAccess::Create(KivCompletionStatus::ReadOnlyColumn, m_table->Name(), column.Name());
    SetPropertyValueInternal(column, value);
}

// Falls back to this level's own table when there is no database or the stored class name is not
// among its tables, so the result is not null.
KivTable* KivTableRow::ConcreteTable() {
    if (IsConcreteLevel()) return m_table.get();
    KivDatabase* db = m_table->Database();
    KivTable* concrete = db != nullptr ? db->Tables().Find(ClassName()) : nullptr;
    return concrete != nullptr ? concrete : m_table.get();
}

bool KivTableRow::IsConcreteLevel() {
    // Negative means not yet known; the answer is then kept for the object's life, sparing a read
    // of the class name on each call. For a row of class C over B, the C level keeps 1 and the B
    // level 0.
    if (m_concrete < 0) m_concrete = KivDatabase::CompareIdentifiers(ClassName(), m_table->Name()) == 0 ? 1 : 0;
    return m_concrete == 1;
}

KivTableRow* KivTableRow::LevelOf(const KivTable* table) noexcept {
    for (KivTableRow* level = this; level != nullptr; level = level->GetBaseRow())
        if (level->m_table.get() == table) return level;
    return nullptr;
}

// Walks the same classes as RaiseColumnEvent, from the concrete class to the column's owner. The
// two must agree, or a subscriber could be missed when the write decides whether events are
// needed.
bool KivTableRow::ColumnEventsWanted(const KivColumn& column) {
    for (KivTable* table = ConcreteTable(); table != nullptr; table = table->BaseTable()) {
        if (table->ColumnChanging().HasSubscribers() || table->ColumnChanged().HasSubscribers()) return true;
        if (table == column.Table()) break;
    }
    return false;
}

// Raised on the concrete class first, then up to the class that owns the column; the row is the
// owning level's object (this one).
void KivTableRow::RaiseColumnEvent(bool changed, const KivColumn& column, const Value& proposed, const Value& current) {
    for (KivTable* table = ConcreteTable(); table != nullptr; table = table->BaseTable()) {
        KivColumnChangeEvent& event = changed ? table->ColumnChanged() : table->ColumnChanging();
        if (event.HasSubscribers()) {
            // Each class gets fresh arguments, and nothing is read back from them after the
            // handlers return.
            KivColumnChangeEventArgs args(shared_from_this(), const_cast<KivColumn*>(&column), proposed, current);
            event.Raise(*table, args);
        }
        if (table == column.Table()) break;
    }
}

void KivTableRow::SetPropertyValueInternal(const KivColumn& column, const Value& value) {
    KivDatabase* db = m_table->Database();
    if (db != nullptr) KivDatabaseAccess::CheckVersion(*db);
    KivTableRow* level = nullptr;
    ResolveOwner(column, level);
    KivTableRow& owner = *level;
    const DataRowState ownState = owner.GetDataRowCheck().RowState();
    if (ownState == DataRowState::Deleted)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, RowId());
    KivColumn& col = const_cast<KivColumn&>(column);
    KivTable& ownerTable = *owner.m_table;

    // The levels of a row enter and leave their tables together: the owning level's data row and
    // the principal base's tell whether the row is detached.
    const bool editing = owner.InEditMode();
    const KivBaseTableRow* principalLevel = owner.PrincipalOrNull();
    const DataRow* principalRow = principalLevel != nullptr ? principalLevel->GetDataRow() : nullptr;
    const bool detached = ownState == DataRowState::Detached ||
                          (principalRow != nullptr && principalRow != owner.GetDataRow() &&
                           principalRow->RowState() == DataRowState::Detached);
    const bool tracked = !editing && !detached;
    const bool reported = tracked && db != nullptr && KivDatabaseAccess::HasOperationSubscribers(*db);
    // The column events are raised only when a class on the way has a subscriber.
    const bool columnEvents = tracked && owner.ColumnEventsWanted(col);
    const bool wanted = reported || columnEvents;
    Value current;
    bool haveCurrent = false;
    bool stamped = false;
    if (tracked) {
        if (col.IsExpression()) {
            KivExpressionColumnEvent& required = ownerTable.ExpressionColumnValueRequired();
            if (required.HasSubscribers()) {
                KivExpressionColumnEventArgs args(KivExpressionAction::Get, &owner, &col);
                required.Raise(ownerTable, args);
                current = args.Value();
                haveCurrent = true;
            }
        } else if (wanted) {
            current = owner.ReadValue(col, nullptr);
            haveCurrent = true;
        }
        if (reported)
            KivDatabaseAccess::OnColumnOperationOccurred(*db, KivOperationCode::ColumnUpdated, owner, col, current,
                                                         value);
        if (columnEvents) owner.RaiseColumnEvent(false, col, value, current);
    }

    if (col.IsExtensionColumn()) {
        KivExtensionSource* source =
            db != nullptr ? KivDatabaseAccess::FindExtensionSourceForColumn(*db, col.Name()) : nullptr;
        if (source != nullptr) source->SetValue(owner, col.Name(), value);
        owner.SetModified();
    } else {
        const Value validated = KivColumnAccess::ValidateValue(col, value);
        if (KivColumnAccess::IsReadWriteCallback(col)) {
            KivExpressionColumnEvent& changedEvent = ownerTable.ExpressionColumnValueChanged();
            if (changedEvent.HasSubscribers()) {
                KivExpressionColumnEventArgs args(KivExpressionAction::Set, &owner, &col, validated);
                changedEvent.Raise(ownerTable, args);
            }
        } else if (!col.IsExpression()) {
            stamped = owner.WriteStored(col, validated);
        }
    }

    if (!editing) {
        if (!stamped) owner.SetModified();  // a written time stamp has marked the row modified already
        if (columnEvents) {
            if (!haveCurrent) current = owner.ReadValue(col, nullptr);
            owner.RaiseColumnEvent(true, col, value, current);
        }
    }
}

bool KivTableRow::WriteStored(const KivColumn& column, const Value& value, bool stamp) {
    GetDataRowCheck().SetItem(KivColumnAccess::GetDataColumn(column), value);
    const bool stamped = stamp && !IsTimestampColumn(column) && WriteTimestamp(Data::DateTime::UtcNow().Ticks());
    if (InEditMode()) RecordChange(column.Name(), value);
    return stamped;
}

bool KivTableRow::IsTimestampColumn(const KivColumn& column) noexcept {
    return column.IsSystem() && column.Name() == IS::KIVBASE_TABLE::TIMESTAMP;
}

bool KivTableRow::WriteTimestamp(std::int64_t ticks) {
    KivBaseTableRow* principalLevel = PrincipalOrNull();
    KivBaseTableRow& principal = principalLevel != nullptr ? *principalLevel : PrincipalLevel();
    KivColumn* column = principal.m_table->OwnSystemColumn(SystemColumn::Timestamp);
    if (column == nullptr) return false;
    DataRow& row = principal.GetDataRowCheck();
    row.SetItem(KivColumnAccess::GetDataColumn(*column), Value(ticks));
    if (KivRowAccess::InEditMode(principal)) principal.RecordChange(column->Name(), Value(ticks));
    return true;
}

void KivTableRow::RecordChange(std::string_view name, const Value& value) {
    if (!m_changedCols) m_changedCols = std::make_unique<std::vector<std::pair<std::string, Value>>>();
    // One entry per column, and the last write wins: writing A=1, B=2, A=3 leaves A=3, B=2. Only
    // the final value is compared when the edit ends.
    for (auto& [column, written] : *m_changedCols)
        if (column == name) {
            written = value;
            return;
        }
    m_changedCols->emplace_back(std::string(name), value);
}

void KivTableRow::SetPropertyValue(std::string_view name, const Value& value) {
    if (GetBaseRow() != nullptr && m_table->Columns().Find(name) == nullptr && m_table->ExtensionColumns().Find(name) == nullptr) {
        GetBaseRow()->SetPropertyValue(name, value);
        return;
    }
    if (m_table->ExtensionColumns().Find(name) != nullptr) return;
    SetOwnValue(m_table->Columns()[name], value, true, false);
}

bool KivTableRow::SetOwnValue(KivColumn& column, const Value& value, bool stamp, bool unlessEqual) {
    // A value equal to a stored one is valid for the column as it stands.
    if (unlessEqual && !KivColumnAccess::IsReadWriteCallback(column) && !column.IsExpression() && !InEditMode() &&
        GetDataRowCheck().RowState() != DataRowState::Deleted && ReadStored(column, nullptr) == value)
        return true;
    const Value validated = KivColumnAccess::ValidateValue(column, value);
    if (KivColumnAccess::IsReadWriteCallback(column)) {
        KivExpressionColumnEvent& changedEvent = m_table->ExpressionColumnValueChanged();
        if (changedEvent.HasSubscribers()) {
            KivExpressionColumnEventArgs args(KivExpressionAction::Set, this, &column, validated);
            changedEvent.Raise(*m_table, args);
        }
        return false;
    }
    if (column.IsExpression()) return false;
    if (GetDataRowCheck().RowState() == DataRowState::Deleted)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, RowId());
    WriteStored(column, validated, stamp);
    return true;
}

void KivTableRow::RestoreValues(std::span<const std::pair<KivColumn*, Value>> values) {
    // Each write would stamp the time; the row ends as if they had: stamped now unless the last
    // stored value written was the time stamp itself. A value the row holds already is not written
    // again: a row restored from its deletion holds its stored values, and rewriting one would only
    // mark its level modified (a keyed column taking a copy of the record and a check of its index
    // on the way) for an accept that has nothing to save there.
    bool unstamped = false;
    try {
        for (const auto& [column, value] : values) {
            KivTableRow* level = nullptr;
            ResolveOwner(*column, level);
            if (column->IsExtensionColumn()) continue;
            if (level->SetOwnValue(*column, value, false, true)) unstamped = !IsTimestampColumn(*column);
        }
    } catch (...) {
        if (unstamped) WriteTimestamp(Data::DateTime::UtcNow().Ticks());
        throw;
    }
    if (unstamped) WriteTimestamp(Data::DateTime::UtcNow().Ticks());
}

// ---- System properties -----------------------------------------------------------------------------------------

Value KivTableRow::SystemValue(std::string_view column) {
    KivBaseTableRow* principalLevel = PrincipalOrNull();
    KivBaseTableRow& principal = principalLevel != nullptr ? *principalLevel : PrincipalLevel();
    KivColumn* systemColumn = principal.m_table->OwnSystemColumn(SystemColumnOf(column));
    if (systemColumn == nullptr) return Value::DbNull();
    return principal.ReadStored(*systemColumn, nullptr);
}

void KivTableRow::SetSystemValue(std::string_view column, const Value& value) { SetPropertyValue(column, value); }

std::string KivTableRow::ClassName() {
    // Asked for every row a relationship is made with: the column is known by kind, not by name.
    KivBaseTableRow* principalLevel = PrincipalOrNull();
    KivBaseTableRow& principal = principalLevel != nullptr ? *principalLevel : PrincipalLevel();
    KivColumn* column = principal.m_table->OwnSystemColumn(SystemColumn::ClassName);
    const Value name = column != nullptr ? principal.ReadStored(*column, nullptr) : Value::DbNull();
    return name.IsString() ? std::string(name.GetString()) : std::string();
}

std::int16_t KivTableRow::RevisionNumber() {
    const Value revision = SystemValue(IS::KIVBASE_TABLE::REVISION);
    return revision.IsInteger() ? static_cast<std::int16_t>(revision.GetInteger()) : std::int16_t{0};
}

void KivTableRow::SetRevisionNumber(std::int16_t revision) { SetSystemValue(IS::KIVBASE_TABLE::REVISION, Value(revision)); }

std::optional<Data::Guid> KivTableRow::RowGuid() {
    const Value guid = SystemValue(IS::KIVBASE_TABLE::KIVGUID);
    if (guid.Kind() == Data::ValueKind::Guid) return guid.GetGuid();
    return std::nullopt;
}

void KivTableRow::SetRowGuid(const std::optional<Data::Guid>& guid) {
    SetSystemValue(IS::KIVBASE_TABLE::KIVGUID, guid ? Value(*guid) : Value::DbNull());
}

std::int64_t KivTableRow::Timestamp() {
    const Value ticks = SystemValue(IS::KIVBASE_TABLE::TIMESTAMP);
    return ticks.IsInteger() ? ticks.GetInteger() : 0;
}

void KivTableRow::SetTimestamp(std::int64_t ticks) {
    KivBaseTableRow* principalLevel = PrincipalOrNull();
    KivBaseTableRow& principal = principalLevel != nullptr ? *principalLevel : PrincipalLevel();
    if (principal.GetDataRowCheck().RowState() == DataRowState::Deleted) return;
    WriteTimestamp(ticks);
}

void KivTableRow::SetRowStatus(std::int16_t status) { SetSystemValue(IS::KIVBASE_TABLE::STATUS, Value(status)); }

// ---- Row state and editing -----------------------------------------------------------------------------------------

DataRowState KivTableRow::LevelState() const noexcept {
    const DataRow* row = GetDataRow();
    if (row == nullptr) return DataRowState::Detached;
    if (m_parentrow) {
        const DataRowState parentState = m_parentrow->LevelState();
        if (parentState != DataRowState::Unchanged) return parentState;
    }
    return row->RowState();
}

DataRowState KivTableRow::RowState() { return LevelState(); }

void KivTableRow::SetModified() {
    KivBaseTableRow* principalLevel = PrincipalOrNull();
    KivTableRow& principal = principalLevel != nullptr ? static_cast<KivTableRow&>(*principalLevel) : *this;
    DataRow* row = principal.GetDataRow();
    if (row != nullptr && row->RowState() == DataRowState::Unchanged && !row->IsEditing()) row->SetModified();
}

void KivTableRow::BeginEdit() {
    // The data rows of all levels are obtained before anything changes, so a missing one fails the
    // call without leaving half the chain in edit mode.
    for (KivTableRow* level = this; level != nullptr; level = level->GetBaseRow()) level->GetDataRowCheck();
    // A second BeginEdit raises no event. On the first one the flag is set after the handlers, so
    // an exception from a handler leaves the row outside edit mode.
    if (!InEditMode()) {
        if (m_table->RowChanging().HasSubscribers()) {
            KivRowChangeEventArgs args(KivRowAction::Change, shared_from_this(), m_table->Name(), RowId());
            m_table->RowChanging().Raise(*m_table, args);
        }
        SetInEditMode(true);
    }
    BeginEditLevel();
}

void KivTableRow::BeginEditLevel() {
    GetDataRowCheck().BeginEdit();
    // An existing list is kept, so calling BeginEdit again does not lose the changes already
    // noted.
    if (!m_changedCols) m_changedCols = std::make_unique<std::vector<std::pair<std::string, Value>>>();
    if (KivTableRow* parent = GetBaseRow()) parent->BeginEditLevel();
}

void KivTableRow::CancelEdit() {
    if (GetDataRow() == nullptr) return;
    CancelEditLevel();
}

void KivTableRow::CancelEditLevel() {
    if (DataRow* row = GetDataRow()) row->CancelEdit();
    m_changedCols.reset();
    // The base levels are restored before this level's event, so its handlers see the whole row
    // without the edited values.
    if (KivTableRow* parent = GetBaseRow()) parent->CancelEditLevel();
    if (InEditMode()) {
        SetInEditMode(false);
        if (m_table->RowChanged().HasSubscribers()) {
            KivRowChangeEventArgs args(KivRowAction::Rollback, shared_from_this(), m_table->Name(), RowId());
            m_table->RowChanged().Raise(*m_table, args);
        }
    }
}

void KivTableRow::EndEdit() {
    if (GetDataRow() == nullptr) return;
    KivDatabase* db = m_table->Database();
    if (db != nullptr && RowState() != DataRowState::Detached &&
        KivDatabaseAccess::CheckRowConstraints(*db, *this, KivRowAction::Change))
        throw KivExceptionAccess::Create(KivCompletionStatus::ConstraintViolation, nullptr, RowId());
    CommitLevel(true);
}

void KivTableRow::FillUpdateRecord(KivRowUpdatedData& record) {
    for (KivTableRow* level = this; level != nullptr; level = level->GetBaseRow()) {
        if (!level->m_changedCols) continue;
        DataRow* row = level->GetDataRow();
        if (row == nullptr) continue;
        for (const auto& [name, written] : *level->m_changedCols) {
            const KivColumn* column = level->m_table->Columns().Find(name);
            if (column == nullptr || record.Contains(name)) continue;
            record.Add(name, row->Item(KivColumnAccess::GetDataColumn(*column), DataRowVersion::Current));
        }
    }
}

void KivTableRow::CommitLevel(bool reporting) {
    DataRow* row = GetDataRow();
    if (row == nullptr) return;
    KivTableRow* parent = GetBaseRow();
    if (row->RowState() == DataRowState::Detached) {
        row->EndEdit();
        m_changedCols.reset();
        if (parent != nullptr) parent->CommitLevel(false);
        SetInEditMode(false);
        return;
    }
    KivDatabase* db = m_table->Database();
    std::shared_ptr<KivRowUpdatedData> record;
    if (reporting && db != nullptr && KivDatabaseAccess::HasOperationSubscribers(*db)) {
        bool anyChanged = false;
        for (KivTableRow* level = this; level != nullptr && !anyChanged; level = level->GetBaseRow())
            anyChanged = level->m_changedCols && !level->m_changedCols->empty();
        if (anyChanged) {
            record = std::make_shared<KivRowUpdatedData>(m_table->Name(), RowId(), RowState());
            FillUpdateRecord(*record);
        }
    }

    struct Differing {
        const KivColumn* Column;
        Value Written;
        Value Before;
    };
    std::vector<Differing> differing;
    if (m_changedCols) {
        for (const auto& [name, written] : *m_changedCols) {
            const KivColumn* column = m_table->Columns().Find(name);
            if (column == nullptr) continue;
            const Value before = row->Item(KivColumnAccess::GetDataColumn(*column), DataRowVersion::Current);
            if (column->Compare(before, written) == 0) continue;
            differing.push_back({column, written, before});
            RaiseColumnEvent(false, *column, written, before);
        }
    }
    if (!differing.empty()) {
        row->EndEdit();
        for (const auto& change : differing) RaiseColumnEvent(true, *change.Column, change.Written, change.Before);
        SetModified();
    } else {
        row->CancelEdit();
    }
    m_changedCols.reset();
    if (parent != nullptr) parent->CommitLevel(false);
    SetInEditMode(false);
    if (m_table->RowChanged().HasSubscribers()) {
        KivRowChangeEventArgs args(KivRowAction::Commit, shared_from_this(), m_table->Name(), RowId());
        m_table->RowChanged().Raise(*m_table, args);
    }
    if (record) KivDatabaseAccess::OnRowOperationOccurred(*db, KivOperationCode::RowUpdated, record);
}

void KivTableRow::Delete() {
    KivTableAccess::RemoveConcreteRow(*m_table, *this);
}

void KivTableRow::AcceptChanges() {
    if (KivTableRow* parent = GetBaseRow()) parent->AcceptChanges();
    AcceptDataRowChanges();
}

void KivTableRow::RejectChanges() {
    const bool wasAdded = RowState() == DataRowState::Added;
    const std::int32_t rowId = RowId();
    if (KivTableRow* parent = GetBaseRow()) parent->RejectChanges();
    RejectDataRowChanges();
    // A rejected new row has left its tables; its level objects leave the collections with it.
    if (wasAdded && !m_table->IsDisposed()) {
        KivRows& rows = m_table->Rows();
        if (KivRowsAccess::FindCached(rows, rowId).get() == this) KivRowsAccess::RemoveItem(rows, rowId);
    }
}

std::shared_ptr<KivRow> KivTableRow::Clone() {
    std::shared_ptr<KivRow> copy = KivTableAccess::NewRow(*m_table, RowId());
    const std::int32_t count = m_table->ColumnsCount();
    for (std::int32_t ordinal = 0; ordinal < count; ++ordinal) {
        const KivColumn& column = m_table->FindColumn(ordinal);
        copy->SetPropertyValue(column.Name(), Item(column));
    }
    KivRowAccess::SetTimestamp(*copy, Timestamp());
    return copy;
}

// ---- Base and derived levels -------------------------------------------------------------------------------------

KivBaseTableRow::KivBaseTableRow(std::shared_ptr<KivTable> table, std::shared_ptr<DataRow> dataRow)
    : KivTableRow(std::move(table), std::move(dataRow)) {
    m_principalLevel = true;
    ReadRowId();
}

KivBaseTableRow::~KivBaseTableRow() = default;

void KivBaseTableRow::ReadRowId() noexcept {
    try {
        const DataRow* row = GetDataRow();
        if (row == nullptr) return;
        const Data::DataColumn* column = m_table->IdColumn();
        if (column == nullptr) return;
        const DataRowVersion version =
            row->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Default;
        const Value id = row->Item(*column, version);
        m_rowId = id.IsInteger() ? static_cast<std::int32_t>(id.GetInteger()) : -1;
    } catch (...) {
        Common::TraceSwallowedException();
        m_rowId = -1;
    }
}

void KivBaseTableRow::InitializeDataRow(std::shared_ptr<DataRow> dataRow) {
    m_row = std::move(dataRow);
    ReadRowId();
    // Binding to another data row ends a running edit: the noted changes belonged to the old one.
    m_bEdited = false;
    m_changedCols.reset();
}

void KivBaseTableRow::SetAdded() {
    if (DataRow* row = GetDataRow(); row != nullptr && row->RowState() == DataRowState::Unchanged) row->SetAdded();
}

KivDerivedTableRow::KivDerivedTableRow(std::shared_ptr<KivTable> table, std::shared_ptr<DataRow> dataRow,
                                       std::shared_ptr<KivTableRow> parentRow)
    : KivTableRow(std::move(table), std::move(dataRow)) {
    SetParent(std::move(parentRow));
}

KivDerivedTableRow::~KivDerivedTableRow() = default;

void KivDerivedTableRow::SetParent(std::shared_ptr<KivTableRow> parentRow) noexcept {
    m_parentrow = std::move(parentRow);
}

KivBaseTableRow& KivDerivedTableRow::PrincipalLevel() {
    KivBaseTableRow* principal = PrincipalOrNull();
    if (principal == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, RowId());
    return *principal;
}

void KivDerivedTableRow::InitializeDataRow(std::shared_ptr<DataRow> dataRow) {
    m_row = std::move(dataRow);
    m_changedCols.reset();
    KivTable* base = m_table->BaseTable();
    if (base == nullptr || base->IsDisposed()) return;
    const DataRow* row = GetDataRow();
    if (row == nullptr) return;
    const DataRowVersion version =
        row->RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Default;
    const Value id = row->Item(IS::KIVBASE_TABLE::KIVID, version);
    if (!id.IsInteger()) return;
    if (auto parent = KivRowsAccess::FindCached(base->Rows(), static_cast<std::int32_t>(id.GetInteger())))
        SetParent(std::move(parent));
}

void KivDerivedTableRow::SetAdded() {
    // The parent goes first and does the same for its own base, so the Unchanged data rows of the
    // whole chain become Added.
    if (m_parentrow) m_parentrow->SetAdded();
    if (DataRow* row = GetDataRow(); row != nullptr && row->RowState() == DataRowState::Unchanged) row->SetAdded();
}

}  // namespace Veltrane::Oristal::DataObjects
