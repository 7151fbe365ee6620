// The library's access point to the members of the row classes (KivRow, KivTableRow and its
// levels, KivDirectTableRow) that a host never calls (see foundation/KivAccess.h): the forwarders
// reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/rows/KivDirectTableRow.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivTableRow.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRowAccess {
public:
    KIV_ACCESS_FORWARD(KivRow, SetRevisionNumber)
    KIV_ACCESS_FORWARD(KivRow, SetRowGuid)
    KIV_ACCESS_FORWARD(KivRow, SetTimestamp)
    KIV_ACCESS_FORWARD(KivRow, SetRowStatus)
    KIV_ACCESS_FORWARD(KivRow, AsTableRow)

    // The levels of a cached row.
    KIV_ACCESS_FORWARD(KivTableRow, AsPrincipalLevel)
    KIV_ACCESS_FORWARD(KivTableRow, InitializeDataRow)
    KIV_ACCESS_FORWARD(KivTableRow, GetBaseRow)
    KIV_ACCESS_FORWARD(KivTableRow, SetAdded)
    KIV_ACCESS_FORWARD(KivTableRow, InEditMode)
    KIV_ACCESS_FORWARD(KivTableRow, SetInEditMode)
    KIV_ACCESS_FORWARD(KivTableRow, SetRowId)
    KIV_ACCESS_FORWARD(KivTableRow, PrincipalLevel)
    KIV_ACCESS_FORWARD(KivTableRow, GetDataRow)
    KIV_ACCESS_FORWARD(KivTableRow, SharedDataRow)
    KIV_ACCESS_FORWARD(KivTableRow, GetDataRowCheck)
    KIV_ACCESS_FORWARD(KivTableRow, DeleteDataRow)
    KIV_ACCESS_FORWARD(KivTableRow, AcceptDataRowChanges)
    KIV_ACCESS_FORWARD(KivTableRow, RejectDataRowChanges)
    KIV_ACCESS_FORWARD(KivTableRow, RemoveFromCache)
    KIV_ACCESS_FORWARD(KivTableRow, ReleaseDataRow)
    KIV_ACCESS_FORWARD(KivTableRow, ReadValue)
    KIV_ACCESS_FORWARD(KivTableRow, SetPropertyValueInternal)
    KIV_ACCESS_FORWARD(KivTableRow, RestoreValues)
    KIV_ACCESS_FORWARD(KivTableRow, IsConcreteLevel)
    KIV_ACCESS_FORWARD(KivTableRow, LevelOf)

    // The principal base level.
    KIV_ACCESS_FORWARD(KivBaseTableRow, CacheNode)
    KIV_ACCESS_FORWARD(KivBaseTableRow, SetCacheNode)
    KIV_ACCESS_FORWARD(KivBaseTableRow, ReadRowId)

    // A directly read row.
    KIV_ACCESS_FORWARD(KivDirectTableRow, Values)
    KIV_ACCESS_FORWARD(KivDirectTableRow, CachedRow)
};

}  // namespace Veltrane::Oristal::DataObjects
