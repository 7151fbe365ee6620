/*
 * Runs SQL text as prepared statements on one MySqlConnection. Execution goes through
 * BeginExecution, which checks the connection and the transaction and then has Statements hand out
 * a cached StatementSet, made anew when the connection's epoch has moved on. Single executions,
 * scalar reads and readers share that set, while multi-row inserts keep a second one built from
 * the rows text. SetCommandText drops both, so a rows text has to be given after the command text
 * it belongs to.
 */
#include "mysql/driver/MySqlCommand.h"

#include <algorithm>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/dbclient/DbTransaction.h>

#include "mysql/driver/MySqlConnection.h"
#include "mysql/driver/MySqlDataReader.h"
#include "mysql/driver/MySqlStatementSet.h"

namespace Veltrane::Oristal::Data::Client::MySql {

namespace {

// The most '?' one server statement may hold.
constexpr std::size_t kSlotLimit = 65535;
// The most bytes of texts and byte arrays one execution of several rows sends.
constexpr std::size_t kBytesPerExecution = 4 * 1024 * 1024;

// Copies the parameters into objects of their own, so that a reader that runs later statements of
// the text does not see what the caller does to the command's parameters meanwhile. A type is
// copied only where one was set, so a parameter without one stays that way.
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

MySqlCommand::MySqlCommand(std::shared_ptr<MySqlConnection> connection, std::string text)
    : m_connection(std::move(connection)) {
    if (!m_connection) throw Common::ArgumentNullException("connection");
    // The base setter is enough here: a new command has no prepared statements or rows text to
    // drop.
    DbCommand::SetCommandText(std::move(text));
}

MySqlCommand::~MySqlCommand() = default;

void MySqlCommand::SetCommandText(std::string text) {
    m_statements.reset();
    m_rowsHead.clear();
    m_rowsEntry.clear();
    m_rowsStatements.reset();
    m_rowsCompiled = 0;
    m_rowsMost = 1;
    DbCommand::SetCommandText(std::move(text));
}

std::shared_ptr<DbConnection> MySqlCommand::Connection() const noexcept { return m_connection; }

Detail::StatementSet& MySqlCommand::Statements() {
    m_connection->CheckOpen();
    if (CommandText().empty()) throw Common::InvalidOperationException("The command has no text.");
    // Prepared statements live in the server session that made them, so a set from an earlier
    // epoch cannot be used again.
    if (!m_statements || m_statements->Epoch != m_connection->Epoch())
        m_statements = std::make_shared<Detail::StatementSet>(m_connection, Detail::SplitStatements(CommandText()));
    if (m_statements->Count() == 0) throw Common::InvalidOperationException("The command text holds no statement.");
    return *m_statements;
}

Detail::StatementSet& MySqlCommand::BeginExecution() {
    m_connection->CheckOpen();
    if (CommandText().empty()) throw Common::InvalidOperationException("The command has no text.");
    std::shared_ptr<DbTransaction> mine = Transaction();
    // A transaction that has ended counts as none. Two nulls then match below, and a command that
    // still holds a finished transaction can run while the connection has none pending.
    if (mine && !mine->IsPending()) mine.reset();
    if (mine != m_connection->CurrentTransaction()) {
        throw Common::InvalidOperationException(
            mine ? "The command's transaction is not the pending transaction of its connection."
                 : "The connection has a pending transaction: the command must be given that transaction.");
    }
    return Statements();
}

void MySqlCommand::Prepare() {
    // Preparing runs nothing: the command's transaction is checked when it runs.
    Detail::StatementSet& statements = Statements();
    for (std::size_t i = 0; i < statements.Count(); ++i) statements.Get(i);
}

std::int64_t MySqlCommand::ExecuteNonQuery() { return RunNonQuery({}); }

std::int64_t MySqlCommand::ExecuteNonQuery(std::span<const Data::Value* const> values) {
    if (values.size() != Parameters().Count())
        throw Common::ArgumentException("One value, or none, is needed for each parameter of the command.", "values");
    return RunNonQuery(values);
}

std::int64_t MySqlCommand::RunNonQuery(std::span<const Data::Value* const> values) {
    Detail::StatementSet& statements = BeginExecution();
    // Stays -1 until some statement reports a count, which keeps "no count at all" apart from "no
    // rows". Counts of -1, 3 and 2 give 3 and then 5; a text whose statements all report -1 gives
    // -1.
    std::int64_t changed = -1;
    for (std::size_t i = 0; i < statements.Count(); ++i) {
        Detail::PreparedStatement& statement = statements.Get(i);
        statements.Execute(statement, Parameters(), values, CommandTimeout());
        const std::int64_t count = statements.Affected(statement);
        if (count >= 0) changed = (changed < 0 ? 0 : changed) + count;
        mysql_stmt_free_result(statement.Handle);
    }
    return changed;
}

void MySqlCommand::SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution) {
    m_rowsStatements.reset();
    m_rowsCompiled = 0;
    m_rowsWidth = static_cast<std::size_t>(std::count(row.begin(), row.end(), '?'));
    // An empty head is what switches multi-row runs off: RowsPerExecution tests it and then
    // answers 1.
    if (head.empty() || m_rowsWidth == 0 || rowsPerExecution < 2) {
        m_rowsHead.clear();
        m_rowsEntry.clear();
        m_rowsMost = 1;
        return;
    }
    m_rowsHead = std::move(head);
    m_rowsEntry = std::move(row);
    // The slots of all rows share one statement. With 10 slots a row and 10000 rows asked for,
    // 65535 / 10 allows 6553 rows; a row of more than 65535 slots would give 0, which is raised to
    // 1.
    m_rowsMost = std::max<std::size_t>(1, std::min(rowsPerExecution, kSlotLimit / m_rowsWidth));
}

std::size_t MySqlCommand::RowsPerExecution() const noexcept {
    // The rows text is used only while it has one slot for each parameter; adding or removing a
    // parameter turns the command back to one row at a time.
    return !m_rowsHead.empty() && m_rowsWidth == Parameters().Count() ? m_rowsMost : 1;
}

std::int64_t MySqlCommand::ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows) {
    if (rows.empty()) throw Common::ArgumentException("At least one row is needed.", "rows");
    // A single row takes the ordinary text, not the rows text. This is also where the halving
    // below ends when one row alone passes the byte limit.
    if (rows.size() == 1 || RowsPerExecution() == 1) {
        if (rows.size() != 1) throw Common::NotSupportedException("The command runs one row per execution.");
        return ExecuteNonQuery(rows.front());
    }
    if (rows.size() > RowsPerExecution()) throw Common::ArgumentException("Too many rows for one execution.", "rows");
    // One execution is one packet to the server, whose size it limits (16 MB by default): rows
    // with long texts or byte arrays are sent in parts.
    std::size_t bytes = 0;
    // Only texts and byte arrays are counted. A null entry stands for the parameter's own value
    // and adds nothing to the sum.
    for (const auto& row : rows)
        for (const Data::Value* value : row)
            if (value != nullptr && (value->IsString() || value->Kind() == ValueKind::Bytes))
                bytes += value->IsString() ? value->GetString().size() : value->GetBytes().size();
    // Too many bytes: the rows are halved and each half comes back through this method, which may
    // halve it again. Five rows become two and three, so neither part is ever empty.
    if (bytes > kBytesPerExecution && rows.size() > 1) {
        // Within a transaction the parts stand or fall together, as one execution would.
        BeginExecution();
        const bool inTransaction = m_connection->CurrentTransaction() != nullptr;
        // The number grows with each split, so a savepoint set inside a half has another name than
        // the one around it and does not replace it.
        const std::string savepoint = "kiv_rows_" + std::to_string(++m_savepoints);
        if (inTransaction) m_connection->ExecuteDirect("SAVEPOINT " + savepoint);
        try {
            const std::size_t half = rows.size() / 2;
            const std::int64_t first = ExecuteNonQueryRows(rows.first(half));
            const std::int64_t second = ExecuteNonQueryRows(rows.subspan(half));
            if (inTransaction) m_connection->ExecuteDirect("RELEASE SAVEPOINT " + savepoint);
            return first + second;
        } catch (...) {
            // A broken or closed connection cannot take the rollback, and its transaction has been
            // marked as ended already.
            if (inTransaction && m_connection->IsOpen()) {
                try {
                    m_connection->ExecuteDirect("ROLLBACK TO SAVEPOINT " + savepoint);
                } catch (...) {
                    // The failure of the part is the one reported; the transaction ends with it.
                    Common::TraceSwallowedException();
                }
            }
            throw;
        }
    }
    // This also splits the ordinary command text if needed, so that text must hold a statement
    // even though the rows text is what runs.
    BeginExecution();
    // The text depends on the number of rows, so only the last size is kept. Batches of 100, 100
    // and 37 rows build a statement for the first and the third.
    if (!m_rowsStatements || m_rowsCompiled != rows.size() || m_rowsStatements->Epoch != m_connection->Epoch()) {
        std::string text = m_rowsHead;
        text.reserve(m_rowsHead.size() + rows.size() * (m_rowsEntry.size() + 1));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A head ending in VALUES with the row (?, ?) and three rows ends in (?, ?),(?, ?),(?,
            // ?).
            if (i != 0) text += ',';
            text += m_rowsEntry;
        }
        auto statements = Detail::SplitStatements(text);
        if (statements.size() != 1)
            throw Common::InvalidOperationException("The rows text of the command is not one statement.");
        m_rowsStatements = std::make_shared<Detail::StatementSet>(m_connection, std::move(statements), m_rowsWidth);
        m_rowsCompiled = rows.size();
    }
    Detail::PreparedStatement& statement = m_rowsStatements->Get(0);
    m_rowsStatements->ExecuteRows(statement, Parameters(), rows, CommandTimeout());
    return m_rowsStatements->Affected(statement);
}

std::int64_t MySqlCommand::ExecuteArray(std::span<const std::span<const Data::Value* const>> rows) {
    Detail::StatementSet& statements = BeginExecution();
    if (statements.Count() != 1) throw Common::InvalidOperationException("An array-bound command runs one statement.");
    // All rows are checked before the request is made, so one row of the wrong length fails the
    // call with nothing executed.
    for (const auto& row : rows)
        if (row.size() != Parameters().Count())
            throw Common::ArgumentException("One value, or none, is needed for each parameter of the command.", "rows");
    Detail::PreparedStatement& statement = statements.Get(0);
    statements.ExecuteArray(statement, Parameters(), rows, CommandTimeout());
    return statements.Affected(statement);
}

// Runs all statements of the text for their effects, but takes the value from the first one that
// returns columns. If that one has no row the result stays a default Value, and later results are
// not consulted.
Data::Value MySqlCommand::ExecuteScalar() {
    Detail::StatementSet& statements = BeginExecution();
    Data::Value result;
    bool haveResult = false;
    for (std::size_t i = 0; i < statements.Count(); ++i) {
        Detail::PreparedStatement& statement = statements.Get(i);
        statements.Execute(statement, Parameters(), {}, CommandTimeout());
        MYSQL_STMT* handle = statement.Handle;
        if (!haveResult && mysql_stmt_field_count(handle) > 0) {
            haveResult = true;
            MYSQL_RES* metadata = mysql_stmt_result_metadata(handle);
            if (metadata == nullptr) m_connection->ThrowError(handle);
            const unsigned count = mysql_num_fields(metadata);
            std::vector<Detail::ColumnBuffer> buffers(count);
            std::vector<MYSQL_BIND> binds(count);
            const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
            // The client library expects one bind for each column, although only the first column
            // is read.
            for (unsigned c = 0; c < count; ++c) buffers[c].Bind(fields[c], binds[c]);
            // The field descriptions belong to the metadata, so it is freed only after the last
            // Bind has used them.
            mysql_free_result(metadata);
            if (mysql_stmt_bind_result(handle, binds.data()) != 0) m_connection->ThrowError(handle);
            const int rc = mysql_stmt_fetch(handle);
            // Only 1 is a failure. MYSQL_NO_DATA means no row, and a truncated column still goes
            // on to Read.
            if (rc == 1) m_connection->ThrowError(handle);
            if (rc != MYSQL_NO_DATA && count > 0) result = buffers[0].Read();
        }
        mysql_stmt_free_result(handle);
    }
    return result;
}

std::unique_ptr<DbDataReader> MySqlCommand::ExecuteReader() {
    Detail::StatementSet& statements = BeginExecution();
    std::unique_ptr<DbParameterCollection> later;
    // With one statement there is nothing left to run after this call, so the copy is spared.
    if (statements.Count() > 1) later = Snapshot(Parameters());
    const DbParameterCollection& parameters = later ? *later : Parameters();
    // Moving the pointer leaves the copied collection where it is, so the reference above stays
    // valid while the reader owns it. The reader shares the statement set, which therefore
    // outlives a change of the command text.
    std::unique_ptr<MySqlDataReader> reader(new MySqlDataReader(m_statements, std::move(later), CommandTimeout()));
    reader->AdvanceToResult(parameters);
    return reader;
}

void MySqlCommand::Cancel() noexcept {
    MYSQL* db = m_connection->Handle();
    if (db == nullptr) return;
    // KILL QUERY needs a session of its own: the connection itself is busy with the statement.
    try {
        const auto other = MySqlConnection::Create(m_connection->ConnectionString());
        other->Open();
        other->ExecuteDirect("KILL QUERY " + std::to_string(mysql_thread_id(db)));
        other->Close();
    } catch (...) {
        // Nothing to stop, or the server cannot be reached: the statement runs to its end.
        Common::TraceSwallowedException();
    }
}

}  // namespace Veltrane::Oristal::Data::Client::MySql
