#include "dbclient/DbException.h"

#include <utility>

namespace Veltrane::Oristal::Data::Client {

DbException::DbException(const std::string& message, std::int32_t errorCode, std::string sqlState)
    : std::runtime_error(message), m_errorCode(errorCode), m_sqlState(std::move(sqlState)) {}

DbException::~DbException() = default;

DbTimeoutException::~DbTimeoutException() = default;

}  // namespace Veltrane::Oristal::Data::Client
