// The library's access point to the members of the class collection that a host never calls
// (see foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivTables.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivTablesAccess {
public:
    KIV_ACCESS_FORWARD(KivTables, Initialize)
    KIV_ACCESS_FORWARD(KivTables, AddItem)
    KIV_ACCESS_FORWARD(KivTables, RemoveItem)
    KIV_ACCESS_FORWARD(KivTables, Disconnecting)
};

}  // namespace Veltrane::Oristal::DataObjects
