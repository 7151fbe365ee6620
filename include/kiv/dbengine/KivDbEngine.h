// The engine contract: every access of the library to a database goes through an object of a
// class derived from KivDbEngine. The engine owns the connection, the current transaction, one
// table adapter per table, the prepared single-row readers and the counters, and it hides the
// SQL dialect: it builds every statement, quotes names, maps column types and names views and
// parameters.
//
// This class implements what does not depend on the dialect: flat transaction nesting, the
// adapter, row-reader and counter caches, deleting and updating rows by a condition, and the
// factory that makes engines by class name. Every dialect operation is virtual; the base fails
// with NotImplementedException whose message names the operation ("KivDbEngine::Connect").
// The virtual operations are declared in their slot order.
//
// Transactions nest flatly: StartTransaction begins a database transaction only at level 0 and
// otherwise counts a level; CommitTransaction and RollbackTransaction lower the level and only
// the call that reaches level 0 commits or rolls back. An inner rollback therefore does not undo
// anything by itself: the outermost call decides.
//
// Conditions (DeleteRows, UpdateRows, select commands) are texts of the expression language,
// parsed with the plain production and printed through the engine's filter formatter. Values
// never enter SQL text: UpdateRows binds its values as parameters, and readers bind the values of
// a condition's parameters.
//
// Factory. Create(module, class) makes an engine by its full class name: without a module file
// from the classes registered with RegisterEngineClass (the engines built into the library or
// the host program); with a module file from the engine module that file names, loaded by
// KivEngineModuleLoader (trusted locations only, ABI check; see KivEngineModule.h). An unknown
// class gives none; a module that cannot be found or used is an error.
//
// Lifetime. Disposing the engine (Dispose, or destroying it) disconnects it when it holds a
// connection, ignoring failures. A concrete engine calls Dispose() in its own destructor, so that
// its own Disconnect runs while the object is still whole.
//
// An engine is used by one thread at a time; its caches and its transaction level take no locks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivEvent.h>
#include <kiv/data/DataType.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbEnums.h>
#include <kiv/dbengine/KivCounter.h>
#include <kiv/dbengine/KivDbSelectCommand.h>
#include <kiv/expression/KivSQLFormatter.h>
#include <kiv/foundation/KivCIStringDictionary.h>
#include <kiv/foundation/KivSortItem.h>

namespace Veltrane::Oristal::Data {
class DataColumn;
class DataTable;
}  // namespace Veltrane::Oristal::Data

namespace Veltrane::Oristal::Data::Client {
class DbConnection;
class DbParameter;
class DbTransaction;
}  // namespace Veltrane::Oristal::Data::Client

namespace Veltrane::Oristal::DataObjects {
class KivRowIdArray;
}

namespace Veltrane::Oristal::DataObjects::Expression {
class KivQryNode;
}

namespace Veltrane::Oristal::DataObjects::DbEngine {


enum class KivConnectionMode : std::int32_t {
    Shared = 0,
    Exclusive = 1,
};

enum class AlterTableAction : std::int32_t {
    AddColumn = 0,
    DropColumn = 1,
};

// Connection parameters: names (without regard to case) to values, as a database link gives them.
using KivConnectionParameters = KivCIStringDictionary<Data::Value>;

// A counter by its table and column, as CompactDatabase receives them.
using KivCounterKey = std::pair<std::string, std::string>;

class KivDbEngine;
// The row-updated notifications of the engine's adapters, raised with the engine as sender.
using KivRowUpdatedEvent = Common::KivEvent<KivDbEngine, Data::Client::RowUpdatedEventArgs>;
using KivRowUpdatedEventHandler = KivRowUpdatedEvent::Handler;

// The engine contract through which the database reaches its storage.
class KIV_API KivDbEngine {
public:
    using EngineMaker = std::function<std::unique_ptr<KivDbEngine>()>;

    KivDbEngine();
    KivDbEngine(const KivDbEngine&) = delete;
    KivDbEngine& operator=(const KivDbEngine&) = delete;
    virtual ~KivDbEngine();

    // The engine of that full class name (exact case), or none when no such class is known.
    // With a module file the class is looked up in that module: std::filesystem::filesystem_error
    // when the module is found nowhere, InvalidOperationException when it cannot be used.
    static std::shared_ptr<KivDbEngine> Create(std::string_view moduleFile, std::string_view className);
    // Makes a class known to Create without a module file; a second registration of the same
    // name replaces the first.
    static void RegisterEngineClass(std::string className, EngineMaker maker);

    // ---- the virtual operations, in slot order ----

    // 1. Creates the physical database; true when an existing database was attached instead.
    virtual bool CreateDatabase(const KivConnectionParameters& parameters);
    // 2. The file holding the database the parameters name; empty when there is none.
    virtual std::string DatabaseFileName(const KivConnectionParameters& parameters);
    // 3.
    virtual void DropDatabase();
    // 4. Connects through a connection the caller opened; with takeOwnership the engine closes
    // it on Disconnect.
    virtual void Connect(std::shared_ptr<Data::Client::DbConnection> connection, const KivConnectionParameters& parameters,
                         KivConnectionMode mode, bool takeOwnership);
    // 5.
    virtual void Connect(const KivConnectionParameters& parameters, KivConnectionMode mode);
    // 6.
    virtual void Connect(const KivConnectionParameters& parameters);
    // 7. Forgets the row readers, rolls back an open transaction whatever its level, disposes
    // the adapters and, when the engine owns it, closes the connection. Then forgets it.
    virtual void Disconnect();
    // 8. StartTransaction(read committed).
    virtual void StartTransaction();
    // 9. Begins a transaction at level 0 (failures pass HandleException and are raised again);
    // counts one level more in every case that did not fail.
    virtual void StartTransaction(Data::Client::IsolationLevel level);
    // 10-12.
    virtual bool IsLocalDatabase() const;
    virtual bool IsServerDbms() const;
    virtual bool SupportsBulkCopy() const;
    // 13.
    virtual void BulkCopy(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader);
    // 14, 15. Nothing at level 0; otherwise one level less, and at level 0 the transaction is
    // committed (rolled back), then disposed and forgotten whether or not that failed.
    virtual void CommitTransaction();
    virtual void RollbackTransaction();
    // 16, 17.
    virtual Data::Value GetCurrentConnectionId();
    virtual std::vector<Data::Value> GetAllActiveConnectionIds();
    // 18. A select command on a table or view: condition in the expression language (may be
    // empty), columns to read (empty: all), order (empty: none).
    virtual std::unique_ptr<KivDbSelectCommand> CreateSelectCommand(std::string_view tableName, std::string_view condition,
                                                                    const std::vector<std::string>& selectList,
                                                                    bool distinct,
                                                                    const std::vector<KivSortItem>& orderBy);
    // 19. The table's adapter: from the cache by the table's name (KivException
    // DatabaseDisconnected when the engine is not connected), else made by
    // CreateKivGenericAdapter and cached (KivException UnregognizedTable when the engine makes
    // none). Its insert, update and delete commands get the current transaction.
    virtual std::shared_ptr<Data::Client::DbDataAdapter> FindAdapter(const Data::DataTable& table);
    // 20. Disposes and forgets the table's cached adapter.
    virtual void InvalidateTableAdapter(const Data::DataTable& table);

    // 21. The rows of a table: those whose key column holds one of the row ids (none: every row;
    // an empty list: no reader at all) and that satisfy the filter, a prepared condition whose
    // parameters carry their values (a select filter's Expression); the columns of the select
    // list (empty: all), distinct when asked, in the order given. A failure passes
    // HandleException and, when that returns, gives no reader.
    virtual std::unique_ptr<Data::Client::DbDataReader> GetReader(std::string_view tableName, std::string_view keyColumn,
                                                                  const KivRowIdArray* rowIds,
                                                                  const Expression::KivQryNode* filter,
                                                                  const std::vector<std::string>& selectList,
                                                                  bool distinct,
                                                                  const std::vector<KivSortItem>& orderBy);
    // 22.
    virtual bool TableHasRows(std::string_view tableName);
    // 23. GetReader on the table's view.
    virtual std::unique_ptr<Data::Client::DbDataReader> GetViewReader(std::string_view tableName,
                                                                      std::string_view keyColumn,
                                                                      const KivRowIdArray* rowIds,
                                                                      const Expression::KivQryNode* filter,
                                                                      const std::vector<std::string>& selectList,
                                                                      bool distinct,
                                                                      const std::vector<KivSortItem>& orderBy);
    // 24. The row whose key column holds the row id, through a select command prepared once per
    // table (names without regard to case); the select list of the first request stays in force.
    // A failure passes HandleException and, when that returns, gives no reader.
    virtual std::unique_ptr<Data::Client::DbDataReader> GetRowReader(std::string_view tableName,
                                                                     std::string_view keyColumn, std::int32_t rowId,
                                                                     const std::vector<std::string>& selectList);
    // 25. GetRowReader on MakeViewName(table).
    virtual std::unique_ptr<Data::Client::DbDataReader> GetRowViewReader(std::string_view tableName,
                                                                         std::string_view keyColumn,
                                                                         std::int32_t rowId,
                                                                         const std::vector<std::string>& selectList);
    // 26. Deletes the rows satisfying the condition (empty: every row). The table is written as
    // MakeQualifiedTableName writes it, so that an engine with a schema reaches its own table.
    virtual void DeleteRows(std::string_view tableName, std::string_view condition);
    // 27. Deletes the rows whose key column holds one of the ids (none: every row; an empty list:
    // nothing).
    virtual void DeleteRows(std::string_view tableName, std::string_view keyColumn, const KivRowIdArray* rowIds);
    // 28. Sets the columns to the values (bound as parameters; a null value writes NULL) in the
    // rows satisfying the condition (empty: every row).
    virtual void UpdateRows(std::string_view tableName, const std::vector<std::pair<std::string, Data::Value>>& values,
                            std::string_view condition);
    // 29, 30. The second form also creates the table's view over its base class's view (no base
    // table: a view over the table alone). The definition may be renamed to the physical name.
    // Keeps other clients from making or dropping tables until the current transaction ends, and
    // waits while another client keeps them out: a table found missing and then made within that
    // transaction is this client's alone, and a table another client made is seen only once that
    // client's transaction has ended (committed, or rolled back and the table dropped again).
    // Nothing on an engine whose transactions hold the whole storage already (a file's write
    // lock), and nothing outside a transaction.
    virtual void LockSchema();
    virtual void CreateTable(Data::DataTable& table);
    virtual void CreateTable(Data::DataTable& table, const Data::DataTable* baseTable);
    // 31.
    virtual void DropTable(std::string_view tableName);
    // 32, 33. AlterTable, then the view is dropped and created again.
    virtual void AlterTableAddColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                                     std::string_view columnName);
    virtual void AlterTableDropColumn(const Data::DataTable& table, const Data::DataTable* baseTable,
                                      std::string_view columnName);
    // 34, 35.
    virtual void CreateIndex(std::string_view indexName, std::string_view tableName, const std::vector<std::string>& columns);
    virtual void DropIndex(std::string_view tableName, std::string_view indexName);
    // 36. A connection exists and is neither closed nor broken.
    virtual bool IsConnected() const;
    // 37.
    virtual bool PingServer();
    // 38. The counter of the column, made and prepared on first request; none when the engine
    // makes none.
    virtual std::shared_ptr<KivCounter> GetCounter(std::string_view tableName, std::string_view columnName);
    // 39, 40.
    virtual void CompactDatabase(const std::vector<KivCounterKey>& counters);
    virtual void BackupDatabase();
    // Our addition: the problems the engine's own check of the stored database finds (a damaged
    // page, a broken index), one text each; empty when it finds none. NotImplementedException for
    // an engine without such a check.
    virtual std::vector<std::string> CheckIntegrity();
    // 41-43. A table or view; an index of the table; a column of the table or view.
    virtual bool TableExists(std::string_view name);
    virtual bool IndexExists(std::string_view indexName, std::string_view tableName);
    virtual bool ColumnExists(std::string_view tableName, std::string_view columnName);
    // 44, 45.
    virtual void CreateViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable);
    virtual void DropViewDefinition(const Data::DataTable& table, const Data::DataTable* baseTable);
    // 46. A new formatter that prints conditions in the engine's dialect, parameters as
    // parameter names.
    virtual std::unique_ptr<Expression::KivSQLFormatter> FilterFormatter() const;
    // 47. A command on the engine's connection with the engine's command timeout.
    virtual std::unique_ptr<Data::Client::DbCommand> CreateCommand(std::string text);
    // 48. The name quoted for SQL; the base leaves it unchanged.
    virtual std::string ToIdentifier(std::string_view name) const;
    // 49-52.
    virtual std::string MakeParameterName(std::string_view name) const;
    virtual std::string TypeToSQLString(const Data::DataColumn& column) const;
    virtual std::string MakeViewName(std::string_view tableName) const;
    virtual std::shared_ptr<Data::Client::DbParameter> MakeParameter(std::string_view name, const Data::DataType& type,
                                                                     std::int32_t length) const;
    // 53. Drops a column. 54. Adds a column.
    virtual void AlterTable(std::string_view tableName, std::string_view columnName);
    virtual void AlterTable(std::string_view tableName, const Data::DataColumn& column);
    // 55. Whether a command may run while a reader of the same connection is open.
    virtual bool UpdateSelect() const;
    // 56. Called before statements are built; the base does nothing.
    virtual void CheckEngine();
    // 57. The hook every statement reports its failures to; engines raise their own failure for
    // a lost connection. The base does nothing.
    virtual void HandleException(const std::exception_ptr& failure);
    // 58. The setting "KivUpdateBatchSize": 0 when missing, not an integer or unreadable; 1 for
    // a negative value; otherwise the value.
    virtual std::int32_t UpdateBatchSize() const;
    // 59. The table's name as statements write it; the base leaves it unchanged.
    virtual std::string MakeQualifiedTableName(std::string_view name) const;

    // ---- properties ----
    const std::shared_ptr<Data::Client::DbConnection>& Connection() const noexcept { return m_connection; }
    const std::shared_ptr<Data::Client::DbTransaction>& Transaction() const noexcept { return m_transaction; }
    KivConnectionMode Mode() const noexcept { return m_mode; }
    const std::string& DbName() const noexcept { return m_dbname; }
    bool OwnConnection() const noexcept { return m_ownConnection; }
    bool SurpressDDLConstraints() const noexcept { return m_bSurpressDDLConstraints; }
    void SetSurpressDDLConstraints(bool surpress) noexcept { m_bSurpressDDLConstraints = surpress; }
    // The nesting depth of StartTransaction calls.
    std::int32_t TransactionLevel() const noexcept { return m_transLevel; }

    // Raised for every batch of rows an adapter of the engine writes.
    KivRowUpdatedEvent RowUpdated;

    // Disposes and forgets the table's prepared row reader, if any.
    void InvalidateRowReader(std::string_view tableName) noexcept;
    // Disconnects when a connection exists; failures are ignored.
    void Dispose() noexcept;

    // True when one of the table's primary-key columns has that name (without regard to case).
    static bool IsPrimaryKey(const Data::DataTable& table, std::string_view columnName);

    // "select [distinct ]<columns>": the columns through ToIdentifier, separated by commas, or *
    // for none. The head of every select the engines build.
    std::string SelectClause(bool distinct, const std::vector<std::string>& selectList) const;
    // " order by <column>[ desc],...", the columns through ToIdentifier; empty for no items.
    std::string OrderByClause(const std::vector<KivSortItem>& orderBy) const;

protected:
    // The text between open and close with every close inside it doubled: the quoting of a name
    // (`a``b`, "a""b", [a]]b]) or of a text literal (N'a''b').
    static std::string Delimited(std::string_view text, std::string_view open, char close);
    // prefix + name with every byte that cannot stand in a parameter name written as _xNN (a blank
    // as _), so that no name from outside can end the parameter early.
    static std::string ParameterNameOf(char prefix, std::string_view name);
    // The target's columns that the reader also holds (names compared without regard to case),
    // in the target's order, each with the reader's ordinal; row-version columns are left out,
    // since the storage sets them itself. The matching every bulk copy starts with.
    static void BulkCopyColumns(const Data::DataTable& targetTable, Data::Client::DbDataReader& reader,
                                std::vector<const Data::DataColumn*>& columns, std::vector<std::int32_t>& ordinals);

    void SetConnection(std::shared_ptr<Data::Client::DbConnection> connection) noexcept {
        m_connection = std::move(connection);
    }
    void SetMode(KivConnectionMode mode) noexcept { m_mode = mode; }
    void SetDbName(std::string name) noexcept { m_dbname = std::move(name); }
    void SetOwnConnection(bool own) noexcept { m_ownConnection = own; }
    // For an engine that stands in front of other engines (the storage façade), which shows their
    // transaction and nesting depth as its own.
    void SetTransaction(std::shared_ptr<Data::Client::DbTransaction> transaction) noexcept {
        m_transaction = std::move(transaction);
    }
    void SetTransactionLevel(std::int32_t level) noexcept { m_transLevel = level; }

    // Disposes and forgets the cached adapter of that name; an empty name does nothing.
    void InvalidateTableAdapter(std::string_view tableName) noexcept;
    void InvalidateRowReaders() noexcept;
    // Raises RowUpdated with the engine as sender. Engines pass each notification of their
    // adapters here before acting on it.
    void FireRowUpdated(Data::Client::RowUpdatedEventArgs& args) { RowUpdated.Raise(*this, args); }
    // False for an empty name; otherwise whether the file lies on a network share.
    static bool IsNetworkFile(std::string_view fileName);

    // 60. A new adapter for the table; none when the engine makes none for it.
    virtual std::shared_ptr<Data::Client::DbDataAdapter> CreateKivGenericAdapter(const Data::DataTable& table);
    // 61. The engine's counter of the column; none when it makes none.
    virtual std::shared_ptr<KivCounter> CreateKivCounter(std::string_view tableName, std::string_view columnName);

    // The table adapter of the library's engines, written with the dialect hooks (T is
    // MakeQualifiedTableName of the table, i a column's position, k a key column's position):
    //   select * from T
    //   insert into T (<every column but row versions>) values (@D<i>,...), up to rowsPerInsert
    //     rows to a statement ("(?,...)" per row, see DbCommand::SetRowsText)
    //   update T set <each non-key column>=@D<i>,... where <key>=@K<k>Original and ...
    //   delete from T where <key>=@K<k>Original and ...
    // Parameters are MakeParameter(name, the column's type, 0), not nullable, with the column as
    // source (the key's original version for @K). A table without key gets no delete command and
    // an update without condition; one with nothing but key columns no update command. The batch
    // size is UpdateBatchSize(). Each row-updated notification goes to RowUpdated while the
    // engine lives; then a concurrency failure of rows that affected fewer records than were sent
    // counts as written, so that a row rewritten with equal values is no failure.
    std::shared_ptr<Data::Client::DbDataAdapter> MakeTableAdapter(const Data::DataTable& table, std::size_t rowsPerInsert);
    // The statement that creates the view of a class table (see CreateViewDefinition): without
    // a base table, a view over the table's physical columns; with one, the base view's columns
    // first, then the table's physical non-key columns, joined on the primary key. Row versions
    // are left out. A column counts as physical when it is in physicalColumns (without regard to
    // case), or, without that list, when ColumnExists says so. Empty when nothing would be
    // selected.
    std::string ViewDefinitionText(const Data::DataTable& table, const Data::DataTable* baseTable,
                                   const std::vector<std::string>* physicalColumns);

public:
    // The formatter for conditions on one table or view; the base gives FilterFormatter().
    // Engines whose dialect needs the table's column types to print a condition override it.
    virtual std::unique_ptr<Expression::KivSQLFormatter> FilterFormatterFor(std::string_view tableName);

private:
    // Runs a command built from the condition through the formatter for the table.
    void ExecuteConditional(std::string_view tableName, std::string statement, std::string_view condition,
                            const std::vector<std::pair<std::string, Data::Value>>* values);
    void EndTransaction(bool commit);
    // Gives the adapter's commands the transaction (or none); the select command only with all.
    static void AttachTransaction(Data::Client::DbDataAdapter& adapter,
                                  const std::shared_ptr<Data::Client::DbTransaction>& transaction, bool all) noexcept;

    using RowGetterMap = std::unordered_map<std::string, std::unique_ptr<KivDbSelectCommand>, Common::KivCIHash,
                                            Common::KivCIEqual>;

    std::shared_ptr<Data::Client::DbConnection> m_connection;
    std::shared_ptr<Data::Client::DbTransaction> m_transaction;
    KivConnectionMode m_mode = KivConnectionMode::Shared;
    std::string m_dbname;
    bool m_ownConnection = true;
    std::map<std::string, std::shared_ptr<Data::Client::DbDataAdapter>, std::less<>> m_adapters;
    std::map<std::string, std::shared_ptr<KivCounter>, std::less<>> m_counters;
    // The counter asked for last, by the table and column it was asked by: ids drawn one after
    // another from the same counter skip building its name and the map lookup.
    std::shared_ptr<KivCounter> m_lastCounter;
    std::string m_lastCounterTable;
    std::string m_lastCounterColumn;
    RowGetterMap m_rowgetters;
    bool m_bSurpressDDLConstraints = false;
    std::int32_t m_transLevel = 0;
    // Lives as long as the engine: what the adapters it made check before they reach it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
