// Value nodes of the expression tree: names, literals, parameters, value lists, column
// references, arithmetic, concatenation, unary minus and function calls.
#pragma once

#include <optional>
#include <vector>

#include <kiv/expression/KivIdent.h>
#include <kiv/expression/KivQryNode.h>
#include <kiv/expression/QryRTOperation.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The parts of a dotted name in written order; the last part is the name proper.
class KIV_API KivQryObjectName : public KivQryNode {
public:
    KivQryObjectName() = default;
    explicit KivQryObjectName(std::int32_t position) : KivQryNode(position) {}
    ~KivQryObjectName() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;

    std::int32_t Size() const noexcept { return static_cast<std::int32_t>(m_parts.size()); }
    // The last part; an empty name when there is none.
    KivIdent Name() const;
    // Replaces the last part, or appends the first.
    void SetName(const KivIdent& name);
    // Part 0 of exactly two parts, part 1 of more; empty otherwise.
    KivIdent Schema() const;
    // Pads the front with empty parts up to two parts first.
    void SetSchema(const KivIdent& schema);
    // Part 0 of three or more parts; empty otherwise.
    KivIdent Catalog() const;
    // Pads the front with empty parts up to three parts first.
    void SetCatalog(const KivIdent& catalog);
    // Replaces a part; does nothing for an index out of range.
    void SetName(std::int32_t index, const KivIdent& name);
    void PushBack(const KivIdent& part) { m_parts.push_back(part); }
    // ArgumentOutOfRangeException for an index out of range.
    const KivIdent& GetName(std::int32_t index) const;
    // The same number of parts, pairwise equal by KivIdent::Equals.
    bool EqualsTo(const KivQryObjectName& other) const;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;

private:
    std::vector<KivIdent> m_parts;
};

// A literal value in an expression tree.
class KIV_API KivQryLiteral : public KivQryValExpr {
public:
    KivQryLiteral() = default;
    KivQryLiteral(Oristal::Data::Value data, std::int32_t position)
        : KivQryValExpr(position), m_pLiteral(std::move(data)) {}
    ~KivQryLiteral() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    // No value: the null type. Double, Int16, Int32, Int64, String, Boolean and Guid: their own
    // type. Any other kind: eQryErSynTypeMatch.
    Oristal::Data::ValueKind prepareSExpr(const std::any* context) override;
    // The value; eQrySQLDYNNOTPREPARED for a literal without one.
    Oristal::Data::Value executeSExpr(KivAbstractRow* row) override;

    const Oristal::Data::Value& Data() const noexcept { return m_pLiteral; }
    void SetData(Oristal::Data::Value data) noexcept { m_pLiteral = std::move(data); }
    // The value's kind; Missing when there is no value.
    Oristal::Data::ValueKind DataType() const noexcept { return m_pLiteral.Kind(); }

    // The value as SQL that the parser reads back: the empty text for no value, NULL for the
    // database null, a text in single quotes with quotes doubled, GUID'<canonical text>', a double
    // in the general format with 15 significant digits (16 or 17 when 15 lose the value) and always with
    // a fraction or exponent, other values in their invariant text (booleans True and False).
    static std::string ToSQLLiteral(const Oristal::Data::Value& value);

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;

private:
    Oristal::Data::Value m_pLiteral;
};

// A named parameter. Prepares as a string and evaluates to null; bindings supply the value.
class KIV_API KivQryParRef : public KivQryValExpr {
public:
    KivQryParRef() = default;
    KivQryParRef(std::int32_t index, const KivIdent& name) : m_idx(index), m_name(name) {}
    ~KivQryParRef() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

    // The entry of the parameter collection; -1 until set.
    std::int32_t Index() const noexcept { return m_idx; }
    void SetIndex(std::int32_t index) noexcept { m_idx = index; }
    const KivIdent& Name() const noexcept { return m_name; }
    void SetName(const KivIdent& name) { m_name = name; }
    // The parameter's current value: null here.
    virtual Data::Value Value() const;
    virtual void SetValue(const Data::Value& value);

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
    void CloneInto(KivQryParRef& copy) const;

    std::int32_t m_idx = -1;
    KivIdent m_name;
};

// The elements of IN (...). Elements are shared with clones.
class KIV_API KivQryValExprList : public KivQryNode {
public:
    using List = std::vector<std::shared_ptr<KivQryNode>>;

    KivQryValExprList() = default;
    KivQryValExprList(List values, std::int32_t position) : KivQryNode(position), m_pList(std::move(values)) {}
    ~KivQryValExprList() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    // The type of the first element; each further one must be comparable with the type so far, and
    // a double makes it double.
    Data::ValueKind prepareSExpr(const std::any* context) override;

    // Null when there is no list.
    const List* Values() const noexcept { return m_pList ? &*m_pList : nullptr; }
    void SetValues(std::optional<List> values) { m_pList = std::move(values); }
    std::int32_t Size() const noexcept { return m_pList ? static_cast<std::int32_t>(m_pList->size()) : 0; }

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;

private:
    std::optional<List> m_pList;
};

// A name in a value position. The plain class cannot be prepared; bindings derive from it.
class KIV_API KivQryObjectRef : public KivQryValExpr {
public:
    KivQryObjectRef() = default;
    KivQryObjectRef(std::unique_ptr<KivQryObjectName> name, std::int32_t position)
        : KivQryValExpr(position), m_Name(std::move(name)) {}
    ~KivQryObjectRef() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;

    KivQryObjectName* Name() const noexcept { return m_Name.get(); }
    void SetName(std::unique_ptr<KivQryObjectName> name) noexcept { m_Name = std::move(name); }

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
    void CloneInto(KivQryObjectRef& copy) const;

    std::unique_ptr<KivQryObjectName> m_Name;
};

// +, -, * and /. The result type is Double when either operand is a floating or decimal number,
// else Int64 when either is a 64-bit integer, else Int32; the evaluator matches it.
class KIV_API KivQryArithm : public KivQryDubOp<KivQryValExpr> {
public:
    ~KivQryArithm() override;

    Data::ValueKind prepareSExpr(const std::any* context) override;
    // Null when either operand is null (the right one is not evaluated when the left is null).
    Data::Value executeSExpr(KivAbstractRow* row) override;

    virtual QryRTArithmOp Operator() const noexcept = 0;
    // The evaluator of this operator for Int32, Int64 or Double.
    static const QryRTArithm* Evaluator(QryRTArithmOp op, Data::ValueKind kind) noexcept;

protected:
    using KivQryDubOp<KivQryValExpr>::KivQryDubOp;
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

#define KIV_QRY_ARITHM_NODE(Name)                                                                      \
    class KIV_API Name : public KivQryArithm {                                                         \
    public:                                                                                            \
        Name() = default;                                                                              \
        Name(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position) \
            : KivQryArithm(std::move(left), std::move(right), position) {}                             \
        ~Name() override;                                                                              \
        EQryNodeType Type() const override;                                                            \
        std::unique_ptr<KivQryNode> Clone() const override;                                            \
        QryRTArithmOp Operator() const noexcept override;                                              \
    };
KIV_QRY_ARITHM_NODE(KivQryAdd)
KIV_QRY_ARITHM_NODE(KivQrySub)
KIV_QRY_ARITHM_NODE(KivQryMul)
KIV_QRY_ARITHM_NODE(KivQryDiv)
#undef KIV_QRY_ARITHM_NODE

// ||: both operands strings (or the null type); the result is their texts joined.
class KIV_API KivQryConcat : public KivQryDubOp<KivQryValExpr> {
public:
    KivQryConcat() = default;
    KivQryConcat(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position)
        : KivQryDubOp(std::move(left), std::move(right), position) {}
    ~KivQryConcat() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// The sign node (unary minus) of an expression tree.
class KIV_API KivQryUMinus : public KivQrySingOp<KivQryValExpr> {
public:
    KivQryUMinus() = default;
    KivQryUMinus(std::unique_ptr<KivQryNode> child, std::int32_t position) : KivQrySingOp(std::move(child), position) {}
    ~KivQryUMinus() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;
    Data::ValueKind prepareSExpr(const std::any* context) override;
    Data::Value executeSExpr(KivAbstractRow* row) override;

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
};

// A call of a named function. The plain class cannot be prepared; bindings derive from it.
// Arguments are shared with clones.
class KIV_API KivQryFunction : public KivQryNode {
public:
    using List = std::vector<std::shared_ptr<KivQryNode>>;

    KivQryFunction() = default;
    KivQryFunction(std::unique_ptr<KivQryObjectName> qualifier, std::int32_t position)
        : KivQryNode(position), m_Qualifier(std::move(qualifier)) {}
    ~KivQryFunction() override;

    EQryNodeType Type() const override;
    std::unique_ptr<KivQryNode> Clone() const override;

    KivQryObjectName* Qualifier() const noexcept { return m_Qualifier.get(); }
    void SetQualifier(std::unique_ptr<KivQryObjectName> qualifier) noexcept { m_Qualifier = std::move(qualifier); }
    // Null when the call has no arguments.
    const List* ArgumentList() const noexcept { return m_args ? &*m_args : nullptr; }
    void SetArgumentList(std::optional<List> arguments) { m_args = std::move(arguments); }

protected:
    std::string FormatSQL(const KivSQLFormatter* formatter) const override;
    void CloneInto(KivQryFunction& copy) const;

    std::unique_ptr<KivQryObjectName> m_Qualifier;
    std::optional<List> m_args;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
