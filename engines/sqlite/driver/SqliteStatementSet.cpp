/*
 * Compiles a command's SQL text one statement at a time and binds parameter values to the compiled
 * statements. Get() compiles on demand from m_offset and keeps the outcome, so a later execution
 * can reuse it. Bind() and BindRows() work from a plan that maps slots to parameters; BuildPlan()
 * makes it again when the collection's version has changed. BindSlot() then fills a slot,
 * converting the value where the parameter has a set type. Finalize() returns the set to its
 * uncompiled state and raises m_generation, by which a reader notices that its handles are gone.
 */
#include "sqlite/driver/SqliteStatementSet.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbNames.h>

#include "sqlite/driver/SqliteConnection.h"
#include "sqlite/driver/SqliteTypes.h"

namespace Veltrane::Oristal::Data::Client::Sqlite::Detail {

namespace {

// Offset of the first character of sql after blanks and comments (and ';' when asked).
std::size_t SkipBlanksAndComments(std::string_view sql, bool semicolons) noexcept {
    std::size_t pos = 0;
    while (pos < sql.size()) {
        const char c = sql[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || (semicolons && c == ';')) {
            ++pos;
        } else if (sql.compare(pos, 2, "--") == 0) {
            const std::size_t end = sql.find('\n', pos);
            // An unterminated comment runs to the end of the text. For '-- a' and a newline, the
            // newline is at 4, so the scan goes on at 5.
            pos = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.compare(pos, 2, "/*") == 0) {
            const std::size_t end = sql.find("*/", pos + 2);
            pos = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

// The first keyword of a statement, after blanks and comments.
std::string_view FirstKeyword(std::string_view sql) noexcept {
    const std::size_t pos = SkipBlanksAndComments(sql, false);
    std::size_t end = pos;
    while (end < sql.size() && ((sql[end] >= 'a' && sql[end] <= 'z') || (sql[end] >= 'A' && sql[end] <= 'Z'))) ++end;
    return sql.substr(pos, end - pos);
}

bool ChangesRows(sqlite3_stmt* statement) noexcept {
    // sqlite3_stmt_readonly alone would not do: CREATE TABLE writes as well but changes no rows,
    // and sqlite3_changes64 would then give the count of an earlier statement.
    const std::string_view keyword = FirstKeyword(sqlite3_sql(statement));
    if (NamesEqual(keyword, "INSERT") || NamesEqual(keyword, "UPDATE") || NamesEqual(keyword, "DELETE") ||
        NamesEqual(keyword, "REPLACE"))
        return true;
    // A common table expression in front of a data change.
    return NamesEqual(keyword, "WITH") && sqlite3_stmt_readonly(statement) == 0;
}

// The kind a parameter's values are converted to before they are sent; Missing for none.
ValueKind TargetKind(const DbParameter& parameter) noexcept {
    return parameter.IsDbTypeSet() ? DbParameter::ValueKindOf(parameter.DbType()) : ValueKind::Missing;
}

}  // namespace

// Statements are compiled when reached because one may depend on those before it: in 'CREATE TABLE
// t(a); INSERT INTO t VALUES(1)' the INSERT compiles once the CREATE has run. Returns null when
// the text has no statement at index.
PreparedStatement* StatementSet::Get(std::size_t index) {
    while (index >= m_statements.size()) {
        if (m_complete) return nullptr;
        sqlite3* db = m_connection.Handle();
        const char* start = m_text.data() + m_offset;
        const char* tail = nullptr;
        sqlite3_stmt* handle = nullptr;
        const int rc = sqlite3_prepare_v3(db, start, static_cast<int>(m_text.size() - m_offset), SQLITE_PREPARE_PERSISTENT,
                                          &handle, &tail);
        // On failure neither m_offset nor m_statements has changed, so the next call tries the
        // same statement again.
        if (rc != SQLITE_OK) m_connection.ThrowError(rc);
        // After the first statement of 'SELECT 1; SELECT 2' the offset is 9, just behind the
        // semicolon.
        m_offset = tail != nullptr ? static_cast<std::size_t>(tail - m_text.data()) : m_text.size();
        if (handle == nullptr) {
            // Only blanks or comments were left.
            m_complete = true;
            continue;
        }
        PreparedStatement statement;
        statement.Handle = handle;
        statement.ChangesRows = ChangesRows(handle);
        statement.Buffers.resize(static_cast<std::size_t>(sqlite3_bind_parameter_count(handle)));
        m_statements.push_back(std::move(statement));
        // Trailing blanks, comments or semicolons make no statement; find out now, so that a
        // single statement is known as such.
        const std::string_view rest = std::string_view(m_text).substr(m_offset);
        if (SkipBlanksAndComments(rest, true) == rest.size()) m_complete = true;
    }
    return &m_statements[index];
}

void StatementSet::PrepareAll() {
    for (std::size_t i = 0; Get(i) != nullptr; ++i) {
    }
}

void StatementSet::BuildPlan(PreparedStatement& statement, const DbParameterCollection& parameters) {
    const int count = sqlite3_bind_parameter_count(statement.Handle);
    std::vector<PreparedStatement::SlotPlan> plan(static_cast<std::size_t>(count));
    for (int slot = 1; slot <= count; ++slot) {
        const char* name = sqlite3_bind_parameter_name(statement.Handle, slot);
        std::ptrdiff_t index = -1;
        // With m_rowWidth 3, slot 5 gives 4 % 3 = 1, the second parameter, used for the second
        // row; with m_rowWidth 0 it gives index 4.
        if (name == nullptr) {
            // An anonymous '?': the parameter at the slot's position (in its row).
            index = m_rowWidth > 0 ? static_cast<std::ptrdiff_t>(static_cast<std::size_t>(slot - 1) % m_rowWidth) : slot - 1;
        } else if (name[0] == '?') {
            // '?NNN': the parameter at position NNN.
            const std::string_view digits(name + 1);
            int number = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // Positions in SQL start at 1: '?2' gives index 1.
            index = number - 1;
        } else {
            index = parameters.IndexOf(name);
            if (index < 0)
                throw Common::InvalidOperationException("The command has no parameter named '" + std::string(name) +
                                                        "'.");
        }
        if (index < 0 || static_cast<std::size_t>(index) >= parameters.Count())
            throw Common::InvalidOperationException("The command has no parameter for position " +
                                                    std::to_string(index + 1) + ".");
        const DbParameter& parameter = parameters[static_cast<std::size_t>(index)];
        // The plan keeps the parameter's address, so it must not outlast a change of the
        // collection; Bind() and BindRows() compare versions for that reason.
        plan[static_cast<std::size_t>(slot - 1)] = {&parameter, static_cast<std::size_t>(index), TargetKind(parameter)};
    }
    // Counts the slots before the first that is not an input: Input, Input, Output, Input gives 2.
    // The statement is altered only after this count, so a failed lookup above leaves its former
    // plan in place.
    std::size_t inputs = 0;
    while (inputs < plan.size() && plan[inputs].Parameter->Direction() == ParameterDirection::Input) ++inputs;
    statement.Plan = std::move(plan);
    statement.InputSlots = inputs;
    statement.PlanVersion = parameters.Version();
    statement.PlanBuilt = true;
}

void StatementSet::Bind(PreparedStatement& statement, const DbParameterCollection& parameters, bool copy,
                        std::span<const Data::Value* const> values) {
    if (!statement.PlanBuilt || statement.PlanVersion != parameters.Version()) BuildPlan(statement, parameters);
    Data::Value scratch;
    const std::size_t inputs = statement.InputSlots;
    // Input slots ahead of a refused one are bound first, so a bad value among them is reported
    // before the unsupported direction. values is indexed by parameter, not by slot, so two slots
    // naming one parameter share an entry.
    for (std::size_t i = 0; i < inputs; ++i)
        BindSlot(statement, i, values.empty() ? nullptr : values[statement.Plan[i].Index], copy, scratch);
    if (inputs < statement.Plan.size())
        throw Common::NotSupportedException("SQLite parameters can only be input parameters.");
}

void StatementSet::BindRows(PreparedStatement& statement, const DbParameterCollection& parameters, bool copy,
                            std::span<const std::span<const Data::Value* const>> rows) {
    if (!statement.PlanBuilt || statement.PlanVersion != parameters.Version()) BuildPlan(statement, parameters);
    // Two rows of width 3 need exactly 6 slots: row 0 fills slots 0 to 2 and row 1 slots 3 to 5.
    if (m_rowWidth == 0 || statement.Plan.size() != rows.size() * m_rowWidth)
        throw Common::ArgumentException("The rows do not fit the statement's slots.", "rows");
    Data::Value scratch;
    const std::size_t inputs = statement.InputSlots;
    // Row by row, so that each row's length is checked once.
    for (std::size_t first = 0, row = 0; first < inputs; first += m_rowWidth, ++row) {
        const std::span<const Data::Value* const> values = rows[row];
        if (values.size() != parameters.Count())
            throw Common::ArgumentException("One value, or none, is needed for each parameter of the command.", "rows");
        const std::size_t end = std::min(inputs, first + m_rowWidth);
        for (std::size_t i = first; i < end; ++i) BindSlot(statement, i, values[statement.Plan[i].Index], copy, scratch);
    }
    if (inputs < statement.Plan.size())
        throw Common::NotSupportedException("SQLite parameters can only be input parameters.");
}

void StatementSet::BindSlot(PreparedStatement& statement, std::size_t i, const Data::Value* given, bool copy,
                            Data::Value& scratch) {
    const PreparedStatement::SlotPlan& slot = statement.Plan[i];
    const Data::Value* value = given != nullptr ? given : &slot.Parameter->Value();
    // A value of another kind than the parameter's set type is sent converted to that type.
    bool converted = false;
    if (slot.Target != ValueKind::Missing && value->Kind() != slot.Target && !value->IsNull()) {
        scratch = DataType::Of(slot.Target).Convert(*value);
        value = &scratch;
        converted = true;
    }
    if (value->IsMissing())
        throw Common::InvalidOperationException("The parameter '" + slot.Parameter->ParameterName() + "' has no value.");
    // SQLite numbers slots from 1. A converted value is bound with copy set because it lives in
    // scratch, which the next converted slot overwrites. SQLite refuses to bind to a statement
    // that was stepped and not reset, so the reset has to come first.
    const int rc = BindValue(statement.Handle, static_cast<int>(i + 1), *value, copy || converted, statement.Buffers[i]);
    if (rc != SQLITE_OK) m_connection.ThrowError(rc);
}

const std::vector<ValueKind>& StatementSet::ColumnKinds(PreparedStatement& statement) {
    // The counter rises when SQLite recompiles the statement, as after a schema change, and the 0
    // leaves it uncleared for the next comparison. As long as it and the column count stay the
    // same, the cached kinds are reused.
    const int reprepared = sqlite3_stmt_status(statement.Handle, SQLITE_STMTSTATUS_REPREPARE, 0);
    const int count = sqlite3_column_count(statement.Handle);
    if (statement.KindsReprepared != reprepared || statement.Kinds.size() != static_cast<std::size_t>(count)) {
        statement.Kinds.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const char* declared = sqlite3_column_decltype(statement.Handle, i);
            statement.Kinds[static_cast<std::size_t>(i)] =
                declared != nullptr ? KindOfDeclaredType(declared) : ValueKind::Missing;
        }
        statement.KindsReprepared = reprepared;
    }
    return statement.Kinds;
}

void StatementSet::EndReader() noexcept {
    // The statements stay compiled for the next execution, and m_generation is left alone.
    for (PreparedStatement& statement : m_statements) sqlite3_reset(statement.Handle);
    ReaderActive = false;
}

void StatementSet::Finalize() noexcept {
    for (PreparedStatement& statement : m_statements) sqlite3_finalize(statement.Handle);
    m_statements.clear();
    m_offset = 0;
    m_complete = false;
    ReaderActive = false;
    // Readers still holding this set compare the generation and so stop using the handles
    // finalized above.
    ++m_generation;
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite::Detail
