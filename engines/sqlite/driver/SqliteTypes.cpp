#include "sqlite/driver/SqliteTypes.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/data/DataType.h>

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

// The readers below take the column's sqlite3_value (sqlite3_column_value) and use the
// sqlite3_value_* functions on it: they read the same as the sqlite3_column_* functions, without
// entering and leaving the statement's API once for every call. SQLite calls such values
// unprotected because no mutex guards them; the driver opens its connections without SQLite's
// mutex anyway (a connection is used by one thread at a time), so nothing is given up.

std::string_view TextOf(sqlite3_value* value) noexcept {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return {text != nullptr ? text : "", text != nullptr ? length : 0};
}

Data::Value TextValue(sqlite3_value* value) { return Data::Value(TextOf(value)); }

Data::Value BlobValue(sqlite3_value* value) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    const auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return Data::Value::FromBytes({data, data != nullptr ? length : 0});
}

Data::Value StorageValue(sqlite3_value* value, int storageClass) {
    switch (storageClass) {
        case SQLITE_INTEGER: return Data::Value(static_cast<std::int64_t>(sqlite3_value_int64(value)));
        case SQLITE_FLOAT: return Data::Value(sqlite3_value_double(value));
        case SQLITE_TEXT: return TextValue(value);
        case SQLITE_BLOB: return BlobValue(value);
        default: return Data::Value::DbNull();
    }
}

// The text, parsed as kind; the text itself when it does not parse.
Data::Value ParsedText(sqlite3_value* value, ValueKind kind) {
    const std::string_view text = TextOf(value);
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

// An integer column's value that is not an INTEGER.
Data::Value ReadOtherInteger(sqlite3_value* value, int storageClass, ValueKind kind) {
    switch (storageClass) {
        case SQLITE_FLOAT: {
            // A whole number stored as REAL (NUMERIC affinity does that to "5.0").
            const double d = sqlite3_value_double(value);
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
        case SQLITE_TEXT: return ParsedText(value, kind);
        default: return StorageValue(value, storageClass);
    }
}

Data::Value ReadFloating(sqlite3_value* value, int storageClass, ValueKind kind) {
    if (storageClass == SQLITE_TEXT) return ParsedText(value, kind);
    if (storageClass != SQLITE_FLOAT && storageClass != SQLITE_INTEGER) return StorageValue(value, storageClass);
    const double d = sqlite3_value_double(value);
    if (kind == ValueKind::Double) return Data::Value(d);
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return Data::Value(d);
    return Data::Value(static_cast<float>(d));
}

Data::Value ReadDecimal(sqlite3_value* value, int storageClass) {
    switch (storageClass) {
        case SQLITE_TEXT: {
            const std::string_view text = TextOf(value);
            if (auto d = Data::Decimal::TryParse(text)) return Data::Value(*d);
            return Data::Value(text);
        }
        case SQLITE_INTEGER: return Data::Value(Data::Decimal::FromInt64(sqlite3_value_int64(value)));
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(value);
            try {
                return Data::Value(Data::Decimal::FromDouble(d));
            } catch (...) {
                Common::TraceSwallowedException();
                return Data::Value(d);
            }
        }
        default: return StorageValue(value, storageClass);
    }
}

// The stored forms read back without the general parsers, which accept many more forms and
// cost several times as much; any other text falls back to them. Both fast paths check and
// convert eight characters at a time instead of branching on every character.

template <class Word>
constexpr Word ByteSwapped(Word word) noexcept {
    Word swapped = 0;
    for (std::size_t i = 0; i < sizeof word; ++i)
        swapped = static_cast<Word>(swapped << 8 | ((word >> (8 * i)) & 0xFF));
    return swapped;
}

// Loads and stores of several characters at once, the first character in the lowest byte.
template <class Word>
Word LoadLittleEndian(const char* text) noexcept {
    Word word;
    std::memcpy(&word, text, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = ByteSwapped(word);
    return word;
}

template <class Word>
void StoreLittleEndian(Word word, std::uint8_t* out) noexcept {
    if constexpr (std::endian::native == std::endian::big) word = ByteSwapped(word);
    std::memcpy(out, &word, sizeof word);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kTops = kOnes * 0x80;

// For each byte of bytes (each below 0x80), its top bit set when it lies in [lo, hi] of the
// same byte of los and his: b + (0x80 - lo) has its top bit set exactly when b >= lo, and
// b + (0x7F - hi) exactly when b > hi; no sum carries into the next byte.
constexpr std::uint64_t BytesInRange(std::uint64_t bytes, std::uint64_t los, std::uint64_t his) noexcept {
    return (bytes + (kTops - los)) & ~(bytes + (kOnes * 0x7F - his));
}

// Eight hexadecimal digits (either case) as the four bytes they spell, written to out; false if
// any of them is not a hexadecimal digit. All eight are checked and converted at once.
[[gnu::always_inline]] inline bool HexWordToBytes(std::uint64_t digits, std::uint8_t* out) noexcept {
    if ((digits & kTops) != 0) return false;
    const std::uint64_t isDigit = BytesInRange(digits, kOnes * '0', kOnes * '9');
    // Setting bit 5 folds 'A'-'F' onto 'a'-'f'; only those six map into the range from outside it.
    const std::uint64_t isLetter = BytesInRange(digits | kOnes * 0x20, kOnes * 'a', kOnes * 'f');
    if (((isDigit | isLetter) & kTops) != kTops) return false;
    // A digit's value is its low four bits; a letter (bit 6 set) adds 9 to them.
    const std::uint64_t nibbles = (digits & kOnes * 0x0F) + ((digits >> 6) & kOnes) * 9;
    // Each pair of nibbles into one byte, then the four bytes next to each other.
    std::uint64_t packed = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFull;
    packed = (packed | (packed >> 8)) & 0x0000FFFF0000FFFFull;
    packed = packed | (packed >> 16);
    StoreLittleEndian(static_cast<std::uint32_t>(packed), out);
    return true;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case.
[[gnu::always_inline]] inline std::optional<Data::Guid> ParseStoredGuid(std::string_view text) noexcept {
    if (text.size() != GuidTextLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    const char* const t = text.data();
    // The 32 digits as four words of eight, without the hyphens.
    const auto joined = [t](std::size_t first, std::size_t second) noexcept {
        return std::uint64_t{LoadLittleEndian<std::uint32_t>(t + first)} |
               std::uint64_t{LoadLittleEndian<std::uint32_t>(t + second)} << 32;
    };
    std::array<std::uint8_t, 16> bytes;
    if (!HexWordToBytes(LoadLittleEndian<std::uint64_t>(t), bytes.data()) ||
        !HexWordToBytes(joined(9, 14), bytes.data() + 4) || !HexWordToBytes(joined(19, 24), bytes.data() + 8) ||
        !HexWordToBytes(LoadLittleEndian<std::uint64_t>(t + 28), bytes.data() + 12))
        return std::nullopt;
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

// Eight characters as a word, the first in the lowest byte.
constexpr std::uint64_t Word(const char (&chars)[9]) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(chars[i])} << (8 * i);
    return word;
}

// Whether every byte of word lies in the range the same bytes of los and his give.
constexpr bool WordMatches(std::uint64_t word, std::uint64_t los, std::uint64_t his) noexcept {
    return (word & kTops) == 0 && (BytesInRange(word, los, his) & kTops) == kTops;
}

// For a word of decimal digits, byte k of the result is ten times digit k plus digit k + 1.
constexpr std::uint64_t DigitPairs(std::uint64_t word) noexcept {
    const std::uint64_t digits = word & kOnes * 0x0F;
    return digits * 10 + (digits >> 8);
}

constexpr std::int64_t ByteOf(std::uint64_t word, int k) noexcept {
    return static_cast<std::int64_t>((word >> (8 * k)) & 0xFF);
}

// Eight decimal digits as the number they spell, the first (the most significant) in the
// lowest byte: pairs, then fours, then all eight, each step one multiplication.
constexpr std::uint64_t EightDigits(std::uint64_t word) noexcept {
    std::uint64_t value = ((word & kOnes * 0x0F) * (10 << 8 | 1)) >> 8;
    value = ((value & 0x00FF00FF00FF00FFull) * (100 << 16 | 1)) >> 16;
    return ((value & 0x0000FFFF0000FFFFull) * (10000ull << 32 | 1)) >> 32;
}

// "yyyy-MM-ddTHH:mm:ss.fffffff", read as four overlapping words of eight characters, each
// checked against the form's separators and digits at once.
[[gnu::always_inline]] inline std::optional<Data::DateTime> ParseStoredDateTime(std::string_view text) noexcept {
    if (text.size() != DateTimeTextLength) return std::nullopt;
    const char* const t = text.data();
    const auto date = LoadLittleEndian<std::uint64_t>(t);           // yyyy-MM-
    const auto dayTime = LoadLittleEndian<std::uint64_t>(t + 8);    // ddTHH:mm
    const auto seconds = LoadLittleEndian<std::uint64_t>(t + 16);   // :ss.ffff
    const auto fraction = LoadLittleEndian<std::uint64_t>(t + 19);  // .fffffff
    if (!WordMatches(date, Word("0000-00-"), Word("9999-99-")) ||
        !WordMatches(dayTime, Word("00T00:00"), Word("99T99:99")) ||
        !WordMatches(seconds, Word(":00.0000"), Word(":99.9999")) ||
        !WordMatches(fraction, Word(".0000000"), Word(".9999999")))
        return std::nullopt;
    const std::uint64_t datePairs = DigitPairs(date);
    const std::uint64_t dayTimePairs = DigitPairs(dayTime);
    const std::int64_t year = ByteOf(datePairs, 0) * 100 + ByteOf(datePairs, 2);
    const std::int64_t month = ByteOf(datePairs, 5);
    const std::int64_t day = ByteOf(dayTimePairs, 0);
    const std::int64_t hour = ByteOf(dayTimePairs, 3);
    const std::int64_t minute = ByteOf(dayTimePairs, 6);
    const std::int64_t second = ByteOf(DigitPairs(seconds), 1);
    // The '.' turned into a leading zero digit.
    const auto ticks = static_cast<std::int64_t>(EightDigits((fraction & ~std::uint64_t{0xFF}) | '0'));
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Days from 0001-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochDays = 719162;
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDays;
    return Data::DateTime(days * Data::DateTime::TicksPerDay +
                          ((hour * 60 + minute) * 60 + second) * Data::DateTime::TicksPerSecond + ticks);
}

std::optional<Data::DateTime> ParseDateTimeText(std::string_view text) noexcept {
    if (auto dateTime = ParseStoredDateTime(text)) return dateTime;
    return Data::DateTime::TryParse(text);
}

Data::Value ReadDateTime(sqlite3_value* value, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextOf(value);
        if (auto d = ParseDateTimeText(text)) return Data::Value(*d);
        return Data::Value(text);
    }
    if (storageClass == SQLITE_INTEGER) {
        const std::int64_t ticks = sqlite3_value_int64(value);
        if (ticks >= 0 && ticks <= Data::DateTime::MaxTicks) return Data::Value(Data::DateTime(ticks));
    }
    return StorageValue(value, storageClass);
}

Data::Value ReadGuid(sqlite3_value* value, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextOf(value);
        if (auto g = ParseGuidText(text)) return Data::Value(*g);
        return Data::Value(text);
    }
    if (storageClass == SQLITE_BLOB && sqlite3_value_bytes(value) == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), sqlite3_value_blob(value), bytes.size());
        return Data::Value(Data::Guid(bytes));
    }
    return StorageValue(value, storageClass);
}

Data::Value ReadString(sqlite3_value* value, int storageClass) {
    switch (storageClass) {
        case SQLITE_TEXT: return TextValue(value);
        // Only reachable when the column's affinity is not TEXT; format the number ourselves,
        // since asking SQLite for text would convert the stored value in place.
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: {
            const Data::Value number = StorageValue(value, storageClass);
            return Data::Value(DataType::Of(number.Kind()).Format(number));
        }
        default: return StorageValue(value, storageClass);
    }
}

Data::Value ReadChar(sqlite3_value* value, int storageClass) {
    if (storageClass == SQLITE_TEXT) {
        const std::string_view text = TextOf(value);
        if (!text.empty() && text.size() <= 4) {
            if (auto c = DataType::Of(ValueKind::Char).TryParse(text)) return *c;
        }
        return Data::Value(text);
    }
    return StorageValue(value, storageClass);
}

Data::Value ReadBoolean(sqlite3_value* value, int storageClass) {
    switch (storageClass) {
        case SQLITE_INTEGER: return Data::Value(sqlite3_value_int64(value) != 0);
        case SQLITE_FLOAT: return Data::Value(sqlite3_value_double(value) != 0.0);
        case SQLITE_TEXT: return ParsedText(value, ValueKind::Boolean);
        default: return StorageValue(value, storageClass);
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

Data::Value ReadValue(sqlite3_value* value, ValueKind kind) {
    const int storageClass = sqlite3_value_type(value);
    if (storageClass == SQLITE_NULL) return Data::Value::DbNull();
    switch (kind) {
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64:
        case ValueKind::UInt64:
            if (storageClass == SQLITE_INTEGER) return IntegerOfKind(sqlite3_value_int64(value), kind);
            return ReadOtherInteger(value, storageClass, kind);
        case ValueKind::Boolean: return ReadBoolean(value, storageClass);
        case ValueKind::Single:
        case ValueKind::Double: return ReadFloating(value, storageClass, kind);
        case ValueKind::Decimal: return ReadDecimal(value, storageClass);
        case ValueKind::DateTime: return ReadDateTime(value, storageClass);
        case ValueKind::Guid: return ReadGuid(value, storageClass);
        case ValueKind::String:
            if (storageClass == SQLITE_TEXT) return TextValue(value);
            return ReadString(value, storageClass);
        case ValueKind::Char: return ReadChar(value, storageClass);
        case ValueKind::RowVersion:
            if (storageClass == SQLITE_INTEGER)
                return Data::Value(Data::RowVersionStamp{std::bit_cast<std::uint64_t>(
                    static_cast<std::int64_t>(sqlite3_value_int64(value)))});
            return StorageValue(value, storageClass);
        case ValueKind::Bytes:
        case ValueKind::Missing:
        case ValueKind::DbNull: return StorageValue(value, storageClass);
    }
    return StorageValue(value, storageClass);
}

Data::Value ReadColumn(sqlite3_stmt* statement, int ordinal, ValueKind kind) {
    return ReadValue(sqlite3_column_value(statement, ordinal), kind);
}

namespace {

// The common cases of ReadValue, built in slot, raw storage for a value; false for any other
// case, which is left to ReadValue. Built in place, so that no value is moved.
[[gnu::always_inline]] inline bool ConstructCommonValue(void* slot, sqlite3_value* value, ValueKind kind) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL: ::new (slot) Data::Value(Data::Value::DbNull()); return true;
        case SQLITE_INTEGER: {
            const std::int64_t v = sqlite3_value_int64(value);
            if (kind == ValueKind::Int64 || kind == ValueKind::Missing) {
                ::new (slot) Data::Value(v);
            } else if (kind == ValueKind::Int32) {
                ::new (slot) Data::Value(IntegerAs<std::int32_t>(v));
            } else if (kind == ValueKind::Int16) {
                ::new (slot) Data::Value(IntegerAs<std::int16_t>(v));
            } else if (kind == ValueKind::Boolean) {
                ::new (slot) Data::Value(v != 0);
            } else {
                return false;
            }
            return true;
        }
        case SQLITE_FLOAT:
            if (kind != ValueKind::Double && kind != ValueKind::Missing) return false;
            ::new (slot) Data::Value(sqlite3_value_double(value));
            return true;
        case SQLITE_TEXT:
            if (kind == ValueKind::String || kind == ValueKind::Missing) {
                ::new (slot) Data::Value(TextOf(value));
                return true;
            }
            if (kind == ValueKind::Guid) {
                const auto guid = ParseStoredGuid(TextOf(value));
                if (guid) ::new (slot) Data::Value(*guid);
                return guid.has_value();
            }
            if (kind == ValueKind::DateTime) {
                const auto dateTime = ParseStoredDateTime(TextOf(value));
                if (dateTime) ::new (slot) Data::Value(*dateTime);
                return dateTime.has_value();
            }
            return false;
        default: return false;
    }
}

}  // namespace

void ReadColumns(sqlite3_stmt* statement, const ValueKind* kinds, std::span<Data::Value> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        sqlite3_value* const value = sqlite3_column_value(statement, static_cast<int>(i));
        // The old value ends and the new one is built in its place; a failure leaves a missing
        // value there, so that every slot holds a value whatever happens.
        Data::Value* const slot = &values[i];
        std::destroy_at(slot);
        try {
            if (!ConstructCommonValue(slot, value, kinds[i])) ::new (slot) Data::Value(ReadValue(value, kinds[i]));
        } catch (...) {
            ::new (slot) Data::Value();
            throw;
        }
    }
}

int BindValue(sqlite3_stmt* statement, int slot, const Data::Value& value, bool copy, BindBuffer& buffer) noexcept {
    auto* const lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    switch (value.Kind()) {
        case ValueKind::Missing:
        case ValueKind::DbNull: return sqlite3_bind_null(statement, slot);
        case ValueKind::Boolean: return sqlite3_bind_int(statement, slot, value.GetBoolean() ? 1 : 0);
        // Each kind read by its own accessor, which the compiler sees through.
        case ValueKind::SByte: return sqlite3_bind_int(statement, slot, value.GetSByte());
        case ValueKind::Byte: return sqlite3_bind_int(statement, slot, value.GetByte());
        case ValueKind::Int16: return sqlite3_bind_int(statement, slot, value.GetInt16());
        case ValueKind::UInt16: return sqlite3_bind_int(statement, slot, value.GetUInt16());
        case ValueKind::Int32: return sqlite3_bind_int(statement, slot, value.GetInt32());
        case ValueKind::UInt32: return sqlite3_bind_int64(statement, slot, value.GetUInt32());
        case ValueKind::Int64: return sqlite3_bind_int64(statement, slot, value.GetInt64());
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
    // The two digits of each byte value, and where each byte's digits go: every row written
    // formats its GUID.
    static constexpr auto kDigits = [] {
        constexpr char hex[] = "0123456789abcdef";
        std::array<char, 512> digits{};
        for (std::size_t b = 0; b < 256; ++b) {
            digits[2 * b] = hex[b >> 4];
            digits[2 * b + 1] = hex[b & 0x0F];
        }
        return digits;
    }();
    static constexpr std::size_t kPlace[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    const auto& bytes = guid.Bytes();
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(bytes)>> == 16);
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(out + kPlace[i], &kDigits[2 * std::size_t{bytes[i]}], 2);
    out[8] = out[13] = out[18] = out[23] = '-';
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
