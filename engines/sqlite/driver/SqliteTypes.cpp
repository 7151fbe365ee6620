#include "sqlite/driver/SqliteTypes.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "data/DataType.h"

namespace Veltrane::Oristal::Data::Client::Sqlite::Detail {

namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool WordIs(std::string_view word, std::string_view upper) noexcept {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

template <class... Names>
bool WordIsAny(std::string_view word, Names... names) noexcept {
    return (WordIs(word, names) || ...);
}

// Splits off the next blank-separated word of text.
std::string_view NextWord(std::string_view& text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

ValueKind IntegerKind(std::string_view first, bool isUnsigned, bool isSigned) noexcept {
    if (WordIs(first, "TINYINT")) return isSigned ? ValueKind::SByte : ValueKind::Byte;
    if (WordIs(first, "SMALLINT")) return isUnsigned ? ValueKind::UInt16 : ValueKind::Int16;
    if (WordIsAny(first, "INT", "MEDIUMINT")) return isUnsigned ? ValueKind::UInt32 : ValueKind::Int32;
    if (WordIsAny(first, "INTEGER", "BIGINT")) return isUnsigned ? ValueKind::UInt64 : ValueKind::Int64;
    return ValueKind::Missing;
}

Data::Value TextValue(sqlite3_stmt* statement, int ordinal) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, ordinal));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, ordinal));
    return Data::Value(std::string_view(text != nullptr ? text : "", length));
}

std::string_view TextView(sqlite3_stmt* statement, int ordinal) noexcept {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, ordinal));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, ordinal));
    return {text != nullptr ? text : "", length};
}

Data::Value BlobValue(sqlite3_stmt* statement, int ordinal) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, ordinal));
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, ordinal));
    return Data::Value::FromBytes({data, data != nullptr ? length : 0});
}

Data::Value StorageValue(sqlite3_stmt* statement, int ordinal, int storageClass) {
    switch (storageClass) {
        case SQLITE_INTEGER: return Data::Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, ordinal)));
        case SQLITE_FLOAT: return Data::Value(sqlite3_column_double(statement, ordinal));
        case SQLITE_TEXT: return TextValue(statement, ordinal);
        case SQLITE_BLOB: return BlobValue(statement, ordinal);
        default: return Data::Value::DbNull();
    }
}

// The text, parsed as kind; the text itself when it does not parse.
Data::Value ParsedText(sqlite3_stmt* statement, int ordinal, ValueKind kind) {
    const std::string_view text = TextView(statement, ordinal);
    if (auto parsed = DataType::Of(kind).TryParse(text)) return *parsed;
    return Data::Value(text);
}

template <class T>
Data::Value IntegerAs(std::int64_t v) noexcept {
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return Data::Value(v);
    if constexpr (sizeof(T) < sizeof(std::int64_t)) {
        if (v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return Data::Value(v);
    }
    return Data::Value(static_cast<T>(v));
}

Data::Value IntegerOfKind(std::int64_t v, ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::SByte: return IntegerAs<std::int8_t>(v);
        case ValueKind::Byte: return IntegerAs<std::uint8_t>(v);
        case ValueKind::Int16: return IntegerAs<std::int16_t>(v);
        case ValueKind::UInt16: return IntegerAs<std::uint16_t>(v);
        case ValueKind::Int32: return IntegerAs<std::int32_t>(v);
        case ValueKind::UInt32: return IntegerAs<std::uint32_t>(v);
        case ValueKind::UInt64: return Data::Value(std::bit_cast<std::uint64_t>(v));
        default: return Data::Value(v);
    }
}

Data::Value ReadInteger(sqlite3_stmt* statement, int ordinal, int storageClass, ValueKind kind) {
    switch (storageClass) {
        case SQLITE_INTEGER: return IntegerOfKind(sqlite3_column_int64(statement, ordinal), kind);
        case SQLITE_FLOAT: {
            // A whole number stored as REAL (NUMERIC affinity does that to "5.0").
            const double d = sqlite3_column_double(statement, ordinal);
            if (kind == ValueKind::UInt64) {
                if (std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0)
                    return Data::Value(static_cast<std::uint64_t>(d));
                return Data::Value(d);
            }
            if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                const Data::Value v = IntegerOfKind(static_cast<std::int64_t>(d), kind);
                if (v.Kind() == kind) return v;
            }
            return Data::Value(d);
        }
        case SQLITE_TEXT: return ParsedText(statement, ordinal, kind);
        default: return StorageValue(statement, ordinal, storageClass);
    }
}

Data::Value ReadFloating(sqlite3_stmt* statement, int ordinal, int storageClass, ValueKind kind) {
    if (storageClass == SQLITE_TEXT) return ParsedText(statement, ordinal, kind);
    if (storageClass != SQLITE_FLOAT && storageClass != SQLITE_INTEGER) return StorageValue(statement, ordinal, storageClass);
    const double d = sqlite3_column_double(statement, ordinal);
    if (kind == ValueKind::Double) return Data::Value(d);
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return Data::Value(d);
    return Data::Value(static_cast<float>(d));
}

Data::Value ReadDecimal(sqlite3_stmt* statement, int ordinal, int storageClass) {
    switch (storageClass) {
        case SQLITE_TEXT: {
            const std::string_view text = TextView(statement, ordinal);
            if (auto d = Data::Decimal::TryParse(text)) return Data::Value(*d);
            return Data::Value(text);
        }
        case SQLITE_INTEGER: return Data::Value(Data::Decimal::FromInt64(sqlite3_column_int64(statement, ordinal)));
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(statement, ordinal);
            try {
                return Data::Value(Data::Decimal::FromDouble(d));
            } catch (...) {
                return Data::Value(d);
            }
        }
        default: return StorageValue(statement, ordinal, storageClass);
    }
}

// The stored forms read back without the general parsers, which accept many more forms and
// cost several times as much; any other text falls back to them.

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case.
std::optional<Data::Guid> ParseStoredGuid(std::string_view text) noexcept {
    if (text.size() != GuidTextLength) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int high = HexDigit(text[pos]);
        const int low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
        pos += 2;
    }
    return Data::Guid(bytes);
}

std::optional<Data::Guid> ParseGuidText(std::string_view text) noexcept {
    if (auto guid = ParseStoredGuid(text)) return guid;
    return Data::Guid::TryParse(text);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, std::int64_t& value) noexcept {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ss.fffffff".
std::optional<Data::DateTime> ParseStoredDateTime(std::string_view text) noexcept {
    if (text.size() != DateTimeTextLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.')
        return std::nullopt;
    std::int64_t year, month, day, hour, minute, second, fraction;
    if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day) ||
        !ReadDigits(text, 11, 2, hour) || !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second) ||
        !ReadDigits(text, 20, 7, fraction))
        return std::nullopt;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from 0001-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDays = 719162;
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDays;
    return Data::DateTime(days * Data::DateTime::TicksPerDay +
                          ((hour * 60 + minute) * 60 + second) * Data::DateTime::TicksPerSecond + fraction);
}

std::optional<Data::DateTime> ParseDateTimeText(std::string_view text) noexcept {
    if (auto dateTime = ParseStoredDateTime(text)) return dateTime;
    return Data::DateTime::TryParse(text);
}

Data::Value ReadDateTime(sqlite3_stmt* statement, int ordinal, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextView(statement, ordinal);
        if (auto d = ParseDateTimeText(text)) return Data::Value(*d);
        return Data::Value(text);
    }
    if (storageClass == SQLITE_INTEGER) {
        const std::int64_t ticks = sqlite3_column_int64(statement, ordinal);
        if (ticks >= 0 && ticks <= Data::DateTime::MaxTicks) return Data::Value(Data::DateTime(ticks));
    }
    return StorageValue(statement, ordinal, storageClass);
}

Data::Value ReadGuid(sqlite3_stmt* statement, int ordinal, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextView(statement, ordinal);
        if (auto g = ParseGuidText(text)) return Data::Value(*g);
        return Data::Value(text);
    }
    if (storageClass == SQLITE_BLOB && sqlite3_column_bytes(statement, ordinal) == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), sqlite3_column_blob(statement, ordinal), bytes.size());
        return Data::Value(Data::Guid(bytes));
    }
    return StorageValue(statement, ordinal, storageClass);
}

Data::Value ReadString(sqlite3_stmt* statement, int ordinal, int storageClass) {
    switch (storageClass) {
        case SQLITE_TEXT: return TextValue(statement, ordinal);
        // Only reachable when the column's affinity is not TEXT; format the number ourselves,
        // since asking SQLite for text would convert the stored value in place.
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: {
            const Data::Value number = StorageValue(statement, ordinal, storageClass);
            return Data::Value(DataType::Of(number.Kind()).Format(number));
        }
        default: return StorageValue(statement, ordinal, storageClass);
    }
}

Data::Value ReadChar(sqlite3_stmt* statement, int ordinal, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextView(statement, ordinal);
        if (!text.empty() && text.size() <= 4) {
            if (auto c = DataType::Of(ValueKind::Char).TryParse(text)) return *c;
        }
        return Data::Value(text);
    }
    return StorageValue(statement, ordinal, storageClass);
}

Data::Value ReadBoolean(sqlite3_stmt* statement, int ordinal, int storageClass) {
    switch (storageClass) {
        case SQLITE_INTEGER: return Data::Value(sqlite3_column_int64(statement, ordinal) != 0);
        case SQLITE_FLOAT: return Data::Value(sqlite3_column_double(statement, ordinal) != 0.0);
        case SQLITE_TEXT: return ParsedText(statement, ordinal, ValueKind::Boolean);
        default: return StorageValue(statement, ordinal, storageClass);
    }
}

void WriteDigits(char* out, std::int64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Converts a day count since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// SQLite stores a NaN as NULL; the text "NaN" keeps it a number for a floating-point column.
int BindDouble(sqlite3_stmt* statement, int slot, double value) noexcept {
    if (std::isnan(value)) return sqlite3_bind_text64(statement, slot, "NaN", 3, SQLITE_STATIC, SQLITE_UTF8);
    return sqlite3_bind_double(statement, slot, value);
}

}  // namespace

ValueKind KindOfDeclaredType(std::string_view declaredType) noexcept {
    const std::size_t paren = declaredType.find('(');
    const bool hasLength = paren != std::string_view::npos;
    std::string_view rest = declaredType.substr(0, paren);
    const std::string_view first = NextWord(rest);
    const std::string_view second = NextWord(rest);
    if (first.empty()) return ValueKind::Missing;

    const bool isUnsigned = WordIs(second, "UNSIGNED");
    const bool isSigned = WordIs(second, "SIGNED");
    if (ValueKind integer = IntegerKind(first, isUnsigned, isSigned); integer != ValueKind::Missing) return integer;

    if (WordIsAny(first, "BOOLEAN", "BOOL", "BIT")) return ValueKind::Boolean;
    if (WordIs(first, "SBYTE")) return ValueKind::SByte;
    if (WordIs(first, "BYTE")) return ValueKind::Byte;
    if (WordIs(first, "INT16")) return ValueKind::Int16;
    if (WordIs(first, "UINT16")) return ValueKind::UInt16;
    if (WordIs(first, "INT32")) return ValueKind::Int32;
    if (WordIs(first, "UINT32")) return ValueKind::UInt32;
    if (WordIs(first, "INT64")) return ValueKind::Int64;
    if (WordIs(first, "UINT64")) return ValueKind::UInt64;
    if (WordIsAny(first, "SINGLE", "FLOAT4")) return ValueKind::Single;
    if (WordIsAny(first, "REAL", "DOUBLE", "FLOAT", "FLOAT8")) return ValueKind::Double;
    if (WordIsAny(first, "DECIMAL", "NUMERIC", "MONEY", "SMALLMONEY")) return ValueKind::Decimal;
    if (WordIsAny(first, "DATETIME", "DATETIME2", "SMALLDATETIME", "DATE")) return ValueKind::DateTime;
    if (WordIsAny(first, "GUID", "UUID", "UNIQUEIDENTIFIER")) return ValueKind::Guid;
    if (WordIsAny(first, "TEXT", "NTEXT", "CLOB", "VARCHAR", "NVARCHAR")) return ValueKind::String;
    if (WordIsAny(first, "CHAR", "NCHAR", "CHARACTER")) {
        if (WordIs(second, "VARYING")) return ValueKind::String;
        return hasLength ? ValueKind::String : ValueKind::Char;
    }
    if (WordIsAny(first, "BLOB", "BINARY", "VARBINARY", "IMAGE", "BYTES")) return ValueKind::Bytes;
    if (WordIs(first, "ROWVERSION")) return ValueKind::RowVersion;
    return ValueKind::Missing;
}

std::int32_t LengthOfDeclaredType(std::string_view declaredType) noexcept {
    const std::size_t paren = declaredType.find('(');
    if (paren == std::string_view::npos) return -1;
    std::string_view rest = declaredType.substr(paren + 1);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    std::int32_t length = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
    if (error != std::errc() || end == rest.data() || length < 0) return -1;
    return length;
}

ValueKind KindOfStorageClass(int storageClass) noexcept {
    switch (storageClass) {
        case SQLITE_INTEGER: return ValueKind::Int64;
        case SQLITE_FLOAT: return ValueKind::Double;
        case SQLITE_BLOB: return ValueKind::Bytes;
        default: return ValueKind::String;
    }
}

Data::Value ReadColumn(sqlite3_stmt* statement, int ordinal, ValueKind kind) {
    const int storageClass = sqlite3_column_type(statement, ordinal);
    if (storageClass == SQLITE_NULL) return Data::Value::DbNull();
    switch (kind) {
        case ValueKind::Int64:
            if (storageClass == SQLITE_INTEGER)
                return Data::Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, ordinal)));
            return ReadInteger(statement, ordinal, storageClass, kind);
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::UInt64: return ReadInteger(statement, ordinal, storageClass, kind);
        case ValueKind::Boolean: return ReadBoolean(statement, ordinal, storageClass);
        case ValueKind::Single:
        case ValueKind::Double: return ReadFloating(statement, ordinal, storageClass, kind);
        case ValueKind::Decimal: return ReadDecimal(statement, ordinal, storageClass);
        case ValueKind::DateTime: return ReadDateTime(statement, ordinal, storageClass);
        case ValueKind::Guid: return ReadGuid(statement, ordinal, storageClass);
        case ValueKind::String: return ReadString(statement, ordinal, storageClass);
        case ValueKind::Char: return ReadChar(statement, ordinal, storageClass);
        case ValueKind::RowVersion:
            if (storageClass == SQLITE_INTEGER)
                return Data::Value(Data::RowVersionStamp{std::bit_cast<std::uint64_t>(
                    static_cast<std::int64_t>(sqlite3_column_int64(statement, ordinal)))});
            return StorageValue(statement, ordinal, storageClass);
        case ValueKind::Bytes:
        case ValueKind::Missing:
        case ValueKind::DbNull: return StorageValue(statement, ordinal, storageClass);
    }
    return StorageValue(statement, ordinal, storageClass);
}

int BindValue(sqlite3_stmt* statement, int slot, const Data::Value& value, bool copy, BindBuffer& buffer) noexcept {
    auto* const lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    switch (value.Kind()) {
        case ValueKind::Missing:
        case ValueKind::DbNull: return sqlite3_bind_null(statement, slot);
        case ValueKind::Boolean: return sqlite3_bind_int(statement, slot, value.GetBoolean() ? 1 : 0);
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64: return sqlite3_bind_int64(statement, slot, value.GetInteger());
        case ValueKind::UInt64:
            return sqlite3_bind_int64(statement, slot, std::bit_cast<std::int64_t>(value.GetUInt64()));
        case ValueKind::RowVersion:
            return sqlite3_bind_int64(statement, slot, std::bit_cast<std::int64_t>(value.GetRowVersion().Stamp));
        case ValueKind::Single: return BindDouble(statement, slot, static_cast<double>(value.GetSingle()));
        case ValueKind::Double: return BindDouble(statement, slot, value.GetDouble());
        case ValueKind::Decimal: {
            try {
                const std::string text = value.GetDecimal().ToString();
                return sqlite3_bind_text64(statement, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } catch (...) {
                return SQLITE_NOMEM;
            }
        }
        case ValueKind::DateTime: {
            static_assert(DateTimeTextLength <= std::tuple_size_v<BindBuffer>);
            FormatDateTime(value.GetDateTime(), buffer.data());
            return sqlite3_bind_text64(statement, slot, buffer.data(), DateTimeTextLength, SQLITE_STATIC, SQLITE_UTF8);
        }
        case ValueKind::Guid: {
            static_assert(GuidTextLength <= std::tuple_size_v<BindBuffer>);
            FormatGuid(value.GetGuid(), buffer.data());
            return sqlite3_bind_text64(statement, slot, buffer.data(), GuidTextLength, SQLITE_STATIC, SQLITE_UTF8);
        }
        case ValueKind::Char: {
            const char32_t c = value.GetChar();
            char* const text = buffer.data();
            std::size_t length;
            if (c < 0x80) {
                text[0] = static_cast<char>(c);
                length = 1;
            } else if (c < 0x800) {
                text[0] = static_cast<char>(0xC0 | (c >> 6));
                text[1] = static_cast<char>(0x80 | (c & 0x3F));
                length = 2;
            } else if (c < 0x10000) {
                text[0] = static_cast<char>(0xE0 | (c >> 12));
                text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[2] = static_cast<char>(0x80 | (c & 0x3F));
                length = 3;
            } else {
                text[0] = static_cast<char>(0xF0 | (c >> 18));
                text[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                text[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                text[3] = static_cast<char>(0x80 | (c & 0x3F));
                length = 4;
            }
            return sqlite3_bind_text64(statement, slot, text, length, SQLITE_STATIC, SQLITE_UTF8);
        }
        case ValueKind::String: {
            const std::string_view text = value.GetString();
            return sqlite3_bind_text64(statement, slot, text.data() != nullptr ? text.data() : "", text.size(), lifetime,
                                       SQLITE_UTF8);
        }
        case ValueKind::Bytes: {
            const auto bytes = value.GetBytes();
            // A null pointer would bind SQL NULL, not an empty byte array.
            if (bytes.empty()) return sqlite3_bind_zeroblob(statement, slot, 0);
            return sqlite3_bind_blob64(statement, slot, bytes.data(), bytes.size(), lifetime);
        }
    }
    return SQLITE_MISUSE;
}

void FormatGuid(const Data::Guid& guid, char* out) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto& bytes = guid.Bytes();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
        out[pos++] = kHex[bytes[i] >> 4];
        out[pos++] = kHex[bytes[i] & 0x0F];
    }
}

void FormatDateTime(const Data::DateTime& dateTime, char* out) noexcept {
    // Days from 0001-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDays = 719162;
    const std::int64_t ticks = dateTime.Ticks();
    const std::int64_t days = ticks / Data::DateTime::TicksPerDay;
    std::int64_t timeOfDay = ticks % Data::DateTime::TicksPerDay;
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(days - kEpochDays, year, month, day);
    const std::int64_t fraction = timeOfDay % Data::DateTime::TicksPerSecond;
    timeOfDay /= Data::DateTime::TicksPerSecond;
    WriteDigits(out, year, 4);
    out[4] = '-';
    WriteDigits(out + 5, month, 2);
    out[7] = '-';
    WriteDigits(out + 8, day, 2);
    out[10] = 'T';
    WriteDigits(out + 11, timeOfDay / 3600, 2);
    out[13] = ':';
    WriteDigits(out + 14, (timeOfDay / 60) % 60, 2);
    out[16] = ':';
    WriteDigits(out + 17, timeOfDay % 60, 2);
    out[19] = '.';
    WriteDigits(out + 20, fraction, 7);
}

}  // namespace Veltrane::Oristal::Data::Client::Sqlite::Detail
