#include <kiv/expression/QryRTOperation.h>

#include <limits>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Guid.h>
#include <kiv/expression/KivCulture.h>

#include "expression/KivQryError.h"
#include "expression/KivQryValues.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::Value;

QryRTOperation::~QryRTOperation() = default;
QryRTArithm::~QryRTArithm() = default;
QryRTCompare::~QryRTCompare() = default;

namespace {

// Reinterprets the bits as two's complement: for 32 bits, 2147483648 becomes -2147483648.
template <class T>
T Wrap(std::make_unsigned_t<T> bits) noexcept {
    return static_cast<T>(bits);
}

// Works in the unsigned type because signed overflow is undefined in C++, while unsigned
// arithmetic wraps. For 32 bits, 2147483647 + 1 gives -2147483648, and negating -2147483648 gives
// the same number back.
template <class T>
Value IntegerArithm(QryRTArithmOp op, T a, T b) {
    using U = std::make_unsigned_t<T>;
    switch (op) {
        case QryRTArithmOp::Add: return Value(Wrap<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b))));
        case QryRTArithmOp::Sub: return Value(Wrap<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b))));
        case QryRTArithmOp::Mul: return Value(Wrap<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b))));
        case QryRTArithmOp::Div:
            if (b == 0) throw KivQryError(EQryError::eQrySQLDATAZERODIV);
            // The one quotient that does not fit: -2147483648 / -1 would be 2147483648. Unlike the
            // other operators, division raises instead of wrapping, as the machine instruction may
            // trap.
            if (a == std::numeric_limits<T>::min() && b == -1)
                throw Common::OverflowException("Arithmetic operation resulted in an overflow.");
            // Truncates toward zero, so -7 / 2 is -3.
            return Value(static_cast<T>(a / b));
        case QryRTArithmOp::UMinus: return Value(Wrap<T>(static_cast<U>(U(0) - static_cast<U>(a))));
    }
    return Value();
}

Value DoubleArithm(QryRTArithmOp op, double a, double b) noexcept {
    switch (op) {
        case QryRTArithmOp::Add: return Value(a + b);
        case QryRTArithmOp::Sub: return Value(a - b);
        case QryRTArithmOp::Mul: return Value(a * b);
        // A zero divisor raises nothing here, unlike with integers: 1.0 / 0.0 is infinity and 0.0
        // / 0.0 is NaN.
        case QryRTArithmOp::Div: return Value(a / b);
        case QryRTArithmOp::UMinus: return Value(-a);
    }
    return Value();
}

// Only the sign of order counts, so a code that means "not comparable" must be filtered out before
// the call.
bool Holds(QryRTCompareOp op, int order) noexcept {
    switch (op) {
        case QryRTCompareOp::Geq: return order >= 0;
        case QryRTCompareOp::Gtr: return order > 0;
        case QryRTCompareOp::Eq: return order == 0;
        case QryRTCompareOp::Lss: return order < 0;
        case QryRTCompareOp::Leq: return order <= 0;
        case QryRTCompareOp::Neq: return order != 0;
    }
    return false;
}

template <class T>
bool CompareNumbers(QryRTCompareOp op, T a, T b) noexcept {
    // The operators themselves, so that NaN compares false except with Neq.
    switch (op) {
        case QryRTCompareOp::Geq: return a >= b;
        case QryRTCompareOp::Gtr: return a > b;
        case QryRTCompareOp::Eq: return a == b;
        case QryRTCompareOp::Lss: return a < b;
        case QryRTCompareOp::Leq: return a <= b;
        case QryRTCompareOp::Neq: return a != b;
    }
    return false;
}

bool GuidOf(const Value& v, Data::Guid& guid) {
    if (v.Kind() == Data::ValueKind::Guid) {
        guid = v.GetGuid();
        return true;
    }
    if (v.IsString()) {
        guid = Data::Guid::Parse(v.GetString());
        return true;
    }
    return false;
}

}  // namespace

// The result -2 means that an operand is neither a GUID nor text; it is no order. Callers must
// test for it first, because by its sign alone it would pass as "less".
int QryRTCompare::GuidCompare(const Value& op1, const Value& op2) {
    Data::Guid a, b;
    if (!GuidOf(op1, a) || !GuidOf(op2, b)) return -2;
    return a < b ? -1 : b < a ? 1 : 0;
}

template <class Kind, QryRTArithmOp Op>
QryRTArithmOf<Kind, Op>::~QryRTArithmOf() = default;

template <class Kind, QryRTArithmOp Op>
Value QryRTArithmOf<Kind, Op>::exeArithm(const Value& op1, const Value& op2) const {
    // For negation op2 is neither read nor converted, so its content does not matter.
    constexpr bool unary = Op == QryRTArithmOp::UMinus;
    if constexpr (std::is_same_v<Kind, QryRTInt>) {
        // The left operand is converted in a statement of its own. As two arguments of one call
        // the order would be unspecified, and with two bad operands either error could surface.
        const std::int32_t a = Values::ToInt32(op1);
        return IntegerArithm<std::int32_t>(Op, a, unary ? 0 : Values::ToInt32(op2));
    } else if constexpr (std::is_same_v<Kind, QryRTInt64>) {
        const std::int64_t a = Values::ToInt64(op1);
        return IntegerArithm<std::int64_t>(Op, a, unary ? 0 : Values::ToInt64(op2));
    } else {
        const double a = Values::ToDouble(op1);
        return DoubleArithm(Op, a, unary ? 0 : Values::ToDouble(op2));
    }
}

template <class Kind, QryRTArithmOp Op>
const QryRTArithmOf<Kind, Op> QryRTArithmOf<Kind, Op>::Instance;

template <class Kind, QryRTCompareOp Op>
QryRTCompareOf<Kind, Op>::~QryRTCompareOf() = default;

template <class Kind, QryRTCompareOp Op>
bool QryRTCompareOf<Kind, Op>::exeCompare(const Value& op1, const Value& op2) const {
    if constexpr (std::is_same_v<Kind, QryRTInt>) {
        const std::int32_t a = Values::ToInt32(op1);
        return CompareNumbers(Op, a, Values::ToInt32(op2));
    } else if constexpr (std::is_same_v<Kind, QryRTInt64>) {
        const std::int64_t a = Values::ToInt64(op1);
        return CompareNumbers(Op, a, Values::ToInt64(op2));
    } else if constexpr (std::is_same_v<Kind, QryRTDouble>) {
        const double a = Values::ToDouble(op1);
        return CompareNumbers(Op, a, Values::ToDouble(op2));
    } else if constexpr (std::is_same_v<Kind, QryRTString>) {
        // Both buffers live until the comparison is over, since the views returned by TextOf may
        // point into them.
        std::string leftBuffer, rightBuffer;
        const std::string_view left = Values::TextOf(op1, leftBuffer);
        return Holds(Op, KivCulture::Compare(left, Values::TextOf(op2, rightBuffer), true));
    } else if constexpr (std::is_same_v<Kind, QryRTGuid>) {
        // Asks the mirrored question, whether op2 is at or above op1. If op1 is the smaller,
        // GuidCompare(op2, op1) gives 1 and the answer is true; the -2 of an unusable operand
        // matches neither accepted value and gives false.
        if constexpr (Op == QryRTCompareOp::Leq) {
            const int order = GuidCompare(op2, op1);
            return order == 1 || order == 0;
        } else {
            const int order = GuidCompare(op1, op2);
            // Operands that cannot be compared as GUIDs count as different: Neq holds and the
            // other operators do not.
            if (order == -2) return Op == QryRTCompareOp::Neq;
            return Holds(Op, order);
        }
    } else {
        // Only the kind of op1 is tested. Without a natural ordering every operator answers false,
        // Neq included, so Eq and Neq are not opposites here.
        if (!Values::HasNaturalOrdering(op1.Kind())) return false;
        return Holds(Op, Values::CompareSameKind(op1, op2));
    }
}

template <class Kind, QryRTCompareOp Op>
const QryRTCompareOf<Kind, Op> QryRTCompareOf<Kind, Op>::Instance;

// The member templates are defined in this source file, so other translation units can link only
// to the combinations instantiated below. A new kind or operator needs its entry here, or its use
// fails at link time.
#define KIV_QRY_ARITHM_KIND(Kind)                                 \
    template class QryRTArithmOf<Kind, QryRTArithmOp::Add>; \
    template class QryRTArithmOf<Kind, QryRTArithmOp::Sub>; \
    template class QryRTArithmOf<Kind, QryRTArithmOp::Mul>; \
    template class QryRTArithmOf<Kind, QryRTArithmOp::Div>; \
    template class QryRTArithmOf<Kind, QryRTArithmOp::UMinus>;
// Arithmetic exists for the three numeric kinds only. exeArithm treats any kind other than the two
// integer ones as double, so adding a kind here without a branch of its own would compile and
// calculate in double.
KIV_QRY_ARITHM_KIND(QryRTInt)
KIV_QRY_ARITHM_KIND(QryRTInt64)
KIV_QRY_ARITHM_KIND(QryRTDouble)
#undef KIV_QRY_ARITHM_KIND

#define KIV_QRY_COMPARE_KIND(Kind)                                  \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Geq>; \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Gtr>; \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Eq>;  \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Lss>; \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Leq>; \
    template class QryRTCompareOf<Kind, QryRTCompareOp::Neq>;
KIV_QRY_COMPARE_KIND(QryRTInt)
KIV_QRY_COMPARE_KIND(QryRTInt64)
KIV_QRY_COMPARE_KIND(QryRTDouble)
KIV_QRY_COMPARE_KIND(QryRTString)
KIV_QRY_COMPARE_KIND(QryRTGuid)
KIV_QRY_COMPARE_KIND(QryRTComparable)
#undef KIV_QRY_COMPARE_KIND

}  // namespace Veltrane::Oristal::DataObjects::Expression
