// The library's access point to the members of the column collections that a host never calls
// (see foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivColumns.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivColumnsAccess {
public:
    KIV_ACCESS_FORWARD(KivColumns, Initialize)
    KIV_ACCESS_FORWARD(KivColumns, AddItem)
    KIV_ACCESS_FORWARD(KivColumns, RemoveItem)
    KIV_ACCESS_FORWARD(KivColumns, Items)

    // The extension columns.
    KIV_ACCESS_FORWARD(KivExtensionColumns, AddExtension)
    KIV_ACCESS_FORWARD(KivExtensionColumns, UpdateExtension)
    KIV_ACCESS_FORWARD(KivExtensionColumns, RemoveExtension)
};

}  // namespace Veltrane::Oristal::DataObjects
