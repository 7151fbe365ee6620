/*
 * Keeps a command's settings and gives two ways to run it with values: a single row is passed on
 * to the overload that takes values, which puts them into the parameters and then calls the
 * ExecuteNonQuery without arguments.
 */
#include <kiv/dbclient/DbCommand.h>

#include <kiv/common/KivErrors.h>

namespace Veltrane::Oristal::Data::Client {

DbCommand::~DbCommand() = default;

void DbCommand::SetCommandText(std::string text) { m_commandText = std::move(text); }

void DbCommand::SetCommandTimeout(std::int32_t seconds) {
    if (seconds < 0) throw Common::ArgumentException("The command timeout must not be negative.", "seconds");
    m_commandTimeout = seconds;
}

std::shared_ptr<DbParameter> DbCommand::CreateParameter() const { return std::make_shared<DbParameter>(); }

void DbCommand::SetRowsText(std::string, std::string, std::size_t) {}

std::int64_t DbCommand::ExecuteNonQueryRows(std::span<const std::span<const Data::Value* const>> rows) {
    // An empty list is refused just as several rows are, so front() has a row to return.
    if (rows.size() != 1)
        throw Common::NotSupportedException("The command runs one row per execution.");
    return ExecuteNonQuery(rows.front());
}

std::int64_t DbCommand::ExecuteNonQuery(std::span<const Data::Value* const> values) {
    // Checked before the loop, so a wrong count changes no parameter.
    if (values.size() != m_parameters.Count())
        throw Common::ArgumentException("One value, or none, is needed for each parameter of the command.", "values");
    // A null entry leaves its parameter with the value it already holds.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] != nullptr) m_parameters[i].SetValue(*values[i]);
    return ExecuteNonQuery();
}

}  // namespace Veltrane::Oristal::Data::Client
