// A table adapter: fills a data table through its select command and writes a table's changed
// rows back through its insert, update and delete commands.
//
// Writing (Update). The rows written are the Added, Modified and Deleted ones, in the order given
// (table order for a whole table); unchanged and detached rows are passed over. An added row goes
// through InsertCommand, a modified one through UpdateCommand, a deleted one through
// DeleteCommand. Each parameter with a source column takes the row's value of that column: an
// insert reads the Current version, a delete the Original version, an update the version the
// parameter names (Current by default; Original for the key the row is stored under). Before
// anything is sent the adapter checks that every command the rows need exists, that all are on
// one connection and that every source column is a column of the table; failing that, it throws
// InvalidOperationException and sends nothing.
//
// Batches. Consecutive rows of one statement kind form a batch of at most UpdateBatchSize rows
// (0: no limit, 1: each row alone). After each batch the adapter raises RowUpdated once, with the
// batch's rows, the records each of them affected and a status. A row that fails ends its batch:
// the rows before it are reported as a batch of their own, then the failing row alone, with the
// failure in Errors() and the status ErrorsOccurred. A failure is the exception its command or
// its values raised, or a DbConcurrencyException when its command affected no record (a command
// that reports no count, -1, is trusted).
//
// The status after the handlers decides what happens to the reported rows:
//   Continue              they count as written, also when a handler forgave an error;
//   ErrorsOccurred        Update stops and throws Errors();
//   SkipCurrentRow        they count as not written and stay pending; Update goes on;
//   SkipAllRemainingRows  the same, and nothing further is sent.
// Update returns the number of rows that count as written.
//
// Acceptance. With AcceptChangesDuringUpdate (the default) the rows that count as written are
// accepted once the whole Update has succeeded, so that after a failure every row is still
// pending and can be written again once the caller has rolled its transaction back.
//
// Transactions. When the connection has a pending transaction, the commands run in it (each
// command's Transaction() must be that transaction) and its owner commits or rolls back.
// Otherwise Update runs in a transaction of its own, committed at the end and rolled back on a
// failure, so that a failed Update leaves the database as it was. A closed connection is opened
// for Update or Fill and closed again afterwards.
//
// Filling (Fill). The select command's rows are loaded into the table with
// LoadDataRow(OverwriteChanges): a row with the same primary key takes the values, any other
// becomes a new unchanged row. Result columns are matched to table columns by name; a result
// column the table lacks is added to it with the kind the result gives. Constraint checks are
// deferred while loading. A failure part-way leaves the rows loaded so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivEvent.h>
#include <kiv/data/DataRow.h>
#include <kiv/dbclient/DbEnums.h>

namespace Veltrane::Oristal::Data {
class DataTable;
}

namespace Veltrane::Oristal::Data::Client {

class DbCommand;
class DbDataAdapter;

// The outcome of one batch of rows sent by a table adapter.
class KIV_API RowUpdatedEventArgs {
public:
    RowUpdatedEventArgs(Client::StatementType statementType, DbCommand* command,
                        std::span<const std::shared_ptr<DataRow>> rows, std::span<const std::int64_t> recordsAffected,
                        std::exception_ptr errors);

    Client::StatementType StatementType() const noexcept { return m_statementType; }
    DbCommand* Command() const noexcept { return m_command; }
    // The rows of the batch in the order they were sent; Row() is the first.
    std::span<const std::shared_ptr<DataRow>> Rows() const noexcept { return m_rows; }
    const std::shared_ptr<DataRow>& Row() const noexcept { return m_rows.front(); }
    std::int32_t RowCount() const noexcept { return static_cast<std::int32_t>(m_rows.size()); }
    // Records the batch's rows affected together; -1 when no command reported a count.
    std::int64_t RecordsAffected() const noexcept { return m_total; }
    // Records the row at that position of Rows() affected, -1 when its command reported no count.
    // ArgumentOutOfRangeException outside the batch.
    std::int64_t RecordsAffected(std::size_t index) const;

    std::exception_ptr Errors() const noexcept { return m_errors; }
    void SetErrors(std::exception_ptr errors) noexcept { m_errors = std::move(errors); }
    UpdateStatus Status() const noexcept { return m_status; }
    void SetStatus(UpdateStatus status) noexcept { m_status = status; }

private:
    Client::StatementType m_statementType;
    DbCommand* m_command;
    std::span<const std::shared_ptr<DataRow>> m_rows;
    std::span<const std::int64_t> m_recordsAffected;
    std::int64_t m_total = -1;
    std::exception_ptr m_errors;
    UpdateStatus m_status;
};

using RowUpdatedEvent = Common::KivEvent<DbDataAdapter, RowUpdatedEventArgs>;

// A table adapter: fills an in-memory table through its select command and writes changed rows
// back.
class KIV_API DbDataAdapter {
public:
    DbDataAdapter() = default;
    DbDataAdapter(const DbDataAdapter&) = delete;
    DbDataAdapter& operator=(const DbDataAdapter&) = delete;
    virtual ~DbDataAdapter();

    const std::shared_ptr<DbCommand>& SelectCommand() const noexcept { return m_select; }
    void SetSelectCommand(std::shared_ptr<DbCommand> command) noexcept { m_select = std::move(command); }
    const std::shared_ptr<DbCommand>& InsertCommand() const noexcept { return m_insert; }
    void SetInsertCommand(std::shared_ptr<DbCommand> command) noexcept { m_insert = std::move(command); }
    const std::shared_ptr<DbCommand>& UpdateCommand() const noexcept { return m_update; }
    void SetUpdateCommand(std::shared_ptr<DbCommand> command) noexcept { m_update = std::move(command); }
    const std::shared_ptr<DbCommand>& DeleteCommand() const noexcept { return m_delete; }
    void SetDeleteCommand(std::shared_ptr<DbCommand> command) noexcept { m_delete = std::move(command); }

    std::int32_t UpdateBatchSize() const noexcept { return m_batchSize; }
    // ArgumentOutOfRangeException for a negative size.
    void SetUpdateBatchSize(std::int32_t size);
    bool AcceptChangesDuringUpdate() const noexcept { return m_acceptChangesDuringUpdate; }
    void SetAcceptChangesDuringUpdate(bool accept) noexcept { m_acceptChangesDuringUpdate = accept; }

    // Raised after each batch; handlers may change the status (see above).
    RowUpdatedEvent RowUpdated;

    // Rows loaded. InvalidOperationException without a select command.
    std::int32_t Fill(DataTable& table);
    // Rows written. The rows must belong to one table (ArgumentException otherwise).
    std::int32_t Update(DataTable& table);
    std::int32_t Update(std::span<const std::shared_ptr<DataRow>> rows);

private:
    struct Binding;
    struct Plan;
    class Run;

    std::shared_ptr<DbCommand> m_select;
    std::shared_ptr<DbCommand> m_insert;
    std::shared_ptr<DbCommand> m_update;
    std::shared_ptr<DbCommand> m_delete;
    std::int32_t m_batchSize = 1;
    bool m_acceptChangesDuringUpdate = true;
};

}  // namespace Veltrane::Oristal::Data::Client
