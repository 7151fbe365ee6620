// The library's access point to the members of KivSelectFilter that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/schema/KivSelectFilter.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivSelectFilterAccess {
public:
    KIV_ACCESS_FORWARD(KivSelectFilter, SetHasExpressionColumn)
    KIV_ACCESS_FORWARD(KivSelectFilter, SetHasExtensionColumn)
    KIV_ACCESS_FORWARD(KivSelectFilter, ReferenceColumn)
    KIV_ACCESS_FORWARD(KivSelectFilter, CommandToExecuteEngine)
};

}  // namespace Veltrane::Oristal::DataObjects
