// One descriptor per value type: its stored full name ("System.Int32", ...), its size, and its
// invariant text rules. Text formats are culture-independent and round-trip exactly: doubles
// print their shortest exact form, decimals keep their scale, date-times print ISO 8601 with
// seven fraction digits, GUIDs print in lower case, byte arrays print as base64.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::Data {

// The type of a column or value: one descriptor per value type, with its stored full name, its size
// and its invariant text rules.
class KIV_API DataType {
public:
    ValueKind Kind() const noexcept { return m_kind; }
    // The stored full type name, such as "System.Int32" or
    // "Veltrane.Oristal.DataObjects.DataTypes.RowVersion".
    std::string_view FullName() const noexcept { return m_fullName; }
    // Bytes of one value; 0 for the variable-length text and byte array.
    std::size_t Size() const noexcept { return m_size; }
    bool IsNumeric() const noexcept;
    bool IsInteger() const noexcept;

    // Parses invariant text into a value of this type. FormatException for text of the wrong
    // form, OverflowException for a number outside the type's range.
    Value Parse(std::string_view text) const;
    std::optional<Value> TryParse(std::string_view text) const noexcept;
    // Invariant text of a value of this type; the empty text for missing and the database null.
    // InvalidCastException for a value of another type.
    std::string Format(const Value& value) const;
    // Converts a value to this type the way a column of this type takes a value written into it:
    // numbers convert with a range check (OverflowException) and round half to even when a
    // fraction meets an integer type; texts are parsed; every type formats to text; booleans
    // and numbers convert both ways. Missing and the database null pass unchanged. Other pairs
    // fail with InvalidCastException.
    Value Convert(const Value& value) const;

    static const DataType& Of(ValueKind kind) noexcept;
    // The descriptor with exactly that full name, or nullptr. Only storable types resolve, not
    // the null kinds.
    static const DataType* FromFullName(std::string_view fullName) noexcept;
    // Every storable type, in the order of ValueKind.
    static std::span<const DataType* const> All() noexcept;

    constexpr DataType(ValueKind kind, std::string_view fullName, std::size_t size) noexcept
        : m_kind(kind), m_fullName(fullName), m_size(size) {}
    DataType(const DataType&) = delete;
    DataType& operator=(const DataType&) = delete;

private:
    ValueKind m_kind;
    std::string_view m_fullName;
    std::size_t m_size;
};

}  // namespace Veltrane::Oristal::Data
