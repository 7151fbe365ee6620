/*
 * Walks through the results of a command's statements, one result and one row at a time.
 * AdvanceToResult runs statements until one returns columns, BindResult points one buffer per
 * column at that result, Read fetches a row into those buffers, and the getters decode from them.
 * EndResult must drop the old result before the next statement runs. The statement set is shared
 * with other users, so the reader compares the generation it noted with the set's to learn whether
 * its result still exists.
 */
#include "mysql/driver/MySqlDataReader.h"

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>

#include "mysql/driver/MySqlConnection.h"
#include "mysql/driver/MySqlStatementSet.h"

namespace Veltrane::Oristal::Data::Client::MySql {

// Runs nothing by itself: until AdvanceToResult has run, there is no current result and the set's
// generation has not been noted.
MySqlDataReader::MySqlDataReader(std::shared_ptr<Detail::StatementSet> statements,
                                 std::unique_ptr<DbParameterCollection> later, std::int32_t timeout)
    : m_statements(std::move(statements)), m_parameters(std::move(later)), m_timeout(timeout) {}

MySqlDataReader::~MySqlDataReader() { Close(); }

// A later execution on the shared set, a changed connection epoch or a connection that is not open
// each end the reader without a call to it. The null test has to come before the set is used.
bool MySqlDataReader::IsLive() const noexcept {
    return !m_closed && m_statements && m_statements->Generation == m_generation &&
           m_statements->Epoch == m_statements->Connection.Epoch() &&
           m_statements->Connection.State() == ConnectionState::Open;
}

void MySqlDataReader::CheckLive() const {
    if (!IsLive()) throw Common::InvalidOperationException("The reader is closed.");
}

void MySqlDataReader::CheckOrdinal(std::int32_t ordinal) const {
    CheckLive();
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= m_buffers.size())
        throw Common::ArgumentOutOfRangeException("ordinal", "The column ordinal is outside the result.");
}

// m_onRow stays true when another execution takes the result away, so callers check liveness
// first, through CheckLive or CheckOrdinal.
void MySqlDataReader::CheckRow() const {
    if (!m_onRow) throw Common::InvalidOperationException("The reader is not on a row.");
}

void MySqlDataReader::EndResult() noexcept {
    if (m_metadata != nullptr) {
        mysql_free_result(m_metadata);
        m_metadata = nullptr;
    }
    // If the generation has moved on, the handle holds the result of a newer execution, which must
    // not be freed from here.
    if (m_current != nullptr && m_statements && m_statements->Generation == m_generation)
        mysql_stmt_free_result(m_current->Handle);
    m_current = nullptr;
    m_onRow = false;
    m_names.clear();
    m_schema.clear();
    m_buffers.clear();
    m_binds.clear();
}

void MySqlDataReader::Close() noexcept {
    if (m_closed) return;
    if (IsLive()) EndResult();
    else if (m_metadata != nullptr) {
        // The reader is no longer live, so the statement handle is left alone. The metadata
        // belongs to this reader alone and still has to be freed.
        mysql_free_result(m_metadata);
        m_metadata = nullptr;
    }
    m_closed = true;
}

bool MySqlDataReader::AdvanceToResult(const DbParameterCollection& parameters) {
    Detail::StatementSet& statements = *m_statements;
    while (m_index < statements.Count()) {
        Detail::PreparedStatement& statement = statements.Get(m_index++);
        statements.Execute(statement, parameters, {}, m_timeout);
        // Noted after the execution, which raises the generation. If the execution itself fails,
        // the old number stays and the reader reads as closed.
        m_generation = statements.Generation;
        const std::int64_t affected = statements.Affected(statement);
        // The count stays at -1 until a row-changing statement has run, then adds up: an INSERT of
        // 3 rows and an UPDATE of 2 give 5.
        if (affected >= 0) m_recordsAffected = (m_recordsAffected < 0 ? 0 : m_recordsAffected) + affected;
        if (mysql_stmt_field_count(statement.Handle) == 0) continue;
        m_current = &statement;
        BindResult();
        return true;
    }
    // With no statement left the reader stays live but has no columns, so Read returns false
    // instead of throwing.
    m_generation = statements.Generation;
    return false;
}

void MySqlDataReader::BindResult() {
    MYSQL_STMT* handle = m_current->Handle;
    m_metadata = mysql_stmt_result_metadata(handle);
    if (m_metadata == nullptr) m_statements->Connection.ThrowError(handle);
    const unsigned count = mysql_num_fields(m_metadata);
    const MYSQL_FIELD* fields = mysql_fetch_fields(m_metadata);
    // Sized once before the loop, because each bind keeps pointers into its buffer and a later
    // resize would move them.
    m_buffers.resize(count);
    m_binds.assign(count, MYSQL_BIND{});
    m_names.resize(count);
    m_schema.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& field = fields[i];
        m_buffers[i].Bind(field, m_binds[i]);
        m_names[i].assign(field.name, field.name_length);
        DbColumnSchema& column = m_schema[i];
        column.ColumnName = m_names[i];
        column.ColumnOrdinal = static_cast<std::int32_t>(i);
        column.DataKind = m_buffers[i].Kind;
        column.DataTypeName = Detail::TypeNameOfField(field);
        column.AllowDBNull = (field.flags & NOT_NULL_FLAG) == 0;
        // Lengths beyond a signed 32-bit number are reported as -1, as for a LONGTEXT of
        // 4294967295 bytes.
        column.ColumnSize = field.length > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(field.length);
        column.BaseTableName.assign(field.org_table, field.org_table_length);
        column.BaseColumnName.assign(field.org_name, field.org_name_length);
        column.IsKey = (field.flags & PRI_KEY_FLAG) != 0;
        column.IsAutoIncrement = (field.flags & AUTO_INCREMENT_FLAG) != 0;
    }
    if (count > 0 && mysql_stmt_bind_result(handle, m_binds.data()) != 0) m_statements->Connection.ThrowError(handle);
}

bool MySqlDataReader::Read() {
    CheckLive();
    if (m_current == nullptr) return false;
    const int rc = mysql_stmt_fetch(m_current->Handle);
    if (rc == MYSQL_NO_DATA) {
        // The buffers may still hold the last row, so this flag is what makes the getters refuse
        // it.
        m_onRow = false;
        return false;
    }
    if (rc == 1) {
        m_onRow = false;
        m_statements->Connection.ThrowError(m_current->Handle);
    }
    // With the longest value of each column known before binding, no value is cut.
    m_onRow = true;
    return true;
}

bool MySqlDataReader::NextResult() {
    CheckLive();
    EndResult();
    if (!m_parameters) {
        // Moves the index past the end, so the reader stays live but empty.
        m_index = m_statements->Count();
        return false;
    }
    return AdvanceToResult(*m_parameters);
}

bool MySqlDataReader::HasRows() const {
    CheckLive();
    return m_current != nullptr && mysql_stmt_num_rows(m_current->Handle) > 0;
}

std::int32_t MySqlDataReader::FieldCount() const {
    CheckLive();
    return static_cast<std::int32_t>(m_buffers.size());
}

const std::string& MySqlDataReader::GetName(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    return m_names[static_cast<std::size_t>(ordinal)];
}

// An exact match wins over one that differs in case, and the first of equal names wins. With
// columns "ID" and "id", "id" gives 1 and "Id" gives 0.
std::int32_t MySqlDataReader::GetOrdinal(std::string_view name) const {
    CheckLive();
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (Common::EqualsIgnoreCase(m_names[i], name)) return static_cast<std::int32_t>(i);
    throw Common::ArgumentOutOfRangeException("name", "The result has no column '" + std::string(name) + "'.");
}

ValueKind MySqlDataReader::GetFieldKind(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    return m_buffers[static_cast<std::size_t>(ordinal)].Kind;
}

std::string MySqlDataReader::GetDataTypeName(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    return m_schema[static_cast<std::size_t>(ordinal)].DataTypeName;
}

std::vector<DbColumnSchema> MySqlDataReader::GetColumnSchema() const {
    CheckLive();
    return m_schema;
}

Data::Value MySqlDataReader::GetValue(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    CheckRow();
    return m_buffers[static_cast<std::size_t>(ordinal)].Read();
}

std::int32_t MySqlDataReader::GetValues(std::span<Data::Value> values) const {
    CheckLive();
    CheckRow();
    // A span shorter than the row gets just the first columns: 2 places for 5 columns fill 2 and
    // return 2.
    const std::size_t count = std::min(values.size(), m_buffers.size());
    for (std::size_t i = 0; i < count; ++i) values[i] = m_buffers[i].Read();
    return static_cast<std::int32_t>(count);
}

bool MySqlDataReader::IsDBNull(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    CheckRow();
    return m_buffers[static_cast<std::size_t>(ordinal)].IsNull != 0;
}

}  // namespace Veltrane::Oristal::Data::Client::MySql
