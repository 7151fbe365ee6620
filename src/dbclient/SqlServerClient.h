// The client through which the SQL Server engine reaches its server: a provider factory whose
// connections take SQL Server connection strings (SqlServerConnectionStringBuilder), run
// Transact-SQL batches, and bind a command's parameters where the text names them ("@name"). It
// also tells its own connections apart from those of other drivers.
//
// Odbc() is the client of the library: unixODBC with the FreeTDS driver (see odbc/OdbcDriver.h).
// Tests give the engine a client of their own.
#pragma once

#include <memory>

#include <kiv/common/KivApi.h>
#include <kiv/dbclient/DbProviderFactory.h>

namespace Veltrane::Oristal::Data::Client {

class DbConnection;

class KIV_API SqlServerClient : public DbProviderFactory {
public:
    ~SqlServerClient() override;

    // Whether the connection was made by this client.
    virtual bool IsClientConnection(const DbConnection& connection) const noexcept = 0;

    // The ODBC client, one for the program.
    static std::shared_ptr<const SqlServerClient> Odbc();
};

}  // namespace Veltrane::Oristal::Data::Client
