/*
 * Writes a table's changes to the database first and then repeats them on the cache, with either
 * side optional. Both passes work from the same row states, so the first must leave them
 * unaccepted for the second. While the cache is written, a handler on its engine's row-updated
 * event lets through rows the cache does not hold and collects the failed updates, which a second
 * pass inserts. Filling reads from the database adapter alone.
 */
#include "storage/KivPersistentCacheDataAdapter.h"

#include <exception>
#include <utility>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataRow.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbengine/KivDbEngine.h>

namespace Veltrane::Oristal::DataObjects {

using Data::Client::RowUpdatedEventArgs;
using Data::Client::StatementType;
using Data::Client::UpdateStatus;

namespace {

// Puts back the database adapter's acceptance setting however the update ends.
class AcceptanceRestorer {
public:
    // Takes the setting as it is now, so it must be constructed before the setting is changed.
    explicit AcceptanceRestorer(Data::Client::DbDataAdapter& adapter)
        : m_adapter(adapter), m_accept(adapter.AcceptChangesDuringUpdate()) {}
    ~AcceptanceRestorer() { m_adapter.SetAcceptChangesDuringUpdate(m_accept); }
    AcceptanceRestorer(const AcceptanceRestorer&) = delete;
    AcceptanceRestorer& operator=(const AcceptanceRestorer&) = delete;

private:
    Data::Client::DbDataAdapter& m_adapter;
    bool m_accept;
};

// Subscribed to the cache engine's row-updated event for the span of one update.
class RowUpdatedSubscription {
public:
    RowUpdatedSubscription(DbEngine::KivDbEngine& engine, DbEngine::KivRowUpdatedEventHandler handler)
        : m_engine(engine), m_token(engine.RowUpdated.Subscribe(std::move(handler))) {}
    ~RowUpdatedSubscription() { m_engine.RowUpdated.Unsubscribe(m_token); }
    RowUpdatedSubscription(const RowUpdatedSubscription&) = delete;
    RowUpdatedSubscription& operator=(const RowUpdatedSubscription&) = delete;

private:
    DbEngine::KivDbEngine& m_engine;
    Common::KivEventToken m_token;
};

}  // namespace

KivPersistentCacheDataAdapter::KivPersistentCacheDataAdapter(std::shared_ptr<Data::Client::DbDataAdapter> dbAdapter,
                                                             DbEngine::KivDbEngine* cacheEngine,
                                                             std::shared_ptr<Data::Client::DbDataAdapter> cacheAdapter)
    : m_dbAdapter(std::move(dbAdapter)), m_cacheEngine(cacheEngine), m_cacheAdapter(std::move(cacheAdapter)) {
    // Keeps the rule that a cache adapter implies a cache engine, which UpdateCache() dereferences
    // without a check.
    if (m_cacheEngine == nullptr) m_cacheAdapter.reset();
}

KivPersistentCacheDataAdapter::~KivPersistentCacheDataAdapter() = default;

std::int32_t KivPersistentCacheDataAdapter::UpdateTable(Data::DataTable& table) {
    std::int32_t written = 0;
    if (m_dbAdapter) {
        AcceptanceRestorer restorer(*m_dbAdapter);
        // Accepted rows would count as unchanged, and the cache update after this one would find
        // nothing to write.
        if (m_cacheAdapter) m_dbAdapter->SetAcceptChangesDuringUpdate(false);
        written = m_dbAdapter->Update(table);
        if (m_cacheAdapter) UpdateCache(table);
    } else if (m_cacheAdapter) {
        // The result stays 0 here, since it counts only what the database adapter wrote.
        UpdateCache(table);
    }
    return written;
}

std::int32_t KivPersistentCacheDataAdapter::UpdateCache(Data::DataTable& table) {
    std::vector<std::shared_ptr<Data::DataRow>> missing;
    std::int32_t written = 0;
    {
        // The handler holds a reference to the local list, so the subscription has to end before
        // this function returns.
        RowUpdatedSubscription subscription(*m_cacheEngine, [&missing](DbEngine::KivDbEngine&, RowUpdatedEventArgs& args) {
            if (args.Status() != UpdateStatus::ErrorsOccurred ||
                !Common::IsExceptionOf<Data::Client::DbConcurrencyException>(args.Errors()))
                return;
            // An update of one row that affects none (0 < 1) goes on to the switch; a full count
            // leaves the error standing.
            if (args.RecordsAffected() >= args.RowCount()) return;
            switch (args.StatementType()) {
                case StatementType::Insert:
                case StatementType::Delete:
                    args.SetStatus(UpdateStatus::Continue);
                    break;
                case StatementType::Update:
                    args.SetStatus(UpdateStatus::Continue);
                    // The rows are only collected here, because the adapter is still in the middle
                    // of its update.
                    for (const auto& row : args.Rows()) missing.push_back(row);
                    break;
                default:
                    break;
            }
        });
        written = m_cacheAdapter->Update(table);
    }
    if (missing.empty()) return written;
    for (const auto& row : missing) {
        // Settles the row at its current values, then marks it added, so that the next pass
        // inserts it instead of repeating the update.
        row->AcceptChanges();
        row->SetAdded();
    }
    // The subscription has ended with its block, so a concurrency failure among these inserts is
    // not passed over by the handler.
    m_cacheAdapter->Update(missing);
    return written;
}

std::int32_t KivPersistentCacheDataAdapter::FillTable(Data::DataTable& table) {
    return m_dbAdapter ? m_dbAdapter->Fill(table) : 0;
}

}  // namespace Veltrane::Oristal::DataObjects
