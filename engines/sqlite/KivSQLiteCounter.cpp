#include "sqlite/KivSQLiteCounter.h"

#include <algorithm>

#include <kiv/foundation/KivException.h>

#include "foundation/KivExceptionAccess.h"
#include "sqlite/KivSQLiteEngine.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivSQLiteCounter::KivSQLiteCounter(KivSQLiteEngine& engine, std::string tableName, std::string columnName)
    : KivCounter(engine, std::move(tableName), std::move(columnName)), m_engine(engine) {}

KivSQLiteCounter::~KivSQLiteCounter() = default;

void KivSQLiteCounter::Create(KivSQLiteEngine& engine, std::string_view tableName, std::string_view columnName) {
    const std::string table = engine.ToIdentifier(CounterName(tableName, columnName));
    engine.ExecuteStatement("create table if not exists " + table + " (cnt integer not null)");
    engine.ExecuteStatement("insert into " + table + " (cnt) select 1 where not exists (select 1 from " + table + ")");
}

void KivSQLiteCounter::Prepare() {
    Create(m_engine, TableName(), ColumnName());
    GetNextSequence();
}

std::int64_t KivSQLiteCounter::Reserve(std::int64_t count) {
    const Data::Value start = m_engine.ExecuteScalar("update " + m_engine.ToIdentifier(CounterName()) +
                                                         " set cnt = cnt + @count returning cnt - @count",
                                                     {{"@count", Data::Value(count)}});
    if (!start.IsInteger())
        throw KivExceptionAccess::Create(KivCompletionStatus::CounterDoesNotExist, TableName(), ColumnName());
    m_engine.NoteReservation(*this);
    return start.GetInteger();
}

void KivSQLiteCounter::GetNextSequence() {
    // A counter whose block ran out (rather than one that was just made, reset or seeded) is in
    // steady use: the next block is twice as large, so that a long run of numbers costs few
    // statements, each its own commit when no transaction is open.
    const std::int64_t block = m_maxcnt < 0 ? s_increment : std::min(m_block * 2, s_maxBlock);
    m_currcnt = Reserve(block);
    m_block = block;
    m_maxcnt = m_currcnt + m_block;
}

void KivSQLiteCounter::Seed(std::int64_t value) {
    m_engine.ExecuteStatement("update " + m_engine.ToIdentifier(CounterName()) + " set cnt = @value",
                              {{"@value", Data::Value(value)}});
    Reset();
    GetNextSequence();
}

void KivSQLiteCounter::Allocate(std::int64_t value) {
    if (value <= m_maxcnt - m_currcnt) return;
    const std::int64_t count = (value + s_increment - 1) / s_increment * s_increment;
    const std::int64_t start = Reserve(count);
    if (start != m_maxcnt) m_currcnt = start;
    m_maxcnt = start + count;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
