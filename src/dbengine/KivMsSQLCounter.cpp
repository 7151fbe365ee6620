#include "dbengine/KivMsSQLCounter.h"

#include <kiv/foundation/KivException.h>

#include "dbengine/KivMsSQLDbEngine.h"
#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivMsSQLCounter::KivMsSQLCounter(KivMsSQLDbEngine& engine, std::string tableName, std::string columnName)
    : KivCounter(engine, std::move(tableName), std::move(columnName)), m_engine(engine) {}

KivMsSQLCounter::~KivMsSQLCounter() = default;

std::string KivMsSQLCounter::QualifiedName() const {
    return m_engine.SchemaPrefix() + m_engine.ToIdentifier(KivMsSQLDbEngine::CounterTableName(TableName(), ColumnName()));
}

void KivMsSQLCounter::Create(KivMsSQLDbEngine& engine, std::string_view tableName, std::string_view columnName) {
    const std::string name = KivMsSQLDbEngine::CounterTableName(tableName, columnName);
    if (engine.TableExists(name)) return;
    engine.ExecuteStatement("Create table " + engine.SchemaPrefix() + engine.ToIdentifier(name) +
                            "(cnt bigint identity (1," + std::to_string(s_increment) + "),d char (1))");
}

std::int64_t KivMsSQLCounter::CurrentValue() { return m_currcnt++; }

void KivMsSQLCounter::Prepare() {
    Create(m_engine, TableName(), ColumnName());
    GetNextSequence();
}

void KivMsSQLCounter::GetNextSequence() {
    const std::string name = QualifiedName();
    const Data::Value first =
        m_engine.ExecuteScalar("delete from " + name + ";insert into " + name + " (d) output inserted.cnt values (NULL)");
    if (!first.IsInteger()) throw KivExceptionAccess::Create(KivCompletionStatus::Failed, TableName(), ColumnName());
    m_currcnt = first.GetInteger();
    m_maxcnt = m_currcnt + s_increment;
}

void KivMsSQLCounter::Reseed(std::int64_t value) {
    // dbcc takes the table's name only as a quoted text, never as a parameter.
    m_engine.ExecuteStatement("dbcc checkident (" + KivMsSQLDbEngine::ToQuotedName(QualifiedName()) + ",RESEED," +
                              std::to_string(value) + ")");
}

void KivMsSQLCounter::Seed(std::int64_t value) {
    Reseed(value);
    GetNextSequence();
}

void KivMsSQLCounter::Allocate(std::int64_t value) {
    const std::int64_t next = ((value + m_currcnt) / s_increment) * s_increment + s_increment;
    Reseed(next);
    if (next > m_maxcnt) m_maxcnt = next;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
