// The SQLite driver's entry point.
#pragma once

#include <kiv/dbclient/DbProviderFactory.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

// Hands out SQLite connections and connection string builders through the provider-neutral factory
// interface, so that callers need not name the driver's classes. The constructor is private;
// callers get the factory from Instance().
class SqliteFactory final : public DbProviderFactory {
public:
    static const SqliteFactory& Instance() noexcept;
    ~SqliteFactory() override;

    std::string_view Name() const noexcept override { return "SQLite"; }
    std::shared_ptr<DbConnection> CreateConnection(std::string_view connectionString) const override;
    std::unique_ptr<DbConnectionStringBuilder> CreateConnectionStringBuilder() const override;

private:
    SqliteFactory() = default;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
