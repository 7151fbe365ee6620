// The library's access point to the factories of KivException that a host never calls (see
// KivAccess.h): `KivExceptionAccess::Create(status, ...)` makes the exception of a status, with
// every overload of KivException::Create. The engine modules reach it as the library does.
#pragma once

#include <kiv/foundation/KivException.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivExceptionAccess {
public:
    KIV_ACCESS_FORWARD_STATIC(KivException, Create)
};

}  // namespace Veltrane::Oristal::DataObjects
