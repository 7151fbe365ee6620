/*
 * Turns filter or expression text into a tree of nodes by recursive descent, with one method per
 * precedence level from OR down to single values. Start loads the first symbol; from then on a
 * method begins at the current symbol of m_Lex and, on success, leaves the lexer on the first
 * symbol it did not use. Nodes come from m_pProductions, and subtrees travel with their height in
 * a Parsed, so both nesting and tree height stay bounded. Where two readings are possible, one is
 * tried first, and the lexer and m_params are put back before the other.
 */
#include <kiv/expression/KivQryParser.h>

#include <algorithm>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/expression/KivExpressionException.h>

#include "expression/KivQryError.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using T = EQryToken;

// A subtree and its height, so that the height of every tree is known as it is built.
struct KivQryParser::Parsed {
    std::unique_ptr<KivQryNode> Node;
    // A leaf counts 1 and an absent subtree 0, so an operand that was left out never decides a
    // maximum.
    int Height = 0;
};

// Counts the nesting of conditions and expressions while one is parsed.
class KivQryParser::Nesting {
public:
    explicit Nesting(KivQryParser& parser) : m_parser(parser) {
        if (++m_parser.m_depth > MaxNestingDepth) {
            // The destructor does not run for an object whose constructor throws, so the level
            // just added is taken back here; the guards further out then unwind m_depth correctly.
            --m_parser.m_depth;
            throw KivQryError(EQryError::eQrySQLWARNLONGEXPR);
        }
    }
    ~Nesting() { --m_parser.m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    KivQryParser& m_parser;
};

namespace {

[[noreturn]] void Fail(EQryError code) { throw KivQryError(code); }

// A tree too deep for the passes over it is refused, and no other reading is tried for it.
bool IsLimit(const KivQryError& error) noexcept { return error.Code() == EQryError::eQrySQLWARNLONGEXPR; }

// The height of a parent over a child of the given height: 4 gives 5. A result equal to
// MaxTreeHeight still passes, one more is refused.
int Above(int height) {
    if (height + 1 > KivQryParser::MaxTreeHeight) Fail(EQryError::eQrySQLWARNLONGEXPR);
    return height + 1;
}

int Above(int left, int right) { return Above(std::max(left, right)); }

}  // namespace

KivQryParser::KivQryParser() : m_pProductions(std::make_shared<KivQryProduction>()) {}

KivQryParser::KivQryParser(std::string_view text) : KivQryParser() { m_Lex.Init(text); }

KivQryParser::~KivQryParser() = default;

void KivQryParser::SetProduction(std::shared_ptr<KivQryProduction> production) {
    // A null argument selects the default productions, so the grammar methods can dereference
    // m_pProductions without a check.
    m_pProductions = production ? std::move(production) : std::make_shared<KivQryProduction>();
}

// Prepares the parser for a new text. The grammar methods inspect m_Lex.symbol before they read
// anything, so the closing Advance must have loaded the first symbol. Clearing m_depth gives each
// parse the full nesting allowance.
void KivQryParser::Start(std::string_view text) {
    m_depth = 0;
    m_Lex.cprev = 0;
    m_Lex.Init(text);
    Advance();
}

// Parses a value expression. A KivQryError raised at any depth arrives here and leaves as a
// KivExpressionException with the full text and the position the lexer had reached; exceptions of
// other types pass through unchanged.
std::unique_ptr<KivQryNode> KivQryParser::ParseExpression(std::string_view text) {
    try {
        Start(text);
        std::unique_ptr<KivQryNode> node = expression().Node;
        RequireEnd();
        return node;
    } catch (const KivQryError& error) {
        throw KivExpressionException(error.Code(), std::string(text), m_Lex.cprev);
    }
}

std::unique_ptr<KivQryNode> KivQryParser::ParseCondition(std::string_view text) {
    try {
        Start(text);
        std::unique_ptr<KivQryNode> node = condition().Node;
        RequireEnd();
        return node;
    } catch (const KivQryError& error) {
        throw KivExpressionException(error.Code(), std::string(text), m_Lex.cprev);
    }
}

// In strict mode "a + b c" fails at c. Otherwise the parse succeeds with the tree for "a + b", and
// the rest of the text stays unread.
void KivQryParser::RequireEnd() const {
    if (m_strict && m_Lex.symbol != T::eQryEnd) Fail(EQryError::eQryErSynWrongToken);
}

// Builds OR chains to the left: "p OR q OR r" becomes Or(Or(p, q), r). With operands of height 3
// the inner node has height 4 and the outer one 5.
KivQryParser::Parsed KivQryParser::condition() {
    Nesting nesting(*this);
    Parsed result = booleanTerm();
    // Negative until the first OR is met; after that the nodes of the chain all carry the position
    // of that first OR.
    std::int32_t position = -1;
    while (m_Lex.symbol == T::eQryORSym) {
        if (position < 0) position = m_Lex.cprev;
        Advance();
        Parsed right = booleanTerm();
        const int height = Above(result.Height, right.Height);
        result = {m_pProductions->makeOr(std::move(result.Node), std::move(right.Node), position), height};
    }
    return result;
}

// Operands of OR are whole AND chains, so "p OR q AND r" groups as p OR (q AND r). Positions work
// as in condition.
KivQryParser::Parsed KivQryParser::booleanTerm() {
    Parsed result = booleanFactor();
    std::int32_t position = -1;
    while (m_Lex.symbol == T::eQryANDSym) {
        if (position < 0) position = m_Lex.cprev;
        Advance();
        Parsed right = booleanFactor();
        const int height = Above(result.Height, right.Height);
        result = {m_pProductions->makeAnd(std::move(result.Node), std::move(right.Node), position), height};
    }
    return result;
}

// NOT applies to one primary, so "NOT p AND q" reads as (NOT p) AND q. A second NOT directly after
// the first is not accepted here; it needs parentheses, as in NOT (NOT p).
KivQryParser::Parsed KivQryParser::booleanFactor() {
    if (m_Lex.symbol != T::eQryNOTSym) return booleanPrimary();
    const std::int32_t position = m_Lex.cprev;
    Advance();
    Parsed child = booleanPrimary();
    const int height = Above(child.Height);
    return {m_pProductions->makeNot(std::move(child.Node), position), height};
}

KivQryParser::Parsed KivQryParser::booleanPrimary() {
    if (m_Lex.symbol != T::eQryLPAREN) return predicate();
    // First as a parenthesised condition; failing that, the parenthesis opens a value
    // expression, as in (a + b) > 3.
    KivQryLex saved;
    saved.CopyFrom(m_Lex);
    // Remembered together with the lexer state, because value registers parameters while it reads
    // and an abandoned attempt must leave none behind.
    const std::size_t parameters = m_params.Count();
    try {
        Advance();
        Parsed inner = condition();
        if (m_Lex.symbol != T::eQryRPAREN) Fail(EQryError::eQryErSynUnbalPar);
        Advance();
        return inner;
    } catch (const KivQryError& error) {
        if (IsLimit(error)) throw;
        Common::TraceSwallowedException();
    }
    m_Lex.CopyFrom(saved);
    // In "(:p + 1) > 3" the first reading registers p and then fails for lack of a comparison.
    // Without this removal the second reading would register p again and number it 1 instead of 0.
    m_params.RemoveFrom(parameters);
    return predicate();
}

// Parses one comparison, IN, BETWEEN, LIKE or IS NULL test, or a function call standing alone. The
// left operand is read first, and the symbol after it selects the form.
KivQryParser::Parsed KivQryParser::predicate() {
    const std::int32_t start = m_Lex.cprev;
    Parsed left = expression();
    auto& production = *m_pProductions;
    if (m_Lex.is_compare()) {
        const EQryToken op = m_Lex.symbol;
        Advance();
        const std::int32_t position = m_Lex.cprev;
        Parsed right = expression();
        const int height = Above(left.Height, right.Height);
        std::unique_ptr<KivQryNode> l = std::move(left.Node), r = std::move(right.Node);
        switch (op) {
            case T::eQryEQLSym: return {production.makeEq(std::move(l), std::move(r), position), height};
            case T::eQryNEQSym: return {production.makeNeq(std::move(l), std::move(r), position), height};
            case T::eQryLSSSym: return {production.makeLss(std::move(l), std::move(r), position), height};
            case T::eQryLEQSym: return {production.makeLeq(std::move(l), std::move(r), position), height};
            case T::eQryGTRSym: return {production.makeGtr(std::move(l), std::move(r), position), height};
            default: return {production.makeGeq(std::move(l), std::move(r), position), height};
        }
    }
    bool negated = false;
    if (m_Lex.symbol == T::eQryNOTSym) {
        Advance();
        // This is the NOT between operand and keyword, as in "x NOT IN (1, 2)". IS is not allowed
        // after it, since IS takes its NOT behind the keyword.
        if (m_Lex.symbol != T::eQryINSym && m_Lex.symbol != T::eQryBETWEENSym && m_Lex.symbol != T::eQryLIKESym)
            Fail(EQryError::eQryErSynWrNot);
        negated = true;
    }
    Parsed result;
    switch (m_Lex.symbol) {
        case T::eQryINSym: {
            const std::int32_t position = m_Lex.cprev;
            Advance();
            if (m_Lex.symbol != T::eQryLPAREN) Fail(EQryError::eQryErSynNoLeftPar);
            Parsed list = valueList();
            const int height = Above(left.Height, list.Height);
            // The downcast holds because valueList returns what makeValExprList built, and that is
            // a KivQryValExprList. Ownership goes from the general pointer to the typed one.
            std::unique_ptr<KivQryValExprList> values(static_cast<KivQryValExprList*>(list.Node.release()));
            result = {production.makeIn(std::move(left.Node), std::move(values), position), height};
            break;
        }
        // There is no node for BETWEEN: "x BETWEEN 1 AND 5" becomes x >= 1 AND x <= 5. The bounds
        // are read with expression, which stops at AND, so this AND is consumed here and does not
        // reach booleanTerm.
        case T::eQryBETWEENSym: {
            const std::int32_t position = m_Lex.cprev;
            Advance();
            Parsed low = expression();
            if (m_Lex.symbol != T::eQryANDSym) Fail(EQryError::eQryErSynAndBet);
            // The left operand is needed in both comparisons, so it must be cloned before makeGeq
            // takes ownership of it.
            std::unique_ptr<KivQryNode> leftCopy = left.Node->Clone();
            const int lowHeight = Above(left.Height, low.Height);
            auto lower = production.makeGeq(std::move(left.Node), std::move(low.Node), position);
            Advance();
            const std::int32_t highPosition = m_Lex.cprev;
            Parsed high = expression();
            const int highHeight = Above(left.Height, high.Height);
            auto upper = production.makeLeq(std::move(leftCopy), std::move(high.Node), highPosition);
            // For a column of height 2 and literal bounds of height 1, both comparisons have
            // height 3, the AND has 4, and a negated form has 5.
            int height = Above(lowHeight, highHeight);
            std::unique_ptr<KivQryNode> both = production.makeAnd(std::move(lower), std::move(upper), 0);
            if (negated) {
                height = Above(height);
                both = production.makeNot(std::move(both), 0);
            }
            // Returns directly because the negation is already applied; going on to the shared
            // step below would negate a second time.
            return {std::move(both), height};
        }
        case T::eQryLIKESym: {
            const std::int32_t position = m_Lex.cprev;
            Advance();
            Parsed pattern = expression();
            // Without an ESCAPE clause the node stays null and the height 0, and makeLike receives
            // the null pointer.
            Parsed escape;
            if (m_Lex.symbol == T::eQryESCAPESym) {
                Advance();
                escape = expression();
            }
            const int height = Above(std::max({left.Height, pattern.Height, escape.Height}));
            result = {production.makeLike(std::move(left.Node), std::move(pattern.Node), std::move(escape.Node), position),
                      height};
            break;
        }
        case T::eQryISSym: {
            Advance();
            if (m_Lex.symbol == T::eQryNOTSym) {
                negated = true;
                Advance();
            }
            if (m_Lex.symbol != T::eQryNULLSym) Fail(EQryError::eQryErSynNull);
            const int height = Above(left.Height);
            result = {production.makeIsNull(std::move(left.Node), start), height};
            Advance();
            break;
        }
        default:
            // A function call alone is a predicate of its own.
            if (left.Node->Type() == EQryNodeType::eQryFunction) return left;
            Fail(EQryError::eQryErSynCompare);
    }
    // Shared by IN, LIKE and IS NULL: "x NOT IN (1, 2)" is a Not node over the In node, and "x IS
    // NOT NULL" is a Not over the IsNull.
    if (negated) {
        const int height = Above(result.Height);
        result = {production.makeNot(std::move(result.Node), start), height};
    }
    return result;
}

// Reads a parenthesised list with at least one element; for "()" the call to expression fails at
// the closing parenthesis. The list is one level higher than its tallest element, so (1, a + b)
// has height 4.
KivQryParser::Parsed KivQryParser::valueList() {
    const std::int32_t position = m_Lex.cprev;
    if (m_Lex.symbol != T::eQryLPAREN) Fail(EQryError::eQryErSynNoLeftPar);
    Advance();
    KivQryValExprList::List values;
    int height = 0;
    for (;;) {
        Parsed element = expression();
        height = std::max(height, element.Height);
        values.push_back(std::shared_ptr<KivQryNode>(std::move(element.Node)));
        if (m_Lex.symbol != T::eQryCOMMA) break;
        Advance();
    }
    if (m_Lex.symbol != T::eQryRPAREN) Fail(EQryError::eQryErSynUnbalPar);
    Advance();
    height = Above(height);
    return {m_pProductions->makeValExprList(std::move(values), position), height};
}

// Plus, minus and concatenation share one level and group to the left: "a - b + c" is (a - b) + c.
// Each recursive path through the grammar passes through this method or condition, so the guards
// in these two are enough to bound the recursion.
KivQryParser::Parsed KivQryParser::expression() {
    Nesting nesting(*this);
    Parsed result = term();
    while (m_Lex.symbol == T::eQryPlusSym || m_Lex.symbol == T::eQryMinusSym || m_Lex.symbol == T::eQryConcSym) {
        const EQryToken op = m_Lex.symbol;
        const std::int32_t position = m_Lex.cprev;
        Advance();
        Parsed right = term();
        const int height = Above(result.Height, right.Height);
        std::unique_ptr<KivQryNode> l = std::move(result.Node), r = std::move(right.Node);
        if (op == T::eQryPlusSym)
            result = {m_pProductions->makeAdd(std::move(l), std::move(r), position), height};
        else if (op == T::eQryMinusSym)
            result = {m_pProductions->makeSub(std::move(l), std::move(r), position), height};
        else
            result = {m_pProductions->makeConcat(std::move(l), std::move(r), position), height};
    }
    return result;
}

// Multiplication and division bind tighter than the operators in expression, because operands
// there are whole terms: "a + b * c" is a + (b * c).
KivQryParser::Parsed KivQryParser::term() {
    Parsed result = factor();
    while (m_Lex.symbol == T::eQryStarSym || m_Lex.symbol == T::eQryDivSym) {
        const bool multiply = m_Lex.symbol == T::eQryStarSym;
        const std::int32_t position = m_Lex.cprev;
        Advance();
        Parsed right = factor();
        const int height = Above(result.Height, right.Height);
        std::unique_ptr<KivQryNode> l = std::move(result.Node), r = std::move(right.Node);
        if (multiply)
            result = {m_pProductions->makeMul(std::move(l), std::move(r), position), height};
        else
            result = {m_pProductions->makeDiv(std::move(l), std::move(r), position), height};
    }
    return result;
}

// Accepts a single sign. A plus leaves no node in the tree; a minus wraps the operand in a UMinus.
// In "- -a" the second sign reaches value and fails there.
KivQryParser::Parsed KivQryParser::factor() {
    const std::int32_t position = m_Lex.cprev;
    if (m_Lex.symbol != T::eQryMinusSym && m_Lex.symbol != T::eQryPlusSym) return primary();
    const bool minus = m_Lex.symbol == T::eQryMinusSym;
    Advance();
    Parsed operand = primary();
    if (!minus) return operand;
    const int height = Above(operand.Height);
    return {m_pProductions->makeUMinus(std::move(operand.Node), position), height};
}

KivQryParser::Parsed KivQryParser::primary() {
    if (m_Lex.symbol == T::eQryIdentSym) {
        // First as a function call; failing that, a column reference.
        KivQryLex saved;
        saved.CopyFrom(m_Lex);
        const std::size_t parameters = m_params.Count();
        try {
            Parsed call;
            if (functionCall(call)) return call;
        } catch (const KivQryError& error) {
            if (IsLimit(error)) throw;
            Common::TraceSwallowedException();
        }
        // Reached both when functionCall returns false and when it throws. Either way it may have
        // read the name and some arguments, so the lexer goes back to the first identifier and
        // their parameters are dropped.
        m_Lex.CopyFrom(saved);
        m_params.RemoveFrom(parameters);
        const std::int32_t position = m_Lex.cprev;
        std::unique_ptr<KivQryObjectName> name = objectName();
        // Height 2 counts the reference and the name node below it.
        return {m_pProductions->makeObjectRef(std::move(name), position), 2};
    }
    if (m_Lex.symbol == T::eQryLPAREN) {
        Advance();
        Parsed inner = expression();
        if (m_Lex.symbol != T::eQryRPAREN) Fail(EQryError::eQryErSynUnbalPar);
        Advance();
        return inner;
    }
    return value();
}

// A false result means the text is no complete call. The lexer and m_params are then left where
// the attempt stopped, and primary has to restore them.
bool KivQryParser::functionCall(Parsed& call) {
    const std::int32_t position = m_Lex.cprev;
    if (m_Lex.symbol != T::eQryIdentSym) return false;
    std::unique_ptr<KivQryObjectName> name = objectName();
    if (m_Lex.symbol != T::eQryLPAREN) return false;
    std::unique_ptr<KivQryFunction> function = m_pProductions->makeFunction(std::move(name), position);
    Advance();
    // Stays unset for a call without arguments, such as f().
    std::optional<KivQryFunction::List> arguments;
    // Starts at 1 for the name node, so f() has height 2 and f(a + b), whose argument has height
    // 3, has height 4.
    int height = 1;
    if (m_Lex.symbol != T::eQryRPAREN) {
        arguments.emplace();
        for (;;) {
            Parsed argument = expression();
            height = std::max(height, argument.Height);
            arguments->push_back(std::shared_ptr<KivQryNode>(std::move(argument.Node)));
            if (m_Lex.symbol != T::eQryCOMMA) break;
            Advance();
        }
    }
    if (m_Lex.symbol != T::eQryRPAREN) return false;
    Advance();
    function->SetArgumentList(std::move(arguments));
    call = {std::move(function), Above(height)};
    return true;
}

// Collects the parts of a dotted name in written order, so the last one pushed is the object's own
// name. The result is null if the current symbol is no identifier; both callers check that first.
std::unique_ptr<KivQryObjectName> KivQryParser::objectName() {
    const std::int32_t position = m_Lex.cprev;
    std::unique_ptr<KivQryObjectName> name;
    while (m_Lex.symbol == T::eQryIdentSym) {
        if (!name) name = m_pProductions->makeObjectName(position);
        name->PushBack(m_Lex.m_aIdent);
        Advance();
        if (m_Lex.symbol != T::eQryDOT) break;
        Advance();
    }
    return name;
}

KivQryParser::Parsed KivQryParser::value() {
    switch (m_Lex.symbol) {
        case T::eQryLiteral: {
            const std::int32_t position = m_Lex.cprev;
            // The literal is built before Advance, which moves the lexer on to the next symbol.
            auto literal = m_pProductions->makeLiteral(m_Lex.m_aData, position);
            Advance();
            return {std::move(literal), 1};
        }
        case T::eQryParameter: {
            m_params.Add(std::make_shared<KivFilterParameter>(m_Lex.m_aIdent));
            // The index counts from zero and points at the entry just added, so the first
            // parameter of an empty m_params gets 0. This is why abandoned attempts must remove
            // their entries.
            auto reference =
                m_pProductions->makeParRef(static_cast<std::int32_t>(m_params.Count() - 1), m_Lex.m_aIdent);
            Advance();
            return {std::move(reference), 1};
        }
        case T::eQryTRUESym:
        case T::eQryFALSESym: {
            const std::int32_t position = m_Lex.cprev;
            const bool truth = m_Lex.symbol == T::eQryTRUESym;
            Advance();
            return {m_pProductions->makeLiteral(Data::Value(truth), position), 1};
        }
        default: Fail(EQryError::eQryErSynExprEx);
    }
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
