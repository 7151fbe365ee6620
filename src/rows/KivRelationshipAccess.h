// The library's access point to the members of the relationship classes (KivRelationship,
// KivMemoryRelationship, KivDirectRelationship) that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/rows/KivRelationship.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRelationshipAccess {
public:
    using MakingRows = KivMemoryRelationship::MakingRows;

    KIV_ACCESS_FORWARD(KivRelationship, SetItem)
    KIV_ACCESS_FORWARD(KivRelationship, SetRelationshipId)
    KIV_ACCESS_FORWARD(KivRelationship, GetPropertyValue)
    KIV_ACCESS_FORWARD(KivRelationship, SetPropertyValue)
    KIV_ACCESS_FORWARD(KivRelationship, IsPropertyValueNull)
    KIV_ACCESS_FORWARD(KivRelationship, AsMemoryRelationship)

    // A cached relationship.
    KIV_ACCESS_FORWARD(KivMemoryRelationship, GetDataRow)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, SharedDataRow)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, BindDataRow)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, RoleRowId)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, RoleRowIds)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, AcceptChanges)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, RemoveFromCache)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, ReleaseDataRow)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, RememberMakingRows)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, Making)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, ForgetMakingRows)
    KIV_ACCESS_FORWARD(KivMemoryRelationship, SetPropertyColumn)

    // A relationship read from storage.
    KIV_ACCESS_FORWARD(KivDirectRelationship, ColumnNames)
    KIV_ACCESS_FORWARD(KivDirectRelationship, Values)
    KIV_ACCESS_FORWARD(KivDirectRelationship, CachedRelationship)
};

}  // namespace Veltrane::Oristal::DataObjects
