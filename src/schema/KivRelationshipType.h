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
// Lifetime. Types are shared objects held by the database's type collection; roles and
// properties point back to their type without owning it, and those back-references are cleared
// when the type goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/KivApi.h"
#include "common/KivCaseInsensitive.h"
#include "data/DataRow.h"
#include "data/DataTable.h"
#include "data/DateTime.h"
#include "foundation/KivForward.h"
#include "schema/KivRelationshipProperty.h"
#include "schema/KivRoleType.h"

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivRelationshipType : public std::enable_shared_from_this<KivRelationshipType> {
public:
    // The relationship type every database has from its creation, with its two roles, both
    // played by "KivBase" with cardinality Many.
    static constexpr std::string_view ReferenceRelationship = "ReferenceRelationship";
    static constexpr std::string_view ReferencingRole = "Referencing";
    static constexpr std::string_view ReferencedRole = "Referenced";

    using Ordinals = std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual>;

    // A detached type with its table and its three system columns, and no roles or properties.
    // NameIsTooLong over 64 characters.
    explicit KivRelationshipType(std::string name);
    // Library-internal: a type of a loaded database over its in-memory table and its
    // "KivRelationshipTypes" row; roles and properties are read from the table and the metadata.
    KivRelationshipType(KivDatabase* database, std::shared_ptr<Data::DataTable> table,
                        std::shared_ptr<Data::DataRow> definitionRow);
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

    // ---- Storage (library-internal) --------------------------------------------------------------------
    Data::DataTable& AsDataTable() const noexcept { return *m_table; }
    const std::shared_ptr<Data::DataTable>& SharedDataTable() const noexcept { return m_table; }
    const std::string& PhysicalName() const noexcept { return m_table->TableName(); }
    // Every column name of the in-memory table, in order; computed once until a role or property
    // is added or removed.
    const std::vector<std::string>& SelectListColumns();
    // Column name to position, without regard to case.
    const Ordinals& SelectListColumnOrdinals();
    // -1 when the table has no such column.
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
    // Releases the role indexes and forgets the database and the definition row.
    void Dispose() noexcept;

private:
    void DiscardSelectList() noexcept;
    void RebuildRoleIndexes();
    // A column of that name exists in the table, compared without regard to case.
    bool HasColumnNamed(std::string_view name) const noexcept;
    void CheckNotDisposed() const;

    KivDatabase* m_db = nullptr;
    std::shared_ptr<Data::DataRow> m_row;
    std::string m_name;
    KivRoleTypes m_rolescoll;
    KivRelationshipProperties m_propscoll;
    std::shared_ptr<Data::DataTable> m_table;
    std::optional<std::vector<std::string>> m_sellist;
    Ordinals m_ordinals;
    bool m_bSyncTimestampChanged = false;
    bool m_disposed = false;
};

}  // namespace Veltrane::Oristal::DataObjects
