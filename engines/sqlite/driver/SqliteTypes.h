// How library values are stored in SQLite columns and read back.
//
// SQLite keeps five storage classes (NULL, INTEGER, REAL, TEXT, BLOB); a column's declared type
// only suggests one (its "affinity"). The driver stores each value kind as below and reads a
// column back as the kind its declared type names, so a value makes the round trip exactly:
//
//   kind                     stored as                       declared types read as that kind
//   Boolean                  INTEGER 0 or 1                  BOOLEAN, BOOL, BIT
//   SByte                    INTEGER                         SBYTE, TINYINT SIGNED
//   Byte                     INTEGER                         TINYINT, BYTE
//   Int16 / UInt16           INTEGER                         SMALLINT, INT16 / SMALLINT UNSIGNED, UINT16
//   Int32 / UInt32           INTEGER                         INT, MEDIUMINT, INT32 / INT UNSIGNED, UINT32
//   Int64                    INTEGER                         INTEGER, BIGINT, INT64
//   UInt64                   INTEGER, two's complement       BIGINT UNSIGNED, INTEGER UNSIGNED, UINT64
//   Single                   REAL (NaN as TEXT "NaN")        SINGLE, FLOAT4
//   Double                   REAL (NaN as TEXT "NaN")        REAL, DOUBLE, DOUBLE PRECISION, FLOAT, FLOAT8
//   Decimal                  TEXT, invariant ("-12.50")      DECIMAL, NUMERIC, MONEY, SMALLMONEY
//   DateTime                 TEXT "yyyy-MM-ddTHH:mm:ss.fffffff"  DATETIME, DATETIME2, SMALLDATETIME, DATE
//   Guid                     TEXT, lower case with hyphens   GUID, UUID, UNIQUEIDENTIFIER
//   String                   TEXT                            TEXT, NTEXT, CLOB, VARCHAR, NVARCHAR,
//                                                            CHARACTER VARYING, CHAR(n), NCHAR(n)
//   Char                     TEXT of one character           CHAR, NCHAR, CHARACTER (without a length)
//   Bytes                    BLOB                            BLOB, BINARY, VARBINARY, IMAGE, BYTES
//   RowVersion               INTEGER, two's complement       ROWVERSION
//
// Declared types compare without regard to case; a length or precision in parentheses is
// ignored except that it makes CHAR a text type. Any other declared type, and a result column
// without one (an expression), reads each value by its storage class: INTEGER as Int64, REAL as
// Double, TEXT as String, BLOB as Bytes.
//
// Why these forms:
// - GUIDs as lower-case text: readable in any SQLite tool, and equal to the GUID literals that
//   SQL text carries ('0f8fad5b-d9cb-469f-a165-70867728950e'); the text order is the GUID order.
//   The price is 36 bytes instead of 16 and a parse per read. A 16-byte BLOB in a GUID column is
//   read as a GUID as well. A GUID written as a text parameter is stored as that text; a column
//   declared "GUID COLLATE NOCASE" also matches such texts when they are in upper case.
// - Date-times as ISO text with all seven fraction digits: exact to the tick, ordered as text,
//   readable, and understood by SQLite's date functions. An INTEGER in a date-time column is read
//   as ticks.
// - Decimals as text, because SQLite has no exact decimal type. A column meant to hold decimals
//   exactly needs TEXT affinity as well as a decimal type name, e.g. "DECIMAL TEXT" or
//   "DECIMAL TEXT(18,4)" (SQLite allows the parentheses only at the end of the name): a plain
//   "DECIMAL" column has NUMERIC affinity and SQLite turns the text into a double (15 digits).
// - NaN as the text "NaN", because SQLite turns a NaN it is given into NULL.
// - UInt64 as the INTEGER with the same 64 bits: exact and compact, and values up to INT64_MAX
//   stay ordinary integers for SQL. Values above INT64_MAX are stored as negative integers, so
//   SQL comparisons and arithmetic on them are wrong; equality and the round trip are exact.
//
// A value that does not fit the column's kind (text in an INT column, a number out of range)
// reads by its storage class rather than failing.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data::Client::Sqlite::Detail {

// The kind a declared column type names; ValueKind::Missing for none or one not listed.
ValueKind KindOfDeclaredType(std::string_view declaredType) noexcept;
// The first number in parentheses of a declared type ("NVARCHAR(100)" gives 100), or -1.
std::int32_t LengthOfDeclaredType(std::string_view declaredType) noexcept;
// The kind a value of that storage class reads as when the column names no kind.
ValueKind KindOfStorageClass(int storageClass) noexcept;

// A result column's value (from sqlite3_column_value) as a value of kind (Missing: by storage
// class). Reads no other column and leaves the statement's error state alone.
Data::Value ReadValue(sqlite3_value* value, ValueKind kind);
// Column ordinal of the current row of statement as a value of kind. The ordinal must be valid.
Data::Value ReadColumn(sqlite3_stmt* statement, int ordinal, ValueKind kind);
// Columns 0 to values.size() - 1 of the current row into values, column i as kinds[i]. The
// statement must have that many columns.
void ReadColumns(sqlite3_stmt* statement, const ValueKind* kinds, std::span<Data::Value> values);

// Room for the text form of a date-time, GUID or character bound to one slot.
using BindBuffer = std::array<char, 40>;

// Binds a value to a parameter slot (1-based). Texts and byte arrays are bound in place when
// copy is false: the value must then stay unchanged until the statement is reset or bound anew.
// Date-times, GUIDs and characters are written into buffer and bound in place, whatever copy
// says: the buffer must stay unchanged for as long as the slot is bound to it. Returns SQLite's
// result code; a missing value is the caller's to refuse.
int BindValue(sqlite3_stmt* statement, int slot, const Data::Value& value, bool copy, BindBuffer& buffer) noexcept;

// Fixed-width texts, written into a caller's buffer without allocating.
constexpr std::size_t GuidTextLength = 36;
constexpr std::size_t DateTimeTextLength = 27;
void FormatGuid(const Data::Guid& guid, char* out) noexcept;
void FormatDateTime(const Data::DateTime& dateTime, char* out) noexcept;

}  // namespace Veltrane::Oristal::Data::Client::Sqlite::Detail
