#include "sqlite/driver/SqliteCommand.h"

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbTransaction.h>

#include "sqlite/driver/SqliteConnection.h"
#include "sqlite/driver/SqliteDataReader.h"
#include "sqlite/driver/SqliteStatementSet.h"
#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace {

// The parameters as they are now, for the statements a reader runs later.
std::unique_ptr<DbParameterCollection> Snapshot(const DbParameterCollection& parameters) {
    auto copy = std::make_unique<DbParameterCollection>();
    for (const auto& parameter : parameters) {
        auto item = std::make_shared<DbParameter>(parameter->ParameterName(), parameter->Value());
        if (parameter->IsDbTypeSet()) item->SetDbType(parameter->DbType());
        item->SetDirection(parameter->Direction());
        copy->Add(std::move(item));
    }
    return copy;
}

}  // namespace

SqliteCommand::SqliteCommand(std::shared_ptr<SqliteConnection> connection, std::string text)
    : m_connection(std::move(connection)) {
    if (!m_connection) throw Common::ArgumentNullException("connection");
    DbCommand::SetCommandText(std::move(text));
}

SqliteCommand::~SqliteCommand() = default;

void SqliteCommand::SetCommandText(std::string text) {
    // A reader of the old text keeps its statements; the command compiles the new one afresh.
    m_statements.reset();
    // A rows text belongs to the text it was given for.
    m_rowsHead.clear();
    m_rowsEntry.clear();
    m_rowsStatements.reset();
    m_rowsCompiled = 0;
    m_checkedEpoch = 0;
    DbCommand::SetCommandText(std::move(text));
}

std::shared_ptr<DbConnection> SqliteCommand::Connection() const noexcept { return m_connection; }

Detail::StatementSet& SqliteCommand::CreateStatements() {
    m_statements = std::make_shared<Detail::StatementSet>(*m_connection, CommandText());
    m_connection->Register(m_statements);
    return *m_statements;
}

void SqliteCommand::CheckCanRun() {
    m_connection->CheckOpen();
    if (CommandText().empty()) throw Common::InvalidOperationException("The command has no text.");
    // The usual case, told without touching reference counts: the command runs in the pending
    // transaction of its connection (the connection forgets a transaction as soon as it ends).
    if (!m_connection->HasPendingTransaction() || !HasTransaction(m_connection->m_transaction)) {
        std::shared_ptr<DbTransaction> mine = Transaction();
        if (mine && !mine->IsPending()) mine.reset();
        if (mine != m_connection->CurrentTransaction()) {
            throw Common::InvalidOperationException(
                mine ? "The command's transaction is not the pending transaction of its connection."
                     : "The connection has a pending transaction: the command must be given that transaction.");
        }
    }
    m_checkedEpoch = m_connection->Epoch();
    m_checkedTransaction = TransactionChanges();
}

Detail::StatementSet& SqliteCommand::BeginExecution() {
    // Whether the command may run depends only on the connection's state and transaction and on
    // the command's text and transaction: checked again when one of them has changed.
    if (m_checkedEpoch != m_connection->Epoch() || m_checkedTransaction != TransactionChanges()) CheckCanRun();
    Detail::StatementSet& statements = Statements();
    statements.BeginExecution();
    return statements;
}

void SqliteCommand::Prepare() {
    m_connection->CheckOpen();
    if (CommandText().empty()) throw Common::InvalidOperationException("The command has no text.");
    Statements().PrepareAll();
}

std::int64_t SqliteCommand::ExecuteNonQuery() { return RunNonQuery({}); }

std::int64_t SqliteCommand::ExecuteNonQuery(std::span<const Data::Value* const> values) {
    if (values.size() != Parameters().Count())
        throw Common::ArgumentException("One value, or none, is needed for each parameter of the command.", "values");
    return RunNonQuery(values);
}

namespace {

// Every statement may hold this many slots, whatever limit the library was built with.
constexpr std::size_t kPortableSlotLimit = 999;

}  // namespace

void SqliteCommand::SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution) {
    m_rowsStatements.reset();
    m_rowsCompiled = 0;
    m_rowsWidth = static_cast<std::size_t>(std::count(row.begin(), row.end(), '?'));
    if (head.empty() || m_rowsWidth == 0 || rowsPerExecution < 2) {
        m_rowsHead.clear();
        m_rowsEntry.clear();
        m_rowsMost = 1;
        return;
    }
    m_rowsHead = std::move(head);
    m_rowsEntry = std::move(row);
    m_rowsMost = std::max<std::size_t>(1, std::min(rowsPerExecution, kPortableSlotLimit / m_rowsWidth));
}

std::size_t SqliteCommand::RowsPerExecution() const noexcept {
    // A rows text that no longer fits the parameters is not used.
    return !m_rowsHead.empty() && m_rowsWidth == Parameters().Count() ? m_rowsMost : 1;
}

std::int64_t SqliteCommand::ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows) {
    if (rows.empty()) throw Common::ArgumentException("At least one row is needed.", "rows");
    if (rows.size() == 1 || RowsPerExecution() == 1) {
        if (rows.size() != 1) throw Common::NotSupportedException("The command runs one row per execution.");
        return ExecuteNonQuery(rows.front());
    }
    if (rows.size() > RowsPerExecution()) throw Common::ArgumentException("Too many rows for one execution.", "rows");
    // Ends the reader of the previous execution and checks that the command may run.
    BeginExecution();
    if (!m_rowsStatements || m_rowsCompiled != rows.size()) {
        std::string text = m_rowsHead;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i != 0) text += ',';
            text += m_rowsEntry;
        }
        m_rowsStatements = std::make_shared<Detail::StatementSet>(*m_connection, std::move(text), m_rowsWidth);
        m_connection->Register(m_rowsStatements);
        m_rowsCompiled = rows.size();
    }
    Detail::StatementSet& statements = *m_rowsStatements;
    statements.BeginExecution();
    m_connection->BeginCall(CommandTimeout());
    Detail::PreparedStatement* statement = statements.Get(0);
    if (statement == nullptr || !statements.IsSingleStatement())
        throw Common::InvalidOperationException("The rows text of the command is not one statement.");
    statements.BindRows(*statement, Parameters(), false, rows);
    const int rc = sqlite3_step(statement->Handle);
    if (rc == SQLITE_ROW)
        m_connection->RunToCompletion(statement->Handle);
    else if (rc != SQLITE_DONE)
        m_connection->ThrowStepError(statement->Handle, rc);
    const std::int64_t changed = statement->ChangesRows ? sqlite3_changes64(m_connection->Handle()) : -1;
    m_connection->Reset(statement->Handle);
    return changed;
}

// values: as for ExecuteNonQuery(values); empty to take every parameter's own value.
std::int64_t SqliteCommand::RunNonQuery(std::span<const Data::Value* const> values) {
    Detail::StatementSet& statements = BeginExecution();
    m_connection->BeginCall(CommandTimeout());
    // A command run once per row is one statement, compiled by the first run.
    if (statements.IsSingleStatement()) return RunStatement(statements, statements.First(), values);
    std::int64_t changed = -1;
    for (std::size_t i = 0;; ++i) {
        Detail::PreparedStatement* statement = statements.Get(i);
        if (statement == nullptr) break;
        const std::int64_t count = RunStatement(statements, *statement, values);
        if (count >= 0) changed = (changed < 0 ? 0 : changed) + count;
    }
    return changed;
}

std::int64_t SqliteCommand::RunStatement(Detail::StatementSet& statements, Detail::PreparedStatement& statement,
                                         std::span<const Data::Value* const> values) {
    statements.Bind(statement, Parameters(), false, values);
    // A data change is done in one step; anything else steps on to its end.
    const int rc = sqlite3_step(statement.Handle);
    if (rc == SQLITE_ROW)
        m_connection->RunToCompletion(statement.Handle);
    else if (rc != SQLITE_DONE)
        m_connection->ThrowStepError(statement.Handle, rc);
    const std::int64_t changed = statement.ChangesRows ? sqlite3_changes64(m_connection->Handle()) : -1;
    m_connection->Reset(statement.Handle);
    return changed;
}

Data::Value SqliteCommand::ExecuteScalar() {
    Detail::StatementSet& statements = BeginExecution();
    m_connection->BeginCall(CommandTimeout());
    Data::Value result;
    bool haveResult = false;
    for (std::size_t i = 0;; ++i) {
        Detail::PreparedStatement* statement = statements.Get(i);
        if (statement == nullptr) break;
        statements.Bind(*statement, Parameters(), false);
        sqlite3_stmt* handle = statement->Handle;
        if (!haveResult && sqlite3_column_count(handle) > 0) {
            haveResult = true;
            const int rc = sqlite3_step(handle);
            if (rc == SQLITE_ROW) {
                try {
                    result = Detail::ReadColumn(handle, 0, statements.ColumnKinds(*statement)[0]);
                } catch (...) {
                    sqlite3_reset(handle);
                    throw;
                }
                // A data change (an update ... returning) runs to its end: it is not done, nor
                // committed, until then, and its value counts only once it is.
                if (!sqlite3_stmt_readonly(handle)) m_connection->RunToCompletion(handle);
            } else if (rc != SQLITE_DONE) {
                m_connection->ThrowStepError(handle, rc);
            }
        } else {
            m_connection->RunToCompletion(handle);
        }
        m_connection->Reset(handle);
    }
    return result;
}

std::unique_ptr<DbDataReader> SqliteCommand::ExecuteReader() {
    Detail::StatementSet& statements = BeginExecution();
    statements.Get(0);
    // A text of several statements runs its later ones while the caller reads: they take the
    // parameter values of this moment.
    std::unique_ptr<DbParameterCollection> later;
    if (!statements.IsSingleStatement()) later = Snapshot(Parameters());
    const DbParameterCollection& parameters = later ? *later : Parameters();
    m_connection->BeginCall(CommandTimeout());
    std::unique_ptr<SqliteDataReader> reader(
        new SqliteDataReader(m_connection, m_statements, std::move(later), CommandTimeout()));
    reader->AdvanceToResult(parameters);
    return reader;
}

void SqliteCommand::Cancel() noexcept { m_connection->Interrupt(); }

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
