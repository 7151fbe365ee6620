#include "mysql/KivMySqlCounter.h"

#include <algorithm>

#include <kiv/foundation/KivException.h>

#include "foundation/KivExceptionAccess.h"
#include "mysql/KivMySqlEngine.h"
#include "mysql/driver/MySqlConnection.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivMySqlCounter::KivMySqlCounter(KivMySqlEngine& engine, std::string tableName, std::string columnName)
    : KivCounter(engine, std::move(tableName), std::move(columnName)), m_engine(engine) {}

KivMySqlCounter::~KivMySqlCounter() = default;

std::string KivMySqlCounter::Table() const {
    return m_engine.ToIdentifier(KivMySqlEngine::PhysicalName(CounterName()));
}

void KivMySqlCounter::Create(KivMySqlEngine& engine, std::string_view tableName, std::string_view columnName) {
    const std::string name = KivMySqlEngine::PhysicalName(CounterName(tableName, columnName));
    if (engine.TableOrViewExists(name)) return;
    const std::string table = engine.ToIdentifier(name);
    // The table comes with its first row in one statement: another client that finds the table
    // finds the row too (it waits for the statement to end before it can read the table), and two
    // clients making it at once make one table with one row. It is made on the side connection
    // and kept when the transaction that wanted it rolls back: another client may draw numbers
    // from it at once, and a counter made again would hand them out a second time.
    engine.ExecuteOnSide("create table if not exists " + table + " (cnt bigint not null) engine=InnoDB select 1 as cnt");
}

void KivMySqlCounter::Prepare() {
    Create(m_engine, TableName(), ColumnName());
    GetNextSequence();
}

std::int64_t KivMySqlCounter::Reserve(std::int64_t count) {
    const std::string table = Table();
    auto& side = m_engine.SideConnection();
    try {
        const auto update = side.CreateCommand();
        update->SetCommandText("update " + table + " set cnt = last_insert_id(cnt + :count)");
        update->Parameters().AddWithValue(":count", Data::Value(count));
        if (update->ExecuteNonQuery() != 1)
            throw KivExceptionAccess::Create(KivCompletionStatus::CounterDoesNotExist, TableName(), ColumnName());
        const auto select = side.CreateCommand();
        select->SetCommandText("select last_insert_id()");
        const Data::Value end = select->ExecuteScalar();
        if (!end.IsInteger())
            throw KivExceptionAccess::Create(KivCompletionStatus::CounterDoesNotExist, TableName(), ColumnName());
        return end.GetInteger() - count;
    } catch (const KivException&) {
        throw;
    } catch (...) {
        m_engine.HandleException(std::current_exception());
        throw;
    }
}

void KivMySqlCounter::GetNextSequence() {
    m_block = m_maxcnt < 0 ? s_increment : std::min(m_block * 2, s_maxBlock);
    m_currcnt = Reserve(m_block);
    m_maxcnt = m_currcnt + m_block;
}

void KivMySqlCounter::Seed(std::int64_t value) {
    m_engine.ExecuteOnSide("update " + Table() + " set cnt = :value", {{":value", Data::Value(value)}});
    Reset();
    GetNextSequence();
}

void KivMySqlCounter::Allocate(std::int64_t value) {
    if (value <= m_maxcnt - m_currcnt) return;
    const std::int64_t count = (value + s_increment - 1) / s_increment * s_increment;
    const std::int64_t start = Reserve(count);
    if (start != m_maxcnt) m_currcnt = start;
    m_maxcnt = start + count;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
