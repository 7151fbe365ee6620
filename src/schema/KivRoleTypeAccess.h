// The library's access point to the members of KivRoleType and KivRoleTypes that a host never
// calls (see foundation/KivAccess.h): the forwarders reach the private members of the same name,
// and MakeLoaded the constructor of a role of a loaded type.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivRoleType.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRoleTypeAccess {
public:
    // A role over a column of a loaded type's table, with its "KivRoleTypes" row (null: none).
    static std::shared_ptr<KivRoleType> MakeLoaded(std::shared_ptr<Data::DataColumn> column,
                                                   std::shared_ptr<Data::DataRow> definitionRow) {
        return std::shared_ptr<KivRoleType>(new KivRoleType(std::move(column), std::move(definitionRow)));
    }

    KIV_ACCESS_FORWARD(KivRoleType, AddRowIdRelEntry)
    KIV_ACCESS_FORWARD(KivRoleType, RemoveRowIdRelEntry)
    KIV_ACCESS_FORWARD(KivRoleType, ClearRowIdRelEntries)
    KIV_ACCESS_FORWARD(KivRoleType, IndexedRowCount)
    KIV_ACCESS_FORWARD(KivRoleType, CardinalityMeasure)
    KIV_ACCESS_FORWARD(KivRoleType, ManyMeasure)
    KIV_ACCESS_FORWARD(KivRoleType, AdjustMeasure)
    KIV_ACCESS_FORWARD(KivRoleType, AsDataColumn)
    KIV_ACCESS_FORWARD(KivRoleType, SharedDataColumn)
    KIV_ACCESS_FORWARD(KivRoleType, DefinitionRow)
    KIV_ACCESS_FORWARD(KivRoleType, Adopt)
    KIV_ACCESS_FORWARD(KivRoleType, SetDefinitionRow)
    KIV_ACCESS_FORWARD(KivRoleType, Unbind)
    KIV_ACCESS_FORWARD(KivRoleType, CacheSelectCommand)
    KIV_ACCESS_FORWARD(KivRoleType, SetCacheSelectCommand)
    KIV_ACCESS_FORWARD(KivRoleType, Disconnecting)

    // The role list.
    KIV_ACCESS_FORWARD(KivRoleTypes, Initialize)
    KIV_ACCESS_FORWARD(KivRoleTypes, AddItem)
    KIV_ACCESS_FORWARD(KivRoleTypes, ReleaseAll)
};

}  // namespace Veltrane::Oristal::DataObjects
