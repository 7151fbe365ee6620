// The parser: turns the text of a value expression or of a condition into a tree of nodes made by
// a production. Recursive descent over the lexer's tokens, with two places where it tries one
// reading and, when that fails, restores the lexer and tries another: a parenthesis that opens a
// condition or a value expression, and a name that starts a function call or a column reference.
// Every named parameter met is recorded in Parameters(), one entry per occurrence.
//
// Parsing stops when the expression or condition is complete; tokens after it are not examined,
// unless the parser is strict (SetStrictText): then a token after the end fails the parse with
// eQryErSynWrongToken at that token, so that "Flow > 100 AN Running = 1" is refused instead of
// being read as "Flow > 100". HasTrailingText() tells, after a parse, whether text was left over.
// Any expression error raised while parsing reaches the caller as a KivExpressionException with
// the code, the whole text and the position of the scan under way.
//
// Input from anywhere is safe: nesting deeper than MaxNestingDepth (parentheses and function
// calls) and trees higher than MaxTreeHeight (long operator chains) fail with
// eQrySQLWARNLONGEXPR instead of exhausting the stack of the parse or of the later passes over
// the tree, which all recurse.
#pragma once

#include <memory>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/expression/KivFilterParameter.h>
#include <kiv/expression/KivQryLex.h>
#include <kiv/expression/KivQryProduction.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The parser of the expression language: turns a condition or value expression into a tree.
class KIV_API KivQryParser {
public:
    static constexpr int MaxNestingDepth = 256;
    static constexpr int MaxTreeHeight = 2000;

    KivQryParser();
    explicit KivQryParser(std::string_view text);
    KivQryParser(const KivQryParser&) = delete;
    KivQryParser& operator=(const KivQryParser&) = delete;
    ~KivQryParser();

    // Replaces the node factory; a null production stands for the plain one.
    void SetProduction(std::shared_ptr<KivQryProduction> production);

    std::unique_ptr<KivQryNode> ParseExpression(std::string_view text);
    std::unique_ptr<KivQryNode> ParseCondition(std::string_view text);

    // Whether a token after a complete expression or condition fails the parse (off by default).
    void SetStrictText(bool strict) noexcept { m_strict = strict; }
    bool StrictText() const noexcept { return m_strict; }
    // After a successful parse: whether tokens followed the complete expression or condition.
    bool HasTrailingText() const noexcept { return m_Lex.symbol != EQryToken::eQryEnd; }

    // The parameters met so far, in order of occurrence; not cleared between parses.
    KivFilterParametersCollection& Parameters() noexcept { return m_params; }

private:
    struct Parsed;
    class Nesting;

    Parsed condition();
    Parsed booleanTerm();
    Parsed booleanFactor();
    Parsed booleanPrimary();
    Parsed predicate();
    Parsed valueList();
    Parsed expression();
    Parsed term();
    Parsed factor();
    Parsed primary();
    bool functionCall(Parsed& call);
    std::unique_ptr<KivQryObjectName> objectName();
    Parsed value();

    void Start(std::string_view text);
    // In strict mode, fails unless the whole text was read.
    void RequireEnd() const;
    EQryToken Advance() { return m_Lex.getsym(); }

    KivQryLex m_Lex;
    std::shared_ptr<KivQryProduction> m_pProductions;
    KivFilterParametersCollection m_params;
    int m_depth = 0;
    bool m_strict = false;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
