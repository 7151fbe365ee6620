// The metadata of a database on storage: making the metadata tables in storage and writing the
// descriptor, loading the metadata at open and building the in-memory class tables from it,
// saving pending metadata changes with the deferred physical tables, views and indexes, the
// public drop of a class, and taking over metadata that other users saved.
#include <algorithm>
#include <exception>
#include <unordered_map>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Constraints.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivScopeGuard.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>
#include <kiv/schema/KivTable.h>
#include <kiv/storage/KivPersistentCache.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRelationshipTypesAccess.h"
#include "schema/KivTablesAccess.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataColumn;
using Data::DataRow;
using Data::DataRowState;
using Data::DataRowVersion;
using Data::DataTable;
using Data::Value;
using DbEngine::KivDbEngine;
using IS = KivInformationSchema;

namespace {

using DataRowList = std::vector<std::shared_ptr<DataRow>>;

// CreateMetadataTablesInStorage makes the tables in the order of this list, and each name must be
// a table of the data set it is given.
constexpr std::string_view MetadataStorageOrder[] = {
    IS::DATABASE,         IS::TABLES,          IS::TOMBSTONE,          IS::PROPERTIES,
    IS::RELATIONSHIPTYPES, IS::ROLETYPES,      IS::RELATIONSHIPPROPERTIES, IS::TABLEATTRIBUTES,
    IS::COLUMNATTRIBUTES, IS::ROWRELATIONS,    IS::INDEXES,            IS::INDEXCOLUMNS};

// A column's value as the row's state reads it: the original values of a deleted row.
Value ValueOf(const DataRow& row, std::string_view column) {
    return row.Item(column, row.RowState() == DataRowState::Deleted ? DataRowVersion::Original : DataRowVersion::Current);
}

// Null and non-text values both come back as an empty string. Callers rely on that for fallbacks,
// as where an empty physical name is replaced by the class name.
std::string TextOf(const DataRow& row, std::string_view column) {
    const Value value = ValueOf(row, column);
    return value.IsString() ? std::string(value.GetString()) : std::string();
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return KivDatabase::CompareIdentifiers(n, name) == 0; });
}

// This is for tables the caller cannot work without: a missing one ends in TableDoesNotExist, so
// the returned reference needs no test.
DataTable& Require(const KivDatabase& db, std::string_view name) {
    DataTable* table = KivDatabaseAccess::GetDataTable(db, name);
    if (table == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, name, "");
    return *table;
}

// The rows of the class in a table keyed by "TableName", in table order, deleted rows left out.
DataRowList RowsOfClass(const DataTable& table, std::string_view className) {
    // The attribute tables are read through here too, although the column name is taken from the
    // properties table, so they must keep their class name under the same column name. The result
    // is a list of its own, which lets callers delete rows of the table while going through it.
    DataRowList rows;
    for (const auto& row : table.Rows())
        if (row->RowState() != DataRowState::Deleted &&
            KivDatabase::CompareIdentifiers(TextOf(*row, IS::PROPERTIES_TABLE::TABLENAME), className) == 0)
            rows.push_back(row);
    return rows;
}

}  // namespace

// ---- Metadata tables in storage -----------------------------------------------------------------------------

void KivDatabase::CreateMetadataTablesInStorage(KivDbEngine& engine, Data::DataSet& dataSet) {
    for (std::string_view name : MetadataStorageOrder) engine.CreateTable(dataSet.Tables()[name]);
}

void KivDatabase::WriteDatabaseDescriptor(KivDbEngine& engine, Data::DataSet& dataSet) {
    DataTable& descriptor = dataSet.Tables()[IS::DATABASE];
    DataRowList added;
    for (const auto& row : descriptor.Rows()) {
        // Added rows are gathered and written together after the loop, while a modified row is
        // written on the spot. Rows in other states are left alone.
        if (row->RowState() == DataRowState::Added) {
            added.push_back(row);
        } else if (row->RowState() == DataRowState::Modified) {
            // The descriptor has no key to address its row by; it is the table's only row.
            std::vector<std::pair<std::string, Value>> values;
            for (const auto& column : descriptor.Columns()) values.emplace_back(column->ColumnName(), (*row)[*column]);
            engine.UpdateRows(IS::DATABASE, values, "");
        }
    }
    if (added.empty()) return;
    std::shared_ptr<Data::Client::DbDataAdapter> adapter = engine.FindAdapter(descriptor);
    const bool accept = adapter->AcceptChangesDuringUpdate();
    // With accepting switched off the rows are still Added after the write, so a rollback leaves
    // them to be written again. The guard puts the adapter's former setting back even when Update
    // throws.
    adapter->SetAcceptChangesDuringUpdate(false);
    KivScopeGuard restore([&] { adapter->SetAcceptChangesDuringUpdate(accept); });
    adapter->Update(added);
    restore.Run();
}

void KivDatabase::WriteDatabaseDescriptor(Data::DataSet& dataSet) {
    if (HasEngine()) WriteDatabaseDescriptor(*DBEngine(), dataSet);
}

// Rows are written without being accepted: they stay pending until the transaction they were
// written in has committed, so that a rollback leaves them ready for another try.
void KivDatabase::WriteTableChanges(DataTable& table, const DataRowList& rows) {
    // An empty list is a normal case, so callers may hand over the result of a Select without
    // testing it.
    if (rows.empty() || !HasEngine()) return;
    std::shared_ptr<Data::Client::DbDataAdapter> adapter = DBEngine()->FindAdapter(table);
    const bool accept = adapter->AcceptChangesDuringUpdate();
    adapter->SetAcceptChangesDuringUpdate(false);
    KivScopeGuard restore([&] { adapter->SetAcceptChangesDuringUpdate(accept); });
    adapter->Update(rows);
    restore.Run();
}

// ---- Loading at open ----------------------------------------------------------------------------------------------

void KivDatabase::FillMetadataTable(std::string_view name) {
    DataTable& table = Require(*this, name);
    DBEngine()->FindAdapter(table)->Fill(table);
}

void KivDatabase::LoadMetadataTables() {
    if (!HasEngine()) return;
    // These tables are read without asking whether they exist, so a storage lacking one of them
    // fails the load here.
    for (std::string_view name : {IS::TABLES, IS::PROPERTIES, IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES,
                                  IS::RELATIONSHIPTYPES, IS::ROLETYPES})
        FillMetadataTable(name);
    // Storages of the first versions may lack these. Only a missing table is passed over: a read
    // that fails (another client holds the storage) fails the open rather than leaving the
    // relationship properties or indexes out.
    for (std::string_view name : {IS::RELATIONSHIPPROPERTIES, IS::INDEXES, IS::INDEXCOLUMNS})
        if (DBEngine()->TableExists(name)) FillMetadataTable(name);
}

// A principal here is a class whose base is not among the given rows, which need not mean that it
// has no base. If B over A and C over B are passed without A, the result is B alone.
// CreateClassTables uses this for the live classes and SaveTableMetadata for the deleted ones.
std::vector<std::string> KivDatabase::GetPrincipalBaseTables(const DataRowList& rows) {
    using T = IS::TABLES_TABLE;
    std::vector<std::string> names;
    // The names are gathered in a pass of their own because a derived class may stand before its
    // base in the rows.
    for (const auto& row : rows) names.push_back(TextOf(*row, T::TABLENAME));
    std::vector<std::string> principals;
    for (const auto& row : rows) {
        const std::string base = TextOf(*row, T::BASETABLE);
        if (base.empty() || !Contains(names, base)) principals.push_back(TextOf(*row, T::TABLENAME));
    }
    return principals;
}

void KivDatabase::CreateClassTables() {
    DataTable& tables = Require(*this, IS::TABLES);
    DataRowList live;
    for (const auto& row : tables.Rows())
        if (row->RowState() != DataRowState::Deleted) live.push_back(row);
    // One list serves all the principals, so a class reached from two of them is still built once.
    std::vector<std::string> visited;
    for (const std::string& principal : GetPrincipalBaseTables(live)) BuildClassTable(principal, visited);
}

void KivDatabase::MarkStoredTables() {
    if (!HasEngine()) return;
    // The flag is only ever raised here. Tables already marked are skipped, which spares a storage
    // query for them.
    for (const auto& table : m_tablecoll)
        if (!table->PhysicalTableExists()) table->SetPhysicalTableExists(DBEngine()->TableExists(table->PhysicalName()));
}

void KivDatabase::BuildClassTable(std::string_view className, std::vector<std::string>& visited) {
    using T = IS::TABLES_TABLE;
    using P = IS::PROPERTIES_TABLE;
    // A stored class tree is a tree; a damaged one that loops is walked once per class.
    if (Contains(visited, className)) return;
    // The name is recorded before the recursion below, which is what stops a loop. With A naming B
    // as its base and B naming A, the second visit to A returns at once.
    visited.emplace_back(className);
    DataTable& tables = Require(*this, IS::TABLES);
    std::shared_ptr<DataRow> definition = tables.Rows().Find(className);
    if (!definition) return;
    // An empty physical name means that the table carries the class name.
    const std::string physical =
        TextOf(*definition, T::PHYSICALNAME).empty() ? std::string(className) : TextOf(*definition, T::PHYSICALNAME);
    // The method also runs on a data set that is already loaded. An existing table is then
    // extended in place, so its rows and its references elsewhere stay valid.
    DataTable* existing = m_dataSet->Tables().Find(physical);
    std::shared_ptr<DataTable> table =
        existing != nullptr ? m_dataSet->Tables().Share(*existing) : std::make_shared<DataTable>(physical);
    // Expression columns of a loaded class live outside its in-memory table.
    KivTable* classObject = m_tablecoll.Find(className);
    std::vector<std::shared_ptr<DataColumn>> keys;
    for (const auto& row : RowsOfClass(Require(*this, IS::PROPERTIES), className)) {
        const std::string name = TextOf(*row, P::PROPERTYNAME);
        // Columns already there are left as they are, so a repeated run adds only what is new and
        // does not take over a changed definition.
        if (table->Columns().Contains(name)) continue;
        // Only those: a class object kept from before a reload (an upgrade reopens the database)
        // still lists its stored columns, which the new table needs.
        if (classObject != nullptr)
            if (const KivColumn* existingColumn = classObject->Columns().Find(name);
                existingColumn != nullptr && existingColumn->IsExpression())
                continue;
        std::shared_ptr<DataColumn> column = DataColumnFromInfRow(*row);
        table->Columns().Add(column);
        // Columns flagged as object id are gathered into the primary key. The unique flag counts
        // only for the others, since the key already enforces uniqueness.
        if (IS::ReadFlag((*row)[P::ISOBJECTID]))
            keys.push_back(column);
        else if (IS::ReadFlag((*row)[P::ISUNIQUE]))
            AddUniqueConstraint(*table, *column);
    }
    // A new table gets its key once its columns are in place, because a key can only name columns
    // of its own table. A table that was already in the data set keeps the key it has.
    if (existing == nullptr) {
        if (!keys.empty()) table->SetPrimaryKey(keys);
        m_dataSet->Tables().Add(table);
    }
    // The derived classes follow after their base is finished, so a base table is in the data set
    // before the tables built on it.
    for (const auto& row : tables.Rows())
        if (row->RowState() != DataRowState::Deleted && CompareIdentifiers(TextOf(*row, T::BASETABLE), className) == 0)
            BuildClassTable(TextOf(*row, T::TABLENAME), visited);
}

std::shared_ptr<DataColumn> KivDatabase::DataColumnFromInfRow(const DataRow& row) const {
    using P = IS::PROPERTIES_TABLE;
    const std::string tableName = TextOf(row, P::TABLENAME);
    const std::string name = TextOf(row, P::PROPERTYNAME);
    // The current values are read here, so the row must not be a deleted one. BuildClassTable
    // meets that by taking its rows from RowsOfClass.
    const Value typeName = row[P::PROPERTYTYPE];
    // A type that cannot be resolved stops the build with the class and column named, instead of
    // leaving the column out of the table without notice.
    const Data::DataType* type = typeName.IsString() ? ResolvePropertyType(typeName.GetString()) : nullptr;
    if (type == nullptr)
        throw KivExceptionAccess::Create(KivCompletionStatus::UnregognizedPropertyType, tableName, name);
    const DataTable* properties = row.Table();
    // The metadata table may lack some columns, so those that are tested through this helper count
    // as unset when absent.
    const auto hasColumn = [&](std::string_view column) { return properties != nullptr && properties->Columns().Contains(column); };
    const Value length = hasColumn(P::LENGTH) ? row[P::LENGTH] : Value();
    // A length that is missing, not an integer, zero or negative is passed on as 0; a stored 50 is
    // passed on as 50.
    auto column = KivHelpers::CreateColumn(name, std::nullopt, *type,
                                           length.IsInteger() && length.GetInt32() > 0 ? length.GetInt32() : 0, false);
    // A null flag leaves the property off the column, which keeps unset apart from an explicit
    // false.
    for (std::string_view flag : {P::ISSYSTEM, P::ISUNIQUE})
        if (const Value value = row[flag]; !value.IsNull()) KivHelpers::SetBoolXProperty(*column, flag, IS::ReadFlag(value));
    if (const Value check = row[P::CHECKCONSTRAINT]; !check.IsNull())
        KivHelpers::SetXProperty(*column, KivColumn::XPROP_CHECKCONSTRAINT, check);
    // The one test covers both expression columns, so a metadata table that has ISEXPRESSION must
    // have EXPRESSION as well.
    if (hasColumn(P::ISEXPRESSION)) {
        if (const Value value = row[P::ISEXPRESSION]; !value.IsNull())
            KivHelpers::SetBoolXProperty(*column, KivColumn::XPROP_ISEXPRESSION, IS::ReadFlag(value));
        if (const Value expression = row[P::EXPRESSION]; !expression.IsNull())
            KivHelpers::SetXProperty(*column, KivColumn::XPROP_EXPRESSION, expression);
    }
    // The default is stored as text and converted to the type of the column here, so the property
    // holds a typed value. Empty text counts as no default.
    if (const Value text = row[P::DEFAULTVALUE]; text.IsString() && !text.GetString().empty())
        KivHelpers::SetXProperty(*column, KivColumn::XPROP_DEFAULTVALUE, IS::ReadDefaultValue(*type, text.GetString()));
    KivHelpers::SetBoolXProperty(*column, KivColumn::XPROP_ISCOUNTER, IS::ReadFlag(row[P::ISCOUNTER]));
    return column;
}

// ---- Physical tables and indexes -------------------------------------------------------------------------------

bool KivDatabase::CreatePhysicalTable(std::string_view name, DataTable& table, const DataTable* baseTable, bool isClass) {
    // The result is true when the table was made here, or when there is no engine, and false when
    // storage already had it. MaterializeTables uses that to add relationship indexes just to new
    // tables.
    if (!HasEngine()) return true;
    // Another client making the same table in its accept is waited for: its table is then found
    // (or, rolled back, gone again), and one made here cannot be dropped under another client.
    DBEngine()->LockSchema();
    if (DBEngine()->TableExists(table.TableName())) {
        // A server makes the table and its view in statements of their own, each seen at once: a
        // client that ended between them (killed) left the table without its view, which reads
        // go through. The view is made here then.
        if (!DBEngine()->TableExists(DBEngine()->MakeViewName(table.TableName())))
            DBEngine()->CreateViewDefinition(table, baseTable);
        return false;
    }
    // CreateTable may change the name held by the in-memory table. The former name is kept to
    // detect that and to put it back after a rollback.
    const std::string before = table.TableName();
    DBEngine()->CreateTable(table, baseTable);
    if (table.TableName() != before) {
        // The rollback action holds the table weakly, so it does not prolong the table's life and
        // does nothing if the table is gone by then.
        std::weak_ptr<DataTable> weakTable = table.shared_from_this();
        OnRollback([weakTable, before] {
            if (auto renamed = weakTable.lock()) renamed->SetTableName(before);
        });
        // The engine names the table apart from one that took its name after the check above:
        // on a server, another client making the same table in its own accept. Two tables of one
        // class would split its rows between the clients; this accept fails (its table is dropped
        // with its rollback), and accepting again finds the other client's table.
        if (DBEngine()->TableExists(before)) {
            KivExceptionParameters parameters;
            parameters.Set(KivException::PARAM_TABLENAME, std::string(name));
            throw KivExceptionAccess::Create(KivCompletionStatus::ConcurrencyViolation, nullptr, parameters);
        }
        // The chosen name has to be recorded in the class or relationship type row, because later
        // lookups find the physical table through it. The row becomes pending and is written with
        // the next metadata save.
        DataTable& metadata = Require(*this, isClass ? IS::TABLES : IS::RELATIONSHIPTYPES);
        if (std::shared_ptr<DataRow> row = metadata.Rows().Find(name)) {
            const std::string_view column = isClass ? IS::TABLES_TABLE::PHYSICALNAME : IS::RELATIONSHIPTYPES_TABLE::PHYSICALNAME;
            const Value old = (*row)[column];
            // The state before the change decides how it is undone. An unchanged row can be
            // rejected back to unchanged, but a row with other pending edits would lose them that
            // way, so there just this one column is set back.
            const bool wasUnchanged = row->RowState() == DataRowState::Unchanged;
            row->SetItem(column, Value(table.TableName()));
            std::weak_ptr<DataRow> weakRow = row;
            OnRollback([weakRow, column, old, wasUnchanged] {
                auto recorded = weakRow.lock();
                if (!recorded || recorded->Table() == nullptr) return;
                if (wasUnchanged)
                    recorded->RejectChanges();
                else
                    recorded->SetItem(column, old);
            });
        }
    }
    // Indexes defined while the class had no stored table were passed over by CreatePhysicalIndex,
    // so they are made now.
    if (isClass)
        for (const std::string& index : IndexNames(name)) CreatePhysicalIndex(index);
    return true;
}

void KivDatabase::EnsurePhysicalTable(KivTable& table) {
    if (!HasEngine() || table.PhysicalTableExists()) return;
    KivTable* base = table.BaseTable();
    // The bases are stored first, from the principal base down. For C over B over A the calls make
    // A, then B, then C, each with its base's data table at hand.
    if (base != nullptr) EnsurePhysicalTable(*base);
    CreatePhysicalTable(table.Name(), table.GetInternals(), base != nullptr ? &base->GetInternals() : nullptr, true);
    // The mark is set whether the table was made here or found in storage. After a rollback it is
    // cleared in both cases; a table that is still there is then simply found again by the next
    // call.
    table.SetPhysicalTableExists(true);
    std::weak_ptr<KivTable> weak = table.shared_from_this();
    OnRollback([weak] {
        if (auto marked = weak.lock()) marked->SetPhysicalTableExists(false);
    });
}

void KivDatabase::CreatePhysicalIndex(std::string_view indexName) {
    if (!HasEngine()) return;
    const std::optional<KivTableIndex> index = GetIndex(indexName);
    // An unknown index, an unknown class or a class without a stored table is a quiet return, not
    // a failure. An index saved together with a new class leaves here, and CreatePhysicalTable
    // asks for it again once the table exists.
    if (!index) return;
    KivTable* table = m_tablecoll.Find(index->TableName());
    if (table == nullptr) return;
    const std::string physical = table->PhysicalName();
    // The mark alone is not enough: when CreatePhysicalTable calls this for a table it has just
    // made, EnsurePhysicalTable has not set the mark yet, so storage is asked too.
    if (!table->PhysicalTableExists() && !DBEngine()->TableExists(physical)) return;
    if (DBEngine()->IndexExists(index->Name(), physical)) return;
    DBEngine()->CreateIndex(index->Name(), physical, index->Columns());
}

void KivDatabase::DropPhysicalIndex(std::string_view tableName, std::string_view indexName) {
    if (!HasEngine()) return;
    KivTable* table = m_tablecoll.Find(tableName);
    // The class may have left the collection already, in which case its own name is taken as the
    // physical one. An index that storage does not have is passed over.
    const std::string physical = table != nullptr ? table->PhysicalName() : std::string(tableName);
    if (DBEngine()->IndexExists(indexName, physical)) DBEngine()->DropIndex(physical, indexName);
}

void KivDatabase::CreateRelationshipIndexes(KivRelationshipType& type) {
    if (!HasEngine() || !DBEngine()->TableExists(KivRelationshipTypeAccess::PhysicalName(type))) return;
    std::int32_t position = 0;
    for (const auto& role : type.RoleTypes()) {
        // The position advances for roles whose index already exists too, so a role's index name
        // depends on its place alone. A type called Owns with two roles gets Owns_0 and Owns_1,
        // and a run that finds Owns_0 still makes Owns_1.
        const std::string name = type.Name() + "_" + std::to_string(position++);
        if (DBEngine()->IndexExists(name, KivRelationshipTypeAccess::PhysicalName(type))) continue;
        DBEngine()->CreateIndex(name, KivRelationshipTypeAccess::PhysicalName(type), {role->Name()});
    }
}

void KivDatabase::MaterializeTables(bool withRelationshipTypes, const std::vector<std::string>& classNames) {
    if (!HasEngine() || !m_dataSet) return;
    try {
        StartTransaction();
        // The guard is set up after the transaction has started, so a start that fails is not
        // rolled back here.
        KivScopeGuard rollback([this] { RollbackTransaction(); });
        if (withRelationshipTypes)
            for (const auto& type : m_rtypecoll)
                if (CreatePhysicalTable(type->Name(), KivRelationshipTypeAccess::AsDataTable(*type), nullptr, false))
                    CreateRelationshipIndexes(*type);
        // A name without a loaded class is skipped, and a base named after its derived class is
        // found already marked.
        for (const std::string& name : classNames)
            if (KivTable* table = m_tablecoll.Find(name)) EnsurePhysicalTable(*table);
        CommitTransaction();
        // The guard is dismissed only after the commit has returned, so a commit that throws is
        // rolled back as well.
        rollback.Dismiss();
    } catch (const std::exception&) {
        // The caller sees one kind of failure, with the original exception carried inside it.
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    }
}

// ---- Saving metadata ------------------------------------------------------------------------------------------------

bool KivDatabase::SaveMetadata() {
    // Without an engine there is nothing to write, so counting the revision up is all the saving
    // there is. The rows stay pending, and the caller accepts them when the result is true.
    if (!HasEngine()) {
        if (!MetadataHasChanges()) return false;
        SetSchemaRevision(SchemaRevision() + 1);
        return true;
    }
    // Both saves run before either result is tested. Joining the calls in one condition would skip
    // the relationship metadata whenever the tables had changed.
    const bool tablesChanged = SaveTableMetadata();
    const bool relationshipsChanged = SaveRelationshipMetadata();
    if (!tablesChanged && !relationshipsChanged) return false;
    std::shared_ptr<DataRow> row;
    for (const auto& candidate : Require(*this, IS::DATABASE).Rows())
        if (candidate->RowState() != DataRowState::Deleted && !row) row = candidate;
    if (row) {
        const bool wasUnchanged = row->RowState() == DataRowState::Unchanged;
        const Value old = (*row)[IS::DATABASE_TABLE::METADATAREVISION];
        // Other clients notice a change by comparing this number with their own. If it stands at
        // 7, a save that changed something stores 8, and a client still holding 7 reloads in
        // SynchronizeMetadata.
        row->SetItem(IS::DATABASE_TABLE::METADATAREVISION, Value(SchemaRevision() + 1));
        // The undo is registered before the descriptor is written, so a write that fails is
        // covered too. As with physical names, a row that had other pending edits gets just the
        // revision back.
        OnRollback([weak = std::weak_ptr<DataRow>(row), old, wasUnchanged] {
            auto restored = weak.lock();
            if (!restored || restored->Table() == nullptr) return;
            if (wasUnchanged)
                restored->RejectChanges();
            else
                restored->SetItem(IS::DATABASE_TABLE::METADATAREVISION, old);
        });
        WriteDatabaseDescriptor(*m_dataSet);
    }
    return true;
}

void KivDatabase::DropPhysicalClassTree(std::string_view principal, const DataRowList& dropped) {
    using T = IS::TABLES_TABLE;
    // The recursion goes into the derived classes before the class's own table is dropped. With A,
    // B over A and C over B all deleted, a call for A drops C, then B, then A.
    for (const auto& row : dropped)
        if (CompareIdentifiers(TextOf(*row, T::BASETABLE), principal) == 0)
            DropPhysicalClassTree(TextOf(*row, T::TABLENAME), dropped);
    for (const auto& row : dropped) {
        if (CompareIdentifiers(TextOf(*row, T::TABLENAME), principal) != 0) continue;
        // The name comes from the deleted row, not from a class object, since the class may
        // already have left the collection.
        const std::string physical = TextOf(*row, T::PHYSICALNAME);
        DBEngine()->DropTable(physical.empty() ? std::string(principal) : physical);
    }
}

void KivDatabase::RebuildViews(KivTable& table) {
    KivTable* base = table.BaseTable();
    const DataTable* baseInternals = base != nullptr ? &base->GetInternals() : nullptr;
    // A view is rebuilt before those of the derived classes, which take this table as their base.
    // A class without a stored table has no view to renew, yet its derived classes are still
    // visited.
    if (DBEngine()->TableExists(table.PhysicalName())) {
        DBEngine()->DropViewDefinition(table.GetInternals(), baseInternals);
        DBEngine()->CreateViewDefinition(table.GetInternals(), baseInternals);
    }
    for (const std::string& derived : GetDerivedTables(table.Name()))
        if (KivTable* child = m_tablecoll.Find(derived)) RebuildViews(*child);
}

bool KivDatabase::SaveTableMetadata() {
    using T = IS::TABLES_TABLE;
    using P = IS::PROPERTIES_TABLE;
    // The order of the steps below matters. Dropped classes go first so that their columns need no
    // change of their own, columns are settled before the views, and indexes come last, when the
    // columns they name exist. The rows are not accepted here, so their states stay readable
    // through all the steps.
    constexpr DataRowState Changed = DataRowState::Added | DataRowState::Modified | DataRowState::Deleted;
    DataTable& tables = Require(*this, IS::TABLES);
    DataTable& properties = Require(*this, IS::PROPERTIES);
    bool changed = false;

    // Dropped classes: their physical tables go, derived classes before their bases.
    std::vector<std::string> dropped;
    const DataRowList deletedTables = tables.Select({}, DataRowState::Deleted);
    if (!deletedTables.empty()) {
        // The names are kept so that the column step can tell the columns of a dropped class,
        // whose table is gone, from those of a class that stays.
        for (const auto& row : deletedTables) dropped.push_back(TextOf(*row, T::TABLENAME));
        // Taking only the topmost deleted classes avoids dropping a tree twice, because
        // DropPhysicalClassTree reaches the derived ones itself.
        for (const std::string& principal : GetPrincipalBaseTables(deletedTables))
            DropPhysicalClassTree(principal, deletedTables);
        WriteTableChanges(tables, deletedTables);
        changed = true;
    }
    // New classes get their physical tables when their first rows are saved.
    WriteTableChanges(tables, tables.Select({}, DataRowState::Added));
    // A modified class row (a physical name the engine chose, a synchronization time) counts as a
    // change, so that it is accepted once written instead of staying pending for ever.
    if (const DataRowList modified = tables.Select({}, DataRowState::Modified); !modified.empty()) {
        WriteTableChanges(tables, modified);
        changed = true;
    }

    std::vector<KivTable*> altered;
    // A class is listed once however many of its columns change, so its views are rebuilt once.
    // The adapter is discarded because it was made for the former set of columns.
    const auto noteAltered = [&](KivTable& table) {
        if (std::find(altered.begin(), altered.end(), &table) == altered.end()) altered.push_back(&table);
        DBEngine()->InvalidateTableAdapter(table.GetInternals());
    };
    // Removed columns. An expression column never had a physical column: its stored flag decides.
    const DataRowList deletedColumns = properties.Select({}, DataRowState::Deleted);
    if (!deletedColumns.empty()) {
        for (const auto& row : deletedColumns) {
            const std::string className = TextOf(*row, P::TABLENAME);
            // Columns of dropped or unknown classes need no change to a table, but their metadata
            // rows are still written with the rest below.
            KivTable* table = Contains(dropped, className) ? nullptr : m_tablecoll.Find(className);
            if (table == nullptr) continue;
            if (!IS::ReadFlag(ValueOf(*row, P::ISEXPRESSION)))
                DBEngine()->AlterTable(table->PhysicalName(), TextOf(*row, P::PROPERTYNAME));
            noteAltered(*table);
        }
        WriteTableChanges(properties, deletedColumns);
        changed = true;
    }
    // Added columns of classes that are not new themselves.
    const DataRowList addedColumns = properties.Select({}, DataRowState::Added);
    if (!addedColumns.empty()) {
        for (const auto& row : addedColumns) {
            const std::string className = TextOf(*row, P::TABLENAME);
            const std::shared_ptr<DataRow> definition = tables.Rows().Find(className);
            // A new class gets its stored table later, with all its columns, so altering it now
            // would address a table that does not exist. The class row was written above but is
            // still Added, because WriteTableChanges does not accept rows. The column's own row is
            // written below all the same.
            if (definition && definition->RowState() == DataRowState::Added) continue;
            KivTable* table = m_tablecoll.Find(className);
            if (table == nullptr) continue;
            if (!IS::ReadFlag(ValueOf(*row, P::ISEXPRESSION)))
                // A server commits a schema statement at once: an upgrade or accept that stopped
                // after it left the column in storage, and this one only records it.
                if (const DataColumn* column = table->GetInternals().Columns().Find(TextOf(*row, P::PROPERTYNAME));
                    column != nullptr && !DBEngine()->ColumnExists(table->PhysicalName(), column->ColumnName()))
                    DBEngine()->AlterTable(table->PhysicalName(), *column);
            // The class is noted even when no physical column was added: an expression column, or
            // one already found in storage, still changes what the class's view and adapter have
            // to cover.
            noteAltered(*table);
        }
        WriteTableChanges(properties, addedColumns);
        changed = true;
    }
    // RebuildViews goes down the whole tree, so a class with an altered base at any height is left
    // to that base. If A and C change in the chain C over B over A, only A is started from, and B
    // and C are rebuilt on the way down.
    for (KivTable* table : altered) {
        bool baseAltered = false;
        for (KivTable* base = table->BaseTable(); base != nullptr; base = base->BaseTable())
            baseAltered = baseAltered || std::find(altered.begin(), altered.end(), base) != altered.end();
        if (!baseAltered) RebuildViews(*table);
    }
    // A modified column row changes the metadata only; no physical column is altered for it.
    if (const DataRowList modified = properties.Select({}, DataRowState::Modified); !modified.empty()) {
        WriteTableChanges(properties, modified);
        changed = true;
    }
    // Attributes exist only as metadata rows, so they are written in one go for all three states,
    // with no table to alter.
    for (std::string_view name : {IS::TABLEATTRIBUTES, IS::COLUMNATTRIBUTES}) {
        DataTable& attributes = Require(*this, name);
        if (const DataRowList rows = attributes.Select({}, Changed); !rows.empty()) {
            WriteTableChanges(attributes, rows);
            changed = true;
        }
    }

    using X = IS::INDEXES_TABLE;
    DataTable& indexes = Require(*this, IS::INDEXES);
    if (const DataRowList rows = indexes.Select({}, DataRowState::Deleted); !rows.empty()) {
        // The index is dropped while its row can still be read; TextOf takes the original values
        // of the deleted row for both names.
        for (const auto& row : rows) DropPhysicalIndex(TextOf(*row, X::TABLENAME), TextOf(*row, X::IDXNAME));
        WriteTableChanges(indexes, rows);
        changed = true;
    }
    // Added columns are in storage by now, so an index over a column added in the same save can be
    // made. For a new class CreatePhysicalIndex returns without making one, but the index row is
    // still stored.
    if (const DataRowList rows = indexes.Select({}, DataRowState::Added); !rows.empty()) {
        for (const auto& row : rows) CreatePhysicalIndex(TextOf(*row, X::IDXNAME));
        WriteTableChanges(indexes, rows);
        changed = true;
    }
    DataTable& indexColumns = Require(*this, IS::INDEXCOLUMNS);
    if (const DataRowList rows = indexColumns.Select({}, Changed); !rows.empty()) {
        WriteTableChanges(indexColumns, rows);
        changed = true;
    }
    return changed;
}

bool KivDatabase::SaveRelationshipMetadata() {
    using RT = IS::RELATIONSHIPTYPES_TABLE;
    DataTable& types = Require(*this, IS::RELATIONSHIPTYPES);
    bool changed = false;
    if (const DataRowList rows = types.Select({}, DataRowState::Deleted); !rows.empty()) {
        for (const auto& row : rows) {
            // The stored row supplies the name, with the type's own name as the fallback, so the
            // dropped type need not be loaded any more.
            const std::string physical = TextOf(*row, RT::PHYSICALNAME);
            DBEngine()->DropTable(physical.empty() ? TextOf(*row, RT::RELATIONSHIPTYPENAME) : physical);
        }
        WriteTableChanges(types, rows);
        changed = true;
    }
    // A new type has just its definition written here. MaterializeTables makes its physical table.
    if (const DataRowList rows = types.Select({}, DataRowState::Added | DataRowState::Modified); !rows.empty()) {
        WriteTableChanges(types, rows);
        changed = true;
    }
    DataTable& roles = Require(*this, IS::ROLETYPES);
    // Removed roles are written before the added ones, so a role that was removed and added again
    // does not meet its old row in storage.
    for (DataRowState state : {DataRowState::Deleted, DataRowState::Added}) {
        if (const DataRowList rows = roles.Select({}, state); !rows.empty()) {
            WriteTableChanges(roles, rows);
            changed = true;
        }
    }
    // Properties removed from or added to a stored type change its stored table as well, the way
    // class columns do; a new type's table is made with all its columns when its first
    // relationships are saved, and a dropped type's table is gone already.
    using RP = IS::RELATIONSHIPPROPERTIES_TABLE;
    DataTable& properties = Require(*this, IS::RELATIONSHIPPROPERTIES);
    // Null means that no table has to be altered: the type has no definition row, is itself new,
    // or is not loaded. For a stored type the lookup also discards the adapter, because the caller
    // is about to change the columns it was made for.
    const auto storedType = [&](const DataRow& row) -> KivRelationshipType* {
        const std::shared_ptr<DataRow> definition = types.Rows().Find(TextOf(row, RP::RELATIONSHIPTYPENAME));
        if (!definition || definition->RowState() == DataRowState::Added) return nullptr;
        KivRelationshipType* type = m_rtypecoll.Find(TextOf(row, RP::RELATIONSHIPTYPENAME));
        // The pending type rows were written above without being accepted, so a type added in this
        // same save still reads as Added and does not get this far.
        if (type != nullptr) DBEngine()->InvalidateTableAdapter(KivRelationshipTypeAccess::AsDataTable(*type));
        return type;
    };
    if (const DataRowList rows = properties.Select({}, DataRowState::Deleted); !rows.empty()) {
        for (const auto& row : rows)
            if (KivRelationshipType* type = storedType(*row))
                DBEngine()->AlterTable(KivRelationshipTypeAccess::PhysicalName(*type), TextOf(*row, RP::PROPERTYNAME));
        WriteTableChanges(properties, rows);
        changed = true;
    }
    if (const DataRowList rows = properties.Select({}, DataRowState::Added); !rows.empty()) {
        for (const auto& row : rows)
            if (KivRelationshipType* type = storedType(*row))
                if (const DataColumn* column = KivRelationshipTypeAccess::AsDataTable(*type).Columns().Find(TextOf(*row, RP::PROPERTYNAME)))
                    DBEngine()->AlterTable(KivRelationshipTypeAccess::PhysicalName(*type), *column);
        WriteTableChanges(properties, rows);
        changed = true;
    }
    return changed;
}

void KivDatabase::AcceptSchemaChanges() {
    if (!m_dataSet) return;
    // Accepting clears the pending state that a retry would need, so it must wait until the
    // changes are final.
    const auto acceptInMemory = [this] {
        AcceptMetadataChanges();
        if (KivTable* base = PrincipalBaseTable()) base->CleanRowsetSchema();
    };
    try {
        if (!HasEngine()) {
            // With no transaction to wait for, the changes are final as soon as SaveMetadata
            // returns and are accepted at once.
            if (SaveMetadata()) acceptInMemory();
            return;
        }
        StartTransaction();
        // The accept is tied to the commit. If the save or the commit fails, the rows stay pending
        // and the same changes can be accepted again.
        if (SaveMetadata()) OnCommit(acceptInMemory);
        CommitTransaction();
    } catch (const std::exception& failure) {
        // A lost connection passes unchanged, with nothing to roll back; any other failure rolls
        // back on its way out.
        const auto* kivFailure = dynamic_cast<const KivException*>(&failure);
        if (kivFailure != nullptr && kivFailure->ErrorCode() == KivCompletionStatus::DatabaseDisconnected) throw;
        // The rollback runs when this block is left, which is after the new exception has been
        // built from the one being handled, so it cannot disturb the cause that is passed on.
        const KivScopeGuard rollback([this] { RollbackTransaction(); });
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, std::current_exception());
    }
}

// ---- Dropping a class at once -------------------------------------------------------------------------------------

void KivDatabase::DropTable(std::string_view name) {
    // The checks down to the outstanding rows come before the transaction starts, so a refusal has
    // nothing to undo.
    CheckVersion();
    // The shared pointer keeps the class object usable after it is taken out of the collection
    // below.
    std::shared_ptr<KivTable> table = m_tablecoll.Share(name);
    if (!table) throw KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, name, "");
    if (TableHasDerivations(table->Name()))
        throw KivExceptionAccess::Create(KivCompletionStatus::TableHasDerivations, table->Name(), "");
    // Rows still in memory would be left without a class, so the caller has to release them first.
    if (table->Rows().Count() > 0)
        throw KivExceptionAccess::Create(KivCompletionStatus::TableHasOutstandingChanges, table->Name(), "");
    StartTransaction();
    KivScopeGuard rollback([this] { RollbackTransaction(); });
    // The rows go before the class leaves the collection, while its physical name can still be
    // asked for. The persistent cache does the work where there is one; otherwise the stored table
    // is emptied directly, if it exists.
    if (PersistentCache() != nullptr)
        PersistentCache()->DeleteAllTableRows(*table);
    else if (HasEngine() && table->PhysicalTableExists())
        KivPersistentCache::DeleteAllTableRows(*DBEngine(), table->PhysicalName());
    m_tablecoll.Remove(*table);
    // This accepts the whole pending metadata, not just the removal, so other unsaved schema
    // changes are stored by the same call. It runs inside the transaction started above.
    AcceptSchemaChanges();
    CommitTransaction();
    rollback.Dismiss();
}

// ---- Metadata saved by others -----------------------------------------------------------------------------------------

bool KivDatabase::SchemaRevisionChanged(std::int32_t& storedRevision) {
    // The output is set before the first return. Without an engine, or after a failed read, the
    // caller therefore gets the revision held in memory and a result of false.
    storedRevision = SchemaRevision();
    if (!HasEngine()) return false;
    try {
        // The prepared command is kept for later calls, so a check costs one small read.
        if (!m_revisionCommand) {
            m_revisionCommand = DBEngine()->CreateSelectCommand(
                IS::DATABASE, "", {std::string(IS::DATABASE_TABLE::METADATAREVISION)}, false, {});
            m_revisionCommand->Prepare();
        }
        auto reader = m_revisionCommand->Execute();
        std::int32_t stored = 0;
        // No row, or a null revision, counts as 0.
        if (reader && reader->Read() && !reader->IsDBNull(0)) stored = reader->GetInt32(0);
        if (reader) reader->Close();
        storedRevision = stored;
        // Any difference counts, a lower stored number too.
        return stored != SchemaRevision();
    } catch (...) {
        // The next check prepares the read afresh.
        m_revisionCommand.reset();
        Common::TraceSwallowedException();
        return false;
    }
}

void KivDatabase::SynchronizeMetadata() {
    using T = IS::TABLES_TABLE;
    using P = IS::PROPERTIES_TABLE;
    std::int32_t stored = 0;
    // The flag is tested first, so a call made while a synchronization is running returns before
    // it reads storage.
    if (m_bSynchronizingMetadata || !m_dataSet || !SchemaRevisionChanged(stored)) return;
    m_bSynchronizingMetadata = true;
    const KivScopeGuard done([this] { m_bSynchronizingMetadata = false; });

    // Classes: compare each loaded class's revision with the stored one.
    std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> loaded;
    // The map starts with all loaded classes and loses those found in storage, so what is left
    // over has been dropped by others. With A at 3, B at 5 and C at 2 in memory, and A at 3 and B
    // at 6 in storage, B is changed and C remains to be removed. Names are matched without regard
    // to case.
    for (const auto& table : m_tablecoll) loaded.emplace(table->Name(), table->SchemaRevision());
    std::vector<std::string> changedClasses;
    {
        // The command and its reader end with this block, before the classes are taken apart.
        auto command = DBEngine()->CreateSelectCommand(
            IS::TABLES, "", {std::string(T::TABLENAME), std::string(T::REVISION)}, false, {});
        auto reader = command->Execute();
        while (reader && reader->Read()) {
            const std::string name = reader->GetString(0);
            const std::int32_t revision = reader->IsDBNull(1) ? 0 : reader->GetInt32(1);
            auto found = loaded.find(name);
            // A stored class that is not loaded is new, and CreateClassTables builds it further
            // down.
            if (found == loaded.end()) continue;
            // The name is copied before the entry is erased, because found->first is gone after
            // that.
            if (found->second != revision) changedClasses.push_back(found->first);
            loaded.erase(found);
        }
    }
    // Classes no longer stored go, derived classes before their bases.
    for (bool removed = true; removed && !loaded.empty();) {
        removed = false;
        for (auto it = loaded.begin(); it != loaded.end();) {
            std::shared_ptr<KivTable> table = m_tablecoll.Share(it->first);
            if (table && TableHasDerivations(table->Name())) {
                ++it;
                continue;
            }
            if (table) {
                // The shared pointer from above keeps the class object alive until Dispose, after
                // the collection has let go of it.
                DropTable(*table, true);
                KivTablesAccess::RemoveItem(m_tablecoll, *table);
                table->Dispose();
            }
            it = loaded.erase(it);
            removed = true;
        }
    }
    // Changed classes lose the columns and attributes storage no longer has.
    using CA = IS::COLUMNATTRIBUTES_TABLE;
    using TA = IS::TABLEATTRIBUTES_TABLE;
    // The texts of the columns of the class's stored rows of a metadata table, read as texts.
    const auto storedTexts = [&](std::string_view store, std::string_view className,
                                 std::initializer_list<std::string_view> columns) {
        // The class name is always read as the first column and is used only for the filter below.
        // The returned texts start with the second column, so row[0] is the first column the
        // caller asked for.
        std::vector<std::string> selectList{std::string(P::TABLENAME)};
        for (std::string_view column : columns) selectList.emplace_back(column);
        auto command = DBEngine()->CreateSelectCommand(store, "", selectList, false, {});
        auto reader = command->Execute();
        std::vector<std::vector<std::string>> rows;
        while (reader && reader->Read()) {
            if (reader->IsDBNull(0) || CompareIdentifiers(reader->GetString(0), className) != 0) continue;
            std::vector<std::string> texts;
            for (std::int32_t i = 1; i < reader->FieldCount(); ++i)
                texts.push_back(reader->IsDBNull(i) ? std::string() : reader->GetString(i));
            rows.push_back(std::move(texts));
        }
        return rows;
    };
    const auto holds = [](const std::vector<std::vector<std::string>>& rows, std::string_view first,
                          std::string_view second) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& row) {
            // With one column per row the second name is not compared, which is why callers
            // looking for a column or a table attribute pass an empty one.
            return CompareIdentifiers(row[0], first) == 0 && (row.size() < 2 || CompareIdentifiers(row[1], second) == 0);
        });
    };
    for (const std::string& name : changedClasses) {
        KivTable* table = m_tablecoll.Find(name);
        // The class may have been removed since the comparison above.
        if (table == nullptr) continue;
        // The adapter and rowset schema reflect the former columns, so they are dropped before the
        // columns change.
        DBEngine()->InvalidateTableAdapter(table->GetInternals());
        table->CleanRowsetSchema();
        // Only removals are handled in this loop. Columns and attributes that storage has in
        // addition arrive with LoadMetadataTables and CreateClassTables below.
        const auto columns = storedTexts(IS::PROPERTIES, name, {P::PROPERTYNAME});
        for (const std::string& column : table->ColumnNames())
            if (!holds(columns, column, {})) table->RemoveColumn(column, true);
        const auto columnAttributes = storedTexts(IS::COLUMNATTRIBUTES, name, {CA::COLUMNNAME, CA::ATTRIBUTENAME});
        for (const auto& row : RowsOfClass(Require(*this, IS::COLUMNATTRIBUTES), name)) {
            const std::string column = TextOf(*row, CA::COLUMNNAME);
            const std::string attribute = TextOf(*row, CA::ATTRIBUTENAME);
            if (!holds(columnAttributes, column, attribute)) table->DeleteColumnAttribute(column, attribute, true);
        }
        const auto tableAttributes = storedTexts(IS::TABLEATTRIBUTES, name, {TA::ATTRIBUTENAME});
        for (const auto& row : RowsOfClass(Require(*this, IS::TABLEATTRIBUTES), name)) {
            const std::string attribute = TextOf(*row, TA::ATTRIBUTENAME);
            if (!holds(tableAttributes, attribute, {})) table->DeleteTableAttribute(attribute, true);
        }
    }

    // Relationship types no longer stored go.
    {
        using RT = IS::RELATIONSHIPTYPES_TABLE;
        std::vector<std::string> storedTypes;
        auto command = DBEngine()->CreateSelectCommand(IS::RELATIONSHIPTYPES, "",
                                                              {std::string(RT::RELATIONSHIPTYPENAME)}, false, {});
        auto reader = command->Execute();
        while (reader && reader->Read())
            if (!reader->IsDBNull(0)) storedTypes.push_back(reader->GetString(0));
        // The types to remove are gathered first, because taking them out of the collection while
        // going through it would break the loop. The shared pointers also keep them alive until
        // Dispose.
        std::vector<std::shared_ptr<KivRelationshipType>> gone;
        for (const auto& type : m_rtypecoll)
            if (!Contains(storedTypes, type->Name())) gone.push_back(type);
        for (const auto& type : gone) {
            DropRelationshipType(*type, true);
            KivRelationshipTypesAccess::RemoveItem(m_rtypecoll, *type);
            type->Dispose();
        }
    }

    // Take over the stored metadata into the existing tables and build what is new.
    m_dataSet->SetEnforceConstraints(false);
    // The metadata tables are filled one after another, so rows that refer to each other are not
    // all present in between. The guard turns the constraints back on if a step fails.
    KivScopeGuard enforce([this] { m_dataSet->SetEnforceConstraints(true); });
    LoadMetadataTables();
    CreateClassTables();
    CreateRelationshipTypeTables();
    // Enforcement is back before the class and relationship type objects are set up from the new
    // metadata.
    enforce.Run();
    KivTablesAccess::Initialize(m_tablecoll, false, true);
    KivRelationshipTypesAccess::Initialize(m_rtypecoll, false, true);
    // New classes are in the collection only after the initialization above, so their stored
    // tables can be marked only now.
    MarkStoredTables();
    // The revision is taken over last. If an earlier step throws, the old number stays, the next
    // check sees the difference again, and the synchronization is repeated.
    SetSchemaRevision(stored);
}

}  // namespace Veltrane::Oristal::DataObjects
