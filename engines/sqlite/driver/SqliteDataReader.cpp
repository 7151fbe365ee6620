/*
 * Walks the results of a command's statements, stepping SQLite one row at a time.
 * AdvanceToResult() runs statements from m_index on until one has columns and steps it once; that
 * first row waits in m_pendingRow until Read() hands it out, and later Read() calls step further.
 * NextResult() resets what is unfinished and searches on from the next statement. The compiled
 * statements belong to a shared StatementSet, whose generation tells whether they still exist,
 * since finalizing them ends the reader. Typed getters read straight from SQLite when the declared
 * kind and the storage class agree and otherwise leave the conversion to DbDataReader.
 */
#include "sqlite/driver/SqliteDataReader.h"

#include <algorithm>
#include <limits>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbNames.h>

#include "sqlite/driver/SqliteConnection.h"
#include "sqlite/driver/SqliteStatementSet.h"
#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {

namespace {

const DbParameterCollection& NoParameters() {
    static const DbParameterCollection empty;
    return empty;
}

// Missing counts as an integer kind because a column without a declared kind is read by its
// storage class, which the callers test besides. The range test relies on the order of ValueKind's
// enumerators.
bool IsIntegerKind(ValueKind kind) noexcept {
    return kind == ValueKind::Missing || (kind >= ValueKind::SByte && kind <= ValueKind::Int64);
}

}  // namespace

// m_generation reads the m_statements member, as the parameter has been moved from by then; this
// needs m_statements declared before m_generation in the class.
SqliteDataReader::SqliteDataReader(std::shared_ptr<SqliteConnection> connection,
                                   std::shared_ptr<Detail::StatementSet> statements,
                                   std::unique_ptr<DbParameterCollection> laterParameters, std::int32_t timeout)
    : m_connection(std::move(connection)),
      m_statements(std::move(statements)),
      m_laterParameters(std::move(laterParameters)),
      m_generation(m_statements->Generation()),
      m_timeout(timeout) {}

SqliteDataReader::~SqliteDataReader() { Close(); }

// After StatementSet::Finalize() the generation differs and m_statement points to a finalized
// statement, so a false result means that the handle must not be touched.
bool SqliteDataReader::IsLive() const noexcept {
    return !m_closed && m_statements != nullptr && m_statements->Generation() == m_generation;
}

void SqliteDataReader::CheckLive() const {
    if (!IsLive()) throw Common::InvalidOperationException("Invalid attempt to use a data reader that is closed.");
}

void SqliteDataReader::Fail(sqlite3_stmt* statement, int rc) {
    try {
        // The error is raised before the reset because ThrowError() describes the last SQLite
        // call, which the reset would replace. The exception passes on once the reader has no
        // result left.
        m_connection->ThrowError(rc);
    } catch (...) {
        sqlite3_reset(statement);
        EndResults();
        throw;
    }
}

void SqliteDataReader::CountChanges(const Detail::PreparedStatement& statement) noexcept {
    // A total of -1 stands for no counted statement so far: an INSERT of 3 rows followed by a
    // DELETE of 2 takes it from -1 to 3 and then to 5. Statements that change no rows must be
    // skipped, because sqlite3_changes64 would still report the previous change and count it
    // twice.
    if (!statement.ChangesRows) return;
    m_recordsAffected = (m_recordsAffected < 0 ? 0 : m_recordsAffected) + sqlite3_changes64(m_connection->Handle());
}

void SqliteDataReader::RunToCompletion(Detail::PreparedStatement& statement) {
    int rc;
    while ((rc = sqlite3_step(statement.Handle)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(statement.Handle, rc);
    CountChanges(statement);
    m_connection->Reset(statement.Handle);
}

bool SqliteDataReader::AdvanceToResult(const DbParameterCollection& parameters) {
    m_statements->ReaderActive = true;
    m_current = nullptr;
    m_statement = nullptr;
    m_fieldCount = 0;
    m_pendingRow = m_onRow = m_hasRows = false;
    m_resultDone = true;
    m_namesLoaded = false;
    for (;;) {
        Detail::PreparedStatement* statement;
        try {
            statement = m_statements->Get(m_index);
            // Binds with copy set, since later Read() calls step this statement again, when the
            // caller's values may have changed or gone.
            if (statement != nullptr) m_statements->Bind(*statement, parameters, true);
        } catch (...) {
            EndResults();
            throw;
        }
        if (statement == nullptr) {
            EndResults();
            return false;
        }
        // No columns means no result to show. For 'INSERT ...; SELECT ...' the INSERT runs here
        // with m_index 0, and the SELECT at 1 becomes the result.
        if (sqlite3_column_count(statement->Handle) == 0) {
            RunToCompletion(*statement);
            ++m_index;
            continue;
        }
        const int rc = sqlite3_step(statement->Handle);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(statement->Handle, rc);
        m_current = statement;
        m_statement = statement->Handle;
        // After the first step: SQLite may have recompiled the statement for a changed schema.
        m_kinds = m_statements->ColumnKinds(*statement).data();
        m_fieldCount = sqlite3_column_count(m_statement);
        // A result without rows is still a result: the method returns true with m_hasRows false.
        // An UPDATE ... RETURNING that matches nothing comes this way and can take
        // m_recordsAffected from -1 to 0. m_statement stays set after the reset so that column
        // names and declared types can still be read.
        if (rc == SQLITE_ROW) {
            m_pendingRow = m_hasRows = true;
            m_resultDone = false;
        } else {
            CountChanges(*statement);
            m_connection->Reset(m_statement);
        }
        return true;
    }
}

void SqliteDataReader::EndResults() noexcept {
    m_current = nullptr;
    m_statement = nullptr;
    m_fieldCount = 0;
    m_pendingRow = m_onRow = false;
    m_resultDone = true;
    // A set finalized meanwhile may already serve another reader, whose mark must stay.
    if (IsLive()) m_statements->ReaderActive = false;
}

bool SqliteDataReader::Read() {
    CheckLive();
    // With two rows, the first call takes the row already stepped to, the second steps to the
    // next, and the third sees SQLITE_DONE and returns false.
    if (m_pendingRow) {
        m_pendingRow = false;
        m_onRow = true;
        return true;
    }
    m_onRow = false;
    // Stepping a finished statement would run it again from the start, so further calls stop here.
    if (m_resultDone) return false;
    m_connection->BeginCall(m_timeout);
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        m_onRow = true;
        return true;
    }
    if (rc != SQLITE_DONE) Fail(m_statement, rc);
    m_resultDone = true;
    CountChanges(*m_current);
    m_connection->Reset(m_statement);
    return false;
}

bool SqliteDataReader::NextResult() {
    CheckLive();
    // A result left before its end finishes here, and so does its statement's change.
    if (m_statement != nullptr && !m_resultDone) m_connection->Reset(m_statement);
    ++m_index;
    m_connection->BeginCall(m_timeout);
    return AdvanceToResult(m_laterParameters != nullptr ? *m_laterParameters : NoParameters());
}

void SqliteDataReader::Close() noexcept {
    if (m_closed) return;
    if (IsLive()) {
        // Resets directly, because m_connection->Reset() raises what the reset reports and Close()
        // must not throw. m_recordsAffected is kept, so the count can be read after closing.
        if (m_statement != nullptr && !m_resultDone) sqlite3_reset(m_statement);
        m_statements->ReaderActive = false;
    }
    m_closed = true;
    m_current = nullptr;
    m_statement = nullptr;
    m_kinds = nullptr;
    m_fieldCount = 0;
    m_onRow = m_pendingRow = false;
    m_statements.reset();
    m_laterParameters.reset();
}

std::int32_t SqliteDataReader::FieldCount() const {
    CheckLive();
    return m_fieldCount;
}

void SqliteDataReader::CheckOrdinal(std::int32_t ordinal) const {
    CheckLive();
    if (ordinal < 0 || ordinal >= m_fieldCount) throw Common::ArgumentOutOfRangeException("ordinal");
}

sqlite3_stmt* SqliteDataReader::Row(std::int32_t ordinal) const {
    if (!m_onRow || !IsLive()) {
        CheckLive();
        throw Common::InvalidOperationException("No current row: call Read() first.");
    }
    if (ordinal < 0 || ordinal >= m_fieldCount) throw Common::ArgumentOutOfRangeException("ordinal");
    return m_statement;
}

const std::string& SqliteDataReader::GetName(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    // Names are loaded for all columns at the first request and kept until AdvanceToResult()
    // clears m_namesLoaded. A returned reference holds until the names of a later result are
    // loaded.
    if (!m_namesLoaded) {
        m_names.resize(static_cast<std::size_t>(m_fieldCount));
        for (std::int32_t i = 0; i < m_fieldCount; ++i) {
            const char* name = sqlite3_column_name(m_statement, i);
            m_names[static_cast<std::size_t>(i)] = name != nullptr ? name : "";
        }
        m_namesLoaded = true;
    }
    return m_names[static_cast<std::size_t>(ordinal)];
}

std::int32_t SqliteDataReader::GetOrdinal(std::string_view name) const {
    CheckLive();
    // An exact match wins over one that differs in case: with columns 'ID' and 'id', asking for
    // 'id' gives 1, while 'Id' matches neither exactly and gives 0.
    for (std::int32_t i = 0; i < m_fieldCount; ++i) {
        if (GetName(i) == name) return i;
    }
    for (std::int32_t i = 0; i < m_fieldCount; ++i) {
        if (NamesEqual(GetName(i), name)) return i;
    }
    throw Common::ArgumentOutOfRangeException("name", "The result has no column named '" + std::string(name) + "'.");
}

ValueKind SqliteDataReader::GetFieldKind(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    const ValueKind declared = DeclaredKind(ordinal);
    if (declared != ValueKind::Missing) return declared;
    // A pending row serves too, which lets a column without a declared kind be described before
    // the first Read(). A NULL there tells nothing about the kind, so String is the answer.
    if (m_onRow || m_pendingRow) {
        const int storageClass = sqlite3_column_type(m_statement, ordinal);
        if (storageClass != SQLITE_NULL) return Detail::KindOfStorageClass(storageClass);
    }
    return ValueKind::String;
}

std::string SqliteDataReader::GetDataTypeName(std::int32_t ordinal) const {
    CheckOrdinal(ordinal);
    const char* declared = sqlite3_column_decltype(m_statement, ordinal);
    return declared != nullptr ? declared : "";
}

std::vector<DbColumnSchema> SqliteDataReader::GetColumnSchema() const {
    CheckLive();
    std::vector<DbColumnSchema> columns;
    columns.reserve(static_cast<std::size_t>(m_fieldCount));
    for (std::int32_t i = 0; i < m_fieldCount; ++i) {
        DbColumnSchema column;
        column.ColumnName = GetName(i);
        column.ColumnOrdinal = i;
        column.DataTypeName = GetDataTypeName(i);
        column.DataKind = GetFieldKind(i);
        const std::int32_t length = Detail::LengthOfDeclaredType(column.DataTypeName);
        if (length >= 0) {
            column.ColumnSize = length;
        } else if (column.DataKind != ValueKind::String && column.DataKind != ValueKind::Bytes) {
            column.ColumnSize = static_cast<std::int32_t>(DataType::Of(column.DataKind).Size());
        }
        const char* database = sqlite3_column_database_name(m_statement, i);
        const char* table = sqlite3_column_table_name(m_statement, i);
        const char* origin = sqlite3_column_origin_name(m_statement, i);
        // An expression such as count(*) has no table or origin column, so its base names and key
        // details are left unset.
        if (table != nullptr && origin != nullptr) {
            column.BaseTableName = table;
            column.BaseColumnName = origin;
            int notNull = 0, primaryKey = 0, autoIncrement = 0;
            if (sqlite3_table_column_metadata(m_connection->Handle(), database, table, origin, nullptr, nullptr, &notNull,
                                              &primaryKey, &autoIncrement) == SQLITE_OK) {
                column.AllowDBNull = notNull == 0;
                column.IsKey = primaryKey != 0;
                column.IsAutoIncrement = autoIncrement != 0;
            }
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

Data::Value SqliteDataReader::GetValue(std::int32_t ordinal) const {
    // Row() checks the ordinal before DeclaredKind() may read with it.
    sqlite3_stmt* statement = Row(ordinal);
    return Detail::ReadColumn(statement, ordinal, DeclaredKind(ordinal));
}

std::int32_t SqliteDataReader::GetValues(std::span<Data::Value> values) const {
    const std::int32_t count = std::min<std::int32_t>(m_fieldCount, static_cast<std::int32_t>(values.size()));
    if (count == 0) {
        CheckLive();
        return 0;
    }
    // One check of the row for all columns; count is within the statement's columns.
    Detail::ReadColumns(Row(0), m_kinds, values.first(static_cast<std::size_t>(count)));
    return count;
}

bool SqliteDataReader::IsDBNull(std::int32_t ordinal) const {
    return sqlite3_column_type(Row(ordinal), ordinal) == SQLITE_NULL;
}

bool SqliteDataReader::GetBoolean(std::int32_t ordinal) const {
    sqlite3_stmt* statement = Row(ordinal);
    if (DeclaredKind(ordinal) == ValueKind::Boolean && sqlite3_column_type(statement, ordinal) == SQLITE_INTEGER)
        return sqlite3_column_int64(statement, ordinal) != 0;
    return DbDataReader::GetBoolean(ordinal);
}

std::int32_t SqliteDataReader::GetInt32(std::int32_t ordinal) const {
    sqlite3_stmt* statement = Row(ordinal);
    if (IsIntegerKind(DeclaredKind(ordinal)) && sqlite3_column_type(statement, ordinal) == SQLITE_INTEGER) {
        const std::int64_t v = sqlite3_column_int64(statement, ordinal);
        // A value such as 3000000000 does not fit and goes to the base class instead of being cut
        // off.
        if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(v);
    }
    return DbDataReader::GetInt32(ordinal);
}

std::int64_t SqliteDataReader::GetInt64(std::int32_t ordinal) const {
    sqlite3_stmt* statement = Row(ordinal);
    if (IsIntegerKind(DeclaredKind(ordinal)) && sqlite3_column_type(statement, ordinal) == SQLITE_INTEGER)
        return sqlite3_column_int64(statement, ordinal);
    return DbDataReader::GetInt64(ordinal);
}

double SqliteDataReader::GetDouble(std::int32_t ordinal) const {
    sqlite3_stmt* statement = Row(ordinal);
    const ValueKind kind = DeclaredKind(ordinal);
    const int storageClass = sqlite3_column_type(statement, ordinal);
    if ((storageClass == SQLITE_FLOAT && (kind == ValueKind::Missing || kind == ValueKind::Double)) ||
        (storageClass == SQLITE_INTEGER && IsIntegerKind(kind)))
        return sqlite3_column_double(statement, ordinal);
    return DbDataReader::GetDouble(ordinal);
}

std::string SqliteDataReader::GetString(std::int32_t ordinal) const {
    sqlite3_stmt* statement = Row(ordinal);
    const ValueKind kind = DeclaredKind(ordinal);
    if (sqlite3_column_type(statement, ordinal) == SQLITE_TEXT && (kind == ValueKind::Missing || kind == ValueKind::String)) {
        // The text is fetched before its length, since sqlite3_column_text may convert the value
        // to UTF-8 and sqlite3_column_bytes then gives that form's byte count. Using the length
        // keeps NUL characters inside the text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, ordinal));
        return std::string(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, ordinal)));
    }
    return DbDataReader::GetString(ordinal);
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
