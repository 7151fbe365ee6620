// How the MariaDB driver turns command texts into server statements and library values into
// statement parameters and back.
//
// Texts. A command text may hold several statements separated by ';'. Parameters are written
// :name or @name (a name of letters, digits, '_' and non-ASCII characters) or '?'; each becomes a
// '?' of the server statement. ":name" and "@name" take the parameter of that name (compared
// without regard to case and to the marker), '?' the parameter at that position (counted from 1,
// anew in each statement). Nothing inside quotes ('...', "...", `...`) or comments is taken for
// a parameter, and "@@name" (a server variable) stays as it is. Quotes inside quoted text are
// written twice: sessions run with NO_BACKSLASH_ESCAPES, so a backslash is an ordinary character.
//
// Values are sent as:
//   Boolean TINYINT 0 or 1; Char its one-character text; integers BIGINT (unsigned for
//   UInt64); Single FLOAT; Double DOUBLE; Decimal DECIMAL text; DateTime DATETIME to the
//   microsecond (the server keeps no finer fraction); Guid its lower-case canonical text; String
//   its UTF-8 text; Bytes BLOB; RowVersion BIGINT UNSIGNED.
// Result columns read as the kind their server type names:
//   TINYINT(1) Boolean, TINYINT SByte, TINYINT UNSIGNED Byte, SMALLINT Int16 (UNSIGNED UInt16),
//   INT and MEDIUMINT Int32 (UNSIGNED UInt32), BIGINT Int64 (UNSIGNED UInt64), FLOAT Single,
//   DOUBLE Double, DECIMAL Decimal, DATETIME, TIMESTAMP and DATE DateTime, CHAR(36) Guid, other texts String, binary strings and blobs Bytes, BIT UInt64.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data::Client::MySql::Detail {

// One statement of a command text: its text for the server, and for each '?' in it the name of
// the parameter it takes, or empty with Position set for a positional '?'.
struct StatementText {
    struct Slot {
        std::string Name;
        std::size_t Position = 0;
    };
    std::string Sql;
    std::vector<Slot> Slots;
};

// The statements of a text; empty statements (";;") are left out.
std::vector<StatementText> SplitStatements(std::string_view text);

// The parameter value of one slot in the form the server takes it.
class BoundValue {
public:
    // Fills bind with value (converted to kind first, unless kind is Missing); the bind points
    // into this object or into value, which must outlive the execution.
    void Set(const Data::Value& value, MYSQL_BIND& bind);

private:
    union {
        std::int64_t m_int;
        double m_double;
        float m_float;
        signed char m_tiny;
        std::uint32_t m_uint;
    };
    MYSQL_TIME m_time{};
    std::string m_text;
    unsigned long m_length = 0;
    my_bool m_isNull = 0;
};

// The kind a result column reads as.
ValueKind KindOfField(const MYSQL_FIELD& field) noexcept;
// The server type name of a result column, for the column schema.
std::string TypeNameOfField(const MYSQL_FIELD& field);

// A result column's receiving buffer.
struct ColumnBuffer {
    ValueKind Kind = ValueKind::String;
    enum_field_types BufferType = MYSQL_TYPE_STRING;
    std::vector<char> Data;
    unsigned long Length = 0;
    my_bool IsNull = 0;
    my_bool Error = 0;
    union {
        std::int64_t Int;
        double Double;
        float Float;
    };
    MYSQL_TIME Time{};

    // Prepares the buffer for the field (maxLength: the longest value of the result).
    void Bind(const MYSQL_FIELD& field, MYSQL_BIND& bind);
    Data::Value Read() const;
};

}  // namespace Veltrane::Oristal::Data::Client::MySql::Detail
