// The SQL Server client of the library on ODBC: the unixODBC driver manager with the FreeTDS
// driver (Debian packages unixodbc and tdsodbc), behind the relational client interfaces.
//
//  - Connections take SQL Server connection strings (SqlServerConnectionStringBuilder) and open
//    with SQLDriverConnect on their ODBC form; the connect timeout is the login timeout. A
//    communication failure marks the connection Broken.
//  - Commands run Transact-SQL batches with SQLExecDirect. Parameters are bound by position: every
//    "@name" in the text (outside quotes, brackets and comments) that names a parameter of the
//    command becomes a '?' bound to that parameter's value; other "@" names (local variables,
//    @@spid) stay as written. A parameter named twice is bound twice. Texts travel as UTF-16.
//  - Results: ExecuteNonQuery adds up the row counts of all statements of the batch; ExecuteScalar
//    and ExecuteReader skip the statements that give no result set. A reader owns its statement
//    handle, so it outlives its command; executing the command again ends it.
//  - Transactions switch the connection's auto-commit off with the isolation level asked for and
//    end with SQLEndTran.
//  - Failure messages are the driver's diagnostics with their SQL state; they never carry the
//    connection string or parameter values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/dbclient/DbParameter.h>

#include "dbclient/SqlServerClient.h"

namespace Veltrane::Oristal::Data::Client::Odbc {

// A command text with its "@name" parameters turned into '?': Order[i] is the position in the
// parameter collection of the i-th '?'.
struct TranslatedText {
    std::string Text;
    std::vector<std::size_t> Order;
};
KIV_API TranslatedText TranslateParameters(std::string_view text, const DbParameterCollection& parameters);

class KIV_API OdbcClient final : public SqlServerClient {
public:
    OdbcClient();
    ~OdbcClient() override;
    std::string_view Name() const noexcept override { return "SqlServer.Odbc"; }
    std::shared_ptr<DbConnection> CreateConnection(std::string_view connectionString) const override;
    bool IsClientConnection(const DbConnection& connection) const noexcept override;
};

}  // namespace Veltrane::Oristal::Data::Client::Odbc
