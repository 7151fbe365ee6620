// Tombstones (the identities of deleted objects of tracked classes, kept for synchronization) and
// counters (row ids, relationship ids, counter columns) of a database on storage or without one.
#include <exception>
#include <limits>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DateTime.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivTable.h>

#include "database/KivInformationSchema.h"
#include "database/KivTombstoneTracking.h"
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using IS = KivInformationSchema;
using TS = IS::TOMBSTONE_TABLE;

namespace {

// Parameters are named here without the colon. The statement text puts it in front, as in
// "=:guid", while AddParameter and SetParameterValue take the bare name.
constexpr std::string_view GuidParameter = "guid";
constexpr std::string_view ClassParameter = "cls";
constexpr std::string_view TimeParameter = "ts";

// The order matters: MarkDeleted reads the guid, class name and time by the positions 0, 1 and 2,
// and ClearTombstone takes the guid from position 0.
std::vector<std::string> TombstoneColumns() {
    return {std::string(TS::KIVGUID), std::string(TS::CLASSNAME), std::string(TS::TIMESTAMP)};
}

// Enters a stored tombstone into the in-memory table as a deletion to be written.
void MarkDeleted(DataTable& tombstones, const Data::Client::DbDataReader& reader) {
    auto row = tombstones.NewRow();
    row->SetItem(TS::KIVGUID, reader.GetValue(0));
    row->SetItem(TS::CLASSNAME, reader.GetValue(1));
    row->SetItem(TS::TIMESTAMP, reader.GetValue(2));
    tombstones.Rows().Add(row);
    // Accepting first makes the row count as already stored, so the Delete that follows leaves it
    // in the Deleted state, which the save selects. Without this step it would still be a newly
    // added row, with no stored row to remove.
    row->AcceptChanges();
    row->Delete();
}

}  // namespace

// ---- Tracking ---------------------------------------------------------------------------------------------------

bool KivDatabase::CreatingTombstones() const noexcept { return m_tombstones->Creating(); }

// While this is off, NoteTombstones returns at once: deletions leave no tombstone and additions
// remove none.
void KivDatabase::SetCreatingTombstones(bool creating) noexcept { m_tombstones->SetCreating(creating); }

void KivDatabase::AddTableTombstoneTracking(std::string_view name) { m_tombstones->Track(name); }

void KivDatabase::RemoveTableTombstoneTracking(std::string_view name) noexcept { m_tombstones->Untrack(name); }

// Tests the given name alone, without regard to base classes; TrackingTableTombstone is the test
// that follows inheritance.
bool KivDatabase::TrackingConcreteTableTombstone(std::string_view name) const noexcept {
    return m_tombstones->IsTracked(name);
}

// A class counts as tracked when it is a kind of any tracked name, so tracking a base class covers
// the classes derived from it. A name with no table gives false.
bool KivDatabase::TrackingTableTombstone(std::string_view className) const noexcept {
    const KivTable* table = m_tablecoll.Find(className);
    if (table == nullptr) return false;
    try {
        // The method is noexcept, so an exception escaping this loop would end the program; it is
        // traced instead and the class is treated as untracked.
        for (const std::string& tracked : m_tombstones->TrackedNames())
            if (table->IsKindOf(tracked)) return true;
    } catch (...) {
        Common::TraceSwallowedException();
    }
    return false;
}

// ---- Tombstone rows -----------------------------------------------------------------------------------------------

DbEngine::KivDbSelectCommand& KivDatabase::TombstoneSelectCommand() {
    // The command is built once and then reused, so each caller must set the guid parameter before
    // executing it.
    if (DbEngine::KivDbSelectCommand* kept = m_tombstones->SelectCommand()) return *kept;
    auto command = DBEngine()->CreateSelectCommand(
        IS::TOMBSTONE, ToSQLIdentifier(TS::KIVGUID) + "=:" + std::string(GuidParameter), TombstoneColumns(), false, {});
    command->Prepare();
    command->AddParameter(GuidParameter, Data::DataType::Of(ValueKind::Guid), 0);
    return m_tombstones->KeepSelectCommand(std::move(command));
}

// Marks the tombstone of one object for removal and tells whether there was one. A row already in
// memory is used first; otherwise the stored tombstone is read and entered as a deletion. Nothing
// is written to storage until SaveTombstones runs.
bool KivDatabase::DeleteTombstoneRow(DataTable& tombstoneTable, const Data::Guid& guid) {
    if (auto row = tombstoneTable.Rows().Find(guid)) {
        row->Delete();
        return true;
    }
    if (!HasEngine()) return false;
    DbEngine::KivDbSelectCommand& command = TombstoneSelectCommand();
    command.SetParameterValue(GuidParameter, Value(guid));
    auto reader = command.Execute();
    bool found = false;
    while (reader && reader->Read()) {
        MarkDeleted(tombstoneTable, *reader);
        found = true;
    }
    return found;
}

void KivDatabase::AddTombstoneRow(DataTable& tombstoneTable, const Data::Guid& guid, std::string_view className) {
    // An object deleted again within one save keeps its first tombstone.
    if (auto existing = tombstoneTable.Rows().Find(guid)) {
        // The object was added again, which marked its tombstone deleted, and has now been deleted
        // once more. Undoing the mark brings the row back with its earlier time. For a row that
        // came from storage nothing is left to write, and the stored tombstone stays.
        if (existing->RowState() == DataRowState::Deleted) existing->RejectChanges();
        return;
    }
    auto row = tombstoneTable.NewRow();
    row->SetItem(TS::KIVGUID, Value(guid));
    row->SetItem(TS::CLASSNAME, Value(className));
    // The time is kept as UTC ticks in a 64-bit integer, the same form in which ClearTombstone
    // binds its limit.
    row->SetItem(TS::TIMESTAMP, Value(Data::DateTime::UtcNow().Ticks()));
    tombstoneTable.Rows().Add(row);
}

// Turns the pending row changes of a save into tombstone changes: a deleted object gains a
// tombstone, and an added one loses any it had, since it exists again. The rows must still carry
// their Added or Deleted state, so this has to run before those changes are accepted.
void KivDatabase::NoteTombstones(const std::vector<std::shared_ptr<DataRow>>& rows) {
    using B = IS::KIVBASE_TABLE;
    if (!m_tombstones->Creating() || m_tombstones->TrackedNames().empty()) return;
    DataTable* tombstones = m_dataSet ? m_dataSet->Tables().Find(IS::TOMBSTONE) : nullptr;
    if (tombstones == nullptr) return;
    for (const auto& row : rows) {
        const DataRowState state = row->RowState();
        if (state != DataRowState::Deleted && state != DataRowState::Added) continue;
        // A deleted row is read through its original values, since it has no current ones, and an
        // added row through its current values, since it has no original.
        const auto version = state == DataRowState::Deleted ? Data::DataRowVersion::Original : Data::DataRowVersion::Current;
        const Value guid = row->Item(B::KIVGUID, version);
        const Value className = row->Item(B::CLASSNAME, version);
        // Rows without a proper guid or class name, such as those holding null there, are passed
        // over along with the untracked classes.
        if (guid.Kind() != ValueKind::Guid || !className.IsString() || !TrackingTableTombstone(className.GetString())) continue;
        if (state == DataRowState::Deleted)
            AddTombstoneRow(*tombstones, guid.GetGuid(), className.GetString());
        else
            DeleteTombstoneRow(*tombstones, guid.GetGuid());
    }
}

void KivDatabase::SaveTombstones() {
    DataTable* tombstones = m_dataSet ? m_dataSet->Tables().Find(IS::TOMBSTONE) : nullptr;
    if (tombstones == nullptr || !tombstones->HasChanges()) return;
    // Modified rows are not selected because the code here only ever adds or deletes tombstones.
    WriteTableChanges(*tombstones, tombstones->Select({}, DataRowState::Added | DataRowState::Deleted));
    tombstones->AcceptChanges();
    // Emptying the table keeps it to the changes of one save; later lookups go to storage. If the
    // write throws, neither this nor the accept is reached, and the changes stay pending.
    tombstones->Clear();
}

bool KivDatabase::TombstoneExists(const Data::Guid& guid) {
    DataTable* tombstones = m_dataSet ? m_dataSet->Tables().Find(IS::TOMBSTONE) : nullptr;
    if (tombstones == nullptr) return false;
    // A tombstone not yet saved answers without a query. A row marked deleted does not count here,
    // and storage is asked instead.
    if (auto row = tombstones->Rows().Find(guid); row && row->RowState() != DataRowState::Deleted) return true;
    if (!HasEngine()) return false;
    DbEngine::KivDbSelectCommand& command = TombstoneSelectCommand();
    command.SetParameterValue(GuidParameter, Value(guid));
    auto reader = command.Execute();
    return reader && reader->Read();
}

// Removes from storage the tombstones of exactly this class name whose time is strictly later than
// the given one. With a limit of 100 ticks, a tombstone at 100 stays and one at 101 goes. Derived
// classes are not included.
void KivDatabase::ClearTombstone(std::string_view className, const Data::DateTime& time) {
    DataTable* tombstones = m_dataSet ? m_dataSet->Tables().Find(IS::TOMBSTONE) : nullptr;
    if (tombstones == nullptr || !HasEngine()) return;
    // The class name and the time are bound as parameters, never written into the statement.
    auto command = DBEngine()->CreateSelectCommand(
        IS::TOMBSTONE,
        ToSQLIdentifier(TS::CLASSNAME) + "=:" + std::string(ClassParameter) + " AND " + ToSQLIdentifier(TS::TIMESTAMP) +
            ">:" + std::string(TimeParameter),
        TombstoneColumns(), false, {});
    command->Prepare();
    command->AddParameter(ClassParameter, Data::DataType::Of(ValueKind::String), DefaultStringValueLength);
    command->AddParameter(TimeParameter, Data::DataType::Of(ValueKind::Int64), -1);
    command->SetParameterValue(ClassParameter, Value(className));
    command->SetParameterValue(TimeParameter, Value(time.Ticks()));
    bool marked = false;
    try {
        auto reader = command->Execute();
        while (reader && reader->Read()) {
            // A tombstone already in memory is marked where it is, so the table does not get a
            // second row with the same guid.
            if (auto row = tombstones->Rows().Find(reader->GetGuid(0)))
                row->Delete();
            else
                MarkDeleted(*tombstones, *reader);
            marked = true;
        }
        // The reader is released before the write starts, so the query is no longer open on the
        // table being changed.
        reader.reset();
        if (marked) WriteTableChanges(*tombstones, tombstones->Select({}, DataRowState::Deleted));
    } catch (...) {
        // The in-memory table holds the tombstone changes of one write only.
        tombstones->RejectChanges();
        tombstones->Clear();
        throw;
    }
    tombstones->AcceptChanges();
    tombstones->Clear();
}

// ---- Counters -------------------------------------------------------------------------------------------------------

std::int32_t KivDatabase::GetCounterValue(std::string_view tableName, std::string_view columnName, bool current) {
    // Without an engine the number comes from CounterValue, whatever current says.
    if (!HasEngine()) return CounterValue(tableName, columnName);
    // Held in 64 bits so that the range check below sees the true number: 2147483647 is returned,
    // while 2147483648 throws instead of wrapping to a negative id.
    std::int64_t value = 0;
    try {
        // Finding the counter reads storage too (the counter table, made on first use).
        std::shared_ptr<DbEngine::KivCounter> counter = DBEngine()->GetCounter(tableName, columnName);
        if (!counter) throw KivExceptionAccess::Create(KivCompletionStatus::CounterDoesNotExist, tableName, columnName);
        value = current ? counter->CurrentValue() : counter->NextValue();
    } catch (const KivException&) {
        // Passed on as it is, so that a status such as CounterDoesNotExist reaches the caller
        // instead of being wrapped as Failed by the next handler.
        throw;
    } catch (const std::exception&) {
        // A reservation storage refused (another client holding the database, a damaged file).
        throw KivExceptionAccess::Create(KivCompletionStatus::Failed, std::current_exception(), tableName, columnName);
    }
    // Row and relationship ids are 32-bit: a number past that range would wrap to an id that
    // names nothing, and the row carrying it would never be stored.
    if (value > std::numeric_limits<std::int32_t>::max())
        throw KivExceptionAccess::Create(
            KivCompletionStatus::Failed,
            std::make_exception_ptr(Common::InvalidOperationException(
                "The counter " + std::string(tableName) + "." + std::string(columnName) + " has reached " +
                std::to_string(value) + ", past the largest id " +
                std::to_string(std::numeric_limits<std::int32_t>::max()) + "; no more ids can be handed out.")),
            tableName, columnName);
    return static_cast<std::int32_t>(value);
}

// Does nothing without an engine or when no counter is found, so unlike GetCounterValue it does
// not report a missing counter.
void KivDatabase::SeedCounter(std::string_view tableName, std::string_view columnName, std::int64_t value) {
    if (!HasEngine()) return;
    if (std::shared_ptr<DbEngine::KivCounter> counter = DBEngine()->GetCounter(tableName, columnName))
        counter->Seed(value);
}

}  // namespace Veltrane::Oristal::DataObjects
