// Parsing, preparing and evaluating texts against the sample table, for the expression tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <kiv/expression/KivQryParser.h>

#include "ExpressionTestTable.h"

namespace KivExpressionTest {

// The returned tree outlives the parser, but its column references keep a reference to the table,
// so the table must outlive the tree. The static sample table does.
inline std::unique_ptr<Expr::KivQryNode> ParseCondition(const std::string& text, const Data::DataTable& table = SampleTable()) {
    Expr::KivQryParser parser;
    // The production must be set before parsing, since it creates the nodes for names and
    // functions.
    parser.SetProduction(std::make_shared<TestProduction>(table));
    return parser.ParseCondition(text);
}

inline std::unique_ptr<Expr::KivQryNode> ParseExpression(const std::string& text, const Data::DataTable& table = SampleTable()) {
    Expr::KivQryParser parser;
    parser.SetProduction(std::make_shared<TestProduction>(table));
    return parser.ParseExpression(text);
}

inline std::unique_ptr<Expr::KivQryNode> PreparedCondition(const std::string& text) {
    auto root = ParseCondition(text);
    // Columns are looked up here, not while parsing, so an unknown column throws from this call.
    root->prepareBExpr(nullptr);
    return root;
}

inline std::unique_ptr<Expr::KivQryNode> PreparedExpression(const std::string& text) {
    auto root = ParseExpression(text);
    root->prepareSExpr(nullptr);
    return root;
}

// The bare expression error code a call raises, or nothing.
template <class F>
std::optional<Expr::EQryError> CodeOf(F&& call) {
    // Both expression exception types are reduced to their code; other exceptions pass through to
    // the test.
    try {
        call();
    } catch (const Expr::KivQryError& error) {
        return error.Code();
    } catch (const Expr::KivExpressionException& error) {
        return error.ExpressionErrorCode();
    }
    return std::nullopt;
}

}  // namespace KivExpressionTest
