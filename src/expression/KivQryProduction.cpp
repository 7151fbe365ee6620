/*
 * Creates the nodes of the expression tree, one factory per node kind, for the parser to call
 * through its m_pProductions. Child nodes arrive as unique pointers and are moved into the new
 * node, so the caller's pointers are empty afterwards. The factories check neither operands nor
 * types; syntax and height have been dealt with by the parser, and types are checked when the tree
 * is prepared.
 */
#include <kiv/expression/KivQryProduction.h>

namespace Veltrane::Oristal::DataObjects::Expression {

KivQryProduction::~KivQryProduction() = default;

// Takes the constant by value and moves it on. The parser uses this for literals in the text and
// also for TRUE and FALSE, which arrive as Boolean values.
std::unique_ptr<KivQryLiteral> KivQryProduction::makeLiteral(Data::Value data, std::int32_t position) {
    return std::make_unique<KivQryLiteral>(std::move(data), position);
}

std::unique_ptr<KivQryObjectRef> KivQryProduction::makeObjectRef(std::unique_ptr<KivQryObjectName> name,
                                                                 std::int32_t position) {
    return std::make_unique<KivQryObjectRef>(std::move(name), position);
}

// The index is the zero-based place of the parameter in the parser's m_params. Unlike the other
// factories, this one takes no position.
std::unique_ptr<KivQryParRef> KivQryProduction::makeParRef(std::int32_t index, const KivIdent& name) {
    return std::make_unique<KivQryParRef>(index, name);
}

// The name starts without parts; the parser appends them one by one with PushBack.
std::unique_ptr<KivQryObjectName> KivQryProduction::makeObjectName(std::int32_t position) {
    return std::make_unique<KivQryObjectName>(position);
}

// The elements are shared pointers, so moving the vector in transfers it without touching the
// nodes' reference counts.
std::unique_ptr<KivQryValExprList> KivQryProduction::makeValExprList(KivQryValExprList::List values,
                                                                     std::int32_t position) {
    return std::make_unique<KivQryValExprList>(std::move(values), position);
}

std::unique_ptr<KivQryUMinus> KivQryProduction::makeUMinus(NodePtr child, std::int32_t position) {
    return std::make_unique<KivQryUMinus>(std::move(child), position);
}

std::unique_ptr<KivQryAdd> KivQryProduction::makeAdd(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryAdd>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQrySub> KivQryProduction::makeSub(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQrySub>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryMul> KivQryProduction::makeMul(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryMul>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryDiv> KivQryProduction::makeDiv(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryDiv>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryConcat> KivQryProduction::makeConcat(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryConcat>(std::move(left), std::move(right), position);
}

// Takes the function's name only. The parser adds the arguments later through SetArgumentList,
// once it has read the closing parenthesis.
std::unique_ptr<KivQryFunction> KivQryProduction::makeFunction(std::unique_ptr<KivQryObjectName> qualifier,
                                                               std::int32_t position) {
    return std::make_unique<KivQryFunction>(std::move(qualifier), position);
}

// Also used for the negated predicates: NOT IN, NOT LIKE, NOT BETWEEN and IS NOT NULL become this
// node over the plain test.
std::unique_ptr<KivQryNot> KivQryProduction::makeNot(NodePtr child, std::int32_t position) {
    return std::make_unique<KivQryNot>(std::move(child), position);
}

std::unique_ptr<KivQryOr> KivQryProduction::makeOr(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryOr>(std::move(left), std::move(right), position);
}

// Also joins the two comparisons that the parser makes out of a BETWEEN.
std::unique_ptr<KivQryAnd> KivQryProduction::makeAnd(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryAnd>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryIsNull> KivQryProduction::makeIsNull(NodePtr child, std::int32_t position) {
    return std::make_unique<KivQryIsNull>(std::move(child), position);
}

// The escape pointer is null when the text has no ESCAPE clause.
std::unique_ptr<KivQryLike> KivQryProduction::makeLike(NodePtr left, NodePtr pattern, NodePtr escape,
                                                       std::int32_t position) {
    return std::make_unique<KivQryLike>(std::move(left), std::move(pattern), std::move(escape), position);
}

// The list comes as its concrete type, so the parser has to convert the general node pointer
// before it calls this.
std::unique_ptr<KivQryIn> KivQryProduction::makeIn(NodePtr left, std::unique_ptr<KivQryValExprList> list,
                                                   std::int32_t position) {
    return std::make_unique<KivQryIn>(std::move(left), std::move(list), position);
}

// This and the five comparison factories below return the common base KivQryCompare, so the
// operator survives only in the dynamic type of the node.
std::unique_ptr<KivQryCompare> KivQryProduction::makeGtr(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryGtr>(std::move(left), std::move(right), position);
}

// Besides ">=" this also builds the lower bound of a BETWEEN; makeLeq builds the upper one.
std::unique_ptr<KivQryCompare> KivQryProduction::makeGeq(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryGeq>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryCompare> KivQryProduction::makeEq(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryEq>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryCompare> KivQryProduction::makeLeq(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryLeq>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryCompare> KivQryProduction::makeLss(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryLss>(std::move(left), std::move(right), position);
}

std::unique_ptr<KivQryCompare> KivQryProduction::makeNeq(NodePtr left, NodePtr right, std::int32_t position) {
    return std::make_unique<KivQryNeq>(std::move(left), std::move(right), position);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
