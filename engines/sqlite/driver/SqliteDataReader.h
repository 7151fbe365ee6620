// The forward-only reader of a SqliteCommand.
//
// The command runs the statements of its text up to the first one that returns columns and
// steps it to its first row before handing the reader out, so that failures show at
// ExecuteReader() and the schema of a column without a declared type can be taken from the first
// row. NextResult() runs on to the next statement that returns columns; statements after the
// last result read are not run. A column reads as the kind its declared type names (see
// SqliteTypes.h), else by each value's storage class.
//
// The reader keeps the command's compiled statements alive, so it may outlive the command; it
// ends when the command is executed again or the connection closes.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace Detail {
class StatementSet;
struct PreparedStatement;
}  // namespace Detail
class SqliteConnection;

class SqliteDataReader final : public DbDataReader {
public:
    ~SqliteDataReader() override;

    bool Read() override;
    bool NextResult() override;
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return !IsLive(); }
    bool HasRows() const override { return m_hasRows; }
    std::int64_t RecordsAffected() const noexcept override { return m_recordsAffected; }

    std::int32_t FieldCount() const override;
    const std::string& GetName(std::int32_t ordinal) const override;
    std::int32_t GetOrdinal(std::string_view name) const override;
    ValueKind GetFieldKind(std::int32_t ordinal) const override;
    std::string GetDataTypeName(std::int32_t ordinal) const override;
    std::vector<DbColumnSchema> GetColumnSchema() const override;

    Data::Value GetValue(std::int32_t ordinal) const override;
    std::int32_t GetValues(std::span<Data::Value> values) const override;
    bool IsDBNull(std::int32_t ordinal) const override;
    bool GetBoolean(std::int32_t ordinal) const override;
    std::int32_t GetInt32(std::int32_t ordinal) const override;
    std::int64_t GetInt64(std::int32_t ordinal) const override;
    double GetDouble(std::int32_t ordinal) const override;
    std::string GetString(std::int32_t ordinal) const override;

    // The statement of the current result while none of its rows has been read yet and it has
    // one (stepped to that first row); nullptr otherwise. Lets the engine's bulk copy read the
    // same rows by SQL of its own.
    sqlite3_stmt* UnreadStatement() const noexcept { return IsLive() && m_pendingRow ? m_statement : nullptr; }

private:
    friend class SqliteCommand;

    SqliteDataReader(std::shared_ptr<SqliteConnection> connection, std::shared_ptr<Detail::StatementSet> statements,
                     std::unique_ptr<DbParameterCollection> laterParameters, std::int32_t timeout);

    // Runs the statements from the current index on until one returns columns, and steps it to
    // its first row; false when no statement is left.
    bool AdvanceToResult(const DbParameterCollection& parameters);
    void RunToCompletion(Detail::PreparedStatement& statement);
    void CountChanges(const Detail::PreparedStatement& statement) noexcept;
    void EndResults() noexcept;
    [[noreturn]] void Fail(sqlite3_stmt* statement, int rc);

    bool IsLive() const noexcept;
    void CheckLive() const;
    void CheckOrdinal(std::int32_t ordinal) const;
    // The statement positioned on the current row; InvalidOperationException without one.
    sqlite3_stmt* Row(std::int32_t ordinal) const;
    ValueKind DeclaredKind(std::int32_t ordinal) const noexcept { return m_kinds[ordinal]; }

    std::shared_ptr<SqliteConnection> m_connection;
    std::shared_ptr<Detail::StatementSet> m_statements;
    std::unique_ptr<DbParameterCollection> m_laterParameters;
    std::uint64_t m_generation;
    std::int32_t m_timeout;

    std::size_t m_index = 0;
    Detail::PreparedStatement* m_current = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    const ValueKind* m_kinds = nullptr;
    std::int32_t m_fieldCount = 0;
    bool m_pendingRow = false;
    bool m_onRow = false;
    bool m_resultDone = true;
    bool m_hasRows = false;
    bool m_closed = false;
    std::int64_t m_recordsAffected = -1;
    mutable std::vector<std::string> m_names;
    mutable bool m_namesLoaded = false;
};

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
