// A database-wide sequence for one column (row ids, relationship ids, counter columns). The
// counter hands out numbers from a block reserved in the database: one statement reserves
// s_increment numbers, and the next requests are served from memory until the block is used up.
// Engines make their own counters (GetNextSequence, Prepare, Seed) and cache them by
// CounterName, which is also the name of the counter's table in the database.
//
// A counter refers to its engine, which must outlive it; it is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivDbEngine;

// A database-wide sequence for one column (row ids, relationship ids, counter columns).
class KIV_API KivCounter {
public:
    // Numbers reserved by one statement.
    static constexpr std::int64_t s_increment = 100;
    // The extended property of a data column that marks a counter column: an engine making the
    // column's table makes its counter as well.
    static constexpr std::string_view XPROP_ISCOUNTER = "IsCounter";

    KivCounter(KivDbEngine& engine, std::string tableName, std::string columnName);
    KivCounter(const KivCounter&) = delete;
    KivCounter& operator=(const KivCounter&) = delete;
    virtual ~KivCounter();

    // "KivSys_" + table + "_" + column.
    static std::string CounterName(std::string_view tableName, std::string_view columnName);
    std::string CounterName() const { return CounterName(m_tabname, m_colname); }

    virtual const std::string& TableName() const noexcept { return m_tabname; }
    virtual const std::string& ColumnName() const noexcept { return m_colname; }
    // The next number, reserving a new block first when the current one is used up.
    virtual std::int64_t NextValue();
    // The next number to hand out, without handing it out.
    virtual std::int64_t CurrentValue();
    // Makes the counter's storage if needed and reserves the first block.
    virtual void Prepare();
    // Sets the counter so that numbers continue from the value.
    virtual void Seed(std::int64_t value);
    // Makes sure that at least that many numbers can be served from memory; the base does
    // nothing.
    virtual void Allocate(std::int64_t value);

    // Forgets the block, so that the next request reserves a new one.
    void Reset() noexcept {
        m_maxcnt = -1;
        m_currcnt = 0;
    }

    void Dispose() noexcept {}

protected:
    // Reserves a new block: sets m_currcnt to its first number and m_maxcnt past its last.
    virtual void GetNextSequence();

    KivDbEngine& Engine() const noexcept { return m_dbengine; }

    // End of the reserved block (exclusive); -1 when there is none.
    std::int64_t m_maxcnt = -1;
    // Next number to hand out.
    std::int64_t m_currcnt = 0;

private:
    std::string m_tabname;
    std::string m_colname;
    KivDbEngine& m_dbengine;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
