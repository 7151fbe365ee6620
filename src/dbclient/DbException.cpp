/*
 * Builds the database exceptions, moving the SQL state and the row list into the objects that keep
 * them. DbConcurrencyException passes on just its message, so its error code stays at the default
 * 0.
 */
#include <kiv/dbclient/DbException.h>

#include <utility>

#include <kiv/data/DataRow.h>

namespace Veltrane::Oristal::Data::Client {

DbException::DbException(const std::string& message, std::int32_t errorCode, std::string sqlState)
    : std::runtime_error(message), m_errorCode(errorCode), m_sqlState(std::move(sqlState)) {}

DbException::~DbException() = default;

DbTimeoutException::~DbTimeoutException() = default;

DbConcurrencyException::DbConcurrencyException(const std::string& message, std::vector<std::shared_ptr<DataRow>> rows)
    : DbException(message), m_rows(std::move(rows)) {}

DbConcurrencyException::~DbConcurrencyException() = default;

}  // namespace Veltrane::Oristal::Data::Client
