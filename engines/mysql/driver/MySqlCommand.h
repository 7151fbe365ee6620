// A command of a MySqlConnection.
//
// The text is split into statements and its parameters into '?' slots as MySqlTypes.h says; each
// statement is prepared on the server on first execution (or by Prepare()) and kept until the
// text changes or the connection closes. A slot without a parameter is an
// InvalidOperationException, so a misspelt name never turns into NULL.
//
// Readers are buffered: the whole result is fetched into client memory when the command is
// executed (mysql_stmt_store_result), so that other commands can run on the connection while a
// reader is open. A command that inserts rows can take a rows text (SetRowsText): up to
// RowsPerExecution() rows then go into one multi-row INSERT, cut into parts when their texts and
// byte arrays pass 4 MB (the server limits the size of one packet); within a transaction the
// parts run under a savepoint, so that a failed part takes back the others.
//
// Command timeouts: a statement runs with the server's max_statement_time set to the command's
// timeout (0: no limit); a statement cut off by it fails with DbTimeoutException. Cancel() asks
// the server, on a connection of its own, to stop the statement the connection runs.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <kiv/dbclient/DbCommand.h>

namespace Veltrane::Oristal::Data::Client::MySql {

namespace Detail {
struct StatementSet;
}
class MySqlConnection;

class MySqlCommand final : public DbCommand {
public:
    explicit MySqlCommand(std::shared_ptr<MySqlConnection> connection, std::string text = {});
    ~MySqlCommand() override;

    void SetCommandText(std::string text) override;
    std::shared_ptr<DbConnection> Connection() const noexcept override;

    void Prepare() override;
    std::int64_t ExecuteNonQuery() override;
    std::int64_t ExecuteNonQuery(std::span<const Data::Value* const> values) override;
    void SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution) override;
    std::size_t RowsPerExecution() const noexcept override;
    std::int64_t ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows) override;
    // Runs the command's single statement once for all the rows (each row one value, or null
    // for the parameter's own, per parameter) by array binding: one request to the server, which
    // must take array-bound executions (MySqlConnection::SupportsArrayBinding). The rows must fit
    // the server's packet limit (MySqlConnection::MaxPacketSize). Returns the records affected.
    std::int64_t ExecuteArray(std::span<const std::span<const Data::Value* const>> rows);
    Data::Value ExecuteScalar() override;
    std::unique_ptr<DbDataReader> ExecuteReader() override;
    void Cancel() noexcept override;

private:
    // Checks that the command may run now and gives its statements, prepared for the connection
    // as it is now.
    Detail::StatementSet& BeginExecution();
    // The statements of the text for the connection as it is now (made anew after it reopened).
    Detail::StatementSet& Statements();
    std::int64_t RunNonQuery(std::span<const Data::Value* const> values);

    std::shared_ptr<MySqlConnection> m_connection;
    std::shared_ptr<Detail::StatementSet> m_statements;
    std::string m_rowsHead;
    std::string m_rowsEntry;
    std::size_t m_rowsWidth = 0;
    std::size_t m_rowsMost = 1;
    std::shared_ptr<Detail::StatementSet> m_rowsStatements;
    std::size_t m_rowsCompiled = 0;
    std::uint64_t m_savepoints = 0;
};

}  // namespace Veltrane::Oristal::Data::Client::MySql
