// The library's access point to the members of a type's relationship collection that a host
// never calls (see foundation/KivAccess.h): the forwarders reach the private members of the same
// name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/rows/KivRelationships.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRelationshipsAccess {
public:
    KIV_ACCESS_FORWARD(KivRelationships, FindCached)
    KIV_ACCESS_FORWARD(KivRelationships, ShareCached)
    KIV_ACCESS_FORWARD(KivRelationships, IsLoaded)
    KIV_ACCESS_FORWARD(KivRelationships, Initialize)
    KIV_ACCESS_FORWARD(KivRelationships, AddItem)
    KIV_ACCESS_FORWARD(KivRelationships, RemoveItem)
    KIV_ACCESS_FORWARD(KivRelationships, ReleaseAll)
};

}  // namespace Veltrane::Oristal::DataObjects
