/*
 * Reads and writes the driver's settings as text entries of the base connection string builder, so
 * no parsed value is cached here. Mode(), BusyTimeout() and LockingMode() parse their entry at
 * each call, return a default when it is absent and raise ArgumentException for a value they
 * cannot use. Construction from text ends with Validate(), which checks the keywords and then
 * calls these getters to have their values checked.
 */
#include "sqlite/driver/SqliteConnectionStringBuilder.h"

#include <charconv>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivText.h>
#include <kiv/dbclient/DbNames.h>

namespace Veltrane::Oristal::Data::Client::Sqlite {

SqliteConnectionStringBuilder::SqliteConnectionStringBuilder(std::string_view connectionString)
    : DbConnectionStringBuilder(connectionString) {
    // The base class has parsed the text by now, so Entries() is filled when the keywords are
    // checked.
    Validate();
}

SqliteConnectionStringBuilder::~SqliteConnectionStringBuilder() = default;

std::string SqliteConnectionStringBuilder::DataSource() const {
    std::string value;
    TryGetValue(DataSourceKey, value);
    return value;
}

SqliteOpenMode SqliteConnectionStringBuilder::Mode() const {
    std::string value;
    if (!TryGetValue(ModeKey, value)) return SqliteOpenMode::ReadWriteCreate;
    // Blanks around the value do not matter, but blanks inside it do.
    const std::string_view mode = Common::Trim(value, " ");
    if (NamesEqual(mode, "ReadWriteCreate")) return SqliteOpenMode::ReadWriteCreate;
    if (NamesEqual(mode, "ReadWrite")) return SqliteOpenMode::ReadWrite;
    if (NamesEqual(mode, "ReadOnly")) return SqliteOpenMode::ReadOnly;
    throw Common::ArgumentException("Mode must be ReadWriteCreate, ReadWrite or ReadOnly.", std::string(ModeKey));
}

void SqliteConnectionStringBuilder::SetMode(SqliteOpenMode mode) {
    switch (mode) {
        case SqliteOpenMode::ReadWriteCreate: SetItem(ModeKey, "ReadWriteCreate"); break;
        case SqliteOpenMode::ReadWrite: SetItem(ModeKey, "ReadWrite"); break;
        case SqliteOpenMode::ReadOnly: SetItem(ModeKey, "ReadOnly"); break;
    }
}

std::int32_t SqliteConnectionStringBuilder::BusyTimeout() const {
    std::string value;
    if (!TryGetValue(BusyTimeoutKey, value)) return DefaultBusyTimeout;
    const std::string_view text = Common::Trim(value, " ");
    std::int32_t milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // The whole text has to be the number: '250' gives 250, while '250ms' stops from_chars at the
    // 'm' and leaves end short of the text's end. A number beyond 32 bits, such as 3000000000,
    // comes back as an error code, and '-5' fails the last test.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || milliseconds < 0)
        throw Common::ArgumentException("Busy Timeout must be a number of milliseconds, 0 or more.",
                                        std::string(BusyTimeoutKey));
    return milliseconds;
}

void SqliteConnectionStringBuilder::SetBusyTimeout(std::int32_t milliseconds) {
    if (milliseconds < 0) throw Common::ArgumentOutOfRangeException(std::string(BusyTimeoutKey));
    SetItem(BusyTimeoutKey, std::to_string(milliseconds));
}

SqliteLockingMode SqliteConnectionStringBuilder::LockingMode() const {
    std::string value;
    if (!TryGetValue(LockingModeKey, value)) return SqliteLockingMode::Normal;
    const std::string_view mode = Common::Trim(value, " ");
    if (NamesEqual(mode, "Normal")) return SqliteLockingMode::Normal;
    if (NamesEqual(mode, "Exclusive")) return SqliteLockingMode::Exclusive;
    throw Common::ArgumentException("Locking Mode must be Normal or Exclusive.", std::string(LockingModeKey));
}

void SqliteConnectionStringBuilder::SetLockingMode(SqliteLockingMode mode) {
    SetItem(LockingModeKey, mode == SqliteLockingMode::Exclusive ? "Exclusive" : "Normal");
}

// A Data Source is not asked for, so an empty connection string passes. The getters' results are
// dropped; they are called for the exceptions they raise.
void SqliteConnectionStringBuilder::Validate() const {
    for (const Entry& entry : Entries()) {
        if (!NamesEqual(entry.Key, DataSourceKey) && !NamesEqual(entry.Key, ModeKey) &&
            !NamesEqual(entry.Key, BusyTimeoutKey) && !NamesEqual(entry.Key, LockingModeKey))
            throw Common::ArgumentException("Keyword not supported: '" + entry.Key + "'.", "keyword");
    }
    (void)Mode();
    (void)BusyTimeout();
    (void)LockingMode();
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite
