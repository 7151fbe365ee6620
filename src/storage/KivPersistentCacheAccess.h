// The library's access point to the members of the storage façade that a host never calls (see
// foundation/KivAccess.h): the forwarders reach the private members of the same name, and Make
// the constructor, through which the database makes its façade.
#pragma once

#include <memory>
#include <utility>

#include <kiv/storage/KivPersistentCache.h>

#include "foundation/KivAccess.h"

namespace Veltrane::Oristal::DataObjects {

class KivPersistentCacheAccess {
public:
    // The storage façade of the database over its engine, with the four cache flags.
    static std::unique_ptr<KivPersistentCache> Make(KivDatabase& database,
                                                    std::shared_ptr<DbEngine::KivDbEngine> dbEngine,
                                                    bool bUsingLocalPersistentCache, bool bForceUsingLocalCache,
                                                    bool bForceDropPersistentCache, bool bFullBuildOnCreate) {
        return std::unique_ptr<KivPersistentCache>(
            new KivPersistentCache(database, std::move(dbEngine), bUsingLocalPersistentCache, bForceUsingLocalCache,
                                   bForceDropPersistentCache, bFullBuildOnCreate));
    }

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
