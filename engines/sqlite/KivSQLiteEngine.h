// The SQLite engine, class "Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine", built as the
// module libKivSQLiteEngine.so (the module file "KivSQLiteEngine.dll" names it on this platform)
// over the SQLite driver of the relational client. A project database is one SQLite file.
//
// Connection parameters. "Data Source": the database file (":memory:" for a private in-memory
// database); required. "Busy Timeout" (optional): milliseconds to wait for another connection's
// lock, default 5000. "Quick Check" (optional, "true" or "false", default false): Connect runs
// SQLite's quick check of the file and refuses a damaged one. Other parameters a link carries (user, password, ...) are ignored: a file
// has no login. CreateDatabase creates the file when it is missing and never changes an
// existing one (a file that is not a database fails); Connect opens an existing file only, and
// a file that is not a database fails there. DatabaseFileName is the absolute path of the file.
// DropDatabase disconnects, then removes the file and its journals ("-journal", "-wal", "-shm").
//
// Dialect choices:
//  - Names are written in double quotes, inner double quotes doubled. Views are the table's name
//    with "_KIV"; physical table names are the first 56 characters of the class name, with 1, 2,
//    3, ... appended while a schema object of that name (or of its view's name) exists.
//  - Column types: boolean BOOLEAN, character CHAR, signed and unsigned 8-bit SBYTE and
//    TINYINT, 16-bit SMALLINT and SMALLINT UNSIGNED, 32-bit INT and INT UNSIGNED, 64-bit BIGINT
//    and BIGINT UNSIGNED, single FLOAT4, double DOUBLE, decimal DECIMAL DOUBLE (read back as a
//    decimal, stored as a floating-point number of 15 significant digits as the SQL Server
//    engine stores decimals; always floating, so that SQL divides decimals as the evaluator
//    does instead of dividing whole values as integers), date-time DATETIME, GUID
//    GUID, text NVARCHAR(n) for a bounded length and TEXT otherwise, byte array BLOB, row
//    version ROWVERSION (SQLite keeps no row versions: the column holds what is written). The
//    driver reads each column back as the type its declared type names.
//  - "KivID" as the whole primary key is declared INTEGER PRIMARY KEY, SQLite's row id, also
//    when DDL constraints are suppressed: rows are found by id through the table's own b-tree.
//    Other primary keys and unique constraints are left out when constraints are suppressed.
//  - GUIDs are stored as their canonical lower-case text, so they read back as GUIDs, equal the
//    GUID literals the formatter writes, and order as GUIDs order.
//  - Texts compare without regard to case, by the current culture, as the in-memory evaluator
//    compares them: the formatter puts the collation "KivText" on comparisons of texts, and LIKE
//    is the evaluator's LIKE (see KivSQLiteFunctions.h); IN matches texts exactly, as in memory.
//    Stored definitions carry no custom collation, so other SQLite programs can read the file.
//  - The built-in functions of the expression language (TOUPPER, TOLOWER, SUBSTRING, TOSTRING,
//    TONUMBER) are SQL functions registered on each connection that run the evaluator's own
//    functions; the formatter prints a call with the kinds of its arguments first (see
//    KivSQLiteFunctions.h), so that SQL computes what memory computes, SUBSTRING's start
//    counting from 0 included. A wrong count of arguments fails the statement with the
//    function's message.
//  - Known difference: 64-bit integer arithmetic wraps around in memory, while SQLite turns an
//    overflowing integer sum, difference or product into a floating-point number.
//  - Index names are qualified with the table's name ("Pump.IX_Tag"), since SQLite index names
//    are global and classes may use the same index name.
//  - Views of derived classes: the base class's view's columns first, then the class's own
//    non-key columns, joined on the primary key; a class without base class gets a view over its
//    own columns. ALTER TABLE runs with legacy_alter_table on, so that a column the view still
//    names can be dropped; the view is rebuilt right after.
//  - Transactions begin with BEGIN IMMEDIATE and so hold the write lock from their start.
//  - Shared mode opens the file for shared use; exclusive mode takes the file's exclusive lock at
//    connect and keeps it until disconnect. Connecting fails with DatabaseAlreadyOpenedInExclusiveMode
//    when another connection holds the file exclusively, and with DatabaseIsBusy when exclusive
//    use is asked for while another connection uses the file.
//  - Counters (KivSQLiteCounter.h) hand out blocks atomically and are reset when the
//    transaction that reserved their block rolls back.
//  - Readers and statements bind every value (row ids as one JSON array parameter, values of a
//    condition's parameters, UpdateRows values); names are quoted as above. Parameter names
//    are folded to one case (MakeParameterName), as the expression language ignores their case.
//  - CompactDatabase runs VACUUM; BackupDatabase copies the database with SQLite's backup API to
//    "<file>.bak" beside it, written to a temporary file first so that a failed backup leaves the
//    previous one.
//  - Commands get the timeout of the environment variable "CorlaSqlCommandTimeout" (seconds;
//    30 when absent or not a number).
//  - Deleting rows by id reports its failures (after HandleException) instead of dropping them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/dbengine/KivDbEngine.h>

#include "sqlite/KivSQLiteFormatter.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
class SqliteConnection;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {

class KivSQLiteCounter;

class KIV_API KivSQLiteEngine final : public KivDbEngine {
public:
    static constexpr std::string_view ClassName = "Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine";
    static constexpr std::string_view DataSourceParam = "Data Source";
    static constexpr std::string_view BusyTimeoutParam = "Busy Timeout";
    static constexpr std::string_view QuickCheckParam = "Quick Check";
    static constexpr std::string_view CommandTimeoutVariable = "CorlaSqlCommandTimeout";
    static constexpr std::int32_t DefaultCommandTimeout = 30;

    KivSQLiteEngine();
    ~KivSQLiteEngine() override;

    bool CreateDatabase(const KivConnectionParameters& parameters) override;
    std::string DatabaseFileName(const KivConnectionParameters& parameters) override;
    void DropDatabase() override;
    // Refuses a connection of another driver or one that is not open (KivException Failed).
    void Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters& parameters,
                 KivConnectionMode mode, bool takeOwnership) override;
    void Connect(const KivConnectionParameters& parameters, KivConnectionMode mode) override;
    void Connect(const KivConnectionParameters& parameters) override;
    void Disconnect() override;
    // A connected file that does not lie on a network share.
    bool IsLocalDatabase() const override;
    void CommitTransaction() override;
    void RollbackTransaction() override;
    // Bulk copy is a prepared insert of BulkCopyRowsPerInsert rows (fewer for tables of many
    // columns), run for each block of records, and a one-row insert for the last records, in the
    // running transaction (the caller's; a copy outside any transaction runs in one of its own).
    // The target's columns are filled from the reader's fields of the same name (without regard
    // to case); row-version columns and columns the reader lacks are left out; a GUID column
    // given text takes the GUID it spells.
    // A reader of a whole table of another SQLite file (the table adapter's select of the same
    // table, no row read yet, on a connection with no open transaction that does not hold its
    // file exclusively) whose columns the target declares with the same types is copied by SQLite
    // itself instead: the file is attached to the connection and the rows go over in one
    // "insert into ... select" in the running transaction; the reader is left unread. The file
    // stays attached until the outermost transaction ends (SQLite detaches a file only then).
    static constexpr std::size_t BulkCopyRowsPerInsert = 64;
    bool SupportsBulkCopy() const override { return true; }
    void BulkCopy(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader) override;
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
    // SQLite's full integrity check of the file.
    std::vector<std::string> CheckIntegrity() override;
    bool TableExists(std::string_view name) override;
    bool IndexExists(std::string_view indexName, std::string_view tableName) override;
    bool ColumnExists(std::string_view tableName, std::string_view columnName) override;
    void CreateViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    void DropViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable) override;
    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatter() const override;
    std::unique_ptr<Data::Client::DbCommand> CreateCommand(std::string text) override;
    std::string ToIdentifier(std::string_view name) const override;
    // "@" + the name's case key (Common::CaseKey: "KivID" and "KIVID" give "kivid"), ASCII
    // letters, digits, underscores and non-ASCII characters kept, blanks turned into underscores
    // and every other byte written as "_x" and two hexadecimal digits, so that no name can end
    // the parameter early. Parameter names of conditions compare without regard to case, as
    // KivDatabase::CompareIdentifiers compares; SQLite's compare with regard to it, so names
    // that differ only in case must become one SQLite parameter.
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

    std::unique_ptr<Expression::KivSQLFormatter> FilterFormatterFor(std::string_view tableName) override;

    // Own members.
    // Whether a schema object (table, view, index or trigger) of that name exists.
    bool SchemaObjectExists(std::string_view name);
    std::string MakePhysicalTableName(std::string_view name);
    // The index's name in the database: the table's name, ".", the index's name.
    static std::string PhysicalIndexName(std::string_view tableName, std::string_view indexName);
    // Seconds; read from the environment on every use.
    static std::int32_t CommandTimeout();
    // The database file of the current connection; empty when not connected.
    const std::string& FileName() const noexcept { return m_fileName; }

    // Runs a statement without a result in the current transaction; failures pass HandleException
    // and are raised again.
    void ExecuteStatement(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});
    // The first value of the first row, missing when there is none; failures as above.
    Data::Value ExecuteScalar(std::string text, const std::vector<std::pair<std::string, Data::Value>>& parameters = {});

protected:
    // The adapter writes changed rows with parameters named after the columns' positions: every
    // column but row versions is inserted; an update sets the non-key columns of the row stored
    // under the original key (a table without key has one row: the update has no condition); a
    // delete removes the row of the original key (tables without key get no delete command).
    // Notifications of rows that affected fewer records than sent are passed to RowUpdated and
    // then count as written. None for a table the database does not hold.
    std::shared_ptr<Data::Client::DbDataAdapter> CreateKivGenericAdapter(const Data::DataTable& table) override;
    std::shared_ptr<KivCounter> CreateKivCounter(std::string_view tableName, std::string_view columnName) override;

private:
    // Disconnects and fails when SQLite's quick check finds the file damaged.
    void RefuseDamagedFile();
    // The lines of an integrity check pragma other than "ok".
    std::vector<std::string> IntegrityProblems(const std::string& pragma);
    friend class KivSQLiteCounter;

    // A block of the counter was reserved inside the current transaction.
    void NoteReservation(KivSQLiteCounter& counter);
    void ResetReservedCounters() noexcept;

    void Attach(std::shared_ptr<Data::Client::Sqlite::SqliteConnection> connection, KivConnectionMode mode,
                bool own);
    // Runs a schema statement unless a table name is given and no table or view of that name
    // exists; then forgets the table's adapter and every prepared row reader.
    void AlterTableSQL(std::string_view tableName, std::string text);
    bool TableOrViewExists(std::string_view name);
    KivSQLiteFormatter::ColumnKinds ColumnKindsOf(std::string_view tableName);
    std::vector<std::string> CreateTableInternal(Data::DataTable& table);
    void CreateViewDefinitionInternal(const Data::DataTable& table, const Data::DataTable* baseTable,
                                      const std::vector<std::string>* physicalColumns);
    // The id condition of readers and deletes, with its parameter added to parameters.
    std::string RowIdCondition(std::string_view keyColumn, const KivRowIdArray& rowIds,
                               std::vector<std::pair<std::string, Data::Value>>& parameters) const;

    // Copies the reader's rows by "insert into ... select" from its attached file when the bulk
    // copy may (see BulkCopy); false, with nothing written, when it may not.
    bool CopyFromAttachedFile(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader,
                              const std::vector<const Data::DataColumn*>& columns,
                              const std::vector<std::int32_t>& ordinals);
    // Detaches the files the bulk copies attached from the connection, when it is still open;
    // failures are traced.
    void DetachCopySources(const std::shared_ptr<Data::Client::DbConnection>& connection) noexcept;

    std::string m_fileName;
    std::vector<KivSQLiteCounter*> m_reservedInTransaction;
    // The files bulk copies attached, by the schema name each was attached as.
    std::vector<std::pair<std::string, std::string>> m_copySources;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
