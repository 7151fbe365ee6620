// A class of the project data model: a named set of typed columns with single inheritance below
// a principal base class ("KivBase"), its attributes, revision and synchronization stamp, its
// events, and the life of its rows (making, adding, finding, deleting, selecting and loading).
//
// Storage. Each class owns one in-memory table (Data::DataTable) with a data row per cached row
// at its level of the class tree: the row id and the class's own stored columns. A row of C,
// derived from B, derived from "KivBase", is three data rows with the same "KivID" and three row
// objects, one per level (see rows/KivTableRow.h). The table of a derived class also carries
// copies of its base's key columns (its own primary key "PK") and of a "RowVersion" column; they
// are hidden: not columns of the class.
//
// Ordinals. The columns a row of the class exposes are numbered from 0 across the base chain: the
// principal base's own and extension columns first, the class's own columns and then its
// extension columns last (ColumnIndexBase is the class's first ordinal).
//
// Event order across the class tree:
//  - ColumnChanging and ColumnChanged are raised on the row's concrete class first, then on each
//    base class up to and including the class that owns the column;
//  - RowDeleting on the concrete class first, up to the principal base;
//  - RowDeleted and TableNewRow on the principal base first, down to the concrete class;
// each with the row object of the raising level (RowDeleting, RowDeleted, TableNewRow) or of the
// level that owns the column (column events).
//
// Lifetime. Classes are shared objects: the database's class collection holds them and so does
// every row object of the class, so a row kept by the host never outlives its class. A class
// built by a constructor is detached (no database); KivTables::Add attaches it. Dropping it or
// closing the database disposes it: its row collection is released, its rows answer as released
// rows (ObjectExposed), and Database() is null.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/foundation/KivSortItem.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumns.h>
#include <kiv/schema/KivTableEventArgs.h>

namespace Veltrane::Oristal::DataObjects {

class KivRows;
class KivTableRow;
class KivDirectTableRow;
class KivDataRecord;
class KivSelectFilter;
class KivPreparedSortItem;

// A class of the project data model: typed columns with single inheritance below "KivBase", its
// attributes and events, and the making, finding, selecting, loading and deleting of its rows.
class KIV_API KivTable : public std::enable_shared_from_this<KivTable> {
public:
    using RowPtr = std::shared_ptr<KivRow>;
    using RowList = std::vector<RowPtr>;

    // A class with a base (null: a principal base). NameIsTooLong over 128 characters. The base
    // must be owned by a std::shared_ptr (every class of a database is).
    KivTable(std::string name, KivTable* baseTable, bool isAbstract);
    // A principal base, not abstract; the name's length is not checked.
    explicit KivTable(std::string name);
    virtual ~KivTable();
    KivTable(const KivTable&) = delete;
    KivTable& operator=(const KivTable&) = delete;

    // ---- Events ---------------------------------------------------------------------------------
    KivTableChangedEvent& TableChanged() noexcept { return m_OnTableDefinitionChanged; }
    KivColumnChangeEvent& ColumnChanging() noexcept { return m_OnColumnChanging; }
    KivColumnChangeEvent& ColumnChanged() noexcept { return m_OnColumnChanged; }
    KivRowChangeEvent& RowChanging() noexcept { return m_OnRowChanging; }
    KivRowChangeEvent& RowChanged() noexcept { return m_OnRowChanged; }
    KivRowChangeEvent& RowDeleting() noexcept { return m_OnRowDeleting; }
    KivRowChangeEvent& RowDeleted() noexcept { return m_OnRowDeleted; }
    KivTableNewRowEvent& TableNewRow() noexcept { return m_OnTableNewRow; }
    KivRowCacheStatusChangedEvent& RowCacheStatusChanged() noexcept { return m_OnRowCacheStatusChanged; }
    KivExpressionColumnEvent& ExpressionColumnValueRequired() noexcept { return m_OnExpressionColumnValueRequired; }
    KivExpressionColumnEvent& ExpressionColumnValueChanged() noexcept { return m_OnExpressionColumnValueChanged; }

    // ---- The class tree ---------------------------------------------------------------------------
    const std::string& Name() const noexcept { return m_name; }
    bool IsPrincipalBase() const noexcept { return m_basetable == nullptr; }
    KivTable* BaseTable() const noexcept { return m_basetable.get(); }
    const std::shared_ptr<KivTable>& SharedBaseTable() const noexcept { return m_basetable; }
    // "" for a principal base.
    std::string BaseTableName() const;
    bool IsAbstract() const noexcept { return m_bAbstract; }
    // Names of the directly derived classes, computed once (empty without a database).
    const std::vector<std::string>& DerivedTables();
    bool HasDerivedTables();
    // The name is this class's (without regard to case) or, recursively, a kind of the base.
    bool IsKindOf(std::string_view name) const;

    KivColumns& Columns() noexcept { return m_columnscoll; }
    const KivColumns& Columns() const noexcept { return m_columnscoll; }
    KivExtensionColumns& ExtensionColumns() noexcept { return m_xcolumnscoll; }
    const KivExtensionColumns& ExtensionColumns() const noexcept { return m_xcolumnscoll; }
    KivAllColumns& AllColumns() noexcept { return m_allcolumnscoll; }
    const KivAllColumns& AllColumns() const noexcept { return m_allcolumnscoll; }
    KivDatabase* Database() const noexcept { return m_db; }
    bool IsDisposed() const noexcept { return m_disposed; }
    Data::DataTable& GetInternals() const noexcept { return *m_table; }

    // ---- The ordinal space ----------------------------------------------------------------------
    std::int32_t ColumnIndexBase() const noexcept;
    std::int32_t ColumnsCount() const noexcept;
    // IndexOutOfRange outside 0 .. ColumnsCount()-1.
    KivColumn& FindColumn(std::int32_t ordinal) const;
    // Own, extension, then the base chain; ColumnDoesNotExist (this class, the name).
    KivColumn& FindColumn(std::string_view name) const;
    KivColumn* FindColumnOrNull(std::string_view name) const noexcept;
    bool ContainsColumn(std::string_view name) const noexcept { return FindColumnOrNull(name) != nullptr; }
    // The system columns of "KivBase" among the own columns, looked up once (null when absent).
    enum class SystemColumn : std::uint8_t { Id, ClassName, Status, Revision, Guid, Timestamp };
    KivColumn* OwnSystemColumn(SystemColumn which) const noexcept;
    // The row id column of the in-memory table (its first key column); null without a key.
    Data::DataColumn* IdColumn() const noexcept;
    // A key column of a derived class's table, or a row-version column: carried, not presented.
    bool IsHiddenColumn(const Data::DataColumn& column) const noexcept;

    // ---- Columns ----------------------------------------------------------------------------------
    // ColumnAlreadyExists for an own column of that name; in a database also the version check
    // and the same check on every derived class (ColumnAlreadyExistsInDerivedClass).
    void CheckColumnAdd(const KivColumn& column);
    std::vector<std::string> ColumnNames() const;
    bool IsPrimaryKey(const KivColumn& column) const noexcept;
    bool HasExpressionColumns() const;
    bool HasUniqueIndex() const noexcept;

    // ---- Attributes (inherited from the base chain) -----------------------------------------------
    // Every attribute operation needs a database (TableIsNotPartOfDatabase) and a non-empty name
    // (ArgumentNullException).
    std::vector<std::string> GetTableAttributeNames();
    std::vector<std::string> GetTableAttributeNamesLocal();
    std::string GetTableAttributeValue(std::string_view name);
    std::string GetTableAttributeValueLocal(std::string_view name);
    std::string GetTableAttributeType(std::string_view name);
    std::string GetTableAttributeTypeLocal(std::string_view name);
    // A null value (std::nullopt) adds nothing and empties an existing own value; an empty value
    // over an inherited attribute deletes the own row. NameIsTooLong (name over 128 characters),
    // StringValueIsTooLong (value over 255 characters).
    void SetTableAttribute(std::string_view name, std::optional<std::string_view> value, std::string_view type);
    void DeleteTableAttribute(std::string_view name);
    std::vector<std::string> GetColumnAttributeNames(std::string_view column);
    std::vector<std::string> GetColumnAttributeNamesLocal(std::string_view column);
    std::string GetColumnAttribute(std::string_view column, std::string_view name);
    void SetColumnAttribute(std::string_view column, std::string_view name, std::optional<std::string_view> value);
    void DeleteColumnAttribute(std::string_view column, std::string_view name);
    // Clears the attribute caches of this class and of every derived class.
    void InvalidateAttributes();

    // ---- Cross-database references ------------------------------------------------------------------
    std::vector<std::string> RuntimeExtensions() const { return m_runtimeExtensions; }
    void AddRuntimeExtension(std::string_view name);
    void RemoveRuntimeExtension(std::string_view name);
    void UpdateExtensionColumns(std::string_view name);

    // Releases the rowset schema and the row collection (its row objects answer ObjectExposed
    // from then on) and forgets the database.
    void Dispose();

    // ---- Rows ---------------------------------------------------------------------------------------
    // The cached rows of this level; ObjectExposed once the class is disposed.
    KivRows& Rows() {
        if (m_disposed || !m_rowscoll) CheckNotDisposed();
        return *m_rowscoll;
    }
    // Cached rows exist, or (with a database) the storage has rows of the class.
    bool HasRows();
    // A new detached row of this class with defaults, counter values and system values.
    // TableIsNotPartOfDatabase without a database.
    RowPtr NewRow();

    // Rows of this class that match the filter text (an expression-language condition; empty for
    // none), from storage and from the cache; each row once. Pending in-memory changes decide.
    RowList Select(std::string_view filter, const std::vector<std::string>* selectList, const KivRowIdArray* rowIds,
                   bool cache, bool loadRelationships, bool synchronizeCache);
    RowList Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache, bool loadRelationships,
                   bool synchronizeCache);
    RowList Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache, bool loadRelationships);
    RowList Select(std::string_view filter, const KivRowIdArray* rowIds, bool cache);
    RowList Select(std::string_view filter, const KivRowIdArray* rowIds);
    RowList Select(std::string_view filter);
    RowList Select();
    KivRowIdArray SelectIds(std::string_view filter, const KivRowIdArray* rowIds);
    // A new select filter on this class with the condition (empty: none), the columns to read
    // (null: all) and the order (null: none), prepared (see expression/KivSelectFilter.h).
    std::shared_ptr<KivSelectFilter> PrepareFilter(std::string_view filter, const std::vector<std::string>* selectList,
                                                   const std::vector<KivSortItem>* sortItems);
    std::shared_ptr<KivSelectFilter> PrepareFilter(std::string_view filter, const std::vector<KivSortItem>* sortItems);
    std::shared_ptr<KivSelectFilter> PrepareFilter(std::string_view filter);
    // The distinct value combinations of the columns (each one of AllColumns, else
    // ColumnDoesNotExist) over the rows satisfying the filter (empty: all) of the ids (null: all),
    // one column per name in the order given; pending in-memory changes count.
    std::shared_ptr<Data::DataTable> SelectDistinct(const std::vector<std::string>& columnNames,
                                                    std::string_view filter, const KivRowIdArray* rowIds);
    RowList SelectRefreshed(const KivRowIdArray& rowIds);
    KivRowIdArray SelectCachedIds();
    void RefreshCachedRows();
    void SynchronizeRows(const KivRowIdArray& rowIds, std::string_view filter);
    void EnsureCached(const KivRowIdArray& rowIds);
    // The original "KivID" of every deleted data row of this level.
    KivRowIdArray SelectDeletedRowIds();

private:
    // ==== Library-internal ===============================================================================
    // Members the library calls on a class and a host never does, reached through KivTableAccess
    // (src/schema/KivTableAccess.h), which only the library, its modules, tests and benchmarks include.
    friend class KivTableAccess;

    // ---- Making and binding -------------------------------------------------------------------------
    // Library-internal: a class of a loaded database over its in-memory table and its
    // "KivTables" row; the base class must already be in the database's class collection. The
    // row collection is filled by the class collection once the class is shared.
    KivTable(KivDatabase* database, std::shared_ptr<Data::DataTable> table,
             std::shared_ptr<Data::DataRow> definitionRow);
    // Library-internal: forget the derived list (a class was created or dropped beneath).
    void ResetDerivedTables() noexcept;
    const std::shared_ptr<Data::DataTable>& SharedInternals() const noexcept { return m_table; }

    // ---- Columns and attributes ---------------------------------------------------------------------
    // Library-internal (Columns().Add). FailedToAddColumn when a later step fails; the class,
    // its in-memory table and the metadata are then as before.
    void AddColumn(const std::shared_ptr<KivColumn>& column);
    // Library-internal (Columns().Remove, metadata synchronization). FailedToRemoveColumn.
    void RemoveColumn(std::string_view name, bool synching);
    // Library-internal: when synching the deletion is accepted at once; no revision change.
    void DeleteTableAttribute(std::string_view name, bool synching);
    // The same for a column attribute.
    void DeleteColumnAttribute(std::string_view column, std::string_view name, bool synching);

    // ---- Revision, synchronization stamp, physical table (library-internal) -----------------------
    std::int32_t SchemaRevision() const;
    void SetSchemaRevision(std::int32_t revision) noexcept;
    // Raises the revision by 1, only while the definition row is unchanged (once between saves).
    void IncrementRevision();
    Data::DateTime LastSyncDateTime() const;
    void SetLastSyncDateTime(Data::DateTime time);
    bool WasLastSyncDateTimeChanged() const noexcept { return m_bSyncTimestampChanged; }
    void ClearLastSyncDateTimeChanged() noexcept { m_bSyncTimestampChanged = false; }
    const std::string& PhysicalName() const noexcept { return m_table->TableName(); }
    bool PhysicalTableExists() const noexcept { return m_bPhExists; }
    void SetPhysicalTableExists(bool exists) noexcept { m_bPhExists = exists; }
    const std::shared_ptr<Data::DataTable>& RowsetSchema() const noexcept { return m_rschema; }
    void SetRowsetSchema(std::shared_ptr<Data::DataTable> schema) noexcept { m_rschema = std::move(schema); }
    // Discards the rowset schema and the select list, here and in every derived class.
    void CleanRowsetSchema();
    const std::vector<std::string>& SelectListColumns();
    // -1 for a name that is not in the select list.
    std::int32_t GetSelectColumnOrdinal(std::string_view name);

    // The "KivTables" row while it is in its table; null otherwise.
    Data::DataRow* DefinitionRow() const noexcept;
    // Library-internal: the database binds the class to its in-memory table and definition row.
    void Adopt(KivDatabase* database, std::shared_ptr<Data::DataTable> table,
               std::shared_ptr<Data::DataRow> definitionRow);
    // Library-internal: the database is disconnecting (nothing to do for a class).
    void Disconnecting() noexcept {}

    // ---- Rows ---------------------------------------------------------------------------------------
    // Library-internal: every level made for that concrete class name.
    RowPtr NewRow(std::string_view className);
    // Library-internal: the levels with only "KivID" set to the id.
    RowPtr NewRow(std::int32_t rowId);

    // ---- Row lifecycle (library-internal) ------------------------------------------------------------
    void AcquireRowId(KivTableRow& row);
    void AddRow(KivTableRow& row, bool unerasing);
    void UndoAddRow(KivTableRow& row);
    void RemoveConcreteRow(KivTableRow& row);
    void RemoveRow(KivTableRow& row);
    // Brings a row deleted in memory back into the collections (operation replay).
    RowPtr UneraseRow(std::int32_t rowId);
    // A level object over the data row (a base-level object for a principal base).
    std::shared_ptr<KivTableRow> MakeTableRow(std::shared_ptr<Data::DataRow> dataRow);
    // The same for the current data row of a known row id (no lookup of its "KivID").
    std::shared_ptr<KivTableRow> MakeTableRow(std::shared_ptr<Data::DataRow> dataRow, std::int32_t rowId);
    // The same for a derived level whose parent level object is known already.
    std::shared_ptr<KivTableRow> MakeTableRow(std::shared_ptr<Data::DataRow> dataRow, std::int32_t rowId,
                                              std::shared_ptr<KivTableRow> parent);
    bool HasRow(std::int64_t key) const;
    bool HasRow(std::span<const Data::Value> key) const;
    // This level's row of the id, loaded from storage when needed; null when there is none.
    std::shared_ptr<KivTableRow> SelectRow(std::int32_t rowId);
    // The selection of a prepared filter: the rows the database's load produced and the cached
    // rows (of the ids, or all), each once, that match the filter in memory; in the order given
    // (null: none). A failure the load defers is stored in delayedException. Without ordering,
    // `selectedIds` (when given) receives the id of each returned row, at the same positions.
    RowList SelectInternal(KivSelectFilter& filter, const KivRowIdArray* rowIds, bool refresh,
                           const std::vector<KivPreparedSortItem>* orderBy, std::exception_ptr& delayedException,
                           bool cache, bool loadRelationships, bool synchronizeCache,
                           std::vector<std::int32_t>* selectedIds = nullptr);
    // Cached rows of the ids (each once) that match the filter.
    RowList SelectCached(const KivRowIdArray& rowIds, std::string_view filter);
    // Cached rows of this level that match the filter.
    RowList SelectCached(std::string_view filter);

    // ---- Loading rows from storage (library-internal; each call reaches the base first) --------------
    void PrepareForLoad();
    // rowsetSchema: a table with one row per result column, columns "ColumnName" and "ColumnOrdinal".
    void BeginLoadData(const std::shared_ptr<Data::DataTable>& rowsetSchema);
    // Loads the record (select-list order) at this level and, where needed, at the base levels;
    // returns the row id. NotLoading outside BeginLoadData .. EndLoadData.
    std::int32_t LoadDataRow(const KivDataRecord& record, bool refresh, bool baseOnly);
    // A directly read row at this level and, where needed, at the base levels; a principal base
    // that has not cached the row yet lets the database cache it (KivDatabase::LoadBaseDataRow).
    void LoadDataRow(KivDirectTableRow& row, bool refresh);
    // This level's values of a directly read row, column by column (a failing column reads as
    // null).
    void LoadDirectValues(KivDirectTableRow& row);
    void EndLoadData();
    void DoneWithLoad();
    // After a failed load: puts back the values the ids had before it.
    void RecoverRowsCollection(const KivRowIdArray& rowIds);
    void InitializeRowsCollection(const KivRowIdArray& rowIds);
    // The same after a load of the whole class (the ids it read): a level whose table was empty
    // when the load was prepared holds exactly the rows of this load, and takes them in table
    // order without looking each id up.
    void InitializeLoadedRowsCollection(const std::vector<std::int32_t>& rowIds);
    // After InitializeLoadedRowsCollection: this level's rows of the load with the level objects
    // made for them, in load order (empty when the level was not filled from the load); the
    // entries are handed over.
    std::vector<KivLoadedRow> TakeLoadedRows() noexcept;
    // Binds that row object (and its levels above) to the loaded data rows of the id.
    void InitializeRowsCollection(std::int32_t rowId, const std::shared_ptr<KivTableRow>& row);
    // Caches a directly read row; returns this level's cached row of its id. A row of a derived
    // class is cached at that class when its collection reads a direct row of the id.
    std::shared_ptr<KivTableRow> CacheDirectRow(KivDirectTableRow& row, bool refresh);
    void FireRowCacheStatusChanged(const KivRowIdArray& rowIds, KivRowAction action);

    friend class KivDatabase;
    friend class KivTables;

    // Bumped whenever any class gains or loses a column, so the cached first ordinals of every
    // class are recomputed.
    static void ColumnsChanged() noexcept;
    friend class KivColumns;
    friend class KivExtensionColumns;

    struct AttributeRowKey;

    void InitializeEmpty();
    void CheckNotDisposed() const;
    KivDatabase& RequireDatabase() const;
    void DiscardSelectList() noexcept;
    KivColumn* FindOwnOrExtension(std::string_view name) const noexcept;
    void CheckColumnAddRecursive(const KivColumn& column);
    void UndoColumnAdd(const std::shared_ptr<KivColumn>& column, bool platformAdded, bool uniqueAdded,
                       const std::shared_ptr<Data::DataRow>& definitionRow, bool revisionRaised);

    // Attributes.
    Data::DataTable* TableAttributes() const;
    Data::DataTable* ColumnAttributes() const;
    std::shared_ptr<Data::DataRow> FindTableAttributeRow(std::string_view name) const;
    std::shared_ptr<Data::DataRow> FindColumnAttributeRow(std::string_view column, std::string_view name) const;
    std::string DisplayName(std::string_view resourceId, std::string_view defaultText) const;
    void CheckAttributeAccess(std::string_view name) const;
    bool TableAttributeDefinedUp(std::string_view name);
    bool ColumnAttributeListedUp(std::string_view column, std::string_view upperName);
    std::string StoredColumnAttribute(std::string_view column, std::string_view name);

    // Rows.
    std::shared_ptr<KivTableRow> NewLevel(std::string_view className, const std::shared_ptr<KivTableRow>& baseLevel,
                                          const std::optional<std::int32_t>& rowId);
    void AddLevel(KivTableRow& row, KivTableRow& concrete, bool unerasing);
    void RemoveLevel(KivTableRow& level, KivTableRow& concrete, std::int32_t rowId, const std::string& className);
    std::int32_t LoadRecordLevel(const KivDataRecord& record, bool refresh, bool baseOnly);
    void LoadValues(std::int32_t rowId, std::vector<Data::Value>& values);
    void KeepLoadedRow(std::int32_t rowId, std::shared_ptr<Data::DataRow> dataRow);
    // Records what the row of the id had before this load, once per id (see LoadValues).
    void NotePriorValues(std::int32_t rowId);
    bool LoadedAsNew(std::int32_t rowId);

    KivTableChangedEvent m_OnTableDefinitionChanged;
    KivColumnChangeEvent m_OnColumnChanging;
    KivColumnChangeEvent m_OnColumnChanged;
    KivRowChangeEvent m_OnRowChanging;
    KivRowChangeEvent m_OnRowChanged;
    KivRowChangeEvent m_OnRowDeleting;
    KivRowChangeEvent m_OnRowDeleted;
    KivTableNewRowEvent m_OnTableNewRow;
    KivRowCacheStatusChangedEvent m_OnRowCacheStatusChanged;
    KivExpressionColumnEvent m_OnExpressionColumnValueRequired;
    KivExpressionColumnEvent m_OnExpressionColumnValueChanged;

    KivDatabase* m_db = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
    std::unique_ptr<KivRows> m_rowscoll;
    KivColumns m_columnscoll;
    std::shared_ptr<Data::DataTable> m_table;
    std::string m_name;
    std::shared_ptr<KivTable> m_basetable;
    bool m_bAbstract = false;
    std::vector<std::string> m_derivedTables;
    bool m_bDerivedSet = false;
    std::unordered_map<std::string, std::string> m_columnattributes;
    std::optional<std::vector<std::string>> m_tableattrnames;
    std::unordered_map<std::string, std::string> m_tableattributes;
    KivExtensionColumns m_xcolumnscoll;
    KivAllColumns m_allcolumnscoll;
    std::optional<std::vector<std::string>> m_selColNames;
    std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> m_selColOrdinals;
    std::vector<std::string> m_runtimeExtensions;
    bool m_bPhExists = false;
    std::shared_ptr<Data::DataTable> m_rschema;
    std::optional<std::vector<Data::Value>> m_loadRowvalues;
    std::vector<std::int32_t> m_ordinals;
    std::int32_t m_loadIdPosition = -1;
    std::int32_t m_loadRevisionPosition = -1;
    std::optional<std::unordered_map<std::int32_t, std::vector<Data::Value>>> m_oldvals;
    std::vector<std::int32_t> m_newLoadIds;
    std::unordered_set<std::int32_t> m_newLoadIdSet;
    std::size_t m_newLoadIdsIndexed = 0;
    bool m_loadIntoEmpty = false;
    // The rows a load into the empty table brought in, kept past DoneWithLoad for the rows
    // collection to take (see InitializeLoadedRowsCollection); dropped by the next load or a recovery.
    std::vector<KivLoadedRow> m_loadedRows;
    bool m_bSyncTimestampChanged = false;
    bool m_disposed = false;
    mutable std::uint64_t m_indexBaseEpoch = 0;
    mutable std::int32_t m_indexBase = 0;
    mutable KivColumn* m_systemColumns[6] = {};
    mutable bool m_systemColumnsResolved = false;
    // The columns FindColumnOrNull found lately, by the exact text of the name asked for: a host
    // writes the same few property names again and again, and the case-insensitive lookup through
    // the levels costs several hashes of the name. Two entries a set, the one hit last first; an
    // entry holds while no column collection has changed since (the column epoch).
    struct ColumnNameCacheEntry {
        std::uint64_t Epoch = 0;
        KivColumn* Column = nullptr;
        std::uint8_t Length = 0;
        char Name[31] = {};
    };
    static constexpr std::size_t ColumnNameCacheSets = 16;
    mutable ColumnNameCacheEntry m_columnNameCache[ColumnNameCacheSets][2] = {};
};

}  // namespace Veltrane::Oristal::DataObjects