// Boolean nodes of the expression tree: comparisons, IN, AND, OR, LIKE, IS NULL and NOT. Logic is
// two-valued: a null operand makes a comparison, LIKE and IN false, and NOT turns that into true.
#pragma once

#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/QryRTOperation.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The six comparisons. Operand types must be comparable; the evaluator is chosen by the first
// rule that holds: either operand a string, String; either a double, or a floating or decimal
// number against another type, Double; either a GUID, Guid; either a 64-bit integer, Int64;
// either a 32-bit integer, Int; otherwise Comparable.
class KIV_API KivQryCompare : public KivQryDubOp<KivQryBooleanExpr> {
public:
    ~KivQryCompare() override;

    void prepareBExpr(const std::any* context) override;
    // False when either operand is null (the right one is not evaluated when the left is null).
    bool executeBExpr(KivAbstractRow* row) override;
    // Runs the evaluator on two non-null values.
    virtual bool compare(const Data::Value& left, const Data::Value& right) const;

    virtual QryRTCompareOp Operator() const noexcept = 0;
    // The evaluator kind for the operand types, as the struct of QryRTOperation.h names it.
    enum class Kind { String, Double, Guid, Int64, Int, Comparable };
    static Kind EvaluatorKind(Data::ValueKind l, Data::ValueKind r) noexcept;
    static const QryRTCompare* Evaluator(QryRTCompareOp op, Kind kind) noexcept;

protected:
    using KivQryDubOp<KivQryBooleanExpr>::KivQryDubOp;
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;

private:
    // A right operand that is a literal with a value, read once at preparation instead of on
    // every row.
    Data::Value m_rightConstant;
    bool m_bRightConstant = false;
};

#define KIV_QRY_COMPARE_NODE(Name)                                                                     \
    class KIV_API Name : public KivQryCompare {                                                        \
    public:                                                                                            \
        Name() = default;                                                                              \
        Name(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position) \
            : KivQryCompare(std::move(left), std::move(right), position) {}                            \
        ~Name() override;                                                                              \
        EQryNodeType Type() const override;                                                            \
        std::unique_ptr<KivQryNode> Clone() const override;                                            \
        QryRTCompareOp Operator() const noexcept override;                                             \
    };
KIV_QRY_COMPARE_NODE(KivQryGtr)
KIV_QRY_COMPARE_NODE(KivQryGeq)
KIV_QRY_COMPARE_NODE(KivQryEq)
KIV_QRY_COMPARE_NODE(KivQryLeq)
KIV_QRY_COMPARE_NODE(KivQryLss)
KIV_QRY_COMPARE_NODE(KivQryNeq)
#undef KIV_QRY_COMPARE_NODE

// left IN (list). At preparation every element of the list is evaluated once, without a row (so
// the elements are constants or parameters), and converted to the left operand's type; elements
// that type cannot hold are left out, since no value of it equals them. At execution the left
// value matches a member of equal value: texts only with the same case.
class KIV_API KivQryIn : public KivQryDubOp<KivQryBooleanExpr> {
public:
    KivQryIn() = default;
    KivQryIn(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> list, std::int32_t position)
        : KivQryDubOp(std::move(left), std::move(list), position) {}
    ~KivQryIn() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// The AND node of a condition tree.
class KIV_API KivQryAnd : public KivQryDubOp<KivQryBooleanExpr> {
public:
    KivQryAnd() = default;
    KivQryAnd(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position)
        : KivQryDubOp(std::move(left), std::move(right), position) {}
    ~KivQryAnd() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// The OR node of a condition tree.
class KIV_API KivQryOr : public KivQryDubOp<KivQryBooleanExpr> {
public:
    KivQryOr() = default;
    KivQryOr(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position)
        : KivQryDubOp(std::move(left), std::move(right), position) {}
    ~KivQryOr() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// left LIKE pattern [ESCAPE escape]: the upper-cased text of left matches the upper-cased
// pattern as a whole. % matches any run of characters, _ exactly one; the escape character
// before %, _ or itself matches that character, before anything else (or last) makes the result
// false. A pattern and escape given as literals are compiled once at preparation.
class KIV_API KivQryLike : public KivQryDubOp<KivQryNode> {
public:
    static constexpr char32_t AnySymbol = U'_';
    static constexpr char32_t AnySymbols = U'%';

    KivQryLike() = default;
    KivQryLike(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> pattern,
               std::unique_ptr<KivQryNode> escape, std::int32_t position)
        : KivQryDubOp(std::move(left), std::move(pattern), position), m_pEscape(std::move(escape)) {}
    ~KivQryLike() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

    KivQryNode* Escape() const noexcept { return m_pEscape.get(); }
    void SetEscape(std::unique_ptr<KivQryNode> escape) noexcept { m_pEscape = std::move(escape); }

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;

private:
    std::unique_ptr<KivQryNode> m_pEscape;
};

// The IS NULL node of a condition tree.
class KIV_API KivQryIsNull : public KivQrySingOp<KivQryBooleanExpr> {
public:
    KivQryIsNull() = default;
    KivQryIsNull(std::unique_ptr<KivQryNode> child, std::int32_t position) : KivQrySingOp(std::move(child), position) {}
    ~KivQryIsNull() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// The NOT node of a condition tree.
class KIV_API KivQryNot : public KivQrySingOp<KivQryBooleanExpr> {
public:
    KivQryNot() = default;
    KivQryNot(std::unique_ptr<KivQryNode> child, std::int32_t position) : KivQrySingOp(std::move(child), position) {}
    ~KivQryNot() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    void prepareBExpr(const std::any* context) override;
    bool executeBExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
