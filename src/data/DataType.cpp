/*
 * Turns values of each supported kind into text and back, and casts them from one kind to another.
 * A fixed table holds one descriptor per kind, and a lookup by kind, by name or by listing hands
 * out pointers or references into it. Parse and Format switch on the descriptor's own kind and
 * lean on the text helpers in the unnamed namespace. Convert routes string sources through Parse
 * and string targets through the source type's Format; other casts pass through a Number, which is
 * then range-checked against the target. Bad input surfaces as format, overflow or invalid-cast
 * exceptions, and TryParse alone turns these into an empty result.
 */
#include <kiv/data/DataType.h>

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/common/KivText.h>
#include <kiv/data/Utf8.h>

namespace Veltrane::Oristal::Data {

using Common::FormatException;
using Common::InvalidCastException;
using Common::OverflowException;

namespace {

// Descriptors are constants with static lifetime, so the references and pointers handed out by Of,
// FromFullName and All stay valid for the whole run. The last argument is 0 for the null kinds,
// strings and byte arrays; for Char it is 4, the width of the char32_t that ParseChar yields.
constexpr DataType kMissing(ValueKind::Missing, "System.Object", 0);
constexpr DataType kDbNull(ValueKind::DbNull, "System.DBNull", 0);
constexpr DataType kBoolean(ValueKind::Boolean, "System.Boolean", 1);
constexpr DataType kChar(ValueKind::Char, "System.Char", 4);
constexpr DataType kSByte(ValueKind::SByte, "System.SByte", 1);
constexpr DataType kByte(ValueKind::Byte, "System.Byte", 1);
constexpr DataType kInt16(ValueKind::Int16, "System.Int16", 2);
constexpr DataType kUInt16(ValueKind::UInt16, "System.UInt16", 2);
constexpr DataType kInt32(ValueKind::Int32, "System.Int32", 4);
constexpr DataType kUInt32(ValueKind::UInt32, "System.UInt32", 4);
constexpr DataType kInt64(ValueKind::Int64, "System.Int64", 8);
constexpr DataType kUInt64(ValueKind::UInt64, "System.UInt64", 8);
constexpr DataType kSingle(ValueKind::Single, "System.Single", 4);
constexpr DataType kDouble(ValueKind::Double, "System.Double", 8);
constexpr DataType kDecimal(ValueKind::Decimal, "System.Decimal", 16);
constexpr DataType kDateTime(ValueKind::DateTime, "System.DateTime", 8);
constexpr DataType kGuid(ValueKind::Guid, "System.Guid", 16);
constexpr DataType kString(ValueKind::String, "System.String", 0);
constexpr DataType kBytes(ValueKind::Bytes, "System.Byte[]", 0);
constexpr DataType kRowVersion(ValueKind::RowVersion, "Veltrane.Oristal.DataObjects.DataTypes.RowVersion", 8);

// Indexed by the numeric value of ValueKind, so the order here must match the enum exactly. The
// two null kinds must stay in front, because All drops the first two entries.
constexpr std::array<const DataType*, 20> kByKind = {
    &kMissing, &kDbNull, &kBoolean, &kChar,   &kSByte,   &kByte,     &kInt16, &kUInt16, &kInt32, &kUInt32,
    &kInt64,   &kUInt64, &kSingle,  &kDouble, &kDecimal, &kDateTime, &kGuid,  &kString, &kBytes, &kRowVersion};

[[noreturn]] void ThrowFormat() {
    throw FormatException("Input string was not in a correct format.");
}
// Takes the type only to name it in the message, so callers pass the target type the user asked
// for, not the C++ type used for the check.
[[noreturn]] void ThrowOverflow(const DataType& type) {
    throw OverflowException("Value was either too large or too small for " + std::string(type.FullName()) + ".");
}

// Reads a whole decimal integer with surrounding whitespace allowed. Text such as "12x" is a
// format error, while "300" read as a byte is an overflow. For unsigned T, "-1" is a format error
// too, since from_chars takes a minus sign only for signed types.
template <class T>
T ParseInteger(std::string_view text, const DataType& type) {
    text = Common::Trim(text);
    // from_chars does not accept a leading plus sign, so it is removed first; a lone "+" then
    // falls into the empty check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) ThrowFormat();
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Tell an over-long number from malformed text: every remaining character must be a digit.
        for (const char* p = end; p != text.data() + text.size(); ++p)
            if (*p < '0' || *p > '9') ThrowFormat();
        ThrowOverflow(type);
    }
    if (error != std::errc() || end != text.data() + text.size()) ThrowFormat();
    return value;
}

// Reads a float or double independently of the number's sign notation: infinity words are matched
// by hand, the rest goes to from_chars, and the whole trimmed text must be consumed.
template <class T>
T ParseFloat(std::string_view text) {
    text = Common::Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    bool negative = false;
    // The sign is stripped from a second view because the infinity words and the underflow result
    // need it separately, while text keeps its minus for from_chars.
    std::string_view body = text;
    if (!body.empty() && body.front() == '-') {
        negative = true;
        body.remove_prefix(1);
    }
    if (body == "Infinity" || body == "INF" || body == "inf")
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    if (text == "NaN") return std::numeric_limits<T>::quiet_NaN();
    if (text.empty()) ThrowFormat();
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        ThrowFormat();
    if (error == std::errc::result_out_of_range) {
        // from_chars reports both overflow and underflow; an overflow is a range error, an
        // underflow reads as zero, as the platform's parsers do.
        const long double wide = std::strtold(std::string(text).c_str(), nullptr);
        if (std::fabs(wide) > static_cast<long double>(std::numeric_limits<T>::max()))
            ThrowOverflow(DataType::Of(sizeof(T) == 4 ? ValueKind::Single : ValueKind::Double));
        return negative ? -T(0) : T(0);
    }
    return value;
}

// Without a precision argument, to_chars writes the shortest text that reads back to the same
// value, which fits easily in 64 characters. NaN and the infinities are spelled out first, in
// words that ParseFloat accepts.
template <class T>
std::string FormatFloat(T value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    // Every started group of three bytes becomes four characters, so 1 byte gives 4 and 4 bytes
    // give 8. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own
    // terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    if (!bytes.empty())
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    return text;
}

Value DecodeBase64(std::string_view text) {
    text = Common::Trim(text);
    // Base64 comes in blocks of four characters, so any other length is rejected before decoding.
    // Empty text passes and gives an empty byte array.
    if (text.size() % 4 != 0) ThrowFormat();
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    if (!text.empty()) {
        const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<int>(text.size()));
        if (written < 0) ThrowFormat();
        // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each
        // trailing '='. For "QQ==" it reports 3, padding is 2, and one byte remains.
        std::size_t padding = 0;
        if (text.back() == '=') ++padding;
        if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
        bytes.resize(static_cast<std::size_t>(written) - padding);
    }
    return Value::FromBytes(bytes);
}

// Decodes text that holds exactly one well-formed UTF-8 code point.
char32_t ParseChar(std::string_view text) {
    if (text.empty()) ThrowFormat();
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead. The text must be exactly that long and is not trimmed, so a single space is a
    // valid character.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || text.size() != length) ThrowFormat();
    // Keeps the payload bits of the lead byte, then each continuation byte adds six more. For E2
    // 82 AC the value goes 0x2, 0x82, 0x20AC.
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) ThrowFormat();
        c = (c << 6) | (next & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by length. It rejects overlong forms:
    // C0 80 decodes to 0, below the 0x80 needed for two bytes. Surrogates and values above
    // 0x10FFFF are refused as well.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ThrowFormat();
    return c;
}

// A numeric source value in the widest form that holds it exactly.
struct Number {
    enum class Form { Signed, Unsigned, Floating, Decimal } Shape = Form::Signed;
    std::int64_t S = 0;
    std::uint64_t U = 0;
    double D = 0;
    Decimal M;

    static Number Signed(std::int64_t v) {
        Number n;
        n.S = v;
        return n;
    }
    static Number Unsigned(std::uint64_t v) {
        Number n;
        n.Shape = Form::Unsigned;
        n.U = v;
        return n;
    }
    static Number Floating(double v) {
        Number n;
        n.Shape = Form::Floating;
        n.D = v;
        return n;
    }
    static Number Fixed(const Decimal& v) {
        Number n;
        n.Shape = Form::Decimal;
        n.M = v;
        return n;
    }
};

// Gives no result for kinds without a numeric reading, such as dates, GUIDs, byte arrays and row
// versions, which Convert then refuses. UInt64 has its own form because its upper half does not
// fit in a signed 64-bit integer.
std::optional<Number> AsNumber(const Value& value) {
    switch (value.Kind()) {
        case ValueKind::Boolean: return Number::Signed(value.GetBoolean() ? 1 : 0);
        case ValueKind::Char: return Number::Signed(static_cast<std::int64_t>(value.GetChar()));
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64: return Number::Signed(value.GetInteger());
        case ValueKind::UInt64: return Number::Unsigned(value.GetUInt64());
        case ValueKind::Single: return Number::Floating(value.GetSingle());
        case ValueKind::Double: return Number::Floating(value.GetDouble());
        case ValueKind::Decimal: return Number::Fixed(value.GetDecimal());
        default: return std::nullopt;
    }
}

// Narrows a Number to T, throwing an overflow that names the given type instead of wrapping.
template <class T>
Value ToInteger(const Number& n, const DataType& type) {
    using L = std::numeric_limits<T>;
    switch (n.Shape) {
        case Number::Form::Signed:
            // The upper bound is compared as unsigned so that it also works for a 64-bit unsigned
            // T. The n.S > 0 test must come first, since -1 cast to unsigned would look like a
            // huge number.
            if (n.S < static_cast<std::int64_t>(L::min()) ||
                (n.S > 0 && static_cast<std::uint64_t>(n.S) > static_cast<std::uint64_t>(L::max())))
                ThrowOverflow(type);
            return Value(static_cast<T>(n.S));
        case Number::Form::Unsigned:
            if (n.U > static_cast<std::uint64_t>(L::max())) ThrowOverflow(type);
            return Value(static_cast<T>(n.U));
        case Number::Form::Floating: {
            // NaN makes both range comparisons below false, so it has to be caught separately
            // before the cast.
            if (std::isnan(n.D)) ThrowOverflow(type);
            // Rounding comes before the range check: 2.5 gives 2 and 3.5 gives 4, while 127.5
            // becomes 128 and overflows a signed byte.
            const double rounded = std::nearbyint(n.D);  // the default mode rounds half to even
            // The upper bound is exclusive because the largest 64-bit integers have no exact
            // double. For Int64 the maximum converts to 2^63, adding 1.0 leaves it there, and >=
            // still rejects 2^63 itself.
            if (rounded < static_cast<double>(L::min()) || rounded >= static_cast<double>(L::max()) + 1.0)
                ThrowOverflow(type);
            return Value(static_cast<T>(rounded));
        }
        case Number::Form::Decimal:
            // The signed and unsigned paths use different Decimal conversions, since the top half
            // of the UInt64 range would not fit through a signed 64-bit result.
            if constexpr (L::is_signed) {
                const std::int64_t v = n.M.ToInt64Rounded();
                if (v < static_cast<std::int64_t>(L::min()) || v > static_cast<std::int64_t>(L::max()))
                    ThrowOverflow(type);
                return Value(static_cast<T>(v));
            } else {
                const std::uint64_t v = n.M.ToUInt64Rounded();
                if (v > static_cast<std::uint64_t>(L::max())) ThrowOverflow(type);
                return Value(static_cast<T>(v));
            }
    }
    ThrowOverflow(type);
}

// May lose precision: integers beyond 2^53 are rounded to a nearby double, so 9007199254740993
// becomes 9007199254740992.
double ToDouble(const Number& n) {
    switch (n.Shape) {
        case Number::Form::Signed: return static_cast<double>(n.S);
        case Number::Form::Unsigned: return static_cast<double>(n.U);
        case Number::Form::Floating: return n.D;
        case Number::Form::Decimal: return n.M.ToDouble();
    }
    return 0;
}

}  // namespace

const DataType& DataType::Of(ValueKind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    // A kind outside the table falls back to the Missing descriptor; a negative enum value becomes
    // a huge index and ends up there too.
    return index < kByKind.size() ? *kByKind[index] : kMissing;
}

// Exact, case-sensitive search. It walks All, so the names of the two null descriptors are not
// found and give a null pointer.
const DataType* DataType::FromFullName(std::string_view fullName) noexcept {
    for (const DataType* type : All())
        if (type->FullName() == fullName) return type;
    return nullptr;
}

std::span<const DataType* const> DataType::All() noexcept {
    return std::span(kByKind).subspan(2);
}

bool DataType::IsInteger() const noexcept {
    // Relies on the enum keeping the integer kinds contiguous from SByte to UInt64. Boolean, Char
    // and RowVersion fall outside the range.
    return m_kind >= ValueKind::SByte && m_kind <= ValueKind::UInt64;
}

bool DataType::IsNumeric() const noexcept {
    // Extends the integer range through Single, Double and Decimal, so those must directly follow
    // UInt64 in the enum.
    return m_kind >= ValueKind::SByte && m_kind <= ValueKind::Decimal;
}

Value DataType::Parse(std::string_view text) const {
    switch (m_kind) {
        case ValueKind::Missing:
        case ValueKind::DbNull: throw InvalidCastException("Cannot parse text into a null value.");
        case ValueKind::Boolean: {
            const std::string_view t = Common::Trim(text);
            auto equalsIgnoringCase = [t](std::string_view word) {
                if (t.size() != word.size()) return false;
                for (std::size_t i = 0; i < t.size(); ++i)
                    if ((t[i] | 0x20) != word[i]) return false;
                return true;
            };
            if (equalsIgnoringCase("true")) return Value(true);
            if (equalsIgnoringCase("false")) return Value(false);
            throw FormatException("String was not recognized as a valid Boolean.");
        }
        case ValueKind::Char: return Value::FromChar(ParseChar(text));
        case ValueKind::SByte: return Value(ParseInteger<std::int8_t>(text, *this));
        case ValueKind::Byte: return Value(ParseInteger<std::uint8_t>(text, *this));
        case ValueKind::Int16: return Value(ParseInteger<std::int16_t>(text, *this));
        case ValueKind::UInt16: return Value(ParseInteger<std::uint16_t>(text, *this));
        case ValueKind::Int32: return Value(ParseInteger<std::int32_t>(text, *this));
        case ValueKind::UInt32: return Value(ParseInteger<std::uint32_t>(text, *this));
        case ValueKind::Int64: return Value(ParseInteger<std::int64_t>(text, *this));
        case ValueKind::UInt64: return Value(ParseInteger<std::uint64_t>(text, *this));
        case ValueKind::Single: return Value(ParseFloat<float>(text));
        case ValueKind::Double: return Value(ParseFloat<double>(text));
        case ValueKind::Decimal: return Value(Decimal::Parse(text));
        case ValueKind::DateTime: return Value(DateTime::Parse(Common::Trim(text)));
        case ValueKind::Guid: return Value(Guid::Parse(text));
        // The text is taken as it stands, so whitespace around a string survives, unlike for
        // numbers and Booleans.
        case ValueKind::String: return Value(text);
        case ValueKind::Bytes: return DecodeBase64(text);
        // A row version is written as an unsigned decimal number, the same form Format produces.
        case ValueKind::RowVersion: return Value(RowVersionStamp{ParseInteger<std::uint64_t>(text, *this)});
    }
    ThrowFormat();
}

// Swallows whatever Parse throws, including the invalid cast for the null kinds, and traces it, so
// a failed attempt leaves a trace entry and costs an exception.
std::optional<Value> DataType::TryParse(std::string_view text) const noexcept {
    try {
        return Parse(text);
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

std::string DataType::Format(const Value& value) const {
    // Checked before the kind, so a null is accepted by every type. Its text is empty, which makes
    // it indistinguishable from an empty string.
    if (value.IsNull()) return {};
    if (value.Kind() != m_kind)
        throw InvalidCastException("Cannot format a value of type " + std::string(Of(value.Kind()).FullName()) +
                                   " as " + std::string(m_fullName) + ".");
    switch (m_kind) {
        case ValueKind::Boolean: return value.GetBoolean() ? "True" : "False";
        case ValueKind::Char: {
            std::string out;
            Utf8::Append(out, value.GetChar());
            return out;
        }
        case ValueKind::SByte:
        case ValueKind::Byte:
        case ValueKind::Int16:
        case ValueKind::UInt16:
        case ValueKind::Int32:
        case ValueKind::UInt32:
        case ValueKind::Int64: return std::to_string(value.GetInteger());
        case ValueKind::UInt64: return std::to_string(value.GetUInt64());
        case ValueKind::Single: return FormatFloat(value.GetSingle());
        case ValueKind::Double: return FormatFloat(value.GetDouble());
        case ValueKind::Decimal: return value.GetDecimal().ToString();
        case ValueKind::DateTime: return value.GetDateTime().ToString();
        case ValueKind::Guid: return value.GetGuid().ToString();
        case ValueKind::String: return std::string(value.GetString());
        case ValueKind::Bytes: return EncodeBase64(value.GetBytes());
        case ValueKind::RowVersion: return std::to_string(value.GetRowVersion().Stamp);
        case ValueKind::Missing:
        case ValueKind::DbNull: break;
    }
    return {};
}

// Nulls and values already of this kind come back unchanged. The string cases must be handled
// before AsNumber, which has no numeric form for strings and would make them fail.
Value DataType::Convert(const Value& value) const {
    if (value.IsNull() || value.Kind() == m_kind) return value;
    if (m_kind == ValueKind::String) return Value(Of(value.Kind()).Format(value));
    if (value.Kind() == ValueKind::String) return Parse(value.GetString());
    // Always throws; the declared Value return type only lets the switch write "return cannot()".
    auto cannot = [&]() -> Value {
        throw InvalidCastException("Invalid cast from '" + std::string(Of(value.Kind()).FullName()) + "' to '" +
                                   std::string(m_fullName) + "'.");
    };
    const std::optional<Number> number = AsNumber(value);
    if (!number) return cannot();
    const bool fromChar = value.Kind() == ValueKind::Char;
    const bool fromFraction = number->Shape == Number::Form::Floating || number->Shape == Number::Form::Decimal;
    switch (m_kind) {
        case ValueKind::Boolean:
            if (fromChar) return cannot();
            switch (number->Shape) {
                case Number::Form::Signed: return Value(number->S != 0);
                case Number::Form::Unsigned: return Value(number->U != 0);
                // Nonzero fractions are not rounded first, so 0.5 is true, and so is NaN, because
                // it compares unequal to zero.
                case Number::Form::Floating: return Value(number->D != 0);
                case Number::Form::Decimal: return Value(!number->M.IsZero());
            }
            return cannot();
        case ValueKind::Char: {
            if (fromFraction || value.Kind() == ValueKind::Boolean) return cannot();
            // Passing *this makes an overflow name the Char type instead of the UInt32 used for
            // the check. Negative codes fail here, and codes past the last Unicode code point fail
            // on the next line.
            const Value code = ToInteger<std::uint32_t>(*number, *this);
            if (code.GetUInt32() > 0x10FFFF) ThrowOverflow(*this);
            return Value::FromChar(code.GetUInt32());
        }
        case ValueKind::SByte: return ToInteger<std::int8_t>(*number, *this);
        case ValueKind::Byte: return ToInteger<std::uint8_t>(*number, *this);
        case ValueKind::Int16: return ToInteger<std::int16_t>(*number, *this);
        case ValueKind::UInt16: return ToInteger<std::uint16_t>(*number, *this);
        case ValueKind::Int32: return ToInteger<std::int32_t>(*number, *this);
        case ValueKind::UInt32: return ToInteger<std::uint32_t>(*number, *this);
        case ValueKind::Int64: return ToInteger<std::int64_t>(*number, *this);
        case ValueKind::UInt64: return ToInteger<std::uint64_t>(*number, *this);
        case ValueKind::Single:
            if (fromChar) return cannot();
            return Value(static_cast<float>(ToDouble(*number)));
        case ValueKind::Double:
            if (fromChar) return cannot();
            return Value(ToDouble(*number));
        case ValueKind::Decimal:
            if (fromChar) return cannot();
            switch (number->Shape) {
                case Number::Form::Signed: return Value(Decimal::FromInt64(number->S));
                case Number::Form::Unsigned: return Value(Decimal::FromUInt64(number->U));
                case Number::Form::Floating: return Value(Decimal::FromDouble(number->D));
                case Number::Form::Decimal: return Value(number->M);
            }
            return cannot();
        // Accepts integer sources only, and a negative one overflows. The reverse cast is refused
        // unless the target is a string, since AsNumber gives row versions no number.
        case ValueKind::RowVersion:
            if (fromFraction || fromChar || value.Kind() == ValueKind::Boolean) return cannot();
            return Value(RowVersionStamp{ToInteger<std::uint64_t>(*number, *this).GetUInt64()});
        // DateTime, Guid and Bytes targets end here: a value reaches them only from the same kind,
        // from a string, or as a null.
        default: return cannot();
    }
}

}  // namespace Veltrane::Oristal::Data
