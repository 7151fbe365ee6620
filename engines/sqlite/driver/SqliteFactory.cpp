/*
 * Creates the SQLite driver's connections and connection string builders, each call giving a new
 * builder or whatever SqliteConnection::Create returns, through one shared factory object.
 */
#include "sqlite/driver/SqliteFactory.h"

#include "sqlite/driver/SqliteConnection.h"
#include "sqlite/driver/SqliteConnectionStringBuilder.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

const SqliteFactory& SqliteFactory::Instance() noexcept {
    // Built on the first call, which C++ makes thread-safe, and kept until the program exits.
    static const SqliteFactory factory;
    return factory;
}

SqliteFactory::~SqliteFactory() = default;

std::shared_ptr<DbConnection> SqliteFactory::CreateConnection(std::string_view connectionString) const {
    return SqliteConnection::Create(std::string(connectionString));
}

std::unique_ptr<DbConnectionStringBuilder> SqliteFactory::CreateConnectionStringBuilder() const {
    return std::make_unique<SqliteConnectionStringBuilder>();
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
