// A forward-only reader over the results of a command.
//
// Read() moves to the next row (the first call to the first row); the getters read the current
// row by ordinal. GetValue returns the column's value as a Data::Value (Value::DbNull() for SQL
// NULL) of the column's kind from GetColumnSchema(); the typed getters convert the value to
// their type the way a column of that type takes a value (DataType::Convert) and fail with
// InvalidCastException on NULL. Reading without a current row is an InvalidOperationException,
// an ordinal outside 0..FieldCount()-1 an ArgumentOutOfRangeException.
//
// NextResult() moves to the next result of a command with several statements. Close() (or
// destroying the reader) ends the reading and releases the statement; a reader also ends when
// its command is executed again or its connection closes, after which Read() is an
// InvalidOperationException.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data::Client {

// One column of a result.
struct KIV_API DbColumnSchema {
    std::string ColumnName;
    std::int32_t ColumnOrdinal = 0;
    // The kind GetValue gives a value of this column that is not NULL.
    ValueKind DataKind = ValueKind::String;
    // The column's declared type as the database states it, empty when it has none.
    std::string DataTypeName;
    bool AllowDBNull = true;
    // Characters or bytes for texts and byte arrays with a declared length, the value size for
    // fixed-size types, -1 when unknown or unlimited.
    std::int32_t ColumnSize = -1;
    // The table column the result column reads, empty for a computed column.
    std::string BaseTableName;
    std::string BaseColumnName;
    bool IsKey = false;
    bool IsAutoIncrement = false;
};

// A forward-only reader over the results of a command.
class KIV_API DbDataReader {
public:
    DbDataReader(const DbDataReader&) = delete;
    DbDataReader& operator=(const DbDataReader&) = delete;
    virtual ~DbDataReader();

    virtual bool Read() = 0;
    virtual bool NextResult() = 0;
    virtual void Close() noexcept = 0;
    virtual bool IsClosed() const noexcept = 0;
    // Whether the current result has at least one row.
    virtual bool HasRows() const = 0;
    // Rows changed by the INSERT, UPDATE and DELETE statements run so far, -1 when none ran.
    virtual std::int64_t RecordsAffected() const noexcept = 0;

    virtual std::int32_t FieldCount() const = 0;
    virtual const std::string& GetName(std::int32_t ordinal) const = 0;
    // Exact match first, then without regard to case; ArgumentOutOfRangeException when absent.
    virtual std::int32_t GetOrdinal(std::string_view name) const = 0;
    virtual ValueKind GetFieldKind(std::int32_t ordinal) const = 0;
    virtual std::string GetDataTypeName(std::int32_t ordinal) const = 0;
    virtual std::vector<DbColumnSchema> GetColumnSchema() const = 0;

    virtual Data::Value GetValue(std::int32_t ordinal) const = 0;
    // Fills values from ordinal 0 and returns how many it filled (the smaller of the two counts).
    virtual std::int32_t GetValues(std::span<Data::Value> values) const;
    virtual bool IsDBNull(std::int32_t ordinal) const = 0;

    virtual bool GetBoolean(std::int32_t ordinal) const;
    virtual std::uint8_t GetByte(std::int32_t ordinal) const;
    virtual std::int16_t GetInt16(std::int32_t ordinal) const;
    virtual std::int32_t GetInt32(std::int32_t ordinal) const;
    virtual std::int64_t GetInt64(std::int32_t ordinal) const;
    virtual float GetFloat(std::int32_t ordinal) const;
    virtual double GetDouble(std::int32_t ordinal) const;
    virtual Data::Decimal GetDecimal(std::int32_t ordinal) const;
    virtual std::string GetString(std::int32_t ordinal) const;
    virtual Data::Guid GetGuid(std::int32_t ordinal) const;
    virtual Data::DateTime GetDateTime(std::int32_t ordinal) const;
    virtual std::vector<std::uint8_t> GetBytes(std::int32_t ordinal) const;

protected:
    DbDataReader() = default;
    // The value converted to kind; InvalidCastException on NULL.
    static Data::Value ConvertForGetter(const Data::Value& value, ValueKind kind);
};

}  // namespace Veltrane::Oristal::Data::Client
