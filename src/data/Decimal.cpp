/*
 * Implements a decimal number stored as a 96-bit coefficient split over m_hi and m_lo, a sign and
 * a scale, with the value being coefficient / 10^scale. Text and doubles both go through Parse,
 * which gathers digits in 128-bit arithmetic and then rounds until coefficient and scale fit. The
 * integer conversions, comparison and hash rebuild the coefficient with Coefficient and work on it
 * without floating point. The scale is kept as given, so equal numbers can have different
 * representations, which comparison and Hash allow for.
 */
#include <kiv/data/Decimal.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::Data {

using Common::FormatException;
using Common::OverflowException;

namespace {

// The spare 32 bits above a 96-bit coefficient let a multiplication by ten plus a digit be
// computed first and checked afterwards.
__extension__ typedef unsigned __int128 U128;

// This is 79228162514264337593543950335, which has 29 digits, so some 29-digit numbers fit and
// others do not.
constexpr U128 kMaxCoefficient = (static_cast<U128>(1) << 96) - 1;

// The exponent must not exceed 38, because 10^39 no longer fits in 128 bits.
U128 Pow10(int exponent) {
    U128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= 10;
    return result;
}

U128 Coefficient(const Decimal& d) { return (static_cast<U128>(d.High32()) << 64) | d.Low64(); }

// Divides by 10^digits, rounding half to even.
U128 DivideRounded(U128 value, int digits) {
    if (digits <= 0) return value;
    if (digits > 38) return 0;  // 10^39 exceeds every coefficient
    const U128 divisor = Pow10(digits);
    U128 quotient = value / divisor;
    const U128 remainder = value % divisor;
    const U128 half = divisor / 2;
    // A remainder of exactly half goes to the even neighbour: 25 / 10 stays 2, while 35 / 10
    // becomes 4.
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

std::string U128ToString(U128 value) {
    if (value == 0) return "0";
    char buffer[48];
    // Digits come out lowest first, so the buffer is filled from its end. A 128-bit value has at
    // most 39 digits, which fit in 48 characters.
    int pos = static_cast<int>(sizeof buffer);
    while (value != 0) {
        buffer[--pos] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    }
    return std::string(buffer + pos, sizeof buffer - static_cast<std::size_t>(pos));
}

}  // namespace

Decimal Decimal::FromParts(std::uint64_t low64, std::uint32_t high32, bool negative, int scale) {
    // The scale is checked before it is narrowed to one byte below. The sign is stored as given
    // even for a zero coefficient, whereas Parse drops it.
    if (scale < 0 || scale > MaxScale) throw OverflowException("Decimal scale out of range.");
    Decimal d;
    d.m_lo = low64;
    d.m_hi = high32;
    d.m_negative = negative;
    d.m_scale = static_cast<std::uint8_t>(scale);
    return d;
}

Decimal Decimal::FromInt64(std::int64_t value) noexcept {
    Decimal d;
    d.m_negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest Int64, whose magnitude 2^63 has
    // no signed counterpart.
    d.m_lo = value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value)
                       : static_cast<std::uint64_t>(value);
    return d;
}

Decimal Decimal::FromUInt64(std::uint64_t value) noexcept {
    Decimal d;
    d.m_lo = value;
    return d;
}

Decimal Decimal::FromDouble(double value) {
    if (!std::isfinite(value)) throw OverflowException("Value was either too large or too small for a Decimal.");
    char buffer[64];
    // This form of to_chars writes the shortest text that reads back as the same double, so 0.1
    // becomes exactly 0.1. It may use an exponent, which Parse accepts. A tiny value such as
    // 1e-300 ends up as zero and 1e300 overflows.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Parse(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::optional<Decimal> Decimal::TryParse(std::string_view text) noexcept {
    try {
        return Parse(text);
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

// Accepts surrounding blanks and tabs, a sign, digits with at most one point, and an exponent.
// Malformed text throws FormatException and a value that is too large throws OverflowException;
// excess fraction digits are rounded away.
Decimal Decimal::Parse(std::string_view text) {
    auto fail = [&]() -> Decimal { throw FormatException("Input string was not in a correct format."); };
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    std::size_t end = text.size();
    while (end > pos && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    text = text.substr(pos, end - pos);
    pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

    // Collect significant digits; count the fraction digits and the digits dropped for precision.
    U128 coefficient = 0;
    int digits = 0;         // significant digits held in coefficient
    int fraction = 0;       // digits after the point that were taken into coefficient
    int dropped = 0;        // integer digits that did not fit (each multiplies by 10)
    bool anyDigit = false, seenPoint = false;
    std::string tail;       // digits that did not fit, for rounding
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '.') {
            if (seenPoint) return fail();
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        anyDigit = true;
        // Leading zeros use up no precision, but after the point they still count towards the
        // scale: 0.005 gives coefficient 5 and fraction 3.
        if (digits == 0 && c == '0') {
            if (seenPoint) ++fraction;
            continue;
        }
        if (digits < 29) {
            const U128 next = coefficient * 10 + static_cast<unsigned>(c - '0');
            if (next <= kMaxCoefficient) {
                coefficient = next;
                ++digits;
                if (seenPoint) ++fraction;
                continue;
            }
        }
        tail.push_back(c);
        if (!seenPoint) ++dropped;
        // Once one digit has been refused, a smaller later digit might still fit and would land in
        // the wrong place. The value 30 closes the coefficient for good.
        digits = 30;  // everything after this is beyond the precision
    }
    // Both .5 and 5. pass, while a lone point or sign does not.
    if (!anyDigit) return fail();
    int exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        int sign = 1;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) sign = text[pos++] == '-' ? -1 : 1;
        if (pos >= text.size()) return fail();
        int value = 0;
        for (; pos < text.size(); ++pos) {
            if (text[pos] < '0' || text[pos] > '9') return fail();
            // Growth stops once the value reaches 1000, so it never exceeds 9999 and cannot
            // overflow, yet the remaining characters are still checked to be digits.
            if (value < 1000) value = value * 10 + (text[pos] - '0');
        }
        exponent = sign * value;
    }
    if (pos != text.size()) return fail();

    // value = coefficient * 10^(dropped + exponent - fraction), with tail digits for rounding.
    int scale = fraction - dropped - exponent;
    if (!tail.empty()) {
        const char first = tail[0];
        bool roundUp = first > '5';
        // The tail is an exact tie only when it is a 5 followed by nothing but zeros; then an odd
        // coefficient is rounded up to the even one.
        if (first == '5') {
            bool rest = tail.find_first_not_of('0', 1) != std::string::npos;
            roundUp = rest || (coefficient & 1) != 0;
        }
        if (roundUp) ++coefficient;
        // Rounding up the largest coefficient takes it past 96 bits, so one more digit is given up
        // and the scale drops by one. If the scale was already 0, the loop below then throws.
        if (coefficient > kMaxCoefficient) {
            coefficient = DivideRounded(coefficient, 1);
            --scale;
        }
    }
    // A negative scale is turned into trailing zeros: 1.5e3 starts as 15 with scale -2 and becomes
    // 1500 with scale 0. The limit is tested before each multiplication.
    while (scale < 0) {
        if (coefficient > kMaxCoefficient / 10)
            throw OverflowException("Value was either too large or too small for a Decimal.");
        coefficient *= 10;
        ++scale;
    }
    if (scale > MaxScale) {
        coefficient = DivideRounded(coefficient, scale - MaxScale);
        scale = MaxScale;
    }
    Decimal d;
    d.m_lo = static_cast<std::uint64_t>(coefficient);
    d.m_hi = static_cast<std::uint32_t>(coefficient >> 64);
    d.m_scale = static_cast<std::uint8_t>(scale);
    // Tested after all rounding, so -0.0 and a negative value rounded down to nothing both become
    // plain zero.
    d.m_negative = negative && coefficient != 0;
    return d;
}

std::string Decimal::ToString() const {
    std::string digits = U128ToString(Coefficient(*this));
    if (m_scale > 0) {
        // Pads until one digit stands before the point: coefficient 5 with scale 3 becomes 0005
        // and then 0.005.
        if (digits.size() <= m_scale) digits.insert(0, m_scale - digits.size() + 1, '0');
        digits.insert(digits.size() - m_scale, 1, '.');
    }
    if (IsNegative()) digits.insert(0, 1, '-');
    return digits;
}

double Decimal::ToDouble() const noexcept {
    // Converting through the decimal text leaves the rounding to one strtod call instead of
    // dividing two already rounded doubles.
    return std::strtod(ToString().c_str(), nullptr);
}

// Drops the fraction, rounding towards zero, so -2.9 gives -2.
std::int64_t Decimal::ToInt64Truncated() const {
    const U128 whole = Coefficient(*this) / Pow10(m_scale);
    const U128 limit = m_negative ? static_cast<U128>(INT64_MAX) + 1 : static_cast<U128>(INT64_MAX);
    if (whole > limit) throw OverflowException("Value was either too large or too small for an Int64.");
    // Subtracting one first lets 2^63 reach the smallest Int64 without passing through an
    // unrepresentable positive value. For -0.5, whole is 0, whole - 1 wraps and casts to -1, and
    // the result is 1 - 1 = 0.
    return m_negative ? static_cast<std::int64_t>(-static_cast<std::int64_t>(whole - 1) - 1)
                      : static_cast<std::int64_t>(whole);
}

// Uses the half-to-even rule, so 2.5 gives 2 and 3.5 gives 4. The limit is tested on the rounded
// magnitude, as rounding can carry it past the range.
std::int64_t Decimal::ToInt64Rounded() const {
    const U128 whole = DivideRounded(Coefficient(*this), m_scale);
    const U128 limit = IsNegative() ? static_cast<U128>(INT64_MAX) + 1 : static_cast<U128>(INT64_MAX);
    if (whole > limit) throw OverflowException("Value was either too large or too small for an Int64.");
    if (!IsNegative()) return static_cast<std::int64_t>(whole);
    return whole == 0 ? 0 : -static_cast<std::int64_t>(whole - 1) - 1;
}

std::uint64_t Decimal::ToUInt64Rounded() const {
    const U128 whole = DivideRounded(Coefficient(*this), m_scale);
    // A negative number is accepted if it rounds to zero: -0.5 gives 0, while -0.6 rounds to
    // magnitude 1 and throws.
    if ((IsNegative() && whole != 0) || whole > UINT64_MAX)
        throw OverflowException("Value was either too large or too small for a UInt64.");
    return static_cast<std::uint64_t>(whole);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
    const bool aNeg = a.IsNegative(), bNeg = b.IsNegative();
    if (aNeg != bNeg) return aNeg ? std::strong_ordering::less : std::strong_ordering::greater;
    // Compare magnitudes |a| = ca / 10^sa and |b| = cb / 10^sb without overflowing: bring the one
    // with the larger scale down by integer division and look at the remainder.
    U128 ca = Coefficient(a), cb = Coefficient(b);
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.Scale() == b.Scale()) {
        magnitude = ca <=> cb;
    } else if (a.Scale() < b.Scale()) {
        const U128 divisor = Pow10(b.Scale() - a.Scale());
        const U128 q = cb / divisor, r = cb % divisor;
        // On equal quotients the remainder decides. Comparing 1.5 with 1.57 divides 157 by 10,
        // giving 15 with remainder 7, so the first is less.
        magnitude = ca != q ? (ca <=> q) : (r != 0 ? std::strong_ordering::less : std::strong_ordering::equal);
    } else {
        const U128 divisor = Pow10(a.Scale() - b.Scale());
        const U128 q = ca / divisor, r = ca % divisor;
        magnitude = q != cb ? (q <=> cb) : (r != 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
    if (!aNeg) return magnitude;
    // Between two negative numbers the larger magnitude is the smaller value; comparing 0 with the
    // ordering reverses it.
    return 0 <=> magnitude;
}

std::size_t Decimal::Hash() const noexcept {
    // Strip trailing zeros so that equal numbers of different scale hash alike.
    U128 c = Coefficient(*this);
    int scale = m_scale;
    // 1.50 is reduced to 15 with scale 1, the same as 1.5, and zero goes down to scale 0. Zeros of
    // the integer part stay, since the loop stops at scale 0.
    while (scale > 0 && c % 10 == 0) {
        c /= 10;
        --scale;
    }
    const std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(c)) ^
                          (std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(c >> 64)) * 31) ^
                          static_cast<std::size_t>(scale) * 1000003u;
    return IsNegative() ? ~h : h;
}

}  // namespace Veltrane::Oristal::Data
