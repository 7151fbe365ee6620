// A decimal number: a 96-bit unsigned coefficient, a sign and a scale of 0 to 28 decimal places,
// the same range and precision as the stored decimal type (28 to 29 significant digits).
// The scale is kept: 1.50 and 1.5 are equal numbers but print differently, so text round-trips.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::Data {

// A decimal number with the range and precision of the stored decimal type; its scale is kept, so
// its text round-trips.
class KIV_API Decimal {
public:
    static constexpr int MaxScale = 28;

    constexpr Decimal() noexcept = default;
    // Exact for every 64-bit integer.
    static Decimal FromInt64(std::int64_t value) noexcept;
    static Decimal FromUInt64(std::uint64_t value) noexcept;
    // The shortest text that reads back as the same double, rounded to 28 places; fails with
    // OverflowException for NaN, infinities and magnitudes beyond the decimal range.
    static Decimal FromDouble(double value);
    // Invariant text: optional sign, digits with an optional '.', an optional exponent.
    // Digits beyond the precision are rounded half to even. FormatException on bad text,
    // OverflowException when the value is beyond the range.
    static Decimal Parse(std::string_view text);
    static std::optional<Decimal> TryParse(std::string_view text) noexcept;

    // Invariant text with exactly Scale() fraction digits ("-12.50").
    std::string ToString() const;
    double ToDouble() const noexcept;
    // Truncates toward zero; OverflowException when the integer part does not fit.
    std::int64_t ToInt64Truncated() const;
    // Rounds half to even, as numeric conversions do; OverflowException when it does not fit.
    std::int64_t ToInt64Rounded() const;
    std::uint64_t ToUInt64Rounded() const;

    bool IsNegative() const noexcept { return m_negative && !IsZero(); }
    bool IsZero() const noexcept { return m_lo == 0 && m_hi == 0; }
    int Scale() const noexcept { return m_scale; }

    // Numeric comparison: the scale does not matter (1.5 == 1.50).
    friend KIV_API std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept { return (a <=> b) == 0; }
    // Equal numbers hash alike whatever their scale.
    std::size_t Hash() const noexcept;

    // Raw parts: coefficient low 64 bits, high 32 bits.
    std::uint64_t Low64() const noexcept { return m_lo; }
    std::uint32_t High32() const noexcept { return m_hi; }
    static Decimal FromParts(std::uint64_t low64, std::uint32_t high32, bool negative, int scale);

private:
    std::uint64_t m_lo = 0;
    std::uint32_t m_hi = 0;
    std::uint8_t m_scale = 0;
    bool m_negative = false;
};

}  // namespace Veltrane::Oristal::Data
