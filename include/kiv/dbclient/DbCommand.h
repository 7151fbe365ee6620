// A SQL command on one connection: text, timeout, transaction and parameters.
//
// The text may hold several statements separated by ';'. ExecuteNonQuery runs them all and
// returns the rows changed by the INSERT, UPDATE and DELETE statements among them, or -1 when
// there was none. ExecuteScalar returns the first column of the first row of the first result
// (Value::DbNull() for SQL NULL), or a missing Value when the result has no row. ExecuteReader
// returns a forward-only reader over the results; executing the command again ends that reader.
//
// Values reach the statement only through parameters. While the connection has a pending
// transaction a command runs only as part of it: its Transaction() must be that transaction
// (InvalidOperationException otherwise). A transaction that has ended counts as none.
//
// CommandTimeout() is in seconds, 0 meaning no limit (default 30): a single execute or read
// call that runs longer fails with DbTimeoutException. Cancel() may be called from another
// thread and stops what the command's connection is running, which then fails with
// DbException; with nothing running it does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbParameter.h>

namespace Veltrane::Oristal::Data::Client {

class DbConnection;
class DbDataReader;
class DbTransaction;

// A SQL command on one connection.
class KIV_API DbCommand {
public:
    static constexpr std::int32_t DefaultCommandTimeout = 30;

    DbCommand(const DbCommand&) = delete;
    DbCommand& operator=(const DbCommand&) = delete;
    virtual ~DbCommand();

    const std::string& CommandText() const noexcept { return m_commandText; }
    // Drivers override to drop what they prepared, then call this.
    virtual void SetCommandText(std::string text);

    std::int32_t CommandTimeout() const noexcept { return m_commandTimeout; }
    // ArgumentException for a negative timeout.
    void SetCommandTimeout(std::int32_t seconds);

    virtual std::shared_ptr<DbConnection> Connection() const noexcept = 0;
    // The transaction set on the command, or none; the command does not keep it alive.
    std::shared_ptr<DbTransaction> Transaction() const noexcept { return m_transaction.lock(); }
    void SetTransaction(const std::shared_ptr<DbTransaction>& transaction) noexcept {
        m_transaction = transaction;
        ++m_transactionChanges;
    }
    // Whether the transaction set on the command is the one that handle refers to, told without
    // taking a reference (drivers check this on every execution).
    template <class T>
    bool HasTransaction(const std::weak_ptr<T>& handle) const noexcept {
        return !m_transaction.owner_before(handle) && !handle.owner_before(m_transaction);
    }

    DbParameterCollection& Parameters() noexcept { return m_parameters; }
    const DbParameterCollection& Parameters() const noexcept { return m_parameters; }
    // A new parameter of the driver's kind, not yet in the collection.
    virtual std::shared_ptr<DbParameter> CreateParameter() const;

    // Compiles the text now, so that failures show here and executions reuse the compiled form.
    virtual void Prepare() = 0;
    virtual std::int64_t ExecuteNonQuery() = 0;
    // ExecuteNonQuery with the values of one execution given beside the parameters: values[i],
    // when not null, stands for the value of Parameters()[i] (values must be as long as
    // Parameters(); ArgumentException otherwise). The values must stay unchanged until the call
    // returns. For callers that run a command once per row (the table adapter): a driver may bind
    // such values from where they are and leave its parameters' values as they were. This
    // default puts them into the parameters and calls ExecuteNonQuery().
    virtual std::int64_t ExecuteNonQuery(std::span<const Data::Value* const> values);

    // ---- Several rows in one execution (for a command that inserts one row per execution) ----
    // Tells the command how to insert several rows at once: head is the statement up to its list
    // of rows, row the list entry of one row with one '?' per parameter, in collection order (for
    // example "insert into t (a,b) values " and "(?,?)"), and at most rowsPerExecution rows go
    // into one execution. Setting the text forgets it. A driver that cannot do this ignores it.
    virtual void SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution);
    // How many rows one ExecuteNonQueryRows may take: 1 unless the command was given a rows text
    // that fits its parameters.
    virtual std::size_t RowsPerExecution() const noexcept { return 1; }
    // Runs the command once for all the rows (at least one, at most RowsPerExecution()), each
    // given as the values of ExecuteNonQuery(values); the records affected. When it fails with
    // anything but a DbException, or with a DbException whose SQL state is of the class "23" (a
    // constraint was violated), none of the rows was written and the rows may be sent again one
    // by one. The default runs a single row through ExecuteNonQuery(values).
    virtual std::int64_t ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows);
    virtual Data::Value ExecuteScalar() = 0;
    virtual std::unique_ptr<DbDataReader> ExecuteReader() = 0;
    virtual void Cancel() noexcept = 0;

protected:
    DbCommand() = default;

    // Changes with every SetTransaction, so that a driver may keep what it checked about the
    // command's transaction for as long as this stays.
    std::uint64_t TransactionChanges() const noexcept { return m_transactionChanges; }

private:
    std::string m_commandText;
    std::int32_t m_commandTimeout = DefaultCommandTimeout;
    std::weak_ptr<DbTransaction> m_transaction;
    std::uint64_t m_transactionChanges = 0;
    DbParameterCollection m_parameters;
};

}  // namespace Veltrane::Oristal::Data::Client
