/*
 * Prepares the statements of one command text on the server, binds parameter values to them and
 * runs them. Get prepares a statement on first use. The three execute methods then map slots to
 * parameters, convert the values, fill the MYSQL_BIND entries and end in Run, which raises the
 * generation, executes and stores the result on the client. The binds hold pointers to the bound
 * values, and for texts and byte arrays to the values themselves, so these must stay in place
 * until Run returns.
 */
#include "mysql/driver/MySqlStatementSet.h"

#include <mysqld_error.h>

#include <cstring>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>

#include "mysql/driver/MySqlConnection.h"

namespace Veltrane::Oristal::Data::Client::MySql::Detail {

namespace {

// Skips leading blanks and opening parentheses, then compares without regard to case and refuses a
// longer word: " (INSERT INTO t" matches "insert", "inserted" does not. Comments need no handling,
// since SplitStatements has already removed them.
bool StartsWithWord(std::string_view sql, std::string_view word) {
    const auto first = sql.find_first_not_of(" \t\r\n(");
    if (first == std::string_view::npos || sql.size() - first < word.size()) return false;
    return Common::EqualsIgnoreCase(sql.substr(first, word.size()), word) &&
           (sql.size() - first == word.size() || !std::isalnum(static_cast<unsigned char>(sql[first + word.size()])));
}

}  // namespace

// Contacts no server. Connection and Epoch are initialised from Owner, which works because Owner
// is declared before them.
StatementSet::StatementSet(std::shared_ptr<MySqlConnection> connection, std::vector<StatementText> statements,
                           std::size_t rowWidth)
    : Owner(std::move(connection)), Connection(*Owner), Epoch(Connection.Epoch()) {
    // Sized once and not grown afterwards: Get hands out references to the elements and a reader
    // keeps a pointer to its current one.
    Statements.resize(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
        PreparedStatement& statement = Statements[i];
        statement.Text = std::move(statements[i]);
        statement.RowWidth = rowWidth;
        const std::string_view sql = statement.Text.Sql;
        statement.ChangesRows = StartsWithWord(sql, "insert") || StartsWithWord(sql, "update") ||
                                StartsWithWord(sql, "delete") || StartsWithWord(sql, "replace");
    }
}

// A statement that was never prepared has no handle. The body runs before the members are
// destroyed, so Owner still holds the connection object while the handles are closed.
StatementSet::~StatementSet() {
    for (auto& statement : Statements)
        if (statement.Handle != nullptr) mysql_stmt_close(statement.Handle);
}

// An index past the end throws from at(). If preparing fails, the handle stays null and the next
// call tries again.
PreparedStatement& StatementSet::Get(std::size_t index) {
    PreparedStatement& statement = Statements.at(index);
    if (statement.Handle != nullptr) return statement;
    Prepare(statement);
    return statement;
}

void StatementSet::Prepare(PreparedStatement& statement) {
    MYSQL_STMT* handle = mysql_stmt_init(Connection.Handle());
    if (handle == nullptr) Connection.ThrowError();
    const std::string& sql = statement.Text.Sql;
    if (mysql_stmt_prepare(handle, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        // ThrowError takes the error from the handle, so the handle can be closed only after the
        // exception has been made.
        try {
            Connection.ThrowError(handle);
        } catch (...) {
            mysql_stmt_close(handle);
            throw;
        }
    }
    // Makes mysql_stmt_store_result work out the longest value of each column. ColumnBuffer::Bind
    // sizes its text buffers by that number, so this has to be set before the result is stored.
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(handle, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    statement.Handle = handle;
    const std::size_t slots = statement.Text.Slots.size();
    // On a repeated prepare the slot count is the same, so these calls change nothing and the
    // values already bound remain for Run to use with the new handle.
    statement.Binds.resize(slots, MYSQL_BIND{});
    statement.Bound.resize(slots);
    statement.Converted.resize(slots);
}

void StatementSet::Resolve(PreparedStatement& statement, const DbParameterCollection& parameters) {
    // The mapping is kept between executions and worked out again only when the collection's
    // version differs.
    if (statement.ResolvedVersion == parameters.Version()) return;
    const auto& slots = statement.Text.Slots;
    // For a rows statement only the first row's slots are mapped, as the other rows repeat them: a
    // width of 3 with 2 rows has 6 slots but 3 entries here.
    const std::size_t width = statement.RowWidth != 0 ? statement.RowWidth : slots.size();
    statement.ParameterOfSlot.assign(width, 0);
    for (std::size_t i = 0; i < width; ++i) {
        const auto& slot = slots[i];
        // An empty name marks a slot written as '?'. Its position counts from 1, so position 2
        // becomes index 1.
        if (slot.Name.empty()) {
            if (slot.Position == 0 || slot.Position > parameters.Count())
                throw Common::InvalidOperationException("The command has no parameter at position " +
                                                        std::to_string(slot.Position) + ".");
            statement.ParameterOfSlot[i] = slot.Position - 1;
        } else {
            const std::ptrdiff_t index = parameters.IndexOf(slot.Name);
            if (index < 0)
                throw Common::InvalidOperationException("The command has no parameter named '" + slot.Name + "'.");
            statement.ParameterOfSlot[i] = static_cast<std::size_t>(index);
        }
    }
    // Stored last, so that after a throw above the next call resolves again.
    statement.ResolvedVersion = parameters.Version();
}

// A given value is looked up by parameter index, not by slot, and a null pointer there falls back
// to the parameter's own value. The returned reference may point to the caller's value, to the
// parameter or to the slot's Converted cell, which the next conversion for that slot overwrites.
const Data::Value& StatementSet::ValueFor(PreparedStatement& statement, std::size_t slot,
                                          const DbParameterCollection& parameters,
                                          std::span<const Data::Value* const> values, std::size_t parameter) {
    const DbParameter& item = parameters[parameter];
    const Data::Value& value = !values.empty() && values[parameter] != nullptr ? *values[parameter] : item.Value();
    if (value.IsMissing())
        throw Common::InvalidOperationException("The parameter '" + item.ParameterName() + "' has no value.");
    // Without an explicit type the value goes out with its own kind. A database null needs no
    // conversion.
    if (!item.IsDbTypeSet() || value.IsNull()) return value;
    const ValueKind kind = DbParameter::ValueKindOf(item.DbType());
    if (kind == ValueKind::Missing || kind == value.Kind()) return value;
    // Reached only when the declared type has a kind of its own that differs from the value's,
    // such as a text given for an Int32 parameter.
    statement.Converted[slot] = DataType::Of(kind).Convert(value);
    return statement.Converted[slot];
}

// The statement must come from Get, since preparing sizes the binds. A name used twice in the text
// has two slots, and each is filled from the same parameter.
void StatementSet::Execute(PreparedStatement& statement, const DbParameterCollection& parameters,
                           std::span<const Data::Value* const> values, std::int32_t timeout) {
    Resolve(statement, parameters);
    for (std::size_t slot = 0; slot < statement.Binds.size(); ++slot) {
        const Data::Value& value = ValueFor(statement, slot, parameters, values, statement.ParameterOfSlot[slot]);
        statement.Bound[slot].Set(value, statement.Binds[slot]);
    }
    Run(statement, timeout);
}

void StatementSet::ExecuteRows(PreparedStatement& statement, const DbParameterCollection& parameters,
                               std::span<const std::span<const Data::Value* const>> rows, std::int32_t timeout) {
    Resolve(statement, parameters);
    const std::size_t width = statement.RowWidth;
    // Keeps the loop below within the binds: a width of 3 with 2 rows needs exactly 6 slots.
    if (rows.size() * width != statement.Binds.size())
        throw Common::ArgumentException("The rows do not fit the statement.", "rows");
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t i = 0; i < width; ++i) {
            // Row 1, place 2 at width 3 is slot 5. Each slot has its own Converted cell, so the
            // rows do not overwrite each other's values.
            const std::size_t slot = row * width + i;
            const Data::Value& value = ValueFor(statement, slot, parameters, rows[row], statement.ParameterOfSlot[i]);
            statement.Bound[slot].Set(value, statement.Binds[slot]);
        }
    }
    Run(statement, timeout);
}

namespace {

// The bytes one value of a number type takes in a column array. The client library reads every
// other type (texts, byte arrays, decimals, date-times) through an array of pointers.
std::size_t FixedSize(enum_field_types type) noexcept {
    switch (type) {
        case MYSQL_TYPE_TINY: return sizeof(signed char);
        case MYSQL_TYPE_FLOAT: return sizeof(float);
        case MYSQL_TYPE_DOUBLE: return sizeof(double);
        case MYSQL_TYPE_LONGLONG: return sizeof(std::int64_t);
        // Zero tells ExecuteArray to use the pointer and length arrays.
        default: return 0;
    }
}

// The arrays one slot is bound to: fixed-size values side by side, or pointers to texts and
// byte arrays with their lengths; and an indicator per row.
struct ColumnArray {
    std::vector<char> Fixed;
    std::vector<char*> Pointers;
    std::vector<unsigned long> Lengths;
    std::vector<char> Indicators;
};

}  // namespace

void StatementSet::ExecuteArray(PreparedStatement& statement, const DbParameterCollection& parameters,
                                std::span<const std::span<const Data::Value* const>> rows, std::int32_t timeout) {
    if (rows.empty()) throw Common::ArgumentException("At least one row is needed.", "rows");
    Resolve(statement, parameters);
    const std::size_t slots = statement.Binds.size();
    const std::size_t count = rows.size();
    // Each value is converted as a single execution converts it; the bound values keep the
    // texts the arrays point into until the execution is over.
    std::vector<BoundValue> bound(slots * count);
    // A copy of every value is needed, because ValueFor reuses one cell per slot for all rows.
    // Full size from the start keeps the texts from moving while the arrays point to them.
    std::vector<Data::Value> converted(slots * count);
    std::vector<ColumnArray> columns(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        ColumnArray& column = columns[slot];
        column.Indicators.assign(count, STMT_INDICATOR_NONE);
        MYSQL_BIND& bind = statement.Binds[slot];
        std::memset(&bind, 0, sizeof bind);
        // Stands for "no value other than null seen yet" until a row decides the type.
        bind.buffer_type = MYSQL_TYPE_NULL;
        std::size_t fixed = 0;
        for (std::size_t row = 0; row < count; ++row) {
            // Values are laid out row by row: with 4 slots, row 2 and slot 1 is entry 9.
            const std::size_t at = row * slots + slot;
            const Data::Value& value = ValueFor(statement, slot, parameters, rows[row], statement.ParameterOfSlot[slot]);
            converted[at] = value;
            MYSQL_BIND one;
            bound[at].Set(converted[at], one);
            if (one.buffer_type == MYSQL_TYPE_NULL) {
                column.Indicators[row] = STMT_INDICATOR_NULL;
                continue;
            }
            // The first value that is not null sets the type of the whole column. Earlier rows
            // keep zeros or null pointers, which their null indicators cover.
            if (bind.buffer_type == MYSQL_TYPE_NULL) {
                bind.buffer_type = one.buffer_type;
                bind.is_unsigned = one.is_unsigned;
                fixed = FixedSize(one.buffer_type);
                if (fixed != 0)
                    column.Fixed.assign(fixed * count, 0);
                else {
                    column.Pointers.assign(count, nullptr);
                    column.Lengths.assign(count, 0);
                }
            } else if (bind.buffer_type != one.buffer_type || bind.is_unsigned != one.is_unsigned) {
                // One array has one type. Int16 and Int64 values may mix, since both are bound as
                // signed 64-bit numbers, but Int64 with UInt64 or Double throws.
                throw Common::InvalidOperationException("The values of one parameter have different types.");
            }
            if (fixed != 0) {
                std::memcpy(column.Fixed.data() + row * fixed, one.buffer, fixed);
            } else {
                column.Pointers[row] = static_cast<char*>(one.buffer);
                column.Lengths[row] = *one.length;
            }
        }
        // A column of nulls alone has no buffer; its indicators carry the nulls.
        if (bind.buffer_type == MYSQL_TYPE_NULL) bind.buffer_type = MYSQL_TYPE_STRING;
        if (fixed != 0) {
            bind.buffer = column.Fixed.data();
        } else if (!column.Pointers.empty()) {
            bind.buffer = column.Pointers.data();
            bind.length = column.Lengths.data();
        }
        bind.u.indicator = column.Indicators.data();
    }
    // The binds point into local arrays from here on, so they serve this run only and the next
    // execution fills them again.
    Run(statement, timeout, static_cast<unsigned int>(count));
}

void StatementSet::Run(PreparedStatement& statement, std::int32_t timeout, unsigned int arraySize) {
    // Raised before anything can fail, because the earlier result is freed below in any case and
    // its reader must not go on using it.
    ++Generation;
    Connection.SetStatementTimeout(timeout);
    // An array size holds only for this execution: the statement runs one row at a time again
    // afterwards, whether the execution succeeded or not.
    const auto setArraySize = [](MYSQL_STMT* handle, unsigned int size) {
        mysql_stmt_attr_set(handle, STMT_ATTR_ARRAY_SIZE, &size);
    };
    const auto fail = [&](MYSQL_STMT* handle) {
        if (arraySize != 0) setArraySize(handle, 0);
        Connection.ThrowError(handle);
    };
    // The server asks for a statement to be prepared again when the definition of a table it
    // reads left the server's table cache (or changed) since it was prepared; it is, a few times.
    for (int attempt = 0;; ++attempt) {
        // Read anew on each attempt, since Prepare puts a new handle in place. The binding is
        // repeated for the same reason.
        MYSQL_STMT* handle = statement.Handle;
        mysql_stmt_free_result(handle);
        if (arraySize != 0) setArraySize(handle, arraySize);
        if (!statement.Binds.empty() && mysql_stmt_bind_param(handle, statement.Binds.data()) != 0) fail(handle);
        if (mysql_stmt_execute(handle) == 0) break;
        // Attempts run from 0 to 3, so the statement is executed at most four times with three new
        // preparations between.
        if (mysql_stmt_errno(handle) != ER_NEED_REPREPARE || attempt == 3) fail(handle);
        mysql_stmt_close(handle);
        // Cleared before Prepare, so that a failure there leaves no closed handle for the
        // destructor to close again.
        statement.Handle = nullptr;
        Prepare(statement);
    }
    if (arraySize != 0) setArraySize(statement.Handle, 0);
    MYSQL_STMT* handle = statement.Handle;
    // Brings all rows to the client, which frees the connection for other statements while a
    // reader moves through them and makes the row count known.
    if (mysql_stmt_field_count(handle) > 0 && mysql_stmt_store_result(handle) != 0) Connection.ThrowError(handle);
}

// Reads the handle's latest count, so it has to be called before the statement runs again.
std::int64_t StatementSet::Affected(const PreparedStatement& statement) const noexcept {
    if (!statement.ChangesRows) return -1;
    return static_cast<std::int64_t>(mysql_stmt_affected_rows(statement.Handle));
}

}  // namespace Veltrane::Oristal::Data::Client::MySql::Detail
