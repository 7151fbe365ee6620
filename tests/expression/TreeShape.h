// A compact text of a tree's shape for the tests: node classes without their prefix, operands in
// parentheses, names and literals as they print, for instance Or(And(Eq(a,1),Eq(b,2)),Eq(c,3)).
#pragma once

#include <string>

#include <kiv/expression/KivQryBooleanNodes.h>
#include <kiv/expression/KivQryValueNodes.h>

namespace KivExpressionTest {

namespace ExprShape = Veltrane::Oristal::DataObjects::Expression;

// Declared ahead because ShapeOfPair and Shape call each other: the template below needs this name
// for its operands, and the definition further down needs the template.
inline std::string Shape(const ExprShape::KivQryNode* node);

// The names are the enumerators without their eQry prefix. A type missing from the switch prints
// as "?" and does not fail, so a new operator needs its own case before a test can tell it apart.
inline std::string ShapeName(ExprShape::EQryNodeType type) {
    using T = ExprShape::EQryNodeType;
    switch (type) {
        case T::eQryAdd: return "Add";
        case T::eQrySub: return "Sub";
        case T::eQryMul: return "Mul";
        case T::eQryDiv: return "Div";
        case T::eQryConcat: return "Concat";
        case T::eQryUMinus: return "UMinus";
        case T::eQryGtr: return "Gtr";
        case T::eQryGeq: return "Geq";
        case T::eQryEq: return "Eq";
        case T::eQryLeq: return "Leq";
        case T::eQryLss: return "Lss";
        case T::eQryNeq: return "Neq";
        case T::eQryIn: return "In";
        case T::eQryAnd: return "And";
        case T::eQryOr: return "Or";
        case T::eQryLike: return "Like";
        case T::eQryIsNull: return "IsNull";
        case T::eQryNot: return "Not";
        default: return "?";
    }
}

// The text is left without its closing parenthesis so that a caller can append a further operand.
// Every caller must add the ")" itself.
template <class Base>
std::string ShapeOfPair(const ExprShape::KivQryDubOp<Base>& node) {
    return ShapeName(node.Type()) + "(" + Shape(node.Left()) + "," + Shape(node.Right());
}

inline std::string Shape(const ExprShape::KivQryNode* node) {
    namespace E = ExprShape;
    // A missing operand prints as "none", which keeps the other operand in its place.
    if (node == nullptr) return "none";
    if (auto* literal = dynamic_cast<const E::KivQryLiteral*>(node)) return E::KivQryLiteral::ToSQLLiteral(literal->Data());
    if (auto* reference = dynamic_cast<const E::KivQryObjectRef*>(node))
        return reference->Name() ? reference->Name()->ToSQLString(nullptr) : "";
    // The index follows the name after "#", so a parameter p with index 0 prints as :p#0.
    if (auto* parameter = dynamic_cast<const E::KivQryParRef*>(node))
        return ":" + parameter->Name().ToString() + "#" + std::to_string(parameter->Index());
    if (auto* list = dynamic_cast<const E::KivQryValExprList*>(node)) {
        std::string text = "List(";
        if (list->Values())
            for (std::size_t i = 0; i < list->Values()->size(); ++i)
                text += (i ? "," : "") + Shape((*list->Values())[i].get());
        return text + ")";
    }
    // A semicolon stands before each argument, so a call of f with a and b gives Function(f;a;b),
    // and one without arguments gives Function(f).
    if (auto* function = dynamic_cast<const E::KivQryFunction*>(node)) {
        std::string text = "Function(" + (function->Qualifier() ? function->Qualifier()->ToSQLString(nullptr) : "");
        if (function->ArgumentList())
            for (const auto& argument : *function->ArgumentList()) text += ";" + Shape(argument.get());
        return text + ")";
    }
    // Must come before the pair tests, since a LIKE node is itself a pair and would lose its
    // escape there. With an escape the text has three operands, Like(a,b,c), otherwise two.
    if (auto* like = dynamic_cast<const E::KivQryLike*>(node))
        return ShapeOfPair(*like) + (like->Escape() ? "," + Shape(like->Escape()) : "") + ")";
    // The two instantiations of the pair template are unrelated types, so value operands and
    // boolean operands each need their own cast.
    if (auto* pair = dynamic_cast<const E::KivQryDubOp<E::KivQryValExpr>*>(node)) return ShapeOfPair(*pair) + ")";
    if (auto* pair = dynamic_cast<const E::KivQryDubOp<E::KivQryBooleanExpr>*>(node)) return ShapeOfPair(*pair) + ")";
    if (auto* single = dynamic_cast<const E::KivQrySingOp<E::KivQryValExpr>*>(node))
        return ShapeName(node->Type()) + "(" + Shape(single->Child()) + ")";
    if (auto* single = dynamic_cast<const E::KivQrySingOp<E::KivQryBooleanExpr>*>(node))
        return ShapeName(node->Type()) + "(" + Shape(single->Child()) + ")";
    return "?";
}

}  // namespace KivExpressionTest
