// Runtime evaluators: the operation an operator node runs on its two non-null operand values,
// chosen at preparation by the operand types. Evaluators hold no state; one instance of each is
// shared by every node.
//
// Arithmetic (QryRTArithm): the Int and Int64 members convert both operands with the platform's
// conversion and compute with two's-complement wrap-around; integer division truncates towards
// zero, a zero divisor fails with eQrySQLDATAZERODIV and the smallest value divided by -1 with
// OverflowException. The Double members follow IEEE 754. A unary evaluator ignores op2.
//
// Comparison (QryRTCompare), by kind: Int, Int64 and Double compare the converted numbers (NaN
// compares false except with Neq); String compares the texts by the current culture ignoring
// case; Guid compares GUIDs (a text is parsed) by the order of their text form, and when either
// operand is neither a GUID nor a text every operator but Neq is false; Comparable orders two
// values of the same kind by that kind's own order (values of different kinds fail), and is false
// for every operator when the left value has no natural order.
#pragma once

#include <cstdint>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// A runtime evaluator: the operation an operator node runs on its operand values.
class KIV_API QryRTOperation {
public:
    QryRTOperation() = default;
    QryRTOperation(const QryRTOperation&) = delete;
    QryRTOperation& operator=(const QryRTOperation&) = delete;
    virtual ~QryRTOperation();
};

// An arithmetic runtime evaluator.
class KIV_API QryRTArithm : public QryRTOperation {
public:
    ~QryRTArithm() override;
    virtual Data::Value exeArithm(const Data::Value& op1, const Data::Value& op2) const = 0;
};

// A comparison runtime evaluator.
class KIV_API QryRTCompare : public QryRTOperation {
public:
    ~QryRTCompare() override;
    virtual bool exeCompare(const Data::Value& op1, const Data::Value& op2) const = 0;

    // -1, 0 or 1 by the order of the two GUIDs' text forms, a text operand being parsed
    // (FormatException when it is no GUID); -2 when either operand is neither a GUID nor a text.
    static int GuidCompare(const Data::Value& op1, const Data::Value& op2);
};

// The operators are exported like the kinds: an evaluator instantiated over a hidden type is
// hidden too under clang, which would keep its type information (and so dynamic_cast to an
// evaluator) inside the library.
enum class KIV_API QryRTArithmOp { Add, Sub, Mul, Div, UMinus };
enum class KIV_API QryRTCompareOp { Geq, Gtr, Eq, Lss, Leq, Neq };

// Numeric kinds of the arithmetic evaluators.
struct KIV_API QryRTInt {};
struct KIV_API QryRTInt64 {};
struct KIV_API QryRTDouble {};
// Kinds of the comparison evaluators beside the numeric ones.
struct KIV_API QryRTString {};
struct KIV_API QryRTGuid {};
struct KIV_API QryRTComparable {};

// The arithmetic evaluator of one operator on one numeric kind.
template <class Kind, QryRTArithmOp Op>
class KIV_API QryRTArithmOf final : public QryRTArithm {
public:
    QryRTArithmOf() = default;
    ~QryRTArithmOf() override;
    Data::Value exeArithm(const Data::Value& op1, const Data::Value& op2) const override;
    static const QryRTArithmOf Instance;
};

// The comparison evaluator of one operator on one kind of value.
template <class Kind, QryRTCompareOp Op>
class KIV_API QryRTCompareOf final : public QryRTCompare {
public:
    QryRTCompareOf() = default;
    ~QryRTCompareOf() override;
    bool exeCompare(const Data::Value& op1, const Data::Value& op2) const override;
    static const QryRTCompareOf Instance;
};

#define KIV_QRY_ARITHM(Name, Kind, Op)                                \
    extern template class QryRTArithmOf<Kind, QryRTArithmOp::Op>; \
    using Name = QryRTArithmOf<Kind, QryRTArithmOp::Op>;

KIV_QRY_ARITHM(QryRTIntAdd, QryRTInt, Add)
KIV_QRY_ARITHM(QryRTIntSub, QryRTInt, Sub)
KIV_QRY_ARITHM(QryRTIntMul, QryRTInt, Mul)
KIV_QRY_ARITHM(QryRTIntDiv, QryRTInt, Div)
KIV_QRY_ARITHM(QryRTIntUMinus, QryRTInt, UMinus)
KIV_QRY_ARITHM(QryRTInt64Add, QryRTInt64, Add)
KIV_QRY_ARITHM(QryRTInt64Sub, QryRTInt64, Sub)
KIV_QRY_ARITHM(QryRTInt64Mul, QryRTInt64, Mul)
KIV_QRY_ARITHM(QryRTInt64Div, QryRTInt64, Div)
KIV_QRY_ARITHM(QryRTInt64UMinus, QryRTInt64, UMinus)
KIV_QRY_ARITHM(QryRTDoubleAdd, QryRTDouble, Add)
KIV_QRY_ARITHM(QryRTDoubleSub, QryRTDouble, Sub)
KIV_QRY_ARITHM(QryRTDoubleMul, QryRTDouble, Mul)
KIV_QRY_ARITHM(QryRTDoubleDiv, QryRTDouble, Div)
KIV_QRY_ARITHM(QryRTDoubleUMinus, QryRTDouble, UMinus)
#undef KIV_QRY_ARITHM

#define KIV_QRY_COMPARE_KIND(Prefix, Kind)                                                   \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Geq>;                         \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Gtr>;                         \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Eq>;                          \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Lss>;                         \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Leq>;                         \
    extern template class QryRTCompareOf<Kind, QryRTCompareOp::Neq>;                         \
    using Prefix##Geq = QryRTCompareOf<Kind, QryRTCompareOp::Geq>;                           \
    using Prefix##Gtr = QryRTCompareOf<Kind, QryRTCompareOp::Gtr>;                           \
    using Prefix##Eq = QryRTCompareOf<Kind, QryRTCompareOp::Eq>;                             \
    using Prefix##Lss = QryRTCompareOf<Kind, QryRTCompareOp::Lss>;                           \
    using Prefix##Leq = QryRTCompareOf<Kind, QryRTCompareOp::Leq>;                           \
    using Prefix##Neq = QryRTCompareOf<Kind, QryRTCompareOp::Neq>;

KIV_QRY_COMPARE_KIND(QryRTInt, QryRTInt)
KIV_QRY_COMPARE_KIND(QryRTInt64, QryRTInt64)
KIV_QRY_COMPARE_KIND(QryRTDouble, QryRTDouble)
KIV_QRY_COMPARE_KIND(QryRTString, QryRTString)
KIV_QRY_COMPARE_KIND(QryRTGuid, QryRTGuid)
KIV_QRY_COMPARE_KIND(QryRTComparable, QryRTComparable)
#undef KIV_QRY_COMPARE_KIND

}  // namespace Veltrane::Oristal::DataObjects::Expression
