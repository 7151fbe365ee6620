/*
 * Serves one stream of records from a chain of engine readers that are opened one at a time. The
 * constructor fixes the column positions and the groups of ids, and nothing is opened until the
 * first Read(). Read() drains the current reader and turns to OpenNext() when there is none or it
 * has run out. OpenNext() also rebuilds the map from result columns to select-list positions, by
 * which Read() places each value. Close() is final, so a second pass needs a new cursor.
 */
#include "storage/KivPersistentCacheCursor.h"

#include <exception>
#include <utility>

#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/storage/KivPersistentCache.h>

namespace Veltrane::Oristal::DataObjects {

using Data::Value;

namespace {

// Groups of fewer than BatchSize ids for a list longer than BatchSize; the list itself otherwise.
std::vector<KivRowIdArray> SplitIds(const KivRowIdArray& rowIds) {
    std::vector<KivRowIdArray> groups;
    if (rowIds.Count() <= KivPersistentCache::BatchSize) {
        groups.push_back(rowIds);
        return groups;
    }
    // A list of exactly BatchSize ids has stayed whole above; BatchSize + 1 ids become a group of
    // BatchSize - 1 and a second one of two.
    constexpr std::int32_t groupSize = KivPersistentCache::BatchSize - 1;
    for (const std::int32_t id : rowIds) {
        if (groups.empty() || groups.back().Count() == groupSize) groups.emplace_back();
        groups.back().AddLast(id);
    }
    return groups;
}

}  // namespace

KivPersistentCacheCursor::KivPersistentCacheCursor(DbEngine::KivDbEngine& engine, std::string tableName, bool overView,
                                                   std::string keyColumn, std::vector<std::string> selectList,
                                                   const Expression::KivQryNode* filter, const KivRowIdArray* rowIds)
    : m_engine(engine),
      m_tableName(std::move(tableName)),
      m_overView(overView),
      m_keyColumn(std::move(keyColumn)),
      m_selectList(std::move(selectList)),
      m_filter(filter),
      m_byIds(rowIds != nullptr) {
    // emplace keeps the first entry, so a name listed twice, even in another case, resolves to its
    // first position.
    for (std::size_t i = 0; i < m_selectList.size(); ++i)
        m_positions.emplace(m_selectList[i], static_cast<std::int32_t>(i));
    // An empty list leaves no groups while m_byIds is true, so OpenNext() ends at once instead of
    // reading every row.
    if (rowIds != nullptr && !rowIds->Empty()) m_groups = SplitIds(*rowIds);
}

KivPersistentCacheCursor::KivPersistentCacheCursor(DbEngine::KivDbEngine& engine, std::string tableName, bool overView,
                                                   std::string keyColumn, std::vector<std::string> selectList,
                                                   const Expression::KivQryNode* filter, const KivRowIdArray* rowIds,
                                                   DbEngine::KivDbSelectCommand* command)
    : KivPersistentCacheCursor(engine, std::move(tableName), overView, std::move(keyColumn), std::move(selectList),
                               filter, rowIds) {
    m_command = command;
}

KivPersistentCacheCursor::~KivPersistentCacheCursor() { Close(); }

std::int32_t KivPersistentCacheCursor::Position(std::string_view columnName) const noexcept {
    const auto found = m_positions.find(columnName);
    return found != m_positions.end() ? found->second : -1;
}

bool KivPersistentCacheCursor::OpenNext() {
    m_reader.reset();
    const KivRowIdArray* ids = nullptr;
    if (m_byIds) {
        if (m_nextGroup >= m_groups.size()) return false;
        // The index moves on before the reader is opened, so a group whose opening throws is not
        // tried again.
        ids = &m_groups[m_nextGroup++];
    } else {
        if (m_allRowsOpened) return false;
        m_allRowsOpened = true;
    }
    if (ids == nullptr && m_command != nullptr) {
        m_reader = m_command->Execute();
    } else {
        m_reader = m_overView ? m_engine.GetViewReader(m_tableName, m_keyColumn, ids, m_filter, m_selectList, false, {})
                              : m_engine.GetReader(m_tableName, m_keyColumn, ids, m_filter, m_selectList, false, {});
    }
    if (m_reader) MapResultColumns();
    // True means that a group was taken, not that a reader exists; without one, Read() simply asks
    // for the next group.
    return true;
}

// With the select list A, B and a result of B, X, A the positions become 1, -1, 0, and Read()
// skips X.
void KivPersistentCacheCursor::MapResultColumns() {
    const std::int32_t count = m_reader->FieldCount();
    m_resultPositions.assign(static_cast<std::size_t>(count), -1);
    for (std::int32_t i = 0; i < count; ++i) m_resultPositions[static_cast<std::size_t>(i)] = Position(m_reader->GetName(i));
}

bool KivPersistentCacheCursor::Read() {
    m_hasRecord = false;
    if (m_closed) return false;
    for (;;) {
        if (m_reader) {
            bool read = false;
            try {
                read = m_reader->Read();
                if (read) {
                    // Starting from nulls keeps a column that the result lacks from showing the
                    // previous record's value.
                    m_values.assign(m_selectList.size(), Value::DbNull());
                    for (std::size_t i = 0; i < m_resultPositions.size(); ++i)
                        if (m_resultPositions[i] >= 0)
                            m_values[static_cast<std::size_t>(m_resultPositions[i])] =
                                m_reader->GetValue(static_cast<std::int32_t>(i));
                }
            } catch (...) {
                m_engine.HandleException(std::current_exception());
                throw;
            }
            if (read) {
                m_hasRecord = true;
                return true;
            }
        }
        if (!OpenNext()) {
            Close();
            return false;
        }
    }
}

// Runs at the end of reading and again in the destructor, where it finds no reader left. The last
// values stay in place, so HasRecord() tells whether they are current.
void KivPersistentCacheCursor::Close() noexcept {
    m_closed = true;
    m_hasRecord = false;
    if (m_reader) m_reader->Close();
    m_reader.reset();
}

}  // namespace Veltrane::Oristal::DataObjects
