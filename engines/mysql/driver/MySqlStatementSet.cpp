#include "mysql/driver/MySqlStatementSet.h"

#include <mysqld_error.h>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>

#include "mysql/driver/MySqlConnection.h"

namespace Veltrane::Oristal::Data::Client::MySql::Detail {

namespace {

bool StartsWithWord(std::string_view sql, std::string_view word) {
    const auto first = sql.find_first_not_of(" \t\r\n(");
    if (first == std::string_view::npos || sql.size() - first < word.size()) return false;
    return Common::EqualsIgnoreCase(sql.substr(first, word.size()), word) &&
           (sql.size() - first == word.size() || !std::isalnum(static_cast<unsigned char>(sql[first + word.size()])));
}

}  // namespace

StatementSet::StatementSet(std::shared_ptr<MySqlConnection> connection, std::vector<StatementText> statements,
                           std::size_t rowWidth)
    : Owner(std::move(connection)), Connection(*Owner), Epoch(Connection.Epoch()) {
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

StatementSet::~StatementSet() {
    for (auto& statement : Statements)
        if (statement.Handle != nullptr) mysql_stmt_close(statement.Handle);
}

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
        try {
            Connection.ThrowError(handle);
        } catch (...) {
            mysql_stmt_close(handle);
            throw;
        }
    }
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(handle, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    statement.Handle = handle;
    const std::size_t slots = statement.Text.Slots.size();
    statement.Binds.resize(slots, MYSQL_BIND{});
    statement.Bound.resize(slots);
    statement.Converted.resize(slots);
}

void StatementSet::Resolve(PreparedStatement& statement, const DbParameterCollection& parameters) {
    if (statement.ResolvedVersion == parameters.Version()) return;
    const auto& slots = statement.Text.Slots;
    const std::size_t width = statement.RowWidth != 0 ? statement.RowWidth : slots.size();
    statement.ParameterOfSlot.assign(width, 0);
    for (std::size_t i = 0; i < width; ++i) {
        const auto& slot = slots[i];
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
    statement.ResolvedVersion = parameters.Version();
}

const Data::Value& StatementSet::ValueFor(PreparedStatement& statement, std::size_t slot,
                                          const DbParameterCollection& parameters,
                                          std::span<const Data::Value* const> values, std::size_t parameter) {
    const DbParameter& item = parameters[parameter];
    const Data::Value& value = !values.empty() && values[parameter] != nullptr ? *values[parameter] : item.Value();
    if (value.IsMissing())
        throw Common::InvalidOperationException("The parameter '" + item.ParameterName() + "' has no value.");
    if (!item.IsDbTypeSet() || value.IsNull()) return value;
    const ValueKind kind = DbParameter::ValueKindOf(item.DbType());
    if (kind == ValueKind::Missing || kind == value.Kind()) return value;
    statement.Converted[slot] = DataType::Of(kind).Convert(value);
    return statement.Converted[slot];
}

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
    if (rows.size() * width != statement.Binds.size())
        throw Common::ArgumentException("The rows do not fit the statement.", "rows");
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t slot = row * width + i;
            const Data::Value& value = ValueFor(statement, slot, parameters, rows[row], statement.ParameterOfSlot[i]);
            statement.Bound[slot].Set(value, statement.Binds[slot]);
        }
    }
    Run(statement, timeout);
}

void StatementSet::Run(PreparedStatement& statement, std::int32_t timeout) {
    ++Generation;
    Connection.SetStatementTimeout(timeout);
    // The server asks for a statement to be prepared again when the definition of a table it
    // reads left the server's table cache (or changed) since it was prepared; it is, a few times.
    for (int attempt = 0;; ++attempt) {
        MYSQL_STMT* handle = statement.Handle;
        mysql_stmt_free_result(handle);
        if (!statement.Binds.empty() && mysql_stmt_bind_param(handle, statement.Binds.data()) != 0)
            Connection.ThrowError(handle);
        if (mysql_stmt_execute(handle) == 0) break;
        if (mysql_stmt_errno(handle) != ER_NEED_REPREPARE || attempt == 3) Connection.ThrowError(handle);
        mysql_stmt_close(handle);
        statement.Handle = nullptr;
        Prepare(statement);
    }
    MYSQL_STMT* handle = statement.Handle;
    if (mysql_stmt_field_count(handle) > 0 && mysql_stmt_store_result(handle) != 0) Connection.ThrowError(handle);
}

std::int64_t StatementSet::Affected(const PreparedStatement& statement) const noexcept {
    if (!statement.ChangesRows) return -1;
    return static_cast<std::int64_t>(mysql_stmt_affected_rows(statement.Handle));
}

}  // namespace Veltrane::Oristal::Data::Client::MySql::Detail
