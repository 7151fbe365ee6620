// The SQLite engine's counter: one table per counter, named KivCounter::CounterName, holding a
// single row with the first number of the next free block. Reserving a block is one statement
// that moves that number on by the block size and returns where it stood, so two connections
// never receive the same block. The first block after the counter is made, reset or seeded holds
// s_increment numbers; each block that follows a used-up one is twice as large as the one before,
// up to s_maxBlock, so that handing out many numbers in a row costs few reservations. The
// statement runs in the engine's current transaction; when that transaction rolls back, the
// reservation is undone with it, and the engine resets the counter so that its next request
// reserves again instead of handing out numbers the database no longer counts as taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/dbengine/KivCounter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivSQLiteEngine;

class KivSQLiteCounter final : public KivCounter {
public:
    KivSQLiteCounter(KivSQLiteEngine& engine, std::string tableName, std::string columnName);
    ~KivSQLiteCounter() override;

    // Creates the counter table of the column when it does not exist; its first block starts at 1.
    static void Create(KivSQLiteEngine& engine, std::string_view tableName, std::string_view columnName);

    void Prepare() override;
    // The next number handed out will be the value.
    void Seed(std::int64_t value) override;
    // Reserves more numbers when fewer than value are left in the block: a block that continues
    // the current one extends it, any other replaces it.
    void Allocate(std::int64_t value) override;

protected:
    void GetNextSequence() override;

private:
    // Moves the stored number on by count and returns where it stood.
    std::int64_t Reserve(std::int64_t count);

    // Largest block one reservation takes.
    static constexpr std::int64_t s_maxBlock = 32 * s_increment;

    KivSQLiteEngine& m_engine;
    // Size of the block reserved last.
    std::int64_t m_block = s_increment;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
