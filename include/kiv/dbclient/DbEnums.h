// Enumerations of the relational client: connection states, transaction isolation levels,
// parameter types and directions, and the statement kinds and row statuses a table adapter
// reports. The numeric values are those of the platform the library's hosts know.
#pragma once

#include <cstdint>

namespace Veltrane::Oristal::Data::Client {

enum class ConnectionState : std::int32_t {
    Closed = 0,
    Open = 1,
    // The connection was open and can no longer be used (its file or server went away); Close it.
    Broken = 16,
};

enum class IsolationLevel : std::int32_t {
    Unspecified = -1,
    ReadUncommitted = 256,
    ReadCommitted = 4096,
    RepeatableRead = 65536,
    Serializable = 1048576,
    Snapshot = 16777216,
};

// The type a parameter's value is sent as. A parameter whose type was never set takes the type
// of its value; Object sends every value as what it is.
enum class DbType : std::int32_t {
    Binary = 1,
    Byte = 2,
    Boolean = 3,
    DateTime = 6,
    Decimal = 7,
    Double = 8,
    Guid = 9,
    Int16 = 10,
    Int32 = 11,
    Int64 = 12,
    Object = 13,
    SByte = 14,
    Single = 15,
    String = 16,
    UInt16 = 18,
    UInt32 = 19,
    UInt64 = 20,
};

enum class ParameterDirection : std::int32_t {
    Input = 1,
    Output = 2,
    InputOutput = 3,
    ReturnValue = 6,
};

// The statement a table adapter ran for a row.
enum class StatementType : std::int32_t {
    Select = 0,
    Insert = 1,
    Update = 2,
    Delete = 3,
    Batch = 4,
};

// What a table adapter does after a row was sent; a row-updated handler may change it.
enum class UpdateStatus : std::int32_t {
    Continue = 0,
    ErrorsOccurred = 1,
    SkipCurrentRow = 2,
    SkipAllRemainingRows = 3,
};

}  // namespace Veltrane::Oristal::Data::Client
