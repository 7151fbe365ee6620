// The expression tree: the root node class, the markers of value and boolean nodes, and the
// templates of nodes with one and two operands.
//
// A tree lives in three phases. The parser builds it through a production (KivQryProduction);
// the caller prepares the root once (prepareBExpr for a condition, prepareSExpr for a value),
// which binds names, infers the type of every value node, checks that operand types fit and
// attaches to each operator node the evaluator for its operand types; then the tree is executed
// any number of times against rows (executeBExpr, executeSExpr) or printed as SQL (ToSQLString).
//
// Types are value kinds: String, Double, Int64, Int32, Int16, Boolean, Guid, DbNull (the null
// type of a null literal and of a select-filter parameter) and any other kind, carried through
// as it is. At execution a null value is the database null.
//
// A node owns its operands, child, escape, name and qualifier; the elements of a value list and
// the arguments of a function call are shared with the node's clones. Clone() copies the tree
// without evaluators or prepared data: a clone must be prepared before it is executed.
//
// Failures are bare EQryError codes (KivQryError): eQrySQLNOTSUPPORTED for a node that cannot be
// prepared (or that lacks an operand), eQryErSynTypeMatch for operand types that do not fit,
// eQrySQLDYNNOTPREPARED for a node executed before preparation.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/expression/EQryNodeType.h>
#include <kiv/expression/KivAbstractRow.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KivSQLFormatter;
class QryRTOperation;

// Node-private data made at preparation.
class KIV_API KivQryNodeData {
public:
    KivQryNodeData() = default;
    KivQryNodeData(const KivQryNodeData&) = delete;
    KivQryNodeData& operator=(const KivQryNodeData&) = delete;
    virtual ~KivQryNodeData();
};

// A node of an expression tree, prepared once and then evaluated against rows or printed as SQL.
class KIV_API KivQryNode {
public:
    KivQryNode(const KivQryNode&) = delete;
    KivQryNode& operator=(const KivQryNode&) = delete;
    virtual ~KivQryNode();

    // eQryNodeUndefined for the abstract classes.
    virtual EQryNodeType Type() const;
    // The formatter's text when it takes the node over, else the node by its own rules with the
    // same formatter passed to its children. A null formatter takes over nothing.
    virtual std::string ToSQLString(const KivSQLFormatter* formatter) const;
    virtual void prepareBExpr(const std::any* context);
    // Returns the node's type.
    virtual Data::ValueKind prepareSExpr(const std::any* context);
    virtual bool executeBExpr(KivAbstractRow* row);
    // A value, or the database null.
    virtual Data::Value executeSExpr(KivAbstractRow* row);
    virtual std::unique_ptr<KivQryNode> Clone() const = 0;

    // The position in the expression text, kept in 16 bits.
    std::int32_t Position() const noexcept { return m_iPos; }
    void SetPosition(std::int32_t position) noexcept { m_iPos = static_cast<std::uint16_t>(position); }
    // Copies the position.
    void CopyFrom(const KivQryNode& other) noexcept { m_iPos = other.m_iPos; }

    void initOperation(const QryRTOperation* operation) noexcept { m_pOpExe = operation; }
    const QryRTOperation* getOperation() const noexcept { return m_pOpExe; }
    void initData(std::unique_ptr<KivQryNodeData> data) noexcept { m_pData = std::move(data); }
    KivQryNodeData* getData() const noexcept { return m_pData.get(); }

    // True unless l or r is a string.
    static bool AddableTypes(Data::ValueKind l, Data::ValueKind r) noexcept;
    // True when l or r is the null type, or both are strings.
    static bool ConcatenatableTypes(Data::ValueKind l, Data::ValueKind r) noexcept;
    static bool ComparableTypes(Data::ValueKind l, Data::ValueKind r) noexcept;

protected:
    KivQryNode() = default;
    explicit KivQryNode(std::int32_t position) noexcept { SetPosition(position); }

    // The node's text by its own rules.
    virtual std::string FormatSQL(const KivSQLFormatter* formatter) const;

    // The operand, or eQrySQLNOTSUPPORTED while preparing a node that lacks it.
    static KivQryNode& Prepared(const std::unique_ptr<KivQryNode>& operand) {
        if (!operand) FailNotSupported();
        return *operand;
    }
    // The operand, or eQrySQLDYNNOTPREPARED while executing a node that lacks it.
    static KivQryNode& Executed(const std::unique_ptr<KivQryNode>& operand) {
        if (!operand) FailNotPrepared();
        return *operand;
    }
    // The row a binding reads. Without one (IN evaluates its list at preparation, so list elements
    // must be constants or parameters) eQryErSynSimpleValue.
    static KivAbstractRow& RowOf(KivAbstractRow* row) {
        if (row == nullptr) FailWithoutRow();
        return *row;
    }
    [[noreturn]] static void FailNotSupported();
    [[noreturn]] static void FailNotPrepared();
    [[noreturn]] static void FailWithoutRow();
    static std::string Text(const std::unique_ptr<KivQryNode>& operand, const KivSQLFormatter* formatter);
    static std::unique_ptr<KivQryNode> CloneOf(const std::unique_ptr<KivQryNode>& operand);

    std::unique_ptr<KivQryNodeData> m_pData;
    const QryRTOperation* m_pOpExe = nullptr;
    std::uint16_t m_iPos = 0;
};

// Marker of nodes that compute a value.
class KIV_API KivQryValExpr : public KivQryNode {
public:
    ~KivQryValExpr() override;

protected:
    using KivQryNode::KivQryNode;
};

// Marker of nodes that compute a condition.
class KIV_API KivQryBooleanExpr : public KivQryNode {
public:
    ~KivQryBooleanExpr() override;

protected:
    using KivQryNode::KivQryNode;
};

// A node with two operands.
template <class Base>
class KIV_API KivQryDubOp : public Base {
public:
    KivQryNode* Left() const noexcept { return m_pLeft.get(); }
    KivQryNode* Right() const noexcept { return m_pRight.get(); }
    void SetLeft(std::unique_ptr<KivQryNode> node) noexcept { m_pLeft = std::move(node); }
    void SetRight(std::unique_ptr<KivQryNode> node) noexcept { m_pRight = std::move(node); }

protected:
    KivQryDubOp() = default;
    KivQryDubOp(std::unique_ptr<KivQryNode> left, std::unique_ptr<KivQryNode> right, std::int32_t position)
        : Base(position), m_pLeft(std::move(left)), m_pRight(std::move(right)) {}

    // Gives the copy this node's position and clones of its operands.
    void CloneInto(KivQryDubOp& copy) const {
        copy.CopyFrom(*this);
        copy.m_pLeft = KivQryNode::CloneOf(m_pLeft);
        copy.m_pRight = KivQryNode::CloneOf(m_pRight);
    }

    std::unique_ptr<KivQryNode> m_pLeft;
    std::unique_ptr<KivQryNode> m_pRight;
};

// A node with one operand.
template <class Base>
class KIV_API KivQrySingOp : public Base {
public:
    KivQryNode* Child() const noexcept { return m_pNode.get(); }
    void SetChild(std::unique_ptr<KivQryNode> node) noexcept { m_pNode = std::move(node); }

protected:
    KivQrySingOp() = default;
    KivQrySingOp(std::unique_ptr<KivQryNode> child, std::int32_t position) : Base(position), m_pNode(std::move(child)) {}

    void CloneInto(KivQrySingOp& copy) const {
        copy.CopyFrom(*this);
        copy.m_pNode = KivQryNode::CloneOf(m_pNode);
    }

    std::unique_ptr<KivQryNode> m_pNode;
};

extern template class KivQryDubOp<KivQryValExpr>;
extern template class KivQryDubOp<KivQryBooleanExpr>;
extern template class KivQryDubOp<KivQryNode>;
extern template class KivQrySingOp<KivQryValExpr>;
extern template class KivQrySingOp<KivQryBooleanExpr>;

}  // namespace Veltrane::Oristal::DataObjects::Expression
