/*
 * Implements a class of the object database: its place in the base chain, its columns, its
 * definition row with the revision number, and its life from construction through Adopt to
 * Dispose. Columns of the whole chain share one ordinal space, with base columns first, and
 * lookups by ordinal or name walk that chain. A global epoch tells the memoized ordinals and the
 * name cache when they are stale. AddColumn and RemoveColumn change the platform table, the
 * metadata rows and the column collections together, then raise events, and they roll back what
 * they can when a step fails. Derived classes are reached by name through the owning database.
 */
#include <kiv/data/Utf8.h>
#include <kiv/schema/KivTable.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/Constraints.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/RowVersion.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivColumn.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "foundation/KivExceptionAccess.h"
#include "rows/KivRowsAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivColumnsAccess.h"
#include "schema/KivDefinitionNames.h"

namespace Veltrane::Oristal::DataObjects {

using Data::DataRow;
using Data::DataRowState;
using Data::DataTable;
using Data::Value;
using IS = KivInformationSchema;

namespace {

// One counter serves all classes, because a column change in a base shifts the ordinals of its
// derived classes too. ColumnIndexBase and FindColumnOrNull keep the epoch beside their cached
// results and compare it on each use. Relaxed order is enough for the counter itself, since just
// the number is compared.
std::atomic<std::uint64_t> g_columnEpoch{1};

// Gives DerivedTables something with static lifetime to return by reference when the class has no
// database.
const std::vector<std::string>& NoNames() {
    static const std::vector<std::string> none;
    return none;
}

// The base must already be owned by a shared_ptr, since shared_from_this throws otherwise. The
// derived class then keeps its base alive.
std::shared_ptr<KivTable> ShareBase(KivTable* base) {
    if (base == nullptr) return nullptr;
    return base->shared_from_this();
}

}  // namespace

// Makes a class that is not yet in a database: m_db stays unset, so calls that go through
// RequireDatabase throw until Adopt binds one.
KivTable::KivTable(std::string name, KivTable* baseTable, bool isAbstract)
    : m_columnscoll(this), m_xcolumnscoll(this), m_allcolumnscoll(this) {
    // The limit counts code points, not bytes, so a name of 10 two-byte letters counts as 10. The
    // check comes before the move because the exception still needs the name.
    if (Data::Utf8::CountCodePoints(name) > static_cast<std::size_t>(KivDatabase::MaxTableNameLength))
        throw KivExceptionAccess::Create(KivCompletionStatus::NameIsTooLong, name, "");
    m_name = std::move(name);
    m_basetable = ShareBase(baseTable);
    m_bAbstract = isAbstract;
    InitializeEmpty();
}

KivTable::KivTable(std::string name) : m_columnscoll(this), m_xcolumnscoll(this), m_allcolumnscoll(this) {
    m_name = std::move(name);
    InitializeEmpty();
}

// Name, abstract flag and base all come from the definition row; the caller passes just the
// database and the two storage objects.
KivTable::KivTable(KivDatabase* database, std::shared_ptr<DataTable> table, std::shared_ptr<DataRow> definitionRow)
    : m_columnscoll(this), m_xcolumnscoll(this), m_allcolumnscoll(this) {
    using T = IS::TABLES_TABLE;
    if (database == nullptr || !table || !definitionRow) throw Common::ArgumentNullException("table");
    m_db = database;
    m_table = std::move(table);
    m_row = std::move(definitionRow);
    m_name = std::string((*m_row)[T::TABLENAME].GetString());
    m_bAbstract = IS::ReadFlag((*m_row)[T::ABSTRACT]);
    // A null or empty base name marks a root class. Otherwise the base must already be in the
    // database's collection, so bases have to be loaded before the classes derived from them.
    const Value base = (*m_row)[T::BASETABLE];
    if (base.IsString() && !base.GetString().empty()) {
        m_basetable = database->Tables().Share(base.GetString());
        if (!m_basetable)
            throw KivExceptionAccess::Create(KivCompletionStatus::BaseTableDoesNotExist, base.GetString(), "");
    }
    KivColumnsAccess::Initialize(m_columnscoll, false);
    // The row objects need this class as a shared object: KivTables fills the collection next.
    m_rowscoll = std::make_unique<KivRows>(this);
}

// The row collection is told to release its rows while this object is still whole. After Dispose
// the collection is gone, hence the test.
KivTable::~KivTable() {
    if (m_rowscoll) KivRowsAccess::ReleaseAll(*m_rowscoll);
}

// Needs m_name to be set first, because the new platform table takes its name from it.
void KivTable::InitializeEmpty() {
    m_table = std::make_shared<DataTable>(m_name);
    m_rowscoll = std::make_unique<KivRows>(this);
}

// Dispose sets the flag and drops the row collection; Adopt restores both, so an adopted class
// passes this check again.
void KivTable::CheckNotDisposed() const {
    if (m_disposed || !m_rowscoll) throw KivExceptionAccess::Create(KivCompletionStatus::ObjectExposed, m_name, "");
}

KivDatabase& KivTable::RequireDatabase() const {
    if (m_db == nullptr) throw KivExceptionAccess::Create(KivCompletionStatus::TableIsNotPartOfDatabase, m_name, "");
    return *m_db;
}

// ---- The class tree -------------------------------------------------------------------------------------------

std::string KivTable::BaseTableName() const { return m_basetable ? m_basetable->Name() : std::string(); }

// The list is fetched once and kept until ResetDerivedTables. The result refers to the member
// itself, and a reset empties it, so callers in this class that loop and recurse take a copy
// first.
const std::vector<std::string>& KivTable::DerivedTables() {
    if (m_db == nullptr) return NoNames();
    if (!m_bDerivedSet) {
        m_derivedTables = KivDatabaseAccess::GetDerivedTables(*m_db, m_name);
        m_bDerivedSet = true;
    }
    return m_derivedTables;
}

bool KivTable::HasDerivedTables() { return m_db != nullptr && !DerivedTables().empty(); }

// The walk starts at this class, so a class is a kind of itself.
bool KivTable::IsKindOf(std::string_view name) const {
    for (const KivTable* table = this; table != nullptr; table = table->BaseTable())
        if (KivDatabase::CompareIdentifiers(table->m_name, name) == 0) return true;
    return false;
}

void KivTable::ResetDerivedTables() noexcept {
    m_bDerivedSet = false;
    m_derivedTables.clear();
}

// ---- The ordinal space ---------------------------------------------------------------------------------------------

void KivTable::ColumnsChanged() noexcept { g_columnEpoch.fetch_add(1, std::memory_order_relaxed); }

// Returns the ordinal of this class's first own column, which is the number of own and extension
// columns in all its bases. With a root of 6 columns and 1 extension and a middle class of 3
// columns, a class below them starts at 10. The sum is redone only when the epoch has moved.
std::int32_t KivTable::ColumnIndexBase() const noexcept {
    const std::uint64_t epoch = g_columnEpoch.load(std::memory_order_relaxed);
    if (m_indexBaseEpoch == epoch) return m_indexBase;
    std::int32_t first = 0;
    // The qualified call to Count bypasses any override and counts just the columns held by that
    // one collection.
    for (const KivTable* base = BaseTable(); base != nullptr; base = base->BaseTable())
        first += base->m_columnscoll.KivColumns::Count() + base->m_xcolumnscoll.KivColumns::Count();
    m_indexBase = first;
    m_indexBaseEpoch = epoch;
    return first;
}

// Takes the first column of the platform table's primary key, or null when there is no key.
Data::DataColumn* KivTable::IdColumn() const noexcept {
    const auto* key = m_table->PrimaryKeyConstraint();
    return key != nullptr && !key->Columns().empty() ? key->Columns().front().get() : nullptr;
}

// Counts the whole chain, so valid ordinals for FindColumn run from 0 to this number minus one.
std::int32_t KivTable::ColumnsCount() const noexcept {
    return ColumnIndexBase() + m_columnscoll.KivColumns::Count() + m_xcolumnscoll.KivColumns::Count();
}

// Ordinals below this class's first one belong to a base and are passed up; the rest index the own
// columns and then the extensions. With a first ordinal of 10, 4 own columns and 2 extensions,
// ordinal 15 gives local 5 and so the second extension, while 16 is out of range.
KivColumn& KivTable::FindColumn(std::int32_t ordinal) const {
    const std::int32_t first = ColumnIndexBase();
    if (ordinal < first) {
        if (m_basetable) return m_basetable->FindColumn(ordinal);
        // A root starts at 0, so this is reached for a negative ordinal, and the exception then
        // carries the root's name.
        throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, m_name, "");
    }
    const auto local = static_cast<std::size_t>(ordinal - first);
    const auto& own = KivColumnsAccess::Items(m_columnscoll);
    if (local < own.size()) return *own[local];
    const auto& extensions = KivColumnsAccess::Items(m_xcolumnscoll);
    if (local - own.size() < extensions.size()) return *extensions[local - own.size()];
    throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, m_name, "");
}

// An own column wins over an extension column of the same name.
KivColumn* KivTable::FindOwnOrExtension(std::string_view name) const noexcept {
    if (KivColumn* column = m_columnscoll.KivColumns::Find(name)) return column;
    return m_xcolumnscoll.KivColumns::Find(name);
}

// Looks in a small cache with two entries per set before walking the chain. Names that are not
// found are not cached, so each such lookup walks the whole chain again.
KivColumn* KivTable::FindColumnOrNull(std::string_view name) const noexcept {
    // FNV-1a over the exact bytes picks the cache set; a name too long for an entry is not kept.
    const bool cacheable = name.size() <= sizeof(ColumnNameCacheEntry::Name);
    std::uint32_t hash = 2166136261u;
    for (const char ch : name) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
    ColumnNameCacheEntry* set = m_columnNameCache[hash % ColumnNameCacheSets];
    const std::uint64_t epoch = g_columnEpoch.load(std::memory_order_relaxed);
    const auto holds = [&](const ColumnNameCacheEntry& entry) {
        // The epoch is part of the match, so an entry stored before the last ColumnsChanged no
        // longer counts and its column pointer is not used. The bytes must be identical; another
        // spelling of the same name takes an entry of its own.
        return entry.Epoch == epoch && entry.Length == name.size() && std::memcmp(entry.Name, name.data(), name.size()) == 0;
    };
    if (cacheable) {
        if (holds(set[0])) return set[0].Column;
        if (holds(set[1])) {
            // Keeps the entry used last in front, which leaves the older one at the back as the
            // next to be replaced.
            std::swap(set[0], set[1]);
            return set[0].Column;
        }
    }
    // The nearest class wins: a column of this class is found before one of the same name in a
    // base.
    for (const KivTable* table = this; table != nullptr; table = table->BaseTable()) {
        if (KivColumn* column = table->FindOwnOrExtension(name)) {
            if (cacheable) {
                // Moves the front entry back and so drops the one that was used less recently.
                set[1] = set[0];
                set[0].Epoch = epoch;
                set[0].Column = column;
                set[0].Length = static_cast<std::uint8_t>(name.size());
                std::memcpy(set[0].Name, name.data(), name.size());
            }
            return column;
        }
    }
    return nullptr;
}

// The throwing form of FindColumnOrNull, for callers that cannot go on without the column.
KivColumn& KivTable::FindColumn(std::string_view name) const {
    if (KivColumn* column = FindColumnOrNull(name)) return *column;
    throw KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, m_name, name);
}

// Looks up the system columns once and then answers by index. An entry is null when this class
// does not hold that column itself; bases are not searched.
KivColumn* KivTable::OwnSystemColumn(SystemColumn which) const noexcept {
    if (!m_systemColumnsResolved) {
        using B = IS::KIVBASE_TABLE;
        // The order of these names must match the values of SystemColumn, because the enum value
        // is used as the index into the array.
        const std::string_view names[] = {B::KIVID, B::CLASSNAME, B::STATUS, B::REVISION, B::KIVGUID, B::TIMESTAMP};
        for (std::size_t i = 0; i < 6; ++i) m_systemColumns[i] = m_columnscoll.KivColumns::Find(names[i]);
        m_systemColumnsResolved = true;
    }
    return m_systemColumns[static_cast<std::size_t>(which)];
}

// Hides the row version column and the primary key columns in classes other than the principal
// base, where nothing is hidden.
bool KivTable::IsHiddenColumn(const Data::DataColumn& column) const noexcept {
    if (IsPrincipalBase()) return false;
    if (column.Kind() == Data::ValueKind::RowVersion) return true;
    const auto* key = m_table->PrimaryKeyConstraint();
    if (key == nullptr) return false;
    // Compares addresses, not names, so a column of another table with the same name does not
    // count as part of the key.
    return std::any_of(key->Columns().begin(), key->Columns().end(),
                       [&](const std::shared_ptr<Data::DataColumn>& c) { return c.get() == &column; });
}

// ---- Columns ------------------------------------------------------------------------------------------------------

void KivTable::CheckColumnAdd(const KivColumn& column) {
    // Just the own columns of this class are checked here; the same check then runs on each
    // derived class, as a new column would clash with one already defined further down.
    if (m_columnscoll.KivColumns::Contains(column.Name()))
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnAlreadyExists, m_name, column.Name());
    if (m_db == nullptr) return;
    KivDatabaseAccess::CheckVersion(*m_db);
    try {
        for (const std::string& derivedName : std::vector<std::string>(DerivedTables()))
            if (KivTable* derived = m_db->Tables().Find(derivedName)) derived->CheckColumnAdd(column);
    } catch (const KivException& failure) {
        // The class name is read from the caught exception and put into the new one, so it
        // survives each level. If Employee derives from Person and Person from Party, a clash in
        // Employee is still reported with Employee when the column is added to Party.
        std::string tableName;
        failure.Parameters().TryGetValue(KivException::PARAM_TABLENAME, tableName);
        throw KivExceptionAccess::Create(KivCompletionStatus::ColumnAlreadyExistsInDerivedClass, tableName,
                                         column.Name());
    }
}

// All checks come first and change nothing. The steps after them run in one try block, and
// UndoColumnAdd takes them back in case of failure.
void KivTable::AddColumn(const std::shared_ptr<KivColumn>& column) {
    if (!column) throw Common::ArgumentNullException("column");
    // A column may come in unbound or already bound to this class, but not to another one.
    if (column->Table() != nullptr && column->Table() != this)
        throw Common::ArgumentException("The column '" + column->Name() + "' belongs to another class.", "column");
    // System column names skip the naming rules that apply to other columns.
    if (!column->IsSystem()) DefinitionNames::Check(column->Name(), DefinitionNames::Kind::Column);
    CheckColumnAdd(*column);
    // An expression that does not parse or bind is the caller's error in the expression language,
    // reported as such before anything changes.
    KivColumnAccess::CheckExpressionDefinition(*column, *this, m_db == nullptr || m_db->StrictExpressionText());
    // These flags record which steps took effect, so that the undo touches nothing that was there
    // before the call.
    bool platformAdded = false;
    bool uniqueAdded = false;
    bool revisionRaised = false;
    std::shared_ptr<DataRow> definition;
    try {
        // An expression column has no column in the platform table and so no uniqueness constraint
        // there either.
        if (!column->IsExpression()) {
            m_table->Columns().Add(KivColumnAccess::SharedDataColumn(*column));
            platformAdded = true;
            if (column->IsUnique() && !column->IsAutogenerated()) {
                // Comparing the counts shows whether a constraint was really added. One that
                // existed before must not be removed by the undo.
                const std::size_t before = m_table->Constraints().Count();
                KivDatabaseAccess::AddUniqueConstraint(*m_table, KivColumnAccess::GetDataColumn(*column));
                uniqueAdded = m_table->Constraints().Count() != before;
            }
        }
        if (m_db != nullptr) {
            definition = KivDatabaseAccess::WriteColumnRecord(*m_db, *this, *column);
            // The row state has to be read before IncrementRevision changes it. An Unchanged row
            // has no other pending edits, so rejecting its changes later takes back just the
            // revision.
            const DataRow* own = DefinitionRow();
            revisionRaised = own != nullptr && own->RowState() == DataRowState::Unchanged;
            IncrementRevision();
        }
        KivColumnsAccess::AddItem(m_columnscoll, column);
        KivColumnAccess::Bind(*column, this, definition);
        DiscardSelectList();
        // The handlers run after the column is bound but inside the try block, so an exception
        // that comes out of them undoes the add as well.
        if (m_OnTableDefinitionChanged.HasSubscribers()) {
            KivTableDefinitionChangeEventArgs args(column.get(), KivTableAction::ColumnAdded);
            m_OnTableDefinitionChanged.Raise(*this, args);
        }
        if (m_db != nullptr && m_db->SchemaChanged().HasSubscribers()) {
            KivSchemaChangedEventArgs args(KivDatabaseAction::TableAltered, KivTableAction::ColumnAdded, this, column.get());
            KivDatabaseAccess::RaiseSchemaChanged(*m_db, args);
        }
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        UndoColumnAdd(column, platformAdded, uniqueAdded, definition, revisionRaised);
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToAddColumn, cause, m_name, column->Name());
    }
}

// A failed add leaves nothing behind: the column, its platform column and uniqueness constraint,
// its definition row and the raised revision all go, so the metadata never announces a column the
// class does not have.
void KivTable::UndoColumnAdd(const std::shared_ptr<KivColumn>& column, bool platformAdded, bool uniqueAdded,
                             const std::shared_ptr<DataRow>& definitionRow, bool revisionRaised) {
    try {
        // Compares the pointer, because the name may belong to a column that was there before this
        // add.
        if (m_columnscoll.KivColumns::Find(column->Name()) == column.get())
            KivColumnsAccess::RemoveItem(m_columnscoll, *column);
        KivColumnAccess::Unbind(*column);
        // A null table means the row is already detached and there is nothing left to delete.
        if (definitionRow && definitionRow->Table() != nullptr) definitionRow->Delete();
        // The row was Unchanged before the add, so rejecting its changes restores the old revision
        // and loses no other edit.
        if (revisionRaised && m_row && m_row->Table() != nullptr && m_row->RowState() == DataRowState::Modified)
            m_row->RejectChanges();
        if (uniqueAdded) {
            // The constraint is found by its name, such as Person_Email_UNQ for column Email of
            // table Person. It goes before the platform column so that no constraint is left
            // pointing at a removed column.
            const std::string name = m_table->TableName() + "_" + column->Name() + "_UNQ";
            if (m_table->Constraints().Contains(name)) m_table->Constraints().Remove(name);
        }
        if (platformAdded && KivColumnAccess::GetDataColumn(*column).Table() == m_table.get())
            m_table->Columns().Remove(KivColumnAccess::GetDataColumn(*column));
    } catch (...) {
        // Undoing steps that succeeded a moment ago does not fail on a consistent table.
        Common::TraceSwallowedException();
    }
    // Stands outside the try block so that the cached list is dropped even when an undo step
    // failed.
    DiscardSelectList();
}

// Removes an own or extension column together with its definition and attribute rows. With
// synching set, the deletions are accepted at once and the revision stays as it is; otherwise they
// remain pending and the revision is raised.
void KivTable::RemoveColumn(std::string_view name, bool synching) {
    if (m_db != nullptr) KivDatabaseAccess::CheckVersion(*m_db);
    const std::string columnName(name);
    std::shared_ptr<KivColumn> column = m_columnscoll.Share(columnName);
    if (!column) column = m_xcolumnscoll.Share(columnName);
    if (!column) {
        try {
            // Thrown and caught at once to become the inner cause, so that an unknown column is
            // reported with the same outer status as the other failures of the removal.
            throw KivExceptionAccess::Create(KivCompletionStatus::IndexOutOfRange, m_name, columnName);
        } catch (const KivException&) {
            throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRemoveColumn, std::current_exception(),
                                             m_name, columnName);
        }
    }
    // Holds the rows whose deletion is still pending, so that the handler below can bring them
    // back.
    std::vector<std::shared_ptr<DataRow>> deletedRows;
    bool revisionRaised = false;
    bool removed = false;
    try {
        if (m_db != nullptr) {
            if (DataTable* properties = KivDatabaseAccess::GetDataTable(*m_db, IS::PROPERTIES))
                if (auto definition = properties->Rows().Find(m_name, columnName)) {
                    definition->Delete();
                    // A row without a table after Delete has left it completely, so there is
                    // nothing to accept or to restore.
                    if (definition->Table() != nullptr) {
                        if (synching) definition->AcceptChanges();
                        else deletedRows.push_back(definition);
                    }
                }
            if (DataTable* attributes = KivDatabaseAccess::GetColumnAttributesTable(*m_db)) {
                for (const auto& row : attributes->Select()) {
                    if (KivDatabase::CompareIdentifiers((*row)[IS::COLUMNATTRIBUTES_TABLE::TABLENAME].GetString(), m_name) != 0 ||
                        KivDatabase::CompareIdentifiers((*row)[IS::COLUMNATTRIBUTES_TABLE::COLUMNNAME].GetString(), columnName) != 0)
                        continue;
                    row->Delete();
                    if (row->Table() != nullptr) {
                        if (synching) row->AcceptChanges();
                        else deletedRows.push_back(row);
                    }
                }
            }
            if (!synching) {
                const DataRow* own = DefinitionRow();
                // Read before IncrementRevision, for the same reason as in AddColumn: only an
                // Unchanged row can be rejected without losing other edits.
                revisionRaised = own != nullptr && own->RowState() == DataRowState::Unchanged;
                IncrementRevision();
            }
        }
        if (!column->IsExpression() && !column->IsExtensionColumn()) {
            Data::DataColumn& platform = KivColumnAccess::GetDataColumn(*column);
            if (platform.Table() == m_table.get()) {
                // Works on a copy of the list, because Remove changes the collection during the
                // loop.
                for (const auto& constraint : std::vector<std::shared_ptr<Data::Constraint>>(m_table->Constraints().begin(),
                                                                                             m_table->Constraints().end())) {
                    const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
                    // Takes away just the uniqueness constraints that cover this one column. The
                    // primary key and constraints over several columns are left alone.
                    if (unique != nullptr && !unique->IsPrimaryKey() && unique->Columns().size() == 1 &&
                        unique->Columns().front().get() == &platform)
                        m_table->Constraints().Remove(*constraint);
                }
                m_table->Columns().Remove(platform);
            }
        }
        // From here on a failure no longer restores the metadata rows, because the platform column
        // is gone and the collections are about to change.
        removed = true;
        if (column->IsExtensionColumn())
            KivColumnsAccess::RemoveItem(m_xcolumnscoll, *column);
        else
            KivColumnsAccess::RemoveItem(m_columnscoll, *column);
        // The cached system column pointers may include the removed column, so they are looked up
        // again on the next use.
        m_systemColumnsResolved = false;
        DiscardSelectList();
        m_columnattributes.clear();
        if (m_OnTableDefinitionChanged.HasSubscribers()) {
            KivTableDefinitionChangeEventArgs args(column.get(), KivTableAction::ColumnDropped);
            m_OnTableDefinitionChanged.Raise(*this, args);
        }
        if (m_db != nullptr && m_db->SchemaChanged().HasSubscribers()) {
            KivSchemaChangedEventArgs args(KivDatabaseAction::TableAltered, KivTableAction::ColumnDropped, this, column.get());
            KivDatabaseAccess::RaiseSchemaChanged(*m_db, args);
        }
        // Unbinding comes after the events, so handlers still see the column as part of this
        // class.
        KivColumnAccess::Unbind(*column);
    } catch (const std::exception&) {
        const std::exception_ptr cause = std::current_exception();
        if (!removed) {
            // Nothing of the column was taken away yet: give the metadata back.
            for (const auto& row : deletedRows)
                if (row->Table() != nullptr) row->RejectChanges();
            if (revisionRaised && m_row && m_row->Table() != nullptr) m_row->RejectChanges();
        }
        throw KivExceptionAccess::Create(KivCompletionStatus::FailedToRemoveColumn, cause, m_name, columnName);
    }
}

// Lists just the own columns, without those of the bases and without extensions.
std::vector<std::string> KivTable::ColumnNames() const {
    std::vector<std::string> names;
    for (const auto& column : KivColumnsAccess::Items(m_columnscoll)) names.push_back(column->Name());
    return names;
}

// The key columns are compared by address with the platform column behind the given column.
bool KivTable::IsPrimaryKey(const KivColumn& column) const noexcept {
    const auto* key = m_table->PrimaryKeyConstraint();
    if (key == nullptr) return false;
    return std::any_of(key->Columns().begin(), key->Columns().end(), [&](const std::shared_ptr<Data::DataColumn>& c) {
        return c.get() == &KivColumnAccess::GetDataColumn(column);
    });
}

// Bases count too, since their columns belong to this class as well; extension columns are not
// looked at.
bool KivTable::HasExpressionColumns() const {
    for (const KivTable* table = this; table != nullptr; table = table->BaseTable())
        for (const auto& column : KivColumnsAccess::Items(table->m_columnscoll))
            if (column->IsExpression()) return true;
    return false;
}

// Looks for a uniqueness constraint besides the primary key on this class's own platform table;
// bases are not searched.
bool KivTable::HasUniqueIndex() const noexcept {
    for (const auto& constraint : m_table->Constraints()) {
        const auto* unique = dynamic_cast<const Data::UniqueConstraint*>(constraint.get());
        if (unique != nullptr && !unique->IsPrimaryKey()) return true;
    }
    return false;
}

// ---- Revision, synchronization stamp, select list --------------------------------------------------------------------

DataRow* KivTable::DefinitionRow() const noexcept { return m_row && m_row->Table() != nullptr ? m_row.get() : nullptr; }

// Gives 0 when there is no attached definition row, when that row is deleted or when the field is
// null.
std::int32_t KivTable::SchemaRevision() const {
    const DataRow* row = DefinitionRow();
    if (row == nullptr || row->RowState() == DataRowState::Deleted) return 0;
    const Value revision = (*row)[IS::TABLES_TABLE::REVISION];
    return revision.IsNull() ? 0 : revision.GetInt32();
}

// Must not throw, so a failed write is traced and the old revision stays.
void KivTable::SetSchemaRevision(std::int32_t revision) noexcept {
    try {
        if (DataRow* row = DefinitionRow()) row->SetItem(IS::TABLES_TABLE::REVISION, Value(revision));
    } catch (...) {
        Common::TraceSwallowedException();
    }
}

// Raises the revision at most once per set of pending changes. At revision 4 the first change
// writes 5 and makes the row Modified; further changes keep 5 until the row is Unchanged again.
void KivTable::IncrementRevision() {
    const DataRow* row = DefinitionRow();
    if (row == nullptr || row->RowState() != DataRowState::Unchanged) return;
    SetSchemaRevision(SchemaRevision() + 1);
}

Data::DateTime KivTable::LastSyncDateTime() const {
    const DataRow* row = DefinitionRow();
    if (row == nullptr || row->RowState() == DataRowState::Deleted) return {};
    const Value ticks = (*row)[IS::TABLES_TABLE::SYNCTIMESTAMP];
    if (!ticks.IsInteger()) return {};
    // A stored number that DateTime refuses counts as no stamp at all.
    try {
        return Data::DateTime(ticks.GetInteger());
    } catch (...) {
        Common::TraceSwallowedException();
        return {};
    }
}

void KivTable::SetLastSyncDateTime(Data::DateTime time) {
    DataRow* row = DefinitionRow();
    if (row == nullptr) return;
    row->SetItem(IS::TABLES_TABLE::SYNCTIMESTAMP, Value(time.Ticks()));
    // Records that the stamp itself was written, which the row state alone would not tell apart
    // from other edits.
    m_bSyncTimestampChanged = true;
}

// Names and positions are cleared together, because the positions are indexes into the list of
// names.
void KivTable::DiscardSelectList() noexcept {
    m_selColNames.reset();
    m_selColOrdinals.clear();
}

// Goes down the class tree because the select list of a derived class contains the columns of its
// bases.
void KivTable::CleanRowsetSchema() {
    m_rschema.reset();
    DiscardSelectList();
    if (m_db == nullptr) return;
    for (const std::string& name : std::vector<std::string>(DerivedTables()))
        if (KivTable* derived = m_db->Tables().Find(name)) derived->CleanRowsetSchema();
}

// Builds, on first use, the list of columns of the whole chain that are read from the store.
// Extension, expression, new and row version columns are left out.
const std::vector<std::string>& KivTable::SelectListColumns() {
    if (!m_selColNames) {
        std::vector<std::string> names;
        m_selColOrdinals.clear();
        const std::int32_t count = ColumnsCount();
        for (std::int32_t ordinal = 0; ordinal < count; ++ordinal) {
            const KivColumn& column = FindColumn(ordinal);
            if (column.IsExtensionColumn() || column.IsExpression() || column.IsNew() ||
                column.ColumnType().Kind() == Data::ValueKind::RowVersion)
                continue;
            // The position is the count of names kept so far, not the ordinal. If ordinal 1 of
            // four columns is an expression, ordinals 0, 2 and 3 get positions 0, 1 and 2.
            m_selColOrdinals.emplace(column.Name(), static_cast<std::int32_t>(names.size()));
            names.push_back(column.Name());
        }
        // Assigned last, so an exception during the loop leaves the list unset and the next call
        // builds it anew.
        m_selColNames = std::move(names);
    }
    return *m_selColNames;
}

// The list has to be built first, as the positions are filled with it. The result is -1 for an
// unknown name and for a column that was left out.
std::int32_t KivTable::GetSelectColumnOrdinal(std::string_view name) {
    SelectListColumns();
    auto found = m_selColOrdinals.find(name);
    return found != m_selColOrdinals.end() ? found->second : -1;
}

// ---- Binding and disposal -------------------------------------------------------------------------------------------

void KivTable::Adopt(KivDatabase* database, std::shared_ptr<DataTable> table, std::shared_ptr<DataRow> definitionRow) {
    // Binds this object to a database and new storage. These fields are set before the row
    // collection is made and initialized, because the collection works through this class.
    m_db = database;
    m_table = std::move(table);
    m_row = std::move(definitionRow);
    m_disposed = false;
    // The old collection must release its rows before it is replaced.
    if (m_rowscoll) KivRowsAccess::ReleaseAll(*m_rowscoll);
    m_rowscoll = std::make_unique<KivRows>(this);
    KivRowsAccess::Initialize(*m_rowscoll);
    // What was cached under the earlier binding is dropped: system columns, select list and
    // derived names.
    m_systemColumnsResolved = false;
    DiscardSelectList();
    ResetDerivedTables();
}

// Releases the rows while the database pointer is still set, then cuts the link to the database.
// The object may live on in shared pointers; its name stays readable, but CheckNotDisposed throws
// until Adopt is called.
void KivTable::Dispose() {
    m_rschema.reset();
    if (m_rowscoll) {
        KivRowsAccess::ReleaseAll(*m_rowscoll);
        m_rowscoll.reset();
    }
    m_disposed = true;
    m_db = nullptr;
    ResetDerivedTables();
    m_tableattributes.clear();
    m_columnattributes.clear();
    m_tableattrnames.reset();
}

// ---- Cross-database references --------------------------------------------------------------------------------------

void KivTable::AddRuntimeExtension(std::string_view name) {
    // Attaching the same name twice does nothing, so an extension's columns are not added a second
    // time.
    for (const std::string& attached : m_runtimeExtensions)
        if (KivDatabase::CompareIdentifiers(attached, name) == 0) return;
    // The name is recorded after the columns are in, so a failure here does not leave it listed as
    // attached.
    KivColumnsAccess::AddExtension(m_xcolumnscoll, name);
    m_runtimeExtensions.emplace_back(name);
}

void KivTable::RemoveRuntimeExtension(std::string_view name) {
    auto found = std::find_if(m_runtimeExtensions.begin(), m_runtimeExtensions.end(),
                              [&](const std::string& attached) { return KivDatabase::CompareIdentifiers(attached, name) == 0; });
    if (found == m_runtimeExtensions.end()) return;
    // The columns go first, and the name is erased last because the argument may be a view of that
    // very string.
    KivColumnsAccess::RemoveExtension(m_xcolumnscoll, name);
    m_runtimeExtensions.erase(found);
}

void KivTable::UpdateExtensionColumns(std::string_view name) {
    // Acts on an attached extension alone; an unknown name is ignored.
    for (const std::string& attached : m_runtimeExtensions)
        if (KivDatabase::CompareIdentifiers(attached, name) == 0) {
            KivColumnsAccess::UpdateExtension(m_xcolumnscoll, name);
            return;
        }
}

}  // namespace Veltrane::Oristal::DataObjects
