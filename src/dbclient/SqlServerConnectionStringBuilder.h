// A SQL Server connection string: the keywords of SQL Server's own client ("Data Source",
// "Initial Catalog", "User ID", "Password", "Integrated Security", "Connect Timeout", ...), each
// also accepted under its synonyms ("Server", "Database", "UID", "PWD", "Trusted_Connection",
// ...) and kept under its canonical name, and the keywords of the ODBC driver the client runs on
// ("Driver", "Port", "TDS_Version").
//
// SetItem refuses a keyword that is none of these and a value the keyword cannot take (a
// boolean, an integer): ArgumentException whose message names the keyword, never the value, since
// connection strings carry passwords.
//
// OdbcConnectionString() writes the same connection for the ODBC driver manager with the FreeTDS
// driver (unless "Driver" names another): Server and Port from "Data Source" ("host", "host,port",
// "host\instance"; "." and "(local)" are this machine), Database, UID and PWD, Trusted_Connection
// for integrated security, MARS_Connection, APP, WSID, Encryption. Values are written in braces
// when they need it. Pooling and the connect timeout are not written: the connection applies
// the timeout itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>

namespace Veltrane::Oristal::Data::Client {

class KIV_API SqlServerConnectionStringBuilder {
public:
    static constexpr std::string_view DataSource = "Data Source";
    static constexpr std::string_view InitialCatalog = "Initial Catalog";
    static constexpr std::string_view UserID = "User ID";
    static constexpr std::string_view Password = "Password";
    static constexpr std::string_view IntegratedSecurity = "Integrated Security";
    static constexpr std::string_view ConnectTimeout = "Connect Timeout";
    static constexpr std::string_view Pooling = "Pooling";
    static constexpr std::string_view MultipleActiveResultSets = "MultipleActiveResultSets";
    static constexpr std::string_view AttachDBFilename = "AttachDBFilename";
    static constexpr std::string_view DefaultDriver = "FreeTDS";

    SqlServerConnectionStringBuilder() = default;
    // FormatException for a text that is no connection string; ArgumentException as SetItem.
    explicit SqlServerConnectionStringBuilder(std::string_view connectionString);

    // The keyword's canonical name; none for a keyword the client does not know.
    static std::optional<std::string_view> CanonicalKeyword(std::string_view keyword) noexcept;

    void SetItem(std::string_view keyword, std::string_view value);
    bool TryGetValue(std::string_view keyword, std::string& value) const;
    bool ContainsKey(std::string_view keyword) const;
    bool Remove(std::string_view keyword);

    // Integrated security as set; false when it is not.
    bool IsIntegratedSecurity() const;
    // Seconds; 15 when not set.
    std::int32_t ConnectTimeoutSeconds() const;

    // Canonical keywords and values, in the order they were first set.
    std::string ConnectionString() const { return m_pairs.ConnectionString(); }
    std::string OdbcConnectionString() const;

private:
    DbConnectionStringBuilder m_pairs;
};

}  // namespace Veltrane::Oristal::Data::Client
