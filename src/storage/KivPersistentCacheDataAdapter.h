// The pair of table adapters through which the storage façade writes one in-memory table: the
// database engine's adapter and, when a local cache file is in use, the cache engine's adapter
// for the same table. Either may be absent.
//
// UpdateTable writes the table's changed rows to the database first and then to the cache. While
// the database adapter writes, it leaves the rows pending, so that the cache adapter writes the
// same rows and accepts them once both stores have them. In the cache, a row whose statement
// affected fewer records than it should (its copy is missing from the file, or is gone already)
// counts as written; such an update is written again as an insert, so that the file gets the row.
// A failure of either store reaches the caller with every row still pending; the caller's
// transaction over both stores decides what is kept.
//
// The adapters and the cache engine are those of the façade; the pair must not outlive them.
#pragma once

#include <cstdint>
#include <memory>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {
class DataTable;
}

namespace Veltrane::Oristal::Data::Client {
class DbDataAdapter;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {
class KivDbEngine;
}

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivPersistentCacheDataAdapter {
public:
    KivPersistentCacheDataAdapter(std::shared_ptr<Data::Client::DbDataAdapter> dbAdapter,
                                  DbEngine::KivDbEngine* cacheEngine,
                                  std::shared_ptr<Data::Client::DbDataAdapter> cacheAdapter);
    ~KivPersistentCacheDataAdapter();
    KivPersistentCacheDataAdapter(const KivPersistentCacheDataAdapter&) = delete;
    KivPersistentCacheDataAdapter& operator=(const KivPersistentCacheDataAdapter&) = delete;

    const std::shared_ptr<Data::Client::DbDataAdapter>& DbAdapter() const noexcept { return m_dbAdapter; }
    const std::shared_ptr<Data::Client::DbDataAdapter>& CacheAdapter() const noexcept { return m_cacheAdapter; }

    // Writes the changed rows to both stores; returns the number of rows written to the database
    // (0 without a database adapter).
    std::int32_t UpdateTable(Data::DataTable& table);
    // Fills the table from the database adapter only; returns the rows loaded (0 without one).
    std::int32_t FillTable(Data::DataTable& table);

private:
    std::int32_t UpdateCache(Data::DataTable& table);

    std::shared_ptr<Data::Client::DbDataAdapter> m_dbAdapter;
    DbEngine::KivDbEngine* m_cacheEngine;
    std::shared_ptr<Data::Client::DbDataAdapter> m_cacheAdapter;
};

}  // namespace Veltrane::Oristal::DataObjects
