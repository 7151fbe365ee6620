// Relationships: instances of a relationship type linking concrete rows. A relationship has an id
// (from the counter ("RelationshipSystem", "KivID"); -1 until it is added), a GUID, a time stamp,
// the row id of the row playing each role and a value for each property of its type.
//
// KivRelationship is abstract. KivMemoryRelationship is a cached relationship, bound to its data
// row in the type's in-memory table; KivDirectRelationship is a relationship read from storage
// and not cached, holding its values in the type's select-list order. Other families derive from
// KivRelationship too (the storage's relationship cursor).
//
// Reads of role values and properties of a deleted relationship answer from its Original values
// until the deletion is accepted. Writing a value of a cached relationship touches the rows
// playing its roles (see KivRelationshipType::SetRelatedRowsAsModified); it raises no event and
// reports no operation.
//
// Lifetime. Relationships are shared objects and own their type (std::shared_ptr), so a host may
// keep one as long as it likes. A cached relationship released from memory is read again from
// storage when it is used (RowHasBeenDeleted when storage no longer has it); one whose type was
// dropped or whose database was closed answers ObjectExposed. None of them reads freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/Guid.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivForward.h>
#include <kiv/schema/KivRelationshipType.h>

namespace Veltrane::Oristal::DataObjects {

class KivRelationship;
class KivMemoryRelationship;
class KivRows;
class KivTableRow;

// The property values of one relationship, by property name, position or property object.
// An unknown name fails with ColumnDoesNotExist (type, name); a position outside the property
// list with IndexOutOfRange.
class KIV_API KivRelationshipPropertyValues {
public:
    explicit KivRelationshipPropertyValues(KivRelationship& relationship) noexcept : m_rel(&relationship) {}
    KivRelationshipPropertyValues(const KivRelationshipPropertyValues&) = delete;
    KivRelationshipPropertyValues& operator=(const KivRelationshipPropertyValues&) = delete;

    Data::Value operator[](std::string_view name) const { return Item(name); }
    Data::Value operator[](std::int32_t position) const { return Item(position); }
    Data::Value operator[](const KivRelationshipProperty& property) const { return Item(property); }
    Data::Value Item(std::string_view name) const;
    Data::Value Item(std::int32_t position) const;
    Data::Value Item(const KivRelationshipProperty& property) const;
    void SetItem(std::string_view name, const Data::Value& value);
    void SetItem(std::int32_t position, const Data::Value& value);
    void SetItem(const KivRelationshipProperty& property, const Data::Value& value);
    bool IsNull(std::string_view name) const;
    bool IsNull(std::int32_t position) const;
    bool IsNull(const KivRelationshipProperty& property) const;

private:
    const std::string& PropertyName(std::string_view name) const;
    const std::string& PropertyName(std::int32_t position) const;

    KivRelationship* m_rel;
};

// A relationship between rows in the roles of a relationship type, with its property values.
class KIV_API KivRelationship : public std::enable_shared_from_this<KivRelationship> {
public:
    virtual ~KivRelationship();
    KivRelationship(const KivRelationship&) = delete;
    KivRelationship& operator=(const KivRelationship&) = delete;

    virtual KivRelationshipType* RelationshipType() const noexcept { return m_rtype.get(); }
    // The row id playing the role. An unknown role name fails with RoleDoesNotExist; a position at
    // or above the number of roles with RelationshipDegreeViolation. A role without a row id
    // reads -1 (names no row).
    virtual std::int32_t Item(std::string_view roleName) = 0;
    virtual std::int32_t Item(std::int32_t position) = 0;
    virtual std::int32_t Item(const KivRoleType& role) = 0;
    std::int32_t operator[](std::string_view roleName) { return Item(roleName); }
    std::int32_t operator[](std::int32_t position) { return Item(position); }
    std::int32_t operator[](const KivRoleType& role) { return Item(role); }
    virtual KivRelationshipPropertyValues& PropertyValues() = 0;
    // The type deletes the relationship (KivRelationshipType::RemoveRelationship).
    virtual void Delete() = 0;
    virtual std::int32_t RelationshipId() const noexcept { return m_relid; }
    virtual Data::Guid RelationshipGuid() = 0;
    virtual void SetRelationshipGuid(const Data::Guid& guid) = 0;
    // 100-nanosecond ticks since 0001-01-01, UTC.
    virtual std::int64_t Timestamp() = 0;
    virtual void SetTimestamp(std::int64_t ticks) = 0;
    virtual void BeginEdit() = 0;
    virtual void EndEdit() = 0;
    virtual void CancelEdit() = 0;
    virtual Data::DataRowState RelationshipState() = 0;

    // Kept for hosts that dispose every disposable object; a relationship releases nothing of its own.
    void Dispose() noexcept {}

protected:
    KivRelationship(std::shared_ptr<KivRelationshipType> type, std::int32_t relationshipId) noexcept
        : m_rtype(std::move(type)), m_relid(relationshipId) {}

    // The type, checked: ObjectExposed when it has been dropped or its database closed.
    KivRelationshipType& LiveType() const;
    // RelationshipDegreeViolation at or above the number of roles.
    KivRoleType& RoleAt(std::int32_t position) const;

    std::shared_ptr<KivRelationshipType> m_rtype;
    std::int32_t m_relid;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipAccess (src/rows/KivRelationshipAccess.h), which only the library,
    // its modules, tests and benchmarks include.
    friend class KivRelationshipAccess;
    // The property values read and write through the members below.
    friend class KivRelationshipPropertyValues;

    // Library-internal: writes the row id playing the role.
    virtual void SetItem(std::string_view roleName, std::int32_t rowId) = 0;
    // Library-internal.
    virtual void SetRelationshipId(std::int32_t relationshipId) noexcept { m_relid = relationshipId; }
    // Library-internal: any column of the type's table by name, without checks or events beyond
    // those each kind documents.
    virtual Data::Value GetPropertyValue(std::string_view name) = 0;
    virtual void SetPropertyValue(std::string_view name, const Data::Value& value) = 0;
    virtual bool IsPropertyValueNull(std::string_view name) = 0;

    // Library-internal: the relationship as a cached one; null for other kinds.
    virtual KivMemoryRelationship* AsMemoryRelationship() noexcept { return nullptr; }
};

// A cached relationship: its data row lives in the type's in-memory table.
class KIV_API KivMemoryRelationship final : public KivRelationship {
public:
    KivMemoryRelationship(std::shared_ptr<KivRelationshipType> type, std::shared_ptr<Data::DataRow> dataRow,
                          std::int32_t relationshipId);
    ~KivMemoryRelationship() override;

    using KivRelationship::Item;
    std::int32_t Item(std::string_view roleName) override;
    std::int32_t Item(std::int32_t position) override;
    std::int32_t Item(const KivRoleType& role) override;
    KivRelationshipPropertyValues& PropertyValues() override { return m_propvals; }
    void Delete() override;
    Data::Guid RelationshipGuid() override;
    void SetRelationshipGuid(const Data::Guid& guid) override;
    std::int64_t Timestamp() override;
    void SetTimestamp(std::int64_t ticks) override;
    void BeginEdit() override;
    void EndEdit() override;
    void CancelEdit() override;
    Data::DataRowState RelationshipState() override;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipAccess (src/rows/KivRelationshipAccess.h), which only the library,
    // its modules, tests and benchmarks include.
    friend class KivRelationshipAccess;

    void SetItem(std::string_view roleName, std::int32_t rowId) override;
    Data::Value GetPropertyValue(std::string_view name) override;
    // Writes the data row's column, then touches the related rows. RowHasBeenDeleted for a
    // deleted relationship.
    void SetPropertyValue(std::string_view name, const Data::Value& value) override;
    bool IsPropertyValueNull(std::string_view name) override;
    KivMemoryRelationship* AsMemoryRelationship() noexcept override { return this; }

    // The data row, read again from storage when it was released (ObjectExposed for a type that is
    // gone, RowHasBeenDeleted when storage no longer has it).
    Data::DataRow& GetDataRow();
    // The data row as it is held, without reloading; null once released.
    const std::shared_ptr<Data::DataRow>& SharedDataRow() const noexcept { return m_row; }
    void BindDataRow(std::shared_ptr<Data::DataRow> dataRow) noexcept { m_row = std::move(dataRow); }
    // The row id of the role read from the readable version (Original for a deleted data row);
    // -1 when the role holds none.
    std::int32_t RoleRowId(const KivRoleType& role);
    // The row ids of every role, in role order.
    std::vector<std::int32_t> RoleRowIds();
    void AcceptChanges();
    // Deletes and accepts the data row (it leaves the table), unless it is detached, and drops it.
    void RemoveFromCache();
    // Forgets the data row without touching it (the type is going away).
    void ReleaseDataRow() noexcept { m_row.reset(); }

    // The principal-base rows playing the roles (in role order), remembered from creating the
    // relationship until it is added, so that each touch of that making reaches them without a
    // lookup. They stand only while the base cache they were found in has lost no row since.
    struct MakingRows {
        std::vector<std::shared_ptr<KivTableRow>> Rows;
        const KivRows* Cache = nullptr;
        std::uint64_t Departures = 0;
    };
    void RememberMakingRows(MakingRows rows) noexcept { m_making = std::move(rows); }
    const MakingRows& Making() const noexcept { return m_making; }
    void ForgetMakingRows() noexcept { m_making = MakingRows(); }
    // Writes the property's column with the checks and the touch of SetPropertyValue, without
    // looking the column up by name.
    void SetPropertyColumn(const Data::DataColumn& column, const Data::Value& value);

    Data::DataRowVersion ReadVersion(const Data::DataRow& row) const noexcept;

    std::shared_ptr<Data::DataRow> m_row;
    KivRelationshipPropertyValues m_propvals;
    MakingRows m_making;
};

// A relationship read from storage and not cached. Its values are in the type's select-list order
// at the time it was read. Writes make it cached first (KivRelationshipType::CacheDirectRelationship)
// and go to the cached relationship.
class KIV_API KivDirectRelationship final : public KivRelationship {
public:
    // The values in the order of the column names given (the type's select list when read).
    KivDirectRelationship(std::shared_ptr<KivRelationshipType> type, std::vector<std::string> columnNames,
                          std::vector<Data::Value> values);
    ~KivDirectRelationship() override;

    using KivRelationship::Item;
    // IndexOutOfRange for a role that has no position among the values.
    std::int32_t Item(std::string_view roleName) override;
    std::int32_t Item(std::int32_t position) override;
    std::int32_t Item(const KivRoleType& role) override;
    // NotImplementedException.
    KivRelationshipPropertyValues& PropertyValues() override { return m_propvals; }
    void Delete() override;
    // NullSystemColumnValue when the value cannot be read as a GUID or a time stamp.
    Data::Guid RelationshipGuid() override;
    void SetRelationshipGuid(const Data::Guid& guid) override;
    std::int64_t Timestamp() override;
    void SetTimestamp(std::int64_t ticks) override;
    void BeginEdit() override;
    void EndEdit() override;
    void CancelEdit() override;
    // The cached relationship's state, else Unchanged.
    Data::DataRowState RelationshipState() override;

private:
    // ==== Library-internal ===============================================================================
    // Reached through KivRelationshipAccess (src/rows/KivRelationshipAccess.h), which only the library,
    // its modules, tests and benchmarks include.
    friend class KivRelationshipAccess;

    // NotImplementedException.
    void SetItem(std::string_view roleName, std::int32_t rowId) override;
    // From the cached relationship of the same id when there is one; IndexOutOfRange for a name
    // without a position.
    Data::Value GetPropertyValue(std::string_view name) override;
    void SetPropertyValue(std::string_view name, const Data::Value& value) override;
    bool IsPropertyValueNull(std::string_view name) override;

    const std::vector<std::string>& ColumnNames() const noexcept { return m_columns; }
    const std::vector<Data::Value>& Values() const noexcept { return m_values; }
    // The cached relationship of the same id, or null.
    KivMemoryRelationship* CachedRelationship();

    // -1 when the column has no position among the values.
    std::int32_t PositionOf(std::string_view name) const noexcept;
    const Data::Value& ValueAt(std::string_view name) const;
    // Makes the relationship cached (when it is not yet) and performs a pending BeginEdit on it.
    KivMemoryRelationship& MakeCached();

    std::vector<std::string> m_columns;
    KivRelationshipType::Ordinals m_ordinals;
    std::vector<Data::Value> m_values;
    KivRelationshipPropertyValues m_propvals;
    std::shared_ptr<KivMemoryRelationship> m_rel;
    bool m_delayedBeginEdit = false;
};

}  // namespace Veltrane::Oristal::DataObjects