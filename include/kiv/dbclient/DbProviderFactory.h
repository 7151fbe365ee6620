// The entry point of a database driver: it makes the driver's connections, parameters and
// connection-string builders. A driver offers one factory object for the life of the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data::Client {

class DbConnection;
class DbConnectionStringBuilder;
class DbParameter;

// The entry point of a database driver.
class KIV_API DbProviderFactory {
public:
    DbProviderFactory(const DbProviderFactory&) = delete;
    DbProviderFactory& operator=(const DbProviderFactory&) = delete;
    virtual ~DbProviderFactory();

    // The driver's name, such as "SQLite".
    virtual std::string_view Name() const noexcept = 0;
    // A closed connection with that connection string; ArgumentException or FormatException for a
    // string the driver cannot use.
    virtual std::shared_ptr<DbConnection> CreateConnection(std::string_view connectionString) const = 0;
    virtual std::shared_ptr<DbParameter> CreateParameter() const;
    virtual std::unique_ptr<DbConnectionStringBuilder> CreateConnectionStringBuilder() const;

protected:
    DbProviderFactory() = default;
};

}  // namespace Veltrane::Oristal::Data::Client
