// The SQL Server engine, class "Veltrane.Oristal.DataObjects.DbEngine.KivMsSQLDbEngine", built into
// the library and found by the engine factory without a module. It reaches the server through a
// SqlServerClient (by default unixODBC with the FreeTDS driver). Every table, view and counter it
// touches lives in one schema of one database, Schema() ("dbo" unless the parameter "schema" says
// otherwise).
//
// Connection parameters are SQL Server connection-string keywords ("Data Source", "Initial
// Catalog", "User ID", "Password", ...; see SqlServerConnectionStringBuilder), and the engine's
// own: "schema" (any case) the schema; for CreateDatabase "Attach" (exact case, attach the file
// "AttachDBFilename" instead of creating), "GrantPublicRole" (exact case, default false: grant
// control of a new database to the public role) and "Schema" (exact case, a schema to create).
// A keyword the client does not know is skipped (traced by name, never with its value).
//
// Dialect choices:
//  - Names are written in square brackets with closing brackets doubled ([a]]b]); a table is
//    written with its schema ([dbo].[Pump]). Where a name travels as a value (object_id,
//    sys.columns, sys.indexes, sysdatabases, db_id) the bracketed name is bound as a parameter.
//    The one statement that takes a name in quotes and cannot take a parameter, dbcc checkident,
//    gets it escaped for both levels: ] doubled inside the brackets, then ' doubled inside N'...'.
//  - Values never enter SQL text: conditions' parameter values, UpdateRows values, database and
//    file names are bound as parameters by position. Row-id lists are written as decimal numbers.
//    Literals of a condition are printed as Transact-SQL literals: texts as N'...' with quotes
//    doubled, booleans as 1 and 0 (the server knows no True and False), GUIDs in quotes.
//  - Parameter names are "@" and the name with blanks turned into underscores; any other byte
//    that cannot stand in a parameter name is written as "_x" and two hexadecimal digits.
//  - Sessions run with ANSI warnings on, so that a value longer than its column is refused by the
//    server instead of being cut.
//  - Text columns: NVarChar (n) for a length of 1 to 4000, NVarChar (4000) for an unlimited
//    length, NVarChar(max) above 4000. The stored length is always the declared one: text columns
//    of unique constraints are not narrowed (the server refuses a key value that exceeds its index
//    key size rather than the library cutting the column).
//  - Other types: bit, smallint (16-bit integers and characters), tinyint, integer (32-bit),
//    bigint, float (single), double precision (double and decimal), uniqueidentifier, rowversion.
//    Signed 8-bit and unsigned 64-bit integers, date-times and byte arrays are UnsupportedDataType.
//  - Physical table and index names are the first 56 characters of the name, with 1, 2, 3, ...
//    appended while an object of that name exists; views are the table's name with "_KIV".
//  - Counters (KivMsSQLCounter) use one table per counter with an identity column advancing by 100;
//    a block is reserved by inserting a row and reading back the identity that insert generated
//    (output inserted.cnt), so two clients never receive the same block. The table's name is
//    "KivSys_<table>_<column>", shortened to the server's 128-character limit by keeping its start
//    and appending a digest of the whole name.
//  - Creating a database sets read_committed_snapshot on, so that readers do not wait for writers.
//    Integrated security is used only when no "User ID" is given.
//  - Dropping a database ends the other sessions using it, then drops it; it does nothing when
//    the engine's schema is not "dbo" (the database may hold other schemas).
//  - A reader's filter is added to the row-id condition in parentheses, so that it stays one
//    operand of the AND whatever operators it holds.
//  - Bulk copy inserts the reader's rows with multi-row inserts in the current transaction, in
//    batches of at most 10000 rows, mapping columns by name (without regard to case).
//  - Deleting rows by id reports its failures (after HandleException) instead of dropping them.
//  - Commands get the timeout of the environment variable "CorlaSqlCommandTimeout" (seconds;
//    30 when absent or not a number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/dbengine/KivDbSelectCommand.h>

namespace Veltrane::Oristal::Data::Client {
class SqlServerClient;
class SqlServerConnectionStringBuilder;
}  // namespace Veltrane::Oristal::Data::Client

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivMsSQLFormatter;

class KIV_API KivMsSQLDbEngine final : public KivDbEngine {
public:
    static constexpr std::string_view ClassName = "Veltrane.Oristal.DataObjects.DbEngine.KivMsSQLDbEngine";
    static constexpr std::string_view SchemaParam = "schema";
    static constexpr std::string_view InitialCatalogParam = "Initial Catalog";
    static constexpr std::string_view AttachDBFilenameParam = "AttachDBFilename";
    static constexpr std::string_view AttachParam = "Attach";
    static constexpr std::string_view GrantPublicRoleParam = "GrantPublicRole";
    static constexpr std::string_view CreateSchemaParam = "Schema";
    static constexpr std::string_view CommandTimeoutVariable = "CorlaSqlCommandTimeout";
    static constexpr std::int32_t DefaultCommandTimeout = 30;
    static constexpr std::string_view DefaultSchema = "dbo";
    // The longest name the server takes.
    static constexpr std::size_t MaxIdentifierLength = 128;
    static constexpr std::size_t PhysicalNameLength = 56;
    static constexpr std::int32_t BulkCopyBatchSize = 10000;

    // Over the ODBC client.
    KivMsSQLDbEngine();
    explicit KivMsSQLDbEngine(std::shared_ptr<const Data::Client::SqlServerClient> client);
    ~KivMsSQLDbEngine() override;

    bool CreateDatabase(const KivConnectionParameters& parameters) override;
    std::string DatabaseFileName(const KivConnectionParameters& parameters) override;
    void DropDatabase() override;
    void Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters& parameters,
                 KivConnectionMode mode, bool takeOwnership) override;
    void Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) override;
    void Connect(const KivConnectionParameters& parameters) override;
    void Disconnect() override;
    void StartTransaction() override;
    using KivDbEngine::StartTransaction;
    bool IsLocalDatabase() const override;
    bool IsServerDbms() const override { return true; }
    bool SupportsBulkCopy() const override { return true; }
    void BulkCopy(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader) override;
    Data::Value GetCurrentConnectionId() override;
    std::vector<Data::Value> GetAllActiveConnectionIds() override;
    std::unique_ptr<KivDbSelectCommand> CreateSelectCommand(std::string_view tableName, std::string_view condition,
                                                            const std::vector<std::string>& selectList, bool distinct,
                                                            const std::vector<KivSortItem>& orderBy) override;
    std::unique_ptr<Data::Client::DbDataReader> GetReader(std::string_view tableName, std::string_view keyColumn,
                                                          const KivRowIdArray* rowIds,
                                                          const Expression::KivQryNode* filter,
                                                          const std::vector<std::string>& selectList, bool distinct,
                                                          const std::vector<KivSortItem>& orderBy) override;
    bool TableHasRows(std::string_view tableName) override;
    std::unique_ptr<Data::Client::DbDataReader> GetViewReader(std::string_view tableName, std::string_view keyColumn,
                                                              const KivRowIdArray* rowIds,
                                                              const Expression::KivQryNode* filter,
                                                              const std::vector<std::string>& selectList,
                                                              bool distinct,
                                                              const std::vector<KivSortItem>& orderBy) override;
    // ArgumentException for ids without a key column.
    void DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds) override;
    using KivDbEngine::DeleteRows;
    void CreateTable(Data::DataTable& table) override;
    void CreateTable(Data::DataTable& table, const Data::DataTable* baseTable) override;
    void DropTable(std::string_view tableName) override;
    void CreateIndex(std::string_view indexName, std::string_view tableName,
                     const std::vector<std::string>& columns) override;
    void DropIndex(std::string_view tableName, std::string_view indexName) override;
    bool PingServer() override;
    void CompactDatabase(const std::vector<KivCounterKey>& counters) override;
    void BackupDatabase() override;
    bool TableExists(std::string_view name) override;
    bool IndexExists(std::string_view indexName, std::string_view tableName) override;
    bool ColumnExists(std::string_view tableName, std::string_view columnName) override;
    void CreateViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    void DropViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatter() const override;
    std::unique_ptr<Data::Client::DbCommand> CreateCommand(std::string text) override;
    std::string ToIdentifier(std::string_view name) const override;
    std::string MakeParameterName(std::string_view name) const override;
    std::string TypeToSQLString(const Data::DataColumn& column) const override;
    std::string MakeViewName(std::string_view tableName) const override;
    std::shared_ptr<Data::Client::DbParameter> MakeParameter(std::string_view name, const Data::DataType& type,
                                                             std::int32_t length) const override;
    void AlterTable(std::string_view tableName, std::string_view columnName) override;
    void AlterTable(std::string_view tableName, const Data::DataColumn& column) override;
    void CheckEngine() override;
    // Marks the engine not connected and raises KivException DatabaseDisconnected carrying the
    // failure when the connection is gone; otherwise returns.
    void HandleException(const std::exception_ptr& failure) override;
    std::string MakeQualifiedTableName(std::string_view name) const override;

    // ---- own members ----
    const std::string& Schema() const noexcept { return m_schema; }
    // Seconds; read from the environment on every use.
    static std::int32_t CommandTimeout();
    // The parameter type of a column type.
    static Data::Client::DbType TypeToSqlDbType(Data::ValueKind kind);
    // Whether an object of that name and kind ("U" table, "V" view) exists in the schema.
    bool TableObjectExists(std::string_view name, std::string_view kind);
    std::string MakePhysicalTableName(std::string_view name);
    std::string MakePhysicalIndexName(std::string_view name, std::string_view tableName);
    // The name of the counter's table in the database: KivCounter::CounterName, kept within the
    // server's identifier limit.
    static std::string CounterTableName(std::string_view tableName, std::string_view columnName);
    // "[schema]."
    std::string SchemaPrefix() const { return ToIdentifier(m_schema) + "."; }
    // A bracketed name written inside N'...': both levels escaped.
    static std::string ToQuotedName(std::string_view bracketedName);
    // Whether a data source names this machine (".", "(local)", "localhost" or the machine's name
    // before an instance; the whole source otherwise), without regard to case.
    static bool IsLocalDataSource(std::string_view dataSource, std::string_view machineName);

    // Runs a statement in the current transaction; failures pass HandleException and are raised
    // again. Parameters are (name as MakeParameterName writes it, value).
    using Parameters = std::vector<std::pair<std::string, Data::Value>>;
    std::int64_t ExecuteStatement(std::string text, const Parameters& parameters = {}, bool withTimeout = false);
    // The first value of the first row; missing when there is none. Failures as above.
    Data::Value ExecuteScalar(std::string text, const Parameters& parameters = {}, bool withTimeout = false);

protected:
    std::shared_ptr<Data::Client::DbDataAdapter> CreateKivGenericAdapter(const Data::DataTable& table) override;
    std::shared_ptr<KivCounter> CreateKivCounter(std::string_view tableName, std::string_view columnName) override;

private:
    // The connection string of the parameters, with the engine's defaults; the names in
    // excluded are left out, and a catalog, when given, replaces "Initial Catalog".
    std::string BuildConnectionString(const KivConnectionParameters& parameters,
                                      const std::vector<std::string_view>& excluded,
                                      std::string_view catalog = {}) const;
    void Attach(std::shared_ptr<Data::Client::DbConnection> connection, KivConnectionMode mode, bool own,
                std::string schema);
    std::unique_ptr<Data::Client::DbCommand> NewCommand(std::string text, const Parameters& parameters,
                                                        bool withTimeout);
    void AlterTableSQL(std::string_view tableName, std::string text);
    std::vector<std::string> CreateTableInternal(Data::DataTable& table);
    void CreateViewDefinitionInternal(const Data::DataTable& table, const Data::DataTable* baseTable,
                                      const std::vector<std::string>* physicalColumns);
    std::string RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds) const;

    std::shared_ptr<const Data::Client::SqlServerClient> m_client;
    bool m_bConnected = false;
    std::string m_connstring;
    std::string m_schema{DefaultSchema};
};

// The select command of the engine: the table is written with the engine's schema.
class KIV_API KivMsSQLSelectCommand final : public KivDbSelectCommand {
public:
    using KivDbSelectCommand::KivDbSelectCommand;
    ~KivMsSQLSelectCommand() override;

protected:
    std::string TableReference() const override;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
