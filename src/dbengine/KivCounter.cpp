/*
 * Hands out numbers from a range held in memory and asks for a new range through GetNextSequence
 * when that one is used up.
 */
#include <kiv/dbengine/KivCounter.h>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivCounter::KivCounter(KivDbEngine& engine, std::string tableName, std::string columnName)
    : m_tabname(std::move(tableName)), m_colname(std::move(columnName)), m_dbengine(engine) {}

KivCounter::~KivCounter() = default;

std::string KivCounter::CounterName(std::string_view tableName, std::string_view columnName) {
    std::string name = "KivSys_";
    name.append(tableName);
    name += '_';
    name.append(columnName);
    return name;
}

// The upper bound is exclusive: with current 5 and maximum 8 the calls return 5, 6 and 7, and the
// next one fetches a range first.
std::int64_t KivCounter::NextValue() {
    if (m_currcnt >= m_maxcnt) GetNextSequence();
    return m_currcnt++;
}

std::int64_t KivCounter::CurrentValue() { return m_currcnt; }

void KivCounter::Prepare() { throw Common::NotImplementedException("KivCounter::Prepare"); }

void KivCounter::Seed(std::int64_t) { throw Common::NotImplementedException("KivCounter::Seed"); }

void KivCounter::Allocate(std::int64_t) {}

void KivCounter::GetNextSequence() { throw Common::NotImplementedException("KivCounter::GetNextSequence"); }

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
