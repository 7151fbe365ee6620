// A role of a relationship type and the ordered role list of one type.
//
// A role is one column of its type's in-memory table: a 64-bit integer column (32-bit for a role
// of a type read from stored metadata) named as the role, holding the row id of the row that
// plays the role. The class whose rows may play it ("TableInRole") and the cardinality
// ("Cardinality") travel in that column's extended properties, so the metadata and the column
// always agree.
//
// Row index. Each role keeps an index from a row id to the ids of the cached relationships in
// which that row plays the role; a row's relationships are found through it, never by scanning
// the type's table. Each list is kept in ascending relationship id order (relationship ids are
// handed out in increasing order, so new entries are appended), which makes the duplicate test of
// an entry and its removal logarithmic in the length of the list.
//
// The cardinality is kept, stored and reported but not enforced; it only steers which role probes
// for duplicates (CardinalityMeasure).
//
// Lifetime. Roles are shared objects: the type's role list holds them and a host may keep one.
// RelationshipType() is a non-owning back-reference, cleared when the type goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataColumn.h>
#include <kiv/data/DataRow.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/foundation/KivRowIdArray.h>
#include <kiv/rows/RoleCardinality.h>

namespace Veltrane::Oristal::DataObjects {

namespace DbEngine {
class KivDbSelectCommand;
}

class KivRelationship;
class KivRowIdRelIndex;

// A role of a relationship type: the class its rows belong to and its cardinality.
class KIV_API KivRoleType {
public:
    // Names of the extended properties (and of the "KivRoleTypes" columns) on a role's column.
    static constexpr std::string_view XPROP_TABLEINROLE = "TableInRole";
    static constexpr std::string_view XPROP_CARDINALITY = "Cardinality";

    // A role that belongs to no type yet. ArgumentNullException for an empty name (a name is
    // never absent); NameIsTooLong over 64 characters; ArgumentOutOfRangeException for a
    // cardinality other than One or Many.
    KivRoleType(std::string name, std::string relatedTable, RoleCardinality cardinality);
    virtual ~KivRoleType();
    KivRoleType(const KivRoleType&) = delete;
    KivRoleType& operator=(const KivRoleType&) = delete;

    const std::string& Name() const noexcept { return m_column->ColumnName(); }
    // The class whose rows (and rows of its derived classes) may play the role; "" when absent.
    std::string RelatedTable() const;
    // The same name without a copy; valid until the role's column properties change.
    std::string_view RelatedTableName() const noexcept;
    // A text "One" in any case reads as One, any other text as Many; a number 0 as One.
    RoleCardinality Cardinality() const;
    KivRelationshipType* RelationshipType() const noexcept { return m_rtype; }

    // ---- Row index ------------------------------------------------------------------------------------
    // The ids of the cached relationships in which the row plays this role, in ascending order;
    // empty when there are none. Valid until the index changes.
    std::span<const std::int32_t> GetRelationshipIds(std::int32_t rowId) const noexcept;
    // Whether the index lists a relationship for the row; with the persistent local cache, else
    // whether the cache holds one that is not deleted in memory.
    bool HasRelationships(std::int32_t rowId);
    // Lookups through the persistent local cache: the relationships the cache holds for the rows
    // in this role (the cached relationship of an id when there is one, none deleted in memory),
    // then the cached relationships of the index the cache did not return (new ones).
    std::vector<std::shared_ptr<KivRelationship>> SelectRelationships(std::int32_t rowId);
    std::vector<std::shared_ptr<KivRelationship>> SelectRelationships(const KivRowIdArray& rowIds);

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRoleTypeAccess (src/schema/KivRoleTypeAccess.h), which only the library, its
    // modules, tests and benchmarks include.
    friend class KivRoleTypeAccess;

    // Library-internal: a role over a column of a loaded type's table, with its "KivRoleTypes" row
    // (null when there is none). A column without the two extended properties takes them from the
    // row.
    KivRoleType(std::shared_ptr<Data::DataColumn> column, std::shared_ptr<Data::DataRow> definitionRow);

    // ---- Row index ------------------------------------------------------------------------------------
    // Library-internal: lists the relationship under the row; false when it is listed already.
    bool AddRowIdRelEntry(std::int32_t rowId, std::int32_t relationshipId);
    // Library-internal: takes the relationship off the row's list, dropping an emptied list; false
    // when the row had no list.
    bool RemoveRowIdRelEntry(std::int32_t rowId, std::int32_t relationshipId);
    // Library-internal: the same under the row id the relationship holds for this role (its
    // Original value when it is deleted); false as well when it holds none.
    bool AddRowIdRelEntry(KivRelationship& relationship);
    bool RemoveRowIdRelEntry(KivRelationship& relationship);
    // Library-internal: forgets every entry.
    void ClearRowIdRelEntries() noexcept;
    // Library-internal: the number of rows that have a list.
    std::size_t IndexedRowCount() const noexcept;

    // ---- Selectivity (library-internal) ---------------------------------------------------------------
    // One roles: the largest 32-bit value. Many roles: -1 while nothing was measured, else the mean
    // number of cached relationships found per probed row (integer quotient).
    std::int32_t CardinalityMeasure() const noexcept;
    // The Many-role measure, for a caller that has read the cardinality already.
    std::int32_t ManyMeasure() const noexcept;
    // For a count above 0, adds it to the total found and counts one more probe.
    void AdjustMeasure(std::int32_t count) noexcept;

    // ---- Binding (library-internal) -------------------------------------------------------------------
    Data::DataColumn& AsDataColumn() const noexcept { return *m_column; }
    const std::shared_ptr<Data::DataColumn>& SharedDataColumn() const noexcept { return m_column; }
    // The "KivRoleTypes" row while it is in its table; null otherwise.
    Data::DataRow* DefinitionRow() const noexcept;
    // Binds the role to its type and to a column and definition row of that type's table.
    void Adopt(KivRelationshipType* type, std::shared_ptr<Data::DataColumn> column,
               std::shared_ptr<Data::DataRow> definitionRow) noexcept;
    void SetDefinitionRow(std::shared_ptr<Data::DataRow> definitionRow) noexcept { m_row = std::move(definitionRow); }
    // Forgets the type, the definition row and the index (the type is going away).
    void Unbind() noexcept;
    // The prepared select command of the persistent local cache used for lookups by row id; it
    // belongs to the connection and is dropped when the database disconnects.
    const std::shared_ptr<DbEngine::KivDbSelectCommand>& CacheSelectCommand() const noexcept { return m_cacheSelect; }
    void SetCacheSelectCommand(std::shared_ptr<DbEngine::KivDbSelectCommand> command) noexcept {
        m_cacheSelect = std::move(command);
    }
    void Disconnecting() noexcept { m_cacheSelect.reset(); }

    KivRelationshipType* m_rtype = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
    std::shared_ptr<Data::DataColumn> m_column;
    // The row index (KivRowIdRelIndex.h, library-internal); made with the role, never null.
    std::unique_ptr<KivRowIdRelIndex> m_rowid2rel;
    // Kept 64 bits wide so that a long-lived database cannot overflow them; the measure they give
    // is the 32-bit quotient.
    std::int64_t m_relsel = 0;
    std::int64_t m_cnt = 0;
    std::shared_ptr<DbEngine::KivDbSelectCommand> m_cacheSelect;
};

// The roles of one type, in the order they were added. Names compare without regard to case.
// Roles can only be added, and only while the type is detached; once the type belongs to a
// database the list is read-only.
class KIV_API KivRoleTypes {
public:
    using Iterator = std::vector<std::shared_ptr<KivRoleType>>::const_iterator;

    explicit KivRoleTypes(KivRelationshipType* type) noexcept : m_rtype(type) {}
    KivRoleTypes(const KivRoleTypes&) = delete;
    KivRoleTypes& operator=(const KivRoleTypes&) = delete;
    ~KivRoleTypes();

    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(m_roles.size()); }
    // True once the type belongs to a database.
    bool IsReadOnly() const noexcept;
    // The type adds the role (FailedToAddRoleType); NotSupportedException once the type is in a
    // database; ArgumentNullException for a null role.
    void Add(const std::shared_ptr<KivRoleType>& role);
    // Roles are never taken out: false and nothing removed; NotSupportedException in a database.
    bool Remove(const KivRoleType& role);
    void Clear();
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
    // That very object.
    bool Contains(const KivRoleType& role) const noexcept;
    // RoleDoesNotExist (RELATIONSHIPTYPE_NAME, ROLE_NAME) for an unknown name.
    KivRoleType& operator[](std::string_view name) const;
    // ArgumentOutOfRangeException outside 0 .. Count()-1.
    KivRoleType& operator[](std::int32_t position) const;
    KivRoleType& Item(std::string_view name) const { return (*this)[name]; }
    // The role, or null, without failing.
    KivRoleType* Find(std::string_view name) const noexcept;
    // The position of the role of that name, or -1.
    std::int32_t IndexOf(std::string_view name) const noexcept;
    // A span whose data is null stands for a missing array (ArgumentNullException); a negative
    // start fails with ArgumentOutOfRangeException; a start at or past the end, or too little
    // room, with ArgumentException.
    void CopyTo(std::span<KivRoleType*> array, std::int32_t start) const;

    Iterator begin() const noexcept { return m_roles.begin(); }
    Iterator end() const noexcept { return m_roles.end(); }

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRoleTypeAccess (src/schema/KivRoleTypeAccess.h), which only the library, its
    // modules, tests and benchmarks include.
    friend class KivRoleTypeAccess;

    // Library-internal: reads the roles from the type's table. In a database a column is a role
    // only when "KivRoleTypes" has a row for (type, column) (TableDoesNotExist "KivRoleTypes" when
    // the database has no such table); "KivID", "KivGuid" and "KivTimestamp" never are.
    void Initialize();
    // Library-internal: list only.
    void AddItem(const std::shared_ptr<KivRoleType>& role) { m_roles.push_back(role); }
    // Library-internal: unbinds and forgets every role.
    void ReleaseAll() noexcept;

    KivRelationshipType* m_rtype;
    std::vector<std::shared_ptr<KivRoleType>> m_roles;
};

}  // namespace Veltrane::Oristal::DataObjects