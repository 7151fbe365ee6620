// The forward-only reader of a MySqlCommand. Its result was fetched into client memory when the
// command ran (see MySqlCommand.h); reading moves through it. NextResult() runs the command's
// next statements that return columns, with the parameter values of the moment the command was
// executed. The reader keeps the command's statements alive, so it may outlive the command; it
// ends when the command is executed again or the connection closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>

#include "mysql/driver/MySqlTypes.h"

namespace Veltrane::Oristal::Data::Client::MySql {

namespace Detail {
struct StatementSet;
struct PreparedStatement;
}  // namespace Detail

class MySqlDataReader final : public DbDataReader {
public:
    ~MySqlDataReader() override;

    bool Read() override;
    bool NextResult() override;
    void Close() noexcept override;
    bool IsClosed() const noexcept override { return !IsLive(); }
    bool HasRows() const override;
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

private:
    friend class MySqlCommand;

    // later: the parameter values for the statements after the first (none for one statement).
    MySqlDataReader(std::shared_ptr<Detail::StatementSet> statements, std::unique_ptr<DbParameterCollection> later,
                    std::int32_t timeout);

    // Runs the statements from the current index on until one returns columns and binds its
    // result; false when no statement is left.
    bool AdvanceToResult(const DbParameterCollection& parameters);
    void BindResult();
    void EndResult() noexcept;

    bool IsLive() const noexcept;
    void CheckLive() const;
    void CheckOrdinal(std::int32_t ordinal) const;
    void CheckRow() const;

    std::shared_ptr<Detail::StatementSet> m_statements;
    std::unique_ptr<DbParameterCollection> m_parameters;
    std::int32_t m_timeout;
    std::uint64_t m_generation = 0;
    std::size_t m_index = 0;
    Detail::PreparedStatement* m_current = nullptr;
    MYSQL_RES* m_metadata = nullptr;
    std::vector<std::string> m_names;
    std::vector<DbColumnSchema> m_schema;
    std::vector<Detail::ColumnBuffer> m_buffers;
    std::vector<MYSQL_BIND> m_binds;
    bool m_onRow = false;
    bool m_closed = false;
    std::int64_t m_recordsAffected = -1;
};

}  // namespace Veltrane::Oristal::Data::Client::MySql
