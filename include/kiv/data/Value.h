// Value: every stored or evaluated value of the library, in 24 bytes.
//
// A value is "missing" (no value at all, the default), the database null, or one typed value:
// bool, char (a Unicode code point), signed and unsigned integers of 8, 16, 32 and 64 bits,
// float, double, decimal, date-time, GUID, UTF-8 text, a byte array, or a row-version stamp.
// "Missing" and the database null are different values and stay apart everywhere.
//
// Numbers, GUIDs, date-times and texts or byte arrays of up to 22 bytes live inside the value;
// longer texts and byte arrays live in an immutable, reference-counted block shared by copies.
// Equality is typed: the 32-bit integer 1, the 16-bit integer 1 and the text "1" all differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DateTime.h>
#include <kiv/data/Decimal.h>
#include <kiv/data/Guid.h>

namespace Veltrane::Oristal::Data {

enum class ValueKind : std::uint8_t {
    Missing = 0,
    DbNull,
    Boolean,
    Char,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Single,
    Double,
    Decimal,
    DateTime,
    Guid,
    String,
    Bytes,
    RowVersion,
};

// The stamp a database server keeps for each row in a row-version column.
struct RowVersionStamp {
    std::uint64_t Stamp = 0;
    friend bool operator==(RowVersionStamp, RowVersionStamp) = default;
};

// A stored or evaluated value: missing, the database null, or a value of one of the library's
// types.
class KIV_API Value {
public:
    static constexpr std::size_t InlineCapacity = 22;

    Value() noexcept { m_raw[KindByte] = static_cast<std::uint8_t>(ValueKind::Missing); }
    static Value DbNull() noexcept { return Value(ValueKind::DbNull); }

    Value(bool v) noexcept { Store(ValueKind::Boolean, v); }
    Value(std::int8_t v) noexcept { Store(ValueKind::SByte, v); }
    Value(std::uint8_t v) noexcept { Store(ValueKind::Byte, v); }
    Value(std::int16_t v) noexcept { Store(ValueKind::Int16, v); }
    Value(std::uint16_t v) noexcept { Store(ValueKind::UInt16, v); }
    Value(std::int32_t v) noexcept { Store(ValueKind::Int32, v); }
    Value(std::uint32_t v) noexcept { Store(ValueKind::UInt32, v); }
    Value(long v) noexcept { Store(ValueKind::Int64, static_cast<std::int64_t>(v)); }
    Value(long long v) noexcept { Store(ValueKind::Int64, static_cast<std::int64_t>(v)); }
    Value(unsigned long v) noexcept { Store(ValueKind::UInt64, static_cast<std::uint64_t>(v)); }
    Value(unsigned long long v) noexcept { Store(ValueKind::UInt64, static_cast<std::uint64_t>(v)); }
    Value(float v) noexcept { Store(ValueKind::Single, v); }
    Value(double v) noexcept { Store(ValueKind::Double, v); }
    Value(const Data::Decimal& v) noexcept { Store(ValueKind::Decimal, v); }
    Value(const Data::DateTime& v) noexcept { Store(ValueKind::DateTime, v); }
    Value(const Data::Guid& v) noexcept { Store(ValueKind::Guid, v); }
    Value(RowVersionStamp v) noexcept { Store(ValueKind::RowVersion, v.Stamp); }
    Value(std::string_view text) { StoreBlock(ValueKind::String, text.data(), text.size()); }
    Value(const char* text) : Value(std::string_view(text)) {}
    Value(const std::string& text) : Value(std::string_view(text)) {}
    // A plain char is ambiguous between a character and a small integer: say which.
    Value(char) = delete;
    static Value FromChar(char32_t codePoint) noexcept;
    static Value FromBytes(std::span<const std::uint8_t> bytes);

    // Inline: values are copied and moved on every hot path (loading, reading, evaluating); only a
    // heap block's reference count is kept out of line.
    Value(const Value& other) noexcept {
        std::memcpy(m_raw, other.m_raw, sizeof m_raw);
        if (HasBlock()) AddRef();
    }
    Value(Value&& other) noexcept {
        std::memcpy(m_raw, other.m_raw, sizeof m_raw);
        other.m_raw[KindByte] = static_cast<std::uint8_t>(ValueKind::Missing);
    }
    Value& operator=(const Value& other) noexcept {
        if (this != &other) {
            if (other.HasBlock()) other.AddRef();
            Release();
            std::memcpy(m_raw, other.m_raw, sizeof m_raw);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(m_raw, other.m_raw, sizeof m_raw);
            other.m_raw[KindByte] = static_cast<std::uint8_t>(ValueKind::Missing);
        }
        return *this;
    }
    ~Value() { Release(); }

    ValueKind Kind() const noexcept { return static_cast<ValueKind>(m_raw[KindByte]); }
    bool IsMissing() const noexcept { return Kind() == ValueKind::Missing; }
    bool IsDbNull() const noexcept { return Kind() == ValueKind::DbNull; }
    // Missing or the database null.
    bool IsNull() const noexcept { return Kind() <= ValueKind::DbNull; }

    // Typed access; InvalidCastException when the value is of another kind.
    bool GetBoolean() const { return Load<bool>(ValueKind::Boolean); }
    char32_t GetChar() const { return Load<char32_t>(ValueKind::Char); }
    std::int8_t GetSByte() const { return Load<std::int8_t>(ValueKind::SByte); }
    std::uint8_t GetByte() const { return Load<std::uint8_t>(ValueKind::Byte); }
    std::int16_t GetInt16() const { return Load<std::int16_t>(ValueKind::Int16); }
    std::uint16_t GetUInt16() const { return Load<std::uint16_t>(ValueKind::UInt16); }
    std::int32_t GetInt32() const { return Load<std::int32_t>(ValueKind::Int32); }
    std::uint32_t GetUInt32() const { return Load<std::uint32_t>(ValueKind::UInt32); }
    std::int64_t GetInt64() const { return Load<std::int64_t>(ValueKind::Int64); }
    std::uint64_t GetUInt64() const { return Load<std::uint64_t>(ValueKind::UInt64); }
    float GetSingle() const { return Load<float>(ValueKind::Single); }
    double GetDouble() const { return Load<double>(ValueKind::Double); }
    Data::Decimal GetDecimal() const { return Load<Data::Decimal>(ValueKind::Decimal); }
    Data::DateTime GetDateTime() const { return Load<Data::DateTime>(ValueKind::DateTime); }
    Data::Guid GetGuid() const { return Load<Data::Guid>(ValueKind::Guid); }
    RowVersionStamp GetRowVersion() const { return {Load<std::uint64_t>(ValueKind::RowVersion)}; }
    // Valid as long as this value (or a copy sharing its block) lives.
    std::string_view GetString() const;
    std::span<const std::uint8_t> GetBytes() const;

    bool IsString() const noexcept { return Kind() == ValueKind::String; }
    bool IsInteger() const noexcept { return Kind() >= ValueKind::SByte && Kind() <= ValueKind::UInt64; }
    // Any integer, as 64-bit signed; an unsigned 64-bit value above the signed range fails with
    // OverflowException; InvalidCastException for non-integers.
    std::int64_t GetInteger() const {
        // The kinds of row ids and most integer columns, read inline; the others out of line.
        if (Kind() == ValueKind::Int32) return GetInt32();
        if (Kind() == ValueKind::Int64) return GetInt64();
        return GetOtherInteger();
    }

    // Typed equality: same kind and same value. Two NaNs of the same kind are equal, and decimals
    // compare numerically (1.5 equals 1.50); the database null equals the database null.
    friend KIV_API bool operator==(const Value& a, const Value& b) noexcept;
    std::size_t Hash() const noexcept;

    // Invariant text of the value (see DataType::Format); empty for missing and the database null.
    std::string ToString() const;

private:
    static constexpr std::size_t LengthByte = 22;
    static constexpr std::size_t KindByte = 23;
    static constexpr std::uint8_t HeapMarker = 0xFF;

    struct Block;  // reference count, size and bytes of a long text or byte array

    explicit Value(ValueKind kind) noexcept { m_raw[KindByte] = static_cast<std::uint8_t>(kind); }

    template <class T>
    void Store(ValueKind kind, const T& v) noexcept {
        static_assert(sizeof(T) <= 16);
        std::memcpy(m_raw, &v, sizeof(T));
        m_raw[KindByte] = static_cast<std::uint8_t>(kind);
    }
    template <class T>
    T Load(ValueKind kind) const {
        if (Kind() != kind) ThrowInvalidCast(kind);
        T v;
        std::memcpy(static_cast<void*>(&v), m_raw, sizeof(T));
        return v;
    }
    [[noreturn]] void ThrowInvalidCast(ValueKind wanted) const;
    std::int64_t GetOtherInteger() const;

    bool HasBlock() const noexcept {
        return (Kind() == ValueKind::String || Kind() == ValueKind::Bytes) && m_raw[LengthByte] == HeapMarker;
    }
    Block* GetBlock() const noexcept {
        Block* block;
        std::memcpy(&block, m_raw, sizeof block);
        return block;
    }
    void StoreBlock(ValueKind kind, const void* data, std::size_t size);
    std::string_view Bytes() const noexcept;
    void Release() noexcept {
        if (HasBlock()) ReleaseBlock();
    }
    void ReleaseBlock() noexcept;
    void AddRef() const noexcept;

    alignas(8) unsigned char m_raw[24];
};

static_assert(sizeof(Value) == 24);

}  // namespace Veltrane::Oristal::Data

// The hash of a Value, consistent with its equality.
template <>
struct std::hash<Veltrane::Oristal::Data::Value> {
    std::size_t operator()(const Veltrane::Oristal::Data::Value& v) const noexcept { return v.Hash(); }
};
