// The library's access point to the members of a class's row collection that a host never calls
// (see foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/rows/KivRows.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivRowsAccess {
public:
    KIV_ACCESS_FORWARD(KivRows, FindCached)
    KIV_ACCESS_FORWARD(KivRows, FindCachedRow)
    KIV_ACCESS_FORWARD(KivRows, Departures)
    KIV_ACCESS_FORWARD(KivRows, Initialize)
    KIV_ACCESS_FORWARD(KivRows, InitializeFromTable)
    KIV_ACCESS_FORWARD(KivRows, InitializeFromLoad)
    KIV_ACCESS_FORWARD(KivRows, RecoverRows)
    KIV_ACCESS_FORWARD(KivRows, AddItem)
    KIV_ACCESS_FORWARD(KivRows, RemoveItem)
    KIV_ACCESS_FORWARD(KivRows, ReleaseAll)
};

}  // namespace Veltrane::Oristal::DataObjects
