// The production: the factory through which the parser makes every node. A subclass binds names
// by replacing the factory operations for column references, parameters and function calls; the
// plain production makes nodes that cannot be prepared for those three.
#pragma once

#include <memory>
#include <optional>

#include <kiv/common/KivApi.h>
#include <kiv/expression/KivQryBooleanNodes.h>
#include <kiv/expression/KivQryValueNodes.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The node factory through which the parser builds a tree and binds its names.
class KIV_API KivQryProduction {
public:
    using NodePtr = std::unique_ptr<KivQryNode>;

    KivQryProduction() = default;
    KivQryProduction(const KivQryProduction&) = delete;
    KivQryProduction& operator=(const KivQryProduction&) = delete;
    virtual ~KivQryProduction();

    virtual std::unique_ptr<KivQryLiteral> makeLiteral(Data::Value data, std::int32_t position);
    virtual std::unique_ptr<KivQryObjectRef> makeObjectRef(std::unique_ptr<KivQryObjectName> name, std::int32_t position);
    virtual std::unique_ptr<KivQryParRef> makeParRef(std::int32_t index, const KivIdent& name);
    virtual std::unique_ptr<KivQryObjectName> makeObjectName(std::int32_t position);
    virtual std::unique_ptr<KivQryValExprList> makeValExprList(KivQryValExprList::List values, std::int32_t position);
    virtual std::unique_ptr<KivQryUMinus> makeUMinus(NodePtr child, std::int32_t position);
    virtual std::unique_ptr<KivQryAdd> makeAdd(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQrySub> makeSub(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryMul> makeMul(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryDiv> makeDiv(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryConcat> makeConcat(NodePtr left, NodePtr right, std::int32_t position);
    // The arguments are set on the node afterwards.
    virtual std::unique_ptr<KivQryFunction> makeFunction(std::unique_ptr<KivQryObjectName> qualifier,
                                                         std::int32_t position);
    virtual std::unique_ptr<KivQryNot> makeNot(NodePtr child, std::int32_t position);
    virtual std::unique_ptr<KivQryOr> makeOr(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryAnd> makeAnd(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryIsNull> makeIsNull(NodePtr child, std::int32_t position);
    // The escape may be null.
    virtual std::unique_ptr<KivQryLike> makeLike(NodePtr left, NodePtr pattern, NodePtr escape, std::int32_t position);
    virtual std::unique_ptr<KivQryIn> makeIn(NodePtr left, std::unique_ptr<KivQryValExprList> list, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeGtr(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeGeq(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeEq(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeLeq(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeLss(NodePtr left, NodePtr right, std::int32_t position);
    virtual std::unique_ptr<KivQryCompare> makeNeq(NodePtr left, NodePtr right, std::int32_t position);

    // Kept for hosts that dispose every disposable object; there is nothing to release.
    void Dispose() noexcept {}
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
