// A forward-only cursor over the relationships of one relationship type, read from one engine
// (the storage façade's SelectRelationshipRows hands them out): the rows of the type's physical
// table with the ids of a list (none: all), the type's select list ("KivID", "KivGuid",
// "KivTimestamp", the roles, the properties, in the order of its table). Read() moves to the next
// relationship.
//
// The relationship's id, GUID and time stamp read the positions of "KivID", "KivGuid" and
// "KivTimestamp" and answer -1, the empty GUID and 0 when the value is null. A role's value is the
// row id it holds (-1 when null); a role or property name that is not a column of the type's
// table fails with KivException IndexOutOfRange. The cursor cannot change what it reads:
// RelationshipState() is always Unchanged and every modifying operation fails with
// NotImplementedException. Values() is the current record, from which a directly read
// relationship is made.
//
// The reader refers to its engine, which must outlive it, and keeps its type alive. Reading
// without a current record fails with InvalidOperationException.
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

#include "storage/KivPersistentCacheCursor.h"

namespace Veltrane::Oristal::DataObjects {

class KivRelationshipType;

class KIV_API KivPersistentCacheRelationshipReader final {
public:
    KivPersistentCacheRelationshipReader(DbEngine::KivDbEngine& engine, std::shared_ptr<KivRelationshipType> type,
                                         const KivRowIdArray* relationIds);
    ~KivPersistentCacheRelationshipReader();
    KivPersistentCacheRelationshipReader(const KivPersistentCacheRelationshipReader&) = delete;
    KivPersistentCacheRelationshipReader& operator=(const KivPersistentCacheRelationshipReader&) = delete;

    bool Read();
    void Close() noexcept;
    KivRelationshipType& RelationshipType() const noexcept { return *m_type; }
    // The type's physical table.
    const std::string& TableName() const noexcept { return m_cursor.TableName(); }
    const std::vector<std::string>& SelectList() const noexcept { return m_cursor.SelectList(); }
    // The current record in select-list order.
    const std::vector<Data::Value>& Values() const;
    DbEngine::KivDbEngine& Engine() const noexcept { return m_cursor.Engine(); }

    std::int32_t RelationshipId() const;
    Data::Guid RelationshipGuid() const;
    std::int64_t Timestamp() const;
    // The row id the role holds.
    std::int32_t Item(std::string_view roleName) const;
    std::int32_t operator[](std::string_view roleName) const { return Item(roleName); }
    Data::Value GetPropertyValue(std::string_view name) const;
    bool IsPropertyValueNull(std::string_view name) const { return GetPropertyValue(name).IsNull(); }
    Data::DataRowState RelationshipState() const noexcept { return Data::DataRowState::Unchanged; }

    void BeginEdit();
    void EndEdit();
    void CancelEdit();
    void Delete();
    void SetPropertyValue(std::string_view name, const Data::Value& value);
    void SetRelationshipGuid(const Data::Guid& guid);
    void SetTimestamp(std::int64_t ticks);

private:
    Data::Value At(std::int32_t position) const;
    // The value of the column; IndexOutOfRange when the type's table has no such column.
    Data::Value Column(std::string_view name) const;

    std::shared_ptr<KivRelationshipType> m_type;
    KivPersistentCacheCursor m_cursor;
    std::int32_t m_idPos;
    std::int32_t m_guidPos;
    std::int32_t m_timestampPos;
};

}  // namespace Veltrane::Oristal::DataObjects
