// The library's access point to the members of the storage façade that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name.
#pragma once

#include <memory>
#include <utility>

#include <kiv/storage/KivPersistentCache.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivPersistentCacheAccess {
public:
    KIV_ACCESS_FORWARD(KivPersistentCache, SetCacheEngine)
    KIV_ACCESS_FORWARD(KivPersistentCache, RowRelationChecker)
    KIV_ACCESS_FORWARD(KivPersistentCache, RowRelationsGetter)
    KIV_ACCESS_FORWARD(KivPersistentCache, RowChecker)
    KIV_ACCESS_FORWARD(KivPersistentCache, RowClassChecker)
    KIV_ACCESS_FORWARD(KivPersistentCache, CacheRowSynchChecker)
    KIV_ACCESS_FORWARD(KivPersistentCache, DbRowSynchChecker)
    KIV_ACCESS_FORWARD(KivPersistentCache, GetRelationshipReaderCommand)
};

}  // namespace Veltrane::Oristal::DataObjects
