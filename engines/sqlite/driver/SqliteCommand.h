// A command of a SqliteConnection.
//
// Parameters: the text names them as @name, :name or $name, and each such slot takes the
// parameter of that name (compared without regard to case and to the marker, so the parameter
// may be called "@p1" or "p1"); "?" and "?NNN" take the parameter at that position (counted
// from 1, anew in each statement of the text). A slot without a parameter is an
// InvalidOperationException, so a misspelt name never turns into NULL. The engine writes @name.
//
// The text is compiled on first execution (or by Prepare()) and the compiled statements are
// kept until the text changes or the connection closes, so a command executed many times is
// compiled once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <kiv/dbclient/DbCommand.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace Detail {
class StatementSet;
struct PreparedStatement;
}
class SqliteConnection;

class SqliteCommand final : public DbCommand {
public:
    explicit SqliteCommand(std::shared_ptr<SqliteConnection> connection, std::string text = {});
    ~SqliteCommand() override;

    void SetCommandText(std::string text) override;
    std::shared_ptr<DbConnection> Connection() const noexcept override;

    void Prepare() override;
    std::int64_t ExecuteNonQuery() override;
    // Binds the given values in place (texts and byte arrays without a copy); the parameters keep
    // their own values.
    std::int64_t ExecuteNonQuery(std::span<const Data::Value* const> values) override;
    // Several rows go into one statement of the rows text: the head, then the row entry once per
    // row, separated by commas. A statement's rows are bound like ExecuteNonQuery(values); the
    // statement is one statement, so a violated constraint takes back all of its rows.
    void SetRowsText(std::string head, std::string row, std::size_t rowsPerExecution) override;
    std::size_t RowsPerExecution() const noexcept override;
    std::int64_t ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows) override;
    Data::Value ExecuteScalar() override;
    std::unique_ptr<DbDataReader> ExecuteReader() override;
    void Cancel() noexcept override;

private:
    // Checks that the command can run and ends the reader of its previous execution.
    Detail::StatementSet& BeginExecution();
    // The checks of BeginExecution; their outcome holds until the connection's epoch or the
    // command's transaction changes.
    void CheckCanRun();
    Detail::StatementSet& Statements() { return m_statements ? *m_statements : CreateStatements(); }
    Detail::StatementSet& CreateStatements();
    std::int64_t RunNonQuery(std::span<const Data::Value* const> values);
    // Runs one compiled statement with values as in RunNonQuery; the records it changed, or -1.
    std::int64_t RunStatement(Detail::StatementSet& statements, Detail::PreparedStatement& statement,
                              std::span<const Data::Value* const> values);

    std::shared_ptr<SqliteConnection> m_connection;
    std::shared_ptr<Detail::StatementSet> m_statements;
    // The rows text (empty head: none), the '?' in one row entry, the most rows per statement,
    // and the compiled statement of as many rows as m_rowsCompiled.
    std::string m_rowsHead;
    std::string m_rowsEntry;
    std::size_t m_rowsWidth = 0;
    std::size_t m_rowsMost = 1;
    std::shared_ptr<Detail::StatementSet> m_rowsStatements;
    std::size_t m_rowsCompiled = 0;
    // The connection epoch and transaction changes at which CheckCanRun last passed (0: never).
    std::uint64_t m_checkedEpoch = 0;
    std::uint64_t m_checkedTransaction = 0;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
