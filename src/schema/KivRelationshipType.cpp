/*
 * Keeps a relationship type as a data table: three system columns, then a column for each role and
 * each property. A type starts either from a name, with a new table of its own, or from a
 * database's table and definition row. Adding or removing a member changes the table, the metadata
 * and the member list in that order, and undoes the earlier steps when a later one fails. The
 * select list is a cache over the columns, dropped before such a change and rebuilt when asked
 * for. The role indexes map row ids to relationship ids and must follow the relationship rows as
 * they come, change and go.
 */
#include <kiv/data/Utf8.h>
#include <kiv/schema/KivRelationshipType.h>

#include <exception>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRelationships.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRelationshipsAccess.h"
#include "schema/KivDefinitionNames.h"
#include "schema/KivRelationshipPropertyAccess.h"
#include "schema/KivRoleTypeAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::DataTable;
using Data::Value;
using Data::ValueKind;
using IS = KivInformationSchema;

// A type made by name has no database and no definition row until Adopt supplies them.
KivRelationshipType::KivRelationshipType(std::string name)
    : m_rolescoll(this), m_propscoll(this), m_relationships(std::make_unique<KivRelationships>(this)) {
    using R = IS::RELATIONSHIP_TABLE;
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxColumnNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, name, "");
    m_name = std::move(name);
    m_table = std::make_shared<DataTable>(m_name);
    auto id = m_table->Columns().Add(std::string(R::KIVID), ValueKind::Int64);
    m_table->Columns().Add(std::string(R::KIVGUID), ValueKind::Guid);
    m_table->Columns().Add(std::string(R::TIMESTAMP), ValueKind::Int64);
    m_table->SetPrimaryKey({id});
}

// Loads a stored type. A missing argument is reported as "table", whichever of the three it is.
KivRelationshipType::KivRelationshipType(KivDatabase* database, std::shared_ptr<DataTable> table,
                                         std::shared_ptr<DataRow> definitionRow)
    : m_rolescoll(this), m_propscoll(this), m_relationships(std::make_unique<KivRelationships>(this)) {
    if (database == nullptr || !table || !definitionRow) throw Common::ArgumentNullException("table");
    // Must come before the initialization: the property list finds its definition rows through the
    // database, and without one it would accept columns that have no definition.
    m_db = database;
    InitializeFromDataSet(std::move(table), std::move(definitionRow), false);
    // The relationships are not built while loading; the flag records that this is still to be
    // done.
    m_relationshipsPending = true;
}

KivRelationshipType::~KivRelationshipType() = default;

// Uses the database's identifier comparison rather than plain equality, so a name counts as a
// system column by the same rule that HasColumnNamed applies to duplicates.
bool KivRelationshipType::IsSystemColumnName(std::string_view name) noexcept {
    using R = IS::RELATIONSHIP_TABLE;
    return KivDatabase::CompareIdentifiers(name, R::KIVID) == 0 || KivDatabase::CompareIdentifiers(name, R::KIVGUID) == 0 ||
           KivDatabase::CompareIdentifiers(name, R::TIMESTAMP) == 0;
}

// ---- Storage -------------------------------------------------------------------------------------------

void KivRelationshipType::DiscardSelectList() noexcept {
    // Both go together: the ordinals are filled only while the list is rebuilt, and an existing
    // list is taken as proof that they are current.
    m_sellist.reset();
    m_ordinals.clear();
}

// Returns a reference into the cache, which is valid only until the next DiscardSelectList.
const std::vector<std::string>& KivRelationshipType::SelectListColumns() {
    if (!m_sellist) {
        std::vector<std::string> names;
        Ordinals ordinals;
        names.reserve(m_table->Columns().Count());
        // A property added to a stored type has no stored column until its metadata is saved.
        const DataRow* typeRow = DefinitionRow();
        // When the type itself is unsaved, no column is left out, because the whole table is still
        // to be created.
        const bool typeStored = typeRow != nullptr && typeRow->RowState() != DataRowState::Added;
        std::int32_t ordinal = 0;
        for (const auto& column : m_table->Columns()) {
            // The ordinal is the position in the table, counted for skipped columns as well. If
            // column 3 is an unsaved property and column 4 a saved one, the saved one is entry 3
            // of the list but keeps ordinal 4.
            ordinals.emplace(column->ColumnName(), ordinal++);
            if (typeStored)
                if (const KivRelationshipProperty* property = m_propscoll.Find(column->ColumnName()))
                    if (const DataRow* row = KivRelationshipPropertyAccess::DefinitionRow(*property);
                        row != nullptr && row->RowState() == DataRowState::Added)
                        continue;
            names.push_back(column->ColumnName());
        }
        // The members are set only once the loop is done, so an exception on the way leaves no
        // half-filled list behind.
        m_ordinals = std::move(ordinals);
        m_sellist = std::move(names);
    }
    return *m_sellist;
}

const KivRelationshipType::Ordinals& KivRelationshipType::SelectListColumnOrdinals() {
    // Called for its side effect of filling m_ordinals.
    SelectListColumns();
    return m_ordinals;
}

// Gives -1 for a name that is not a column of the table.
std::int32_t KivRelationshipType::GetColumnOrdinal(std::string_view name) {
    const Ordinals& ordinals = SelectListColumnOrdinals();
    auto found = ordinals.find(name);
    return found != ordinals.end() ? found->second : -1;
}

DataRow* KivRelationshipType::DefinitionRow() const noexcept { return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr; }

// Answers the default DateTime when there is no usable time: no row, a deleted row, a value that
// is not an integer, or a tick count that DateTime refuses. The last case is traced, not thrown.
Data::DateTime KivRelationshipType::LastSyncDateTime() const {
    const DataRow* row = DefinitionRow();
    if (row == nullptr || row->RowState() == DataRowState::Deleted) return {};
    const Value ticks = (*row)[IS::RELATIONSHIPTYPES_TABLE::SYNCTIMESTAMP];
    if (!ticks.IsInteger()) return {};
    try {
        return Data::DateTime(ticks.GetInteger());
    } catch (...) {
        Common::TraceSwallowedException();
        return {};
    }
}

// Does nothing for a type without a definition row. The change flag is set only after the row has
// taken the value.
void KivRelationshipType::SetLastSyncDateTime(Data::DateTime time) {
    DataRow* row = DefinitionRow();
    if (row == nullptr) return;
    row->SetItem(IS::RELATIONSHIPTYPES_TABLE::SYNCTIMESTAMP, Value(time.Ticks()));
    m_bSyncTimestampChanged = true;
}

// Looks through the table rather than the member lists, so a new name is held against system
// columns, roles and properties alike.
bool KivRelationshipType::HasColumnNamed(std::string_view name) const noexcept {
    for (const auto& column : m_table->Columns())
        if (KivDatabase::CompareIdentifiers(column->ColumnName(), name) == 0) return true;
    return false;
}

void KivRelationshipType::CheckNotDisposed() const {
    if (m_disposed) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed, m_name, "");
}

// ---- Role indexes -----------------------------------------------------------------------------------------

namespace {

// A deleted row has no current values left, only its original ones; this lets the index methods
// read it too.
DataRowVersion ReadableVersion(const DataRow& row) {
    return row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current;
}

}  // namespace

// Adds one entry for each role whose cell holds a row id. For relationship 12 with 5 and 9 in its
// two role cells, the first role gets 5 to 12 and the second 9 to 12. An empty cell gives no
// entry, and a row without an integer id gives none at all.
void KivRelationshipType::EnterRoleIndexes(const DataRow& relationshipRow) {
    const DataRowVersion version = ReadableVersion(relationshipRow);
    const Value id = relationshipRow.Item(IS::RELATIONSHIP_TABLE::KIVID, version);
    if (!id.IsInteger()) return;
    const auto relationshipId = static_cast<std::int32_t>(id.GetInteger());
    for (const auto& role : m_rolescoll) {
        const Value rowId = relationshipRow.Item(KivRoleTypeAccess::AsDataColumn(*role), version);
        if (rowId.IsInteger())
            KivRoleTypeAccess::AddRowIdRelEntry(*role, static_cast<std::int32_t>(rowId.GetInteger()), relationshipId);
    }
}

// Finds the entries to remove from the row's present values. When a role cell is to change, this
// must run before the change and EnterRoleIndexes after it, or the old entry stays behind.
void KivRelationshipType::LeaveRoleIndexes(const DataRow& relationshipRow) {
    const DataRowVersion version = ReadableVersion(relationshipRow);
    const Value id = relationshipRow.Item(IS::RELATIONSHIP_TABLE::KIVID, version);
    if (!id.IsInteger()) return;
    const auto relationshipId = static_cast<std::int32_t>(id.GetInteger());
    for (const auto& role : m_rolescoll) {
        const Value rowId = relationshipRow.Item(KivRoleTypeAccess::AsDataColumn(*role), version);
        if (rowId.IsInteger())
            KivRoleTypeAccess::RemoveRowIdRelEntry(*role, static_cast<std::int32_t>(rowId.GetInteger()),
                                                   relationshipId);
    }
}

// ---- Building ------------------------------------------------------------------------------------------------

void KivRelationshipType::AddRole(const std::shared_ptr<KivRoleType>& role) {
    // Stands outside the try block, so a refused name reaches the caller as it is and not wrapped
    // as FailedToAddRoleType.
    DefinitionNames::Check(role->Name(), DefinitionNames::Kind::Column);
    DiscardSelectList();
    const std::shared_ptr<DataColumn>& column = KivRoleTypeAccess::SharedDataColumn(*role);
    bool columnAdded = false;
    try {
        CheckNotDisposed();
        // Either tie is enough to refuse the role: a link to a type, or a column that already sits
        // in a table.
        if (role->RelationshipType() != nullptr || column->Table() != nullptr)
            throw Common::ArgumentException("The role '" + role->Name() + "' belongs to a relationship type already.", "role");
        if (HasColumnNamed(role->Name()))
            throw Data::DuplicateNameException("A column named '" + role->Name() + "' already belongs to this table.");
        m_table->Columns().Add(column);
        // Tells the handler that there is a column to take out again; a failure in the checks
        // above leaves the table untouched.
        columnAdded = true;
        KivRoleTypeAccess::AddItem(m_rolescoll, role);
        // The role gets no definition row here, since unlike AddProperty this method writes no
        // metadata record.
        KivRoleTypeAccess::Adopt(*role, this, column, nullptr);
    } catch (const std::exception&) {
        // Kept before the clean-up, so that the first failure is the one reported; a failure of
        // the clean-up itself is only traced.
        const std::exception_ptr cause = std::current_exception();
        try {
            if (columnAdded && column->Table() == m_table.get()) m_table->Columns().Remove(*column);
        } catch (...) {
            Common::TraceSwallowedException();
        }
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAddRoleType, cause);
    }
}

void KivRelationshipType::AddProperty(const std::shared_ptr<KivRelationshipProperty>& property) {
    DefinitionNames::Check(property->Name(), DefinitionNames::Kind::Column);
    // Like the name check, this runs before the try block, so its exception is not wrapped and
    // nothing has changed yet.
    if (m_db != nullptr) KivDatabaseAccess::CheckVersion(*m_db);
    DiscardSelectList();
    const std::shared_ptr<DataColumn>& column = KivRelationshipPropertyAccess::SharedDataColumn(*property);
    bool columnAdded = false;
    std::shared_ptr<DataRow> record;
    try {
        CheckNotDisposed();
        // One column can serve one table only. To give another type the same property, add a
        // Clone, whose column is new.
        if (column->Table() != nullptr)
            throw Common::ArgumentException("The property '" + property->Name() + "' belongs to a relationship type already.",
                                            "property");
        if (HasColumnNamed(property->Name()))
            throw Data::DuplicateNameException("A column named '" + property->Name() + "' already belongs to this table.");
        m_table->Columns().Add(column);
        columnAdded = true;
        // Without a database there is no record, and the property is adopted with a null
        // definition row.
        if (m_db != nullptr) record = KivDatabaseAccess::WriteRelationshipPropertyRecord(*m_db, *this, *property);
        KivRelationshipPropertyAccess::AddItem(m_propscoll, property);
        KivRelationshipPropertyAccess::Adopt(*property, this, record);
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        // Undoes the steps in reverse, the record first and then the column. Each has its own try
        // block, so that a failure in one does not prevent the other.
        try {
            // An added row leaves its table when deleted.
            if (record && record->Table() != nullptr) record->Delete();
        } catch (...) {
            Common::TraceSwallowedException();
        }
        try {
            if (columnAdded && column->Table() == m_table.get()) m_table->Columns().Remove(*column);
        } catch (...) {
            Common::TraceSwallowedException();
        }
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAddRelationshipProperty, cause, m_name,
                                         property->Name());
    }
}

void KivRelationshipType::RemoveProperty(std::string_view name) {
    if (m_db != nullptr) KivDatabaseAccess::CheckVersion(*m_db);
    DiscardSelectList();
    try {
        CheckNotDisposed();
        // This reference keeps the property alive to the end, after RemoveItem has dropped those
        // of the list.
        std::shared_ptr<KivRelationshipProperty> property = m_propscoll.Share(name);
        if (!property) throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, name);
        DataColumn& column = KivRelationshipPropertyAccess::AsDataColumn(*property);
        // Asked before the record is deleted, so that a column which has to stay leaves the
        // metadata untouched.
        if (!m_table->Columns().CanRemove(column))
            throw Common::ArgumentException("The column '" + property->Name() + "' cannot be removed from its table.",
                                            "name");
        std::shared_ptr<DataRow> record = KivRelationshipPropertyAccess::SharedDefinitionRow(*property);
        // Must be read before the deletion, which changes it: an unsaved row then leaves its
        // table, while a saved one stays there marked as deleted. The handler below needs the
        // earlier state to choose how to restore the row.
        const DataRowState recordState = record && record->Table() != nullptr ? record->RowState() : DataRowState::Detached;
        if (m_db != nullptr) KivDatabaseAccess::DeleteRelationshipPropertyRecord(*m_db, *this, property->Name());
        try {
            m_table->Columns().Remove(column);
        } catch (...) {
            // Put the definition row back as it was: a saved row is restored, an unsaved one re-added.
            if (recordState == DataRowState::Added && record->Table() == nullptr) {
                if (DataTable* definitions = KivDatabaseAccess::GetDataTable(*m_db, IS::RELATIONSHIPPROPERTIES))
                    definitions->Rows().Add(record);
            } else if (recordState != DataRowState::Detached && record->RowState() == DataRowState::Deleted) {
                record->RejectChanges();
            }
            // Passes the failure to the outer handler, which wraps it; the property is still in
            // the list at this point.
            throw;
        }
        // The list changes last, when record and column are both gone, so a failure before this
        // leaves the property listed.
        KivRelationshipPropertyAccess::RemoveItem(m_propscoll, *property);
        property->Dispose();
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRemoveRelationshipProperty,
                                         std::current_exception(), m_name, name);
    }
}

// Ties a type to a database. A null table keeps the present one, and the role and property lists
// are not read again, unlike in InitializeFromDataSet.
void KivRelationshipType::Adopt(KivDatabase* database, std::shared_ptr<DataTable> table,
                                std::shared_ptr<DataRow> definitionRow) {
    m_db = database;
    if (table) m_table = std::move(table);
    m_row = std::move(definitionRow);
    DiscardSelectList();
    // Comes last because the relationships are to be built on the new database, table and row.
    InitializeRelationships();
}

// Builds the relationships at once, whereas the loading constructor uses the other overload to put
// that off.
void KivRelationshipType::InitializeFromDataSet(std::shared_ptr<DataTable> table, std::shared_ptr<DataRow> definitionRow) {
    InitializeFromDataSet(std::move(table), std::move(definitionRow), true);
}

void KivRelationshipType::InitializeFromDataSet(std::shared_ptr<DataTable> table, std::shared_ptr<DataRow> definitionRow,
                                                bool buildRelationships) {
    if (!table || !definitionRow) throw Common::ArgumentNullException("table");
    m_table = std::move(table);
    m_row = std::move(definitionRow);
    const Value name = (*m_row)[IS::RELATIONSHIPTYPES_TABLE::RELATIONSHIPTYPENAME];
    // The definition row decides the name; the table's own name is used only when that cell holds
    // no text.
    m_name = name.IsString() ? std::string(name.GetString()) : m_table->TableName();
    DiscardSelectList();
    // Roles come first, as the property list skips the columns that are roles. The table and the
    // name must be set by now, because it walks that table's columns and looks up definitions by
    // that name.
    KivRoleTypeAccess::Initialize(m_rolescoll);
    KivRelationshipPropertyAccess::Initialize(m_propscoll);
    if (buildRelationships) InitializeRelationships();
}

// Only passes the notice on to the roles; the type keeps its own database pointer until Dispose.
void KivRelationshipType::Disconnecting() noexcept {
    for (const auto& role : m_rolescoll) KivRoleTypeAccess::Disconnecting(*role);
}

// Can be followed by calls from a host that still holds the type. The name and the table are kept,
// and CheckNotDisposed uses the name in its exception.
void KivRelationshipType::Dispose() noexcept {
    m_disposed = true;
    // Relationships own their type: releasing them breaks that cycle, and those a host keeps
    // answer ObjectExposed from now on.
    if (m_relationships) KivRelationshipsAccess::ReleaseAll(*m_relationships);
    m_relationships.reset();
    // Cleared so that no build stays due for relationships that have just been released.
    m_relationshipsPending = false;
    for (const auto& role : m_rolescoll) {
        // The roles stay in their list, but their index entries are dropped because the
        // relationships they name are gone.
        KivRoleTypeAccess::ClearRowIdRelEntries(*role);
        KivRoleTypeAccess::Disconnecting(*role);
    }
    m_db = nullptr;
    m_row.reset();
    DiscardSelectList();
}

}  // namespace Veltrane::Oristal::DataObjects
