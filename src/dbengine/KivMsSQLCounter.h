// The SQL Server counter: one table per counter, "KivSys_<table>_<column>" (kept within the
// server's identifier limit, KivMsSQLDbEngine::CounterTableName), with an identity column that
// starts at 1 and advances by 100 per row. Reserving a block inserts a row and reads back the
// identity that this insert generated (output inserted.cnt), so that two clients reserving at
// the same moment receive different blocks; the rows of earlier reservations are deleted in the
// same batch. Identities are not given back by a rollback, so a block is never handed out twice.
#pragma once

#include <cstdint>
#include <string>

#include <kiv/dbengine/KivCounter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivMsSQLDbEngine;

class KivMsSQLCounter final : public KivCounter {
public:
    KivMsSQLCounter(KivMsSQLDbEngine& engine, std::string tableName, std::string columnName);
    ~KivMsSQLCounter() override;

    // Creates the counter table when no table or view of its name exists.
    static void Create(KivMsSQLDbEngine& engine, std::string_view tableName, std::string_view columnName);

    // The next number, handed out.
    std::int64_t CurrentValue() override;
    void Prepare() override;
    void Seed(std::int64_t value) override;
    void Allocate(std::int64_t value) override;

protected:
    void GetNextSequence() override;

private:
    void Reseed(std::int64_t value);
    std::string QualifiedName() const;

    KivMsSQLDbEngine& m_engine;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
