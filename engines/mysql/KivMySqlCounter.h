// The MySQL engine's counter: one table per counter, named KivCounter::CounterName (cut to the
// server's name limit, KivMySqlEngine::PhysicalName), holding a single row with the first number
// of the next free block. Reserving a block moves that number on by the block size with
// LAST_INSERT_ID(expr), which hands the new value back to this session alone, on the engine's
// side connection, which runs without a transaction: the reservation commits at once and holds
// the row's lock only for that statement, so no two clients ever get the same block, also when
// the transaction that asked for numbers rolls back (its numbers are then left unused), and a
// long accept does not keep other clients waiting for numbers. The first block after the counter
// is made, reset or seeded holds s_increment numbers; each block that follows a used-up one is
// twice as large as the one before, up to s_maxBlock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/dbengine/KivCounter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivMySqlEngine;

class KivMySqlCounter final : public KivCounter {
public:
    KivMySqlCounter(KivMySqlEngine& engine, std::string tableName, std::string columnName);
    ~KivMySqlCounter() override;

    // Creates the counter table of the column when it does not exist; its first block starts at 1.
    static void Create(KivMySqlEngine& engine, std::string_view tableName, std::string_view columnName);

    void Prepare() override;
    // The next number handed out will be the value.
    void Seed(std::int64_t value) override;
    // Reserves more numbers when fewer than value are left in the block: a block that continues
    // the current one extends it, any other replaces it.
    void Allocate(std::int64_t value) override;

protected:
    void GetNextSequence() override;

private:
    std::int64_t Reserve(std::int64_t count);
    std::string Table() const;

    static constexpr std::int64_t s_maxBlock = 32 * s_increment;

    KivMySqlEngine& m_engine;
    std::int64_t m_block = s_increment;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
