/*
 * Turns command text into statements the server can prepare, and carries values between the
 * library's Value and the client's MYSQL_BIND. SplitStatements replaces each parameter marker with
 * '?' and records the slots in the same order, which is the order in which values are bound later.
 * BoundValue::Set fills a bind for sending. ColumnBuffer::Bind chooses a kind and a buffer for a
 * result column, the fetch writes there, and Read makes a Value of it. Binds point into these
 * objects, which must therefore not move while a bind is in use.
 */
#include "mysql/driver/MySqlTypes.h"

#include <cstring>

#include <kiv/data/DataType.h>

namespace Veltrane::Oristal::Data::Client::MySql::Detail {

namespace {

// The number of the binary character set. BLOB and TEXT, or BINARY and CHAR, share a field type,
// and only this number tells bytes from text.
constexpr unsigned kBinaryCharset = 63;

// Bytes from 0x80 up count as part of a name, so names with UTF-8 letters stay whole. The
// parameter is unsigned because a signed char would not reach that range.
bool IsNameByte(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The position just after the quoted text that starts at pos (at its opening quote).
std::size_t SkipQuoted(std::string_view text, std::size_t pos) {
    // A doubled quote is part of the text: in 'a''b' starting at 0, the pair at 2 and 3 is skipped
    // and the quote at 5 ends the text, giving 6. Text that is never closed runs to the end.
    const char quote = text[pos];
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return text.size();
}

}  // namespace

// Scans once from left to right. Quoted text and comments are recognised before markers and
// semicolons, so a '?' or ';' inside them has no effect.
std::vector<StatementText> SplitStatements(std::string_view text) {
    std::vector<StatementText> statements;
    StatementText current;
    std::size_t positional = 0;
    const auto finish = [&] {
        const auto first = current.Sql.find_first_not_of(" \t\r\n");
        // Blank statements are dropped, so "a;;b" gives two statements and a closing semicolon
        // adds none.
        if (first != std::string::npos) statements.push_back(std::move(current));
        current = StatementText();
        // Positions start again at 1 in each statement, so the first '?' of every statement refers
        // to the first parameter.
        positional = 0;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            const std::size_t end = SkipQuoted(text, i);
            // Copied together with its quotes, so the server sees the literal or quoted name
            // unchanged.
            current.Sql.append(text.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 2 < text.size() + 1 && text.substr(i, 2) == "--" &&
                   (i + 2 == text.size() || text[i + 2] == ' ' || text[i + 2] == '\t' || text[i + 2] == '\n')) {
            // The comment goes but its line break stays, keeping the words on both sides apart.
            // Two dashes without a blank after them, as in 5--3, are not a comment and are copied.
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '#') {
            const std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            current.Sql += ' ';
        } else if (c == ';') {
            finish();
            ++i;
        } else if (c == '?') {
            // The empty name marks the slot as positional for StatementSet::Resolve. The counter
            // is raised first, so the first position is 1.
            current.Slots.push_back({std::string(), ++positional});
            current.Sql += '?';
            ++i;
        } else if ((c == ':' || c == '@') && i + 1 < text.size() &&
                   IsNameByte(static_cast<unsigned char>(text[i + 1])) &&
                   !(c == '@' && i > 0 && text[i - 1] == '@')) {
            std::size_t end = i + 1;
            while (end < text.size() && IsNameByte(static_cast<unsigned char>(text[end]))) ++end;
            // The name is kept without its sign, and position 0 goes with it: "a = :id" becomes "a
            // = ?" with the slot "id". A name used again gets another slot, since the server knows
            // only '?' in order.
            current.Slots.push_back({std::string(text.substr(i + 1, end - i - 1)), 0});
            current.Sql += '?';
            i = end;
        } else if (c == '@' && i + 1 < text.size() && text[i + 1] == '@') {
            // A server variable: both markers and its name stay.
            std::size_t end = i + 2;
            while (end < text.size() && (IsNameByte(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
            // The dot belongs to the name here, so @@session.sql_mode is copied in one piece.
            current.Sql.append(text.substr(i, end - i));
            i = end;
        } else {
            current.Sql += c;
            ++i;
        }
    }
    // Ends the last statement, which needs no semicolon.
    finish();
    return statements;
}

// The bind receives pointers to members of this object, and for String and Bytes to the data of
// the value itself. Both must stay alive and in place until the statement has been executed.
void BoundValue::Set(const Data::Value& value, MYSQL_BIND& bind) {
    // Binds are used again for later executions, so nothing of the previous value, such as its
    // unsigned mark, may remain.
    std::memset(&bind, 0, sizeof bind);
    m_isNull = 0;
    bind.is_null = &m_isNull;
    bind.length = &m_length;
    switch (value.Kind()) {
        // A missing value would go out as NULL here, but StatementSet::ValueFor throws for it
        // earlier.
        case ValueKind::Missing:
        case ValueKind::DbNull:
            bind.buffer_type = MYSQL_TYPE_NULL;
            m_isNull = 1;
            return;
        case ValueKind::Boolean:
            m_tiny = value.GetBoolean() ? 1 : 0;
            bind.buffer_type = MYSQL_TYPE_TINY;
            bind.buffer = &m_tiny;
            return;
        case ValueKind::Char:
            // The text is made for this call, so it is kept in the object for the bind to point
            // to.
            m_text = value.ToString();
            m_length = static_cast<unsigned long>(m_text.size());
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = m_text.data();
            bind.buffer_length = m_length;
            return;
        case ValueKind::UInt64:
            // The cast keeps the bits and is_unsigned tells how to read them: 18446744073709551615
            // is held as -1 and still arrives as the large number.
            m_int = static_cast<std::int64_t>(value.GetUInt64());
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.is_unsigned = 1;
            bind.buffer = &m_int;
            return;
        case ValueKind::RowVersion:
            m_int = static_cast<std::int64_t>(value.GetRowVersion().Stamp);
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.is_unsigned = 1;
            bind.buffer = &m_int;
            return;
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64:
            // All these kinds fit a signed 64-bit number, UInt32 with its 4294967295 included.
            // Sharing one type also lets ExecuteArray mix them in one column.
            m_int = value.GetInteger();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &m_int;
            return;
        case ValueKind::Single:
            m_float = value.GetSingle();
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &m_float;
            return;
        case ValueKind::Double:
            m_double = value.GetDouble();
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &m_double;
            return;
        case ValueKind::Decimal:
            // Sent as text, so the digits do not pass through a binary floating-point number.
            m_text = value.GetDecimal().ToString();
            m_length = static_cast<unsigned long>(m_text.size());
            bind.buffer_type = MYSQL_TYPE_NEWDECIMAL;
            bind.buffer = m_text.data();
            bind.buffer_length = m_length;
            return;
        case ValueKind::DateTime: {
            // Clears fields that are not set below, such as the sign.
            std::memset(&m_time, 0, sizeof m_time);
            const DateTime time = value.GetDateTime();
            // The ticks since midnight, from which hours, minutes and seconds are taken in turn,
            // each step keeping the remainder.
            std::int64_t rest = time.Ticks() % DateTime::TicksPerDay;
            m_time.year = static_cast<unsigned>(time.Year());
            m_time.month = static_cast<unsigned>(time.Month());
            m_time.day = static_cast<unsigned>(time.Day());
            m_time.hour = static_cast<unsigned>(rest / (3600 * DateTime::TicksPerSecond));
            rest %= 3600 * DateTime::TicksPerSecond;
            m_time.minute = static_cast<unsigned>(rest / (60 * DateTime::TicksPerSecond));
            rest %= 60 * DateTime::TicksPerSecond;
            m_time.second = static_cast<unsigned>(rest / DateTime::TicksPerSecond);
            // Ten ticks make a microsecond, the finest unit of MYSQL_TIME. A fraction of 1234567
            // ticks gives 123456; the last digit is cut, not rounded.
            m_time.second_part = static_cast<unsigned long>((rest % DateTime::TicksPerSecond) / 10);
            m_time.time_type = MYSQL_TIMESTAMP_DATETIME;
            bind.buffer_type = MYSQL_TYPE_DATETIME;
            bind.buffer = &m_time;
            return;
        }
        case ValueKind::Guid:
            m_text = value.GetGuid().ToString();
            m_length = static_cast<unsigned long>(m_text.size());
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = m_text.data();
            bind.buffer_length = m_length;
            return;
        case ValueKind::String: {
            const std::string_view text = value.GetString();
            m_length = static_cast<unsigned long>(text.size());
            bind.buffer_type = MYSQL_TYPE_STRING;
            // Points to the value's own text without a copy. The cast is needed because the buffer
            // field is not const, though the client only reads from it for a parameter.
            bind.buffer = const_cast<char*>(text.data());
            bind.buffer_length = m_length;
            return;
        }
        case ValueKind::Bytes: {
            const auto bytes = value.GetBytes();
            m_length = static_cast<unsigned long>(bytes.size());
            // The BLOB type marks the data as bytes, so no character set conversion applies.
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = const_cast<std::uint8_t*>(bytes.data());
            bind.buffer_length = m_length;
            return;
        }
    }
}

// Decides how ColumnBuffer fetches and decodes a column, so a kind returned here for the first
// time needs a matching case in both Bind and Read.
ValueKind KindOfField(const MYSQL_FIELD& field) noexcept {
    const bool isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
    switch (field.type) {
        case MYSQL_TYPE_TINY:
            // TINYINT(1) serves as the boolean type. Other widths, and the unsigned form, stay
            // numbers.
            if (field.length == 1 && !isUnsigned) return ValueKind::Boolean;
            return isUnsigned ? ValueKind::Byte : ValueKind::SByte;
        case MYSQL_TYPE_SHORT: return isUnsigned ? ValueKind::UInt16 : ValueKind::Int16;
        // Years end at 2155, so they fit Int16 whatever the unsigned flag says.
        case MYSQL_TYPE_YEAR: return ValueKind::Int16;
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG: return isUnsigned ? ValueKind::UInt32 : ValueKind::Int32;
        case MYSQL_TYPE_LONGLONG: return isUnsigned ? ValueKind::UInt64 : ValueKind::Int64;
        case MYSQL_TYPE_BIT: return ValueKind::UInt64;
        case MYSQL_TYPE_FLOAT: return ValueKind::Single;
        case MYSQL_TYPE_DOUBLE: return ValueKind::Double;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return ValueKind::Decimal;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_NEWDATE: return ValueKind::DateTime;
        case MYSQL_TYPE_STRING:
            // Tested before the lengths, so BINARY(36) gives bytes and not a GUID.
            if (field.charsetnr == kBinaryCharset) return ValueKind::Bytes;
            // CHAR(36) holds GUIDs: 36 characters of one byte each, or of up to four in utf8mb4.
            if (field.length == 36 || field.length == 36 * 3 || field.length == 36 * 4) return ValueKind::Guid;
            return ValueKind::String;
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            return field.charsetnr == kBinaryCharset ? ValueKind::Bytes : ValueKind::String;
        // Types not listed, such as TIME and JSON, are fetched as text.
        default: return ValueKind::String;
    }
}

// The sizes of BLOB and TEXT share one name, and the character set chooses between the two.
std::string TypeNameOfField(const MYSQL_FIELD& field) {
    const bool isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
    std::string name;
    switch (field.type) {
        case MYSQL_TYPE_TINY: name = "TINYINT"; break;
        case MYSQL_TYPE_SHORT: name = "SMALLINT"; break;
        case MYSQL_TYPE_INT24: name = "MEDIUMINT"; break;
        case MYSQL_TYPE_LONG: name = "INT"; break;
        case MYSQL_TYPE_LONGLONG: name = "BIGINT"; break;
        case MYSQL_TYPE_FLOAT: name = "FLOAT"; break;
        case MYSQL_TYPE_DOUBLE: name = "DOUBLE"; break;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: name = "DECIMAL"; break;
        case MYSQL_TYPE_DATE: name = "DATE"; break;
        case MYSQL_TYPE_DATETIME: name = "DATETIME"; break;
        case MYSQL_TYPE_TIMESTAMP: name = "TIMESTAMP"; break;
        case MYSQL_TYPE_BIT: name = "BIT"; break;
        case MYSQL_TYPE_STRING: name = field.charsetnr == kBinaryCharset ? "BINARY" : "CHAR"; break;
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: name = field.charsetnr == kBinaryCharset ? "VARBINARY" : "VARCHAR"; break;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB: name = field.charsetnr == kBinaryCharset ? "BLOB" : "TEXT"; break;
        // Leaves before the suffix is added, so an unlisted type has an empty name even when it is
        // unsigned.
        default: return {};
    }
    if (isUnsigned) name += " UNSIGNED";
    return name;
}

// Needs max_length in the field, which is known only once the result has been stored on the
// client.
void ColumnBuffer::Bind(const MYSQL_FIELD& field, MYSQL_BIND& bind) {
    std::memset(&bind, 0, sizeof bind);
    Kind = KindOfField(field);
    bind.is_null = &IsNull;
    bind.length = &Length;
    bind.error = &Error;
    switch (Kind) {
        case ValueKind::Boolean:
        case ValueKind::Char:
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64:
        case ValueKind::UInt64:
        case ValueKind::RowVersion:
            // Every whole number is fetched at 64 bits and narrowed again in Read. The column's
            // sign goes with it, so the client widens an INT UNSIGNED of 4294967295 without making
            // it negative.
            BufferType = MYSQL_TYPE_LONGLONG;
            bind.buffer = &Int;
            bind.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
            break;
        case ValueKind::Single:
            BufferType = MYSQL_TYPE_FLOAT;
            bind.buffer = &Float;
            break;
        case ValueKind::Double:
            BufferType = MYSQL_TYPE_DOUBLE;
            bind.buffer = &Double;
            break;
        case ValueKind::DateTime:
            // DATE and TIMESTAMP columns come here too; the client fills the same structure for
            // them.
            BufferType = MYSQL_TYPE_DATETIME;
            bind.buffer = &Time;
            break;
        default:
            // Decimals and GUIDs are fetched as text as well, and Read parses them.
            BufferType = Kind == ValueKind::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
            // The extra byte keeps the buffer from being empty when a column holds nothing but
            // nulls or empty texts. A longest value of 12 bytes gets 13.
            Data.resize(static_cast<std::size_t>(field.max_length) + 1);
            bind.buffer = Data.data();
            bind.buffer_length = static_cast<unsigned long>(Data.size());
            break;
    }
    bind.buffer_type = BufferType;
}

Data::Value ColumnBuffer::Read() const {
    // Comes first, because for a null the buffer may still hold the value of an earlier row.
    if (IsNull) return Data::Value::DbNull();
    switch (Kind) {
        // Any number but 0 counts as true, so a 2 stored in a TINYINT(1) reads as true.
        case ValueKind::Boolean: return Data::Value(Int != 0);
        case ValueKind::SByte: return Data::Value(static_cast<std::int8_t>(Int));
        case ValueKind::Byte: return Data::Value(static_cast<std::uint8_t>(Int));
        case ValueKind::Int16: return Data::Value(static_cast<std::int16_t>(Int));
        case ValueKind::UInt16: return Data::Value(static_cast<std::uint16_t>(Int));
        case ValueKind::Int32: return Data::Value(static_cast<std::int32_t>(Int));
        case ValueKind::UInt32: return Data::Value(static_cast<std::uint32_t>(Int));
        case ValueKind::Int64: return Data::Value(static_cast<long long>(Int));
        // Undoes the signed storage: the bits of -1 become 18446744073709551615 again.
        case ValueKind::UInt64: return Data::Value(static_cast<unsigned long long>(Int));
        case ValueKind::Single: return Data::Value(Float);
        case ValueKind::Double: return Data::Value(Double);
        // Length is that of the current row's value. The buffer is as long as the column's longest
        // value and may hold older bytes behind it.
        case ValueKind::Decimal: return Data::Value(Data::Decimal::Parse(std::string_view(Data.data(), Length)));
        // One part at zero is enough for the first day: 2024-00-15 gives it as well, and its time
        // of day is dropped.
        case ValueKind::DateTime:
            // The server's zero date reads as the first day the library knows.
            if (Time.year == 0 || Time.month == 0 || Time.day == 0) return Data::Value(DateTime(0));
            // Microseconds become ticks again, the reverse of BoundValue::Set: 123456 gives
            // 1234560.
            return Data::Value(DateTime::FromParts(static_cast<int>(Time.year), static_cast<int>(Time.month),
                                                   static_cast<int>(Time.day), static_cast<int>(Time.hour),
                                                   static_cast<int>(Time.minute), static_cast<int>(Time.second),
                                                   static_cast<std::int64_t>(Time.second_part) * 10));
        case ValueKind::Guid: {
            const std::string_view text(Data.data(), Length);
            // The kind was guessed from the column's byte length alone, which a CHAR(9) in utf8mb4
            // also reaches with 9 * 4 = 36. Text that is no GUID is therefore returned as text.
            if (const auto guid = Guid::TryParse(text)) return Data::Value(*guid);
            return Data::Value(text);
        }
        case ValueKind::Bytes:
            return Data::Value::FromBytes(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Data.data()), Length));
        // Of the kinds KindOfField returns, only String is left for this case.
        default: return Data::Value(std::string_view(Data.data(), Length));
    }
}

}  // namespace Veltrane::Oristal::Data::Client::MySql::Detail
