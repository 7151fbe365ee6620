// Failures reported by a database: the engine's own error code (for SQLite its extended result
// code) and, where the engine has one, the five-character SQL state. Messages name objects and
// columns at most; they never carry parameter values, command text or passwords.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/KivApi.h"

namespace Veltrane::Oristal::Data::Client {

class KIV_API DbException : public std::runtime_error {
public:
    explicit DbException(const std::string& message, std::int32_t errorCode = 0, std::string sqlState = {});
    ~DbException() override;

    std::int32_t ErrorCode() const noexcept { return m_errorCode; }
    const std::string& SqlState() const noexcept { return m_sqlState; }

private:
    std::int32_t m_errorCode;
    std::string m_sqlState;
};

// A command ran out of its command timeout.
class KIV_API DbTimeoutException : public DbException {
public:
    using DbException::DbException;
    ~DbTimeoutException() override;
};

}  // namespace Veltrane::Oristal::Data::Client
