// The library's access point to the members of the relationship type collection that a host
// never calls (see foundation/KivAccess.h): the forwarders reach the private members of the same
// name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivRelationshipTypes.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRelationshipTypesAccess {
public:
    KIV_ACCESS_FORWARD(KivRelationshipTypes, Initialize)
    KIV_ACCESS_FORWARD(KivRelationshipTypes, AddItem)
    KIV_ACCESS_FORWARD(KivRelationshipTypes, RemoveItem)
    KIV_ACCESS_FORWARD(KivRelationshipTypes, Disconnecting)
};

}  // namespace Veltrane::Oristal::DataObjects
