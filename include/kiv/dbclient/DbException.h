// Failures reported by a database: the engine's own error code (for SQLite its extended result
// code) and, where the engine has one, the five-character SQL state. Messages name objects and
// columns at most; they never carry parameter values, command text or passwords.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {
class DataRow;
}

namespace Veltrane::Oristal::Data::Client {

// Failures reported by a database.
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

// A table adapter's command affected fewer records than the rows it was sent for: the rows are
// no longer stored as the adapter read them (another user changed or deleted them), or were not
// written. Rows() are the rows concerned.
class KIV_API DbConcurrencyException : public DbException {
public:
    DbConcurrencyException(const std::string& message, std::vector<std::shared_ptr<DataRow>> rows);
    ~DbConcurrencyException() override;

    const std::vector<std::shared_ptr<DataRow>>& Rows() const noexcept { return m_rows; }
    // The first row concerned, or null.
    std::shared_ptr<DataRow> Row() const noexcept { return m_rows.empty() ? nullptr : m_rows.front(); }
    std::int32_t RowCount() const noexcept { return static_cast<std::int32_t>(m_rows.size()); }

private:
    std::vector<std::shared_ptr<DataRow>> m_rows;
};

}  // namespace Veltrane::Oristal::Data::Client
