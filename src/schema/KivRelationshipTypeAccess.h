// The library's access point to the members of KivRelationshipType that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name, and
// MakeLoaded the constructor of a type of a loaded database.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivRelationshipType.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

// Gives library code static functions for making a loaded KivRelationshipType and for calling its
// internal members, and keeps no state of its own. MakeLoaded comes first in a type's life: it
// passes the table and the definition row on to the loading constructor and returns the first
// shared owner. Each forwarder stands for a member of the same name, so the rules on order and
// locking out of changes stay with the type itself.
class KivRelationshipTypeAccess {
public:
    // A type of a loaded database over its in-memory table and its "KivRelationshipTypes" row.
    static std::shared_ptr<KivRelationshipType> MakeLoaded(KivDatabase* database,
                                                           std::shared_ptr<Data::DataTable> table,
                                                           std::shared_ptr<Data::DataRow> definitionRow) {
        // The constructor is called with new because std::make_shared would call it from inside
        // the standard library, where access granted to this class does not count.
        // weak_from_this() is expired until this shared_ptr exists, so InitializeRelationships, if
        // it runs during construction, only marks the collection as pending.
        return std::shared_ptr<KivRelationshipType>(
            new KivRelationshipType(database, std::move(table), std::move(definitionRow)));
    }

    // The list goes by member name, not by signature: AddRelationship and SetRelatedRowsAsModified
    // have two overloads each and still appear once.
    KIV_ACCESS_FORWARD(KivRelationshipType, AddRelationship)
    KIV_ACCESS_FORWARD(KivRelationshipType, RemoveRelationship)
    KIV_ACCESS_FORWARD(KivRelationshipType, UneraseRelationship)
    KIV_ACCESS_FORWARD(KivRelationshipType, CacheDirectRelationship)
    KIV_ACCESS_FORWARD(KivRelationshipType, SetRelatedRowsAsModified)
    KIV_ACCESS_FORWARD(KivRelationshipType, RelatedBaseRow)
    KIV_ACCESS_FORWARD(KivRelationshipType, GetCachedRelationships)
    KIV_ACCESS_FORWARD(KivRelationshipType, FindRelatedRowsOfEach)
    KIV_ACCESS_FORWARD(KivRelationshipType, RelationshipExists)
    KIV_ACCESS_FORWARD(KivRelationshipType, LoadRelationshipRecord)
    KIV_ACCESS_FORWARD(KivRelationshipType, AsDataTable)
    KIV_ACCESS_FORWARD(KivRelationshipType, SharedDataTable)
    KIV_ACCESS_FORWARD(KivRelationshipType, PhysicalName)
    KIV_ACCESS_FORWARD(KivRelationshipType, SelectListColumns)
    KIV_ACCESS_FORWARD(KivRelationshipType, SelectListColumnOrdinals)
    KIV_ACCESS_FORWARD(KivRelationshipType, DiscardSelectList)
    KIV_ACCESS_FORWARD(KivRelationshipType, GetColumnOrdinal)
    KIV_ACCESS_FORWARD(KivRelationshipType, DefinitionRow)
    KIV_ACCESS_FORWARD(KivRelationshipType, SharedDefinitionRow)
    KIV_ACCESS_FORWARD(KivRelationshipType, LastSyncDateTime)
    KIV_ACCESS_FORWARD(KivRelationshipType, SetLastSyncDateTime)
    KIV_ACCESS_FORWARD(KivRelationshipType, WasLastSyncDateTimeChanged)
    KIV_ACCESS_FORWARD(KivRelationshipType, ClearLastSyncDateTimeChanged)
    KIV_ACCESS_FORWARD(KivRelationshipType, EnterRoleIndexes)
    KIV_ACCESS_FORWARD(KivRelationshipType, LeaveRoleIndexes)
    KIV_ACCESS_FORWARD(KivRelationshipType, AddRole)
    KIV_ACCESS_FORWARD(KivRelationshipType, AddProperty)
    KIV_ACCESS_FORWARD(KivRelationshipType, RemoveProperty)
    KIV_ACCESS_FORWARD(KivRelationshipType, Adopt)
    KIV_ACCESS_FORWARD(KivRelationshipType, InitializeFromDataSet)
    KIV_ACCESS_FORWARD(KivRelationshipType, Disconnecting)
    KIV_ACCESS_FORWARD(KivRelationshipType, InitializeRelationships)
};

}  // namespace Veltrane::Oristal::DataObjects
