// A relationship type: a kind of link between rows, with a fixed list of named roles (each naming
// the class whose rows may play it and a cardinality) and a list of typed properties whose values
// each relationship carries.
//
// Storage. Each type owns one in-memory table (Data::DataTable), named after the type when it is
// made; that name is the type's physical name. One data row holds one relationship. Its columns,
// in order: "KivID" (64-bit, primary key "PK", the relationship id), "KivGuid" (GUID),
// "KivTimestamp" (64-bit UTC ticks of the last change), one 64-bit column per role named as the
// role, in the order the roles were added, and one column per property, in the order added.
// Role and property names share the column names of that one table, compared without regard to
// case, so no name can be both and none can be a system column's. Relationship ids come from the
// counter ("RelationshipSystem", "KivID"), not from the row id counter.
//
// State. A type made by its constructor is detached: roles may be added, properties added and
// removed. KivRelationshipTypes::Add attaches it to the database, which writes its metadata rows;
// from then on its role list is frozen, while properties may still be added and removed (each
// writes or deletes its metadata row at once). Neither raises an event or changes a revision.
// Removing it from the collection drops it: it is disposed, its role indexes are released and
// Database() is null.
//
// Relationships. A type in a database holds its cached relationships (Relationships()) and one
// row index per role; creating, adding, deleting and finding relationships are its operations
// (see KivRelationship.h for the objects). The duplicate check probes through the Many role that
// has so far yielded the fewest relationships per row.
//
// Lifetime. Types are shared objects held by the database's type collection; roles and
// properties point back to their type without owning it, and those back-references are cleared
// when the type goes away. Relationships own their type; disposing the type releases its cached
// relationships, which then answer ObjectExposed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>
#include <kiv/foundation/KivCompletionStatus.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/rows/KivRelationshipEventArgs.h>
#include <kiv/schema/KivRelationshipProperty.h>
#include <kiv/schema/KivRoleType.h>

namespace Veltrane::Oristal::DataObjects {

class KivRelationship;
class KivMemoryRelationship;
class KivDirectRelationship;
class KivRelationships;
class KivTableRow;

// A relationship type: its roles, its properties and its relationships.
class KIV_API KivRelationshipType : public std::enable_shared_from_this<KivRelationshipType> {
public:
    // The relationship type every database has from its creation, with its two roles, both
    // played by "KivBase" with cardinality Many.
    static constexpr std::string_view ReferenceRelationship = "ReferenceRelationship";
    static constexpr std::string_view ReferencingRole = "Referencing";
    static constexpr std::string_view ReferencedRole = "Referenced";

    using Ordinals = std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual>;
    using RelationshipPtr = std::shared_ptr<KivRelationship>;
    using RelationshipList = std::vector<RelationshipPtr>;
    // (role name, row id) pairs naming the row that plays each role.
    using RolePairs = std::vector<std::pair<std::string, std::int32_t>>;

    // A detached type with its table and its three system columns, and no roles or properties.
    // NameIsTooLong over 64 characters.
    explicit KivRelationshipType(std::string name);
    virtual ~KivRelationshipType();
    KivRelationshipType(const KivRelationshipType&) = delete;
    KivRelationshipType& operator=(const KivRelationshipType&) = delete;

    const std::string& Name() const noexcept { return m_name; }
    KivRoleTypes& RoleTypes() noexcept { return m_rolescoll; }
    const KivRoleTypes& RoleTypes() const noexcept { return m_rolescoll; }
    KivRelationshipProperties& Properties() noexcept { return m_propscoll; }
    const KivRelationshipProperties& Properties() const noexcept { return m_propscoll; }
    KivDatabase* Database() const noexcept { return m_db; }
    // True once the type was dropped or its database closed.
    bool IsDisposed() const noexcept { return m_disposed; }

    // "KivID", "KivGuid" or "KivTimestamp", without regard to case.
    static bool IsSystemColumnName(std::string_view name) noexcept;

    // ---- Relationships --------------------------------------------------------------------------------
    // The cached relationships. ObjectExposed once the type is disposed.
    KivRelationships& Relationships();
    // Cached relationships exist; else, without a database, false; else whether storage holds any.
    bool HasRelationships();
    // A new detached relationship over the rows of the pairs, with a new GUID and the current time
    // (those two writes touch the related rows). Checks, before anything changes:
    // RelationshipDegreeViolation for a number of pairs other than the number of roles and for a
    // role named twice; RoleDoesNotExist for an unknown role; RelationshipIsNotPartOfDatabase for
    // a type outside a database; RowNotFound for a row id that names no row; WrongRowForRole
    // (TABLE_NAME = the row's class, RELATIONSHIPTYPE_NAME, ROLE_NAME) for a row whose class is
    // not a kind of the role's class. Then each role row found in its class and not new gets the
    // current time as its time stamp.
    RelationshipPtr CreateRelationship(const RolePairs& pairs);
    // The relationships in which the row plays the role (RoleDoesNotExist for an unknown role).
    RelationshipList GetRelationships(std::string_view roleName, std::int32_t rowId);
    // For each of those relationships, in index order, the row id playing the other role.
    std::vector<std::int32_t> FindRelatedRows(std::string_view roleName, std::int32_t rowId, std::string_view otherRoleName);
    // The same for several rows; each related row id once, in order of first appearance.
    std::vector<std::int32_t> FindRelatedRows(std::string_view roleName, const KivRowIdArray& rowIds,
                                              std::string_view otherRoleName);
    bool HasRelatedRows(std::string_view roleName, std::int32_t rowId, std::string_view otherRoleName);
    // GetRelationships for each role in turn, concatenated: a relationship in which the row plays
    // two roles is listed twice.
    RelationshipList SelectHasRowId(std::int32_t rowId);
    // The relationships of the ids (each id once, in the order given), loaded when needed; without
    // ids, every relationship of the type in ascending id order.
    RelationshipList Select(const std::vector<std::int32_t>& relationshipIds, bool synchronizeCache);
    RelationshipList Select(const std::vector<std::int32_t>& relationshipIds) { return Select(relationshipIds, true); }
    RelationshipList Select();
    // Every relationship of the type whose GUID is among the given ones.
    RelationshipList Select(const std::vector<Data::Guid>& guids, bool synchronizeCache);
    RelationshipList Select(const std::vector<Data::Guid>& guids) { return Select(guids, true); }
    // Deletes every cached relationship in which the row plays a role, in ascending id order
    // (called for every type when a row is deleted).
    void DeleteRowRelationships(std::int32_t rowId);

    // Raised after a relationship was added.
    KivNewRelationshipEvent& NewRelationship() noexcept { return m_OnNewRelationship; }
    // Raised before and after a relationship is deleted.
    KivRelationshipChangeEvent& RelationshipDeleting() noexcept { return m_OnRelationshipDeleting; }
    KivRelationshipChangeEvent& RelationshipDeleted() noexcept { return m_OnRelationshipDeleted; }

    // Releases the relationships and the role indexes and forgets the database and the definition row.
    void Dispose() noexcept;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipTypeAccess (src/schema/KivRelationshipTypeAccess.h), which only the
    // library, its modules, tests and benchmarks include.
    friend class KivRelationshipTypeAccess;

    // Library-internal: a type of a loaded database over its in-memory table and its
    // "KivRelationshipTypes" row; roles and properties are read from the table and the metadata.
    KivRelationshipType(KivDatabase* database, std::shared_ptr<Data::DataTable> table,
                        std::shared_ptr<Data::DataRow> definitionRow);

    // ---- Relationships (library-internal) ----------------------------------------------------------------
    // KivRelationships::Add: RelationshipIsNotPartOfDatabase outside a database, else a new id from
    // the relationship counter and AddRelationship(id, relationship).
    void AddRelationship(const RelationshipPtr& relationship);
    // RelationshipIsNotPartOfDatabase outside a database; Failed for a relationship that is not a
    // detached cached relationship of this type; DuplicatedRelationship when one with the same row
    // in every role is present (property values are not compared). Then: its data row joins the
    // table under the id, the related rows are touched, it enters the collection and the role
    // indexes, its row relations are made or restored, it leaves the deleted list, the operation
    // NewRelationship is reported and NewRelationship is raised.
    void AddRelationship(std::int32_t relationshipId, const RelationshipPtr& relationship) {
        AddRelationship(relationshipId, relationship, false);
    }
    // TableIsNotPartOfDatabase outside a database, the version check, ArgumentNullException, Failed
    // for a relationship that is not a cached one, RowHasBeenDeleted for one that is deleted or not
    // in this type's collection. Raises RelationshipDeleting, reports RelationshipDeleted, leaves
    // the collection and the indexes, deletes its row relations, touches the related rows, is
    // listed as deleted, reports RelationshipAfterDeleted, deletes its data row (a never saved one
    // becomes detached and is not listed) and raises RelationshipDeleted. Returns true.
    bool RemoveRelationship(const RelationshipPtr& relationship);
    // Operation replay: restores a relationship deleted in memory (RelationshipIsNotPartOfDatabase
    // outside a database). Null when the id was not listed as deleted.
    std::shared_ptr<KivMemoryRelationship> UneraseRelationship(std::int32_t relationshipId);
    // Loads the direct relationship's values into the table as its Original values (pending
    // changes are kept) and returns the cached relationship of its id.
    std::shared_ptr<KivMemoryRelationship> CacheDirectRelationship(const KivDirectRelationship& direct, bool refresh);
    // Marks each row playing a role that is cached at the principal base level as modified when
    // it is unchanged, and sets its time stamp to the current time.
    void SetRelatedRowsAsModified(KivRelationship& relationship);
    void SetRelatedRowsAsModified(std::span<const std::int32_t> rowIds);
    // The row of the id cached at the principal base level, brought into the cache from storage
    // when it is stored and not deleted; null otherwise.
    std::shared_ptr<KivTableRow> RelatedBaseRow(std::int32_t rowId);
    // The cached relationships the role's index lists for the row, in index order.
    std::vector<std::shared_ptr<KivMemoryRelationship>> GetCachedRelationships(const KivRoleType& role, std::int32_t rowId);
    // FindRelatedRows for each of the rows in turn, without a list per row: the related ids are
    // appended to `related`, and after each row the size `related` has reached to `ends`.
    void FindRelatedRowsOfEach(std::string_view roleName, std::span<const std::int32_t> rowIds,
                               std::string_view otherRoleName, std::vector<std::int32_t>& related,
                               std::vector<std::size_t>& ends);
    // Whether a relationship with the same row in every role is present.
    bool RelationshipExists(KivRelationship& relationship);
    // Loads the direct relationship's values into the table as its Original values (pending
    // changes are kept); the data row of its id.
    std::shared_ptr<Data::DataRow> LoadRelationshipRecord(const KivDirectRelationship& direct);

    // ---- Storage (library-internal) --------------------------------------------------------------------
    Data::DataTable& AsDataTable() const noexcept { return *m_table; }
    const std::shared_ptr<Data::DataTable>& SharedDataTable() const noexcept { return m_table; }
    const std::string& PhysicalName() const noexcept { return m_table->TableName(); }
    // The column names of the in-memory table that storage holds, in table order: every column
    // but those of properties added to a stored type and not saved yet. Computed once until a
    // role or property is added or removed or the metadata is accepted.
    const std::vector<std::string>& SelectListColumns();
    // Column name to its position in the in-memory table, without regard to case.
    const Ordinals& SelectListColumnOrdinals();
    // The position in the in-memory table; -1 when the table has no such column.
    std::int32_t GetColumnOrdinal(std::string_view name);
    // The "KivRelationshipTypes" row while it is in its table; null otherwise.
    Data::DataRow* DefinitionRow() const noexcept;
    const std::shared_ptr<Data::DataRow>& SharedDefinitionRow() const noexcept { return m_row; }
    // "SyncTimestamp" of the definition row: the minimum time when there is no row, it is deleted
    // or the value is not a valid time.
    Data::DateTime LastSyncDateTime() const;
    void SetLastSyncDateTime(Data::DateTime time);
    bool WasLastSyncDateTimeChanged() const noexcept { return m_bSyncTimestampChanged; }
    void ClearLastSyncDateTimeChanged() noexcept { m_bSyncTimestampChanged = false; }

    // ---- Role indexes (library-internal) --------------------------------------------------------------
    // Enters the relationship held by a data row of the type's table under the row id it holds for
    // each role (a role without a row id is skipped), or takes it out again. A deleted data row is
    // read through its original values.
    void EnterRoleIndexes(const Data::DataRow& relationshipRow);
    void LeaveRoleIndexes(const Data::DataRow& relationshipRow);

    // ---- Building (library-internal) ---------------------------------------------------------------------
    // KivRoleTypes::Add. FailedToAddRoleType when the column cannot join the table (a name used
    // already, the system columns' included) or the role belongs to another type; the table is
    // then as before.
    void AddRole(const std::shared_ptr<KivRoleType>& role);
    // KivRelationshipProperties::Add. In a database the version is checked first. The column joins
    // the table, the definition row is written when the type is in a database, and the property
    // joins the list; FailedToAddRelationshipProperty (type, property) when a step fails, leaving
    // the table and the metadata as before.
    void AddProperty(const std::shared_ptr<KivRelationshipProperty>& property);
    // KivRelationshipProperties::Remove. In a database the version is checked first.
    // FailedToRemoveRelationshipProperty (type, name) with ColumnDoesNotExist inside for an
    // unknown name; a failure leaves the table and the metadata as before.
    void RemoveProperty(std::string_view name);
    // Binds the type to its database, table and definition row and indexes the relationships the
    // table holds; called by the database when the type is added.
    void Adopt(KivDatabase* database, std::shared_ptr<Data::DataTable> table, std::shared_ptr<Data::DataRow> definitionRow);
    // Rebinds to the table and row and reads the name, roles, properties and relationships again
    // (metadata synchronization). Roles and properties still present keep their objects.
    void InitializeFromDataSet(std::shared_ptr<Data::DataTable> table, std::shared_ptr<Data::DataRow> definitionRow);
    // The database is disconnecting: prepared commands of the roles are dropped.
    void Disconnecting() noexcept;
    // Builds the relationship collection from the table (a type built by the loading constructor
    // does this once it is shared).
    void InitializeRelationships();

    // Touches the rows a relationship being made remembered, when they still stand; false when
    // the rows have to be found.
    bool TouchMakingRows(KivRelationship& relationship);
    // `freshId`: the id was just drawn from the counter (see KivDatabase::InsertRowRelations).
    void AddRelationship(std::int32_t relationshipId, const RelationshipPtr& relationship, bool freshId);
    void DiscardSelectList() noexcept;
    // A column of that name exists in the table, compared without regard to case.
    bool HasColumnNamed(std::string_view name) const noexcept;
    void CheckNotDisposed() const;
    void InitializeFromDataSet(std::shared_ptr<Data::DataTable> table, std::shared_ptr<Data::DataRow> definitionRow,
                               bool buildRelationships);
    KivDatabase& RequireDatabase(KivCompletionStatus status) const;
    KivRoleType& RequireRole(std::string_view roleName) const;
    // The probe of the duplicate check: the Many role with the smallest measure, else the first.
    KivRoleType& ProbeRole() const;
    RelationshipList SelectInternal(const std::vector<std::int32_t>* relationshipIds, bool synchronizeCache);
    void UndoAddRelationship(const std::shared_ptr<KivMemoryRelationship>& relationship, bool entered) noexcept;

    KivDatabase* m_db = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
    std::string m_name;
    KivRoleTypes m_rolescoll;
    KivRelationshipProperties m_propscoll;
    std::unique_ptr<KivRelationships> m_relationships;
    std::shared_ptr<Data::DataTable> m_table;
    std::optional<std::vector<std::string>> m_sellist;
    Ordinals m_ordinals;
    KivNewRelationshipEvent m_OnNewRelationship;
    KivRelationshipChangeEvent m_OnRelationshipDeleting;
    KivRelationshipChangeEvent m_OnRelationshipDeleted;
    bool m_bSyncTimestampChanged = false;
    // The loading constructor cannot share the type yet; the collection is built on first use.
    bool m_relationshipsPending = false;
    bool m_disposed = false;
};

}  // namespace Veltrane::Oristal::DataObjects