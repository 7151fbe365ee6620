// The MySQL engine, class "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine", built as the
// module libKivMySqlEngine.so (the module file "KivMySqlEngine.dll" names it on this platform)
// over the MariaDB Connector/C driver of the relational client (driver/). A project database is
// one database (schema) of a MariaDB or MySQL server; the engine is written and tested against
// MariaDB.
//
// Connection parameters. "Server" (also "Data Source", "Host"; default 127.0.0.1), "Port"
// (default 3306), "User Id" (also "User ID", "Uid", "User"), "Password" (also "Pwd"), "Socket",
// "Connect Timeout", and the database: "Initial Catalog" (also "Database"); required. Other
// parameters are ignored. "Attach" true makes CreateDatabase use an existing database instead of
// creating one (FailedToCreateDatabase when there is none). CreateDatabase leaves an existing
// database as it is and returns the "Attach" value; DropDatabase drops the database and
// disconnects; DatabaseFileName is empty (a server database has no file of the client's). The
// password is kept only for opening the engine's connections: no message or trace carries it.
//
// Dialect choices:
//  - Names are written in backquotes, inner backquotes doubled. Statements carry values only as
//    parameters, never in their text.
//  - Generated names stay within the server's 64-character limit, unique and stable: physical
//    table names are the first 56 characters of the class name, with 1, 2, 3, ... appended while
//    a table or view of that name (or of its view's name) exists; views are the table's name with
//    "_KIV"; counter tables are KivCounter::CounterName. A view, counter table or index name
//    longer than 64 characters is cut to 55 characters followed by "_" and 8 hexadecimal digits
//    of a hash of the whole name in one case (PhysicalName), so that two long names that share
//    their start stay apart and the same name always gives the same result.
//  - Sessions run with NO_BACKSLASH_ESCAPES (a backslash in a value stays a backslash),
//    STRICT_ALL_TABLES (a value too long for its column fails instead of being cut), PIPES_AS_CONCAT
//    and the utf8mb4 character set; UPDATE counts the rows it found (CLIENT_FOUND_ROWS), not the
//    rows it changed, so that an update writing equal values is not taken for a concurrency
//    failure; transactions are READ COMMITTED (see driver/MySqlConnection.h).
//  - Texts compare without regard to case and with regard to accents, and with trailing blanks
//    significant, as the in-memory evaluator compares them: databases are created with the
//    collation utf8mb4_uca1400_nopad_as_ci (MariaDB 10.10 and later), utf8mb4_0900_as_ci
//    (MySQL 8), or else utf8mb4_unicode_520_ci, which also ignores accents. Sessions use the same
//    collation for literals. Known difference: IN compares texts by the collation too, while in
//    memory IN matches them exactly.
//  - Column types: boolean TINYINT(1), character CHAR(1), signed and
//    unsigned 8-bit TINYINT and TINYINT UNSIGNED, 16-bit SMALLINT (UNSIGNED), 32-bit INT
//    (UNSIGNED), 64-bit BIGINT (UNSIGNED), single FLOAT, double DOUBLE, decimal DECIMAL(65,30),
//    date-time DATETIME(6) (to the microsecond: the server keeps no finer fraction), GUID
//    CHAR(36) (the canonical lower-case text, so that it equals the
//    GUID literals the formatter writes and orders as GUID texts order), byte array LONGBLOB,
//    row version BIGINT UNSIGNED (the column holds what is written).
//  - Texts fit the server's row size limit of 65,535 bytes: VARCHAR(n) up to 255 characters
//    (1,020 bytes in utf8mb4), and up to 768 characters for a column of a unique constraint, so
//    that its index fits the 3,072-byte key limit; TEXT up to 16,383 characters; MEDIUMTEXT for
//    longer lengths; LONGTEXT for unlimited ones. TEXT types are stored off the row. The
//    declared length is never narrowed, and STRICT_ALL_TABLES refuses longer values.
//  - Readers are buffered: a reader's whole result is fetched when it is made
//    (mysql_stmt_store_result), so that statements run while other readers are open.
//  - Parameters: the library writes named parameters (":name", MakeParameterName); the driver
//    binds them by position, each '?' of the server statement taking the parameter of its name;
//    quoted strings, quoted identifiers and comments are skipped (driver/MySqlTypes.h).
//  - Counters (KivMySqlCounter.h) reserve their blocks on a connection of their own that runs
//    without a transaction, so a block is never handed out twice, also when the transaction
//    that asked for it rolls back.
//  - Shared and exclusive modes: an exclusive connection holds the named lock "kivx_" + a hash
//    of the database name for as long as it is connected and refuses to connect while another
//    session uses the database (DatabaseIsBusy; sessions that are closing get a second to leave
//    the server's list); a shared connection refuses to connect while
//    another session holds that lock (DatabaseAlreadyOpenedInExclusiveMode).
//  - Schema statements commit on their own on this server. While a transaction is open, the
//    engine runs them on its second connection (the counters' one), so that the transaction
//    stays open and commits or rolls back as one, and keeps for each a statement that undoes it:
//    a created table or view or index is dropped again, an added column dropped, a replaced
//    view made again from its previous definition, a dropped index made again from its
//    definition, a dropped column kept in a holding table with the
//    key of each row so that it can be added back with its values. A dropped table (with its
//    view) is dropped only once the transaction has committed, since the transaction may have
//    written its rows and no other session can drop a table a transaction uses; a rollback
//    leaves it. A dropped view, too, is dropped only at the commit, and a view made again in the
//    same transaction (a class's view rebuilt after an alter) replaces the old one in one
//    statement (CREATE OR REPLACE VIEW), so that a client killed in the middle of an accept never
//    leaves a class without its view. A table made inside a transaction is noted, with the id of
//    the engine's session, in the table "KivSys_TablesBeingMade" (written at once on the second
//    connection) until its view and indexes are made as well: a client killed in between (whose
//    undo never runs) leaves a table whose session is gone, which TableExists does not count and
//    which making the class's table again drops first, so that the next accept makes the table
//    and its view whole. (Telling a live session from a gone one reads the server's process list,
//    which shows other users' sessions only with the PROCESS privilege.)
//    When the transaction rolls back (or fails to commit, or the engine disconnects with it
//    open), the undo statements run in reverse order after the rollback (a new table, and its
//    view, that holds rows by then was taken over by another client and stays), so that the tables again
//    match the metadata the rollback restored and a retry of the accept can succeed. Without a
//    transaction, schema statements run on the engine's connection and are final. A schema
//    statement of the second connection waits at most 20 s for a table that a transaction (the
//    engine's own included) is using, then fails, so that it never waits for ever.
//  - Views of derived classes: the base class's view's columns first, then the class's own
//    non-key columns, joined on the primary key; a class without base class gets a view over its
//    own columns.
//  - Tables are InnoDB. Rows are read by id with "in" lists of bound ids. New rows are written
//    up to 2,000 to an INSERT (see driver/MySqlCommand.h).
//  - Commands get the timeout of the environment variable "CorlaSqlCommandTimeout" (seconds;
//    30 when absent or not a number), as the server's max_statement_time.
//  - CompactDatabase runs OPTIMIZE TABLE on the counters' tables; BackupDatabase does nothing (the
//    server's own backup covers it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/dbengine/KivDbEngine.h>

#include "mysql/KivMySqlFormatter.h"

namespace Veltrane::Oristal::Data::Client::MySql {
class MySqlConnection;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivMySqlCounter;

class KIV_API KivMySqlEngine final : public KivDbEngine {
public:
    static constexpr std::string_view ClassName = "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine";
    static constexpr std::string_view CommandTimeoutVariable = "CorlaSqlCommandTimeout";
    static constexpr std::int32_t DefaultCommandTimeout = 30;
    static constexpr std::size_t MaxNameLength = 64;

    KivMySqlEngine();
    ~KivMySqlEngine() override;

    bool CreateDatabase(const KivConnectionParameters& parameters) override;
    std::string DatabaseFileName(const KivConnectionParameters& parameters) override;
    void DropDatabase() override;
    void Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters& parameters,
                 KivConnectionMode mode, bool takeOwnership) override;
    void Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) override;
    void Connect(const KivConnectionParameters& parameters) override;
    void Disconnect() override;
    // True when the server is reached through this machine's loopback or a unix socket.
    bool IsLocalDatabase() const override;
    bool IsServerDbms() const override { return true; }
    void CommitTransaction() override;
    void RollbackTransaction() override;
    // A named lock of the database on the main connection, held until the transaction ends.
    void LockSchema() override;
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
    // ":" + the name's case key (Common::CaseKey), ASCII letters, digits, underscores and
    // non-ASCII characters kept, blanks turned into underscores and every other byte written as
    // "_x" and two hexadecimal digits, so that no name can end the parameter early and names that
    // differ only in case are one parameter, as the expression language reads them.
    std::string MakeParameterName(std::string_view name) const override;
    std::string TypeToSQLString(const Data::DataColumn& column) const override;
    std::string MakeViewName(std::string_view tableName) const override;
    std::shared_ptr<Data::Client::DbParameter> MakeParameter(std::string_view name, const Data::DataType& type,
                                                             std::int32_t length) const override;
    void AlterTable(std::string_view tableName, std::string_view columnName) override;
    void AlterTable(std::string_view tableName, const Data::DataColumn& column) override;
    // KivException DatabaseDisconnected when the engine is not connected.
    void CheckEngine() override;
    // Raises KivException DatabaseDisconnected carrying the failure when the connection is gone.
    void HandleException(const std::exception_ptr& failure) override;
    std::string MakeQualifiedTableName(std::string_view name) const override;
    // The formatter with the kinds of the table's columns, so that SQL computes as memory does.
    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatterFor(std::string_view tableName) override;

    // Own members.
    // The name within the server's limit: the name itself when it has at most 64 characters,
    // else its first 55 characters, "_" and 8 hexadecimal digits of a hash of its case key.
    static std::string PhysicalName(std::string_view name);
    std::string MakePhysicalTableName(std::string_view name);
    static std::int32_t CommandTimeout();
    // The database of the current connection; empty when not connected.
    const std::string& DatabaseName() const noexcept { return m_database; }
    // The collation texts of new databases get, chosen from what the server offers.
    const std::string& TextCollation() const noexcept { return m_collation; }

    // Bulk copy by array binding, on servers that take it (MariaDB 10.2 and later): one prepared
    // insert of the target table's columns that the reader has (matched without regard to case;
    // row versions left out), run for blocks of records of at most BulkCopyBlockRows rows and
    // half the server's packet limit, in the running transaction or, without one, in one of its
    // own that a failure rolls back.
    static constexpr std::size_t BulkCopyBlockRows = 10000;
    bool SupportsBulkCopy() const override;
    void BulkCopy(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader) override;

    void ExecuteStatement(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});
    Data::Value ExecuteScalar(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});

protected:
    std::shared_ptr<Data::Client::DbDataAdapter> CreateKivGenericAdapter(const Data::DataTable& table) override;
    std::shared_ptr<KivCounter> CreateKivCounter(std::string_view tableName, std::string_view columnName) override;

private:
    friend class KivMySqlCounter;

    struct SchemaStep {
        // Undoes the statement when the transaction rolls back; empty for none.
        std::vector<std::string> Undo;
        // Runs when the transaction commits (drops what was kept for an undo).
        std::vector<std::string> OnCommit;
        // The view whose drop waits for the commit, empty for none.
        std::string PendingViewDrop;
        // A table that, once it holds rows (another client took the new table over), keeps the
        // undo from running; empty for none.
        std::string KeepIfUsed;
    };

    void Attach(std::shared_ptr<Data::Client::MySql::MySqlConnection> connection, KivConnectionMode mode, bool own);
    std::string ConnectionStringFor(const KivConnectionParameters& parameters, bool withDatabase) const;
    void ChooseCollation(Data::Client::MySql::MySqlConnection& connection);
    // The connection of counters and of schema statements inside a transaction, opened on first use.
    Data::Client::MySql::MySqlConnection& SideConnection();
    void CloseSideConnection() noexcept;
    // Runs a statement on the side connection (no transaction).
    void ExecuteOnSide(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});
    Data::Value ScalarOnSide(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});
    // Runs a schema statement: inside a transaction on the side connection, with step kept for
    // the transaction's end; else on the engine's connection. Forgets the table's adapter and every
    // prepared row reader.
    void SchemaStatement(std::string_view tableName, std::string text, SchemaStep step = {});
    void UndoSchemaSteps() noexcept;
    void FinishSchemaSteps() noexcept;
    bool TableOrViewExists(std::string_view name);
    // Drops a table of that name (and its view) whose making a client left unfinished.
    void DropUnfinishedTable(std::string_view name);
    // Whether the table's making was begun by a session that is gone.
    bool IsUnfinished(std::string_view name);
    void NoteTableBeingMade(std::string_view name);
    // Forgets that the table is being made, now that its view and indexes are there.
    void FinishTable(const Data::DataTable& table);
    KivMySqlFormatter::ColumnKinds ColumnKindsOf(std::string_view tableName);
    std::vector<std::string> CreateTableInternal(Data::DataTable& table);
    void CreateViewDefinitionInternal(const Data::DataTable& table, const Data::DataTable* baseTable,
                                      const std::vector<std::string>* physicalColumns);
    std::string RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds,
                               std::vector<std::pair<std::string, Data::Value>>& parameters) const;
    std::string ExclusiveLockName() const;
    // True once no other session uses the database, waiting a bounded time for closing ones.
    bool OtherSessionsLeave();
    std::string SchemaLockName() const;
    void ReleaseSchemaLock() noexcept;
    std::string HoldingName(std::string_view kind);

    std::string m_database;
    std::string m_server;
    std::string m_sideConnectionString;
    std::string m_collation = "utf8mb4_unicode_520_ci";
    std::shared_ptr<Data::Client::MySql::MySqlConnection> m_side;
    std::vector<SchemaStep> m_schemaSteps;
    std::uint64_t m_holdingCount = 0;
    bool m_schemaLocked = false;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
