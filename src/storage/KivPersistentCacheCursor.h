// Forward-only reading of chosen columns of one table or view of an engine: the rows whose key
// column holds one of a list of ids (none: every row; an empty list: no row) and that satisfy a
// prepared condition. The readers of the storage façade are built on it.
//
// Each record is served as values in the order of the select list, whatever order the engine's
// result has. A list of more than KivPersistentCache::BatchSize ids is read group by group, each
// group with a reader of its own and fewer than BatchSize ids, so that the statements stay
// bounded; a shorter list is read with one reader. Without a list of ids, a prepared select command
// given for the purpose (a select filter's, on the same engine) is run instead of a reader of the
// cursor's own.
//
// Failures. Opening a reader passes failures to the engine's HandleException and, when that
// returns, reads nothing (the engine's reader contract); a failure while reading passes
// HandleException and is raised again.
//
// The cursor refers to its engine, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/Value.h>
#include <kiv/foundation/KivRowIdArray.h>

namespace Veltrane::Oristal::Data::Client {
class DbDataReader;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {
class KivDbEngine;
class KivDbSelectCommand;
}

namespace Veltrane::Oristal::DataObjects::Expression {
class KivQryNode;
}

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivPersistentCacheCursor {
public:
    // Reads the select list's columns from the table's view (overView) or from the table itself.
    // The filter, when given, must stay alive while the cursor reads.
    KivPersistentCacheCursor(DbEngine::KivDbEngine& engine, std::string tableName, bool overView,
                             std::string keyColumn, std::vector<std::string> selectList,
                             const Expression::KivQryNode* filter, const KivRowIdArray* rowIds);
    // The same, reading without ids through the command (null: a reader of the cursor's own),
    // which must stay alive while the cursor reads.
    KivPersistentCacheCursor(DbEngine::KivDbEngine& engine, std::string tableName, bool overView,
                             std::string keyColumn, std::vector<std::string> selectList,
                             const Expression::KivQryNode* filter, const KivRowIdArray* rowIds,
                             DbEngine::KivDbSelectCommand* command);
    ~KivPersistentCacheCursor();
    KivPersistentCacheCursor(const KivPersistentCacheCursor&) = delete;
    KivPersistentCacheCursor& operator=(const KivPersistentCacheCursor&) = delete;

    // Moves to the next record; false at the end (and from then on).
    bool Read();
    // Ends the reading; Read() is false afterwards.
    void Close() noexcept;
    // Whether Read() has put the cursor on a record.
    bool HasRecord() const noexcept { return m_hasRecord; }

    DbEngine::KivDbEngine& Engine() const noexcept { return m_engine; }
    const std::string& TableName() const noexcept { return m_tableName; }
    const std::vector<std::string>& SelectList() const noexcept { return m_selectList; }
    // The position of the column in the select list (names without regard to case); -1 when the
    // list does not hold it.
    std::int32_t Position(std::string_view columnName) const noexcept;
    // The current record in select-list order (a column the result lacks reads as the database
    // null); empty before the first record.
    const std::vector<Data::Value>& Values() const noexcept { return m_values; }

private:
    // Opens the reader of the next group; false when no group is left.
    bool OpenNext();
    void MapResultColumns();

    DbEngine::KivDbEngine& m_engine;
    std::string m_tableName;
    bool m_overView;
    std::string m_keyColumn;
    std::vector<std::string> m_selectList;
    std::unordered_map<std::string, std::int32_t, Common::KivCIHash, Common::KivCIEqual> m_positions;
    const Expression::KivQryNode* m_filter;
    DbEngine::KivDbSelectCommand* m_command = nullptr;
    // The groups of ids still to read; without ids, one pass over every row.
    std::vector<KivRowIdArray> m_groups;
    bool m_byIds;
    std::size_t m_nextGroup = 0;
    bool m_allRowsOpened = false;
    std::unique_ptr<Data::Client::DbDataReader> m_reader;
    // For each column of the current result, its select-list position (-1: not in the list).
    std::vector<std::int32_t> m_resultPositions;
    std::vector<Data::Value> m_values;
    bool m_hasRecord = false;
    bool m_closed = false;
};

}  // namespace Veltrane::Oristal::DataObjects
