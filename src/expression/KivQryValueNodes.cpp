/*
 * Implements the value side of the expression tree: names, literals, parameters, lists,
 * arithmetic, concatenation, negation and function calls. An operator is first prepared, which
 * checks the kinds of its operands and, for arithmetic, picks an evaluator; then it is executed
 * per row, where a null operand makes the result null. FormatSQL goes the other way and turns the
 * tree back into text, adding parentheses where the parser would otherwise build a different tree.
 * Clones get their own name nodes, but list elements and function arguments stay shared with the
 * source.
 */
#include <kiv/expression/KivQryValueNodes.h>

#include <charconv>
#include <cmath>

#include <kiv/common/KivErrors.h>
#include <kiv/expression/KivSQLFormatter.h>

#include "expression/KivQryError.h"
#include "expression/KivQryValues.h"
#include "expression/KivTokens.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::Value;
using Data::ValueKind;

namespace {

[[noreturn]] void Fail(EQryError code) { throw KivQryError(code); }
[[noreturn]] void Fail(EQryError code, std::int32_t position) { throw KivQryError(code, position); }

// Groups the operators that the parser reads at one level in expression. The three must stay in
// step with that method, since FormatSQL decides on parentheses by them. An absent operand counts
// as not additive.
bool IsAdditive(const KivQryNode* node) noexcept {
    if (node == nullptr) return false;
    const EQryNodeType type = node->Type();
    return type == EQryNodeType::eQryAdd || type == EQryNodeType::eQrySub || type == EQryNodeType::eQryConcat;
}

// The counterpart for the operators read in term.
bool IsMultiplicative(const KivQryNode* node) noexcept {
    if (node == nullptr) return false;
    const EQryNodeType type = node->Type();
    return type == EQryNodeType::eQryMul || type == EQryNodeType::eQryDiv;
}

std::string Parenthesized(std::string text) { return "(" + text + ")"; }

// Numbers held as floating or decimal values take the double evaluators: the integer ones would
// round them first.
bool IsFractional(ValueKind kind) noexcept {
    return kind == ValueKind::Double || kind == ValueKind::Single || kind == ValueKind::Decimal;
}

// The value kind of arithmetic on operands of these types.
ValueKind ArithmeticKind(ValueKind l, ValueKind r) noexcept {
    // The widest operand wins: Int64 with Double gives Double, Int32 with Int64 gives Int64.
    // Everything else ends as Int32, including two Int16 operands and a DbNull operand.
    if (IsFractional(l) || IsFractional(r)) return ValueKind::Double;
    if (l == ValueKind::Int64 || r == ValueKind::Int64) return ValueKind::Int64;
    return ValueKind::Int32;
}

// A number text that reads back as a floating literal: one without a fraction or exponent would
// read back as an integer and change the type of the arithmetic around it.
std::string AsFloatingText(std::string text) {
    // Turns "5" into "5.0" and "1e+20" into "1E+20"; the latter needs no fraction because the
    // exponent already marks it as floating.
    for (char& c : text)
        if (c == 'e') c = 'E';
    if (text.find_first_of(".E") == std::string::npos) text += ".0";
    return text;
}

// The general format with 15 significant digits when those give the value back, else with the
// fewest more (at most 17) that do.
std::string DoubleText(double value) {
    char buffer[64];
    for (const int precision : {15, 16, 17}) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
        double back = 0;
        std::from_chars(buffer, result.ptr, back);
        // For 0.1 the first round gives 0.1, which reads back exactly. The sum 0.1 + 0.2 gives 0.3
        // with 15 and 16 digits, which is another double, so it is written as 0.30000000000000004.
        // At 17 digits the text is taken without regard to the comparison, so the loop always
        // returns.
        if (back == value || precision == 17) return AsFloatingText(std::string(buffer, result.ptr));
    }
    return {};
}

std::string SingleText(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return AsFloatingText(std::string(buffer, result.ptr));
}

// Joins the elements with commas and no spaces. A null element keeps its place as empty text, so
// a, null, b becomes "a,,b".
std::string JoinList(const std::vector<std::shared_ptr<KivQryNode>>& nodes, const KivSQLFormatter* formatter) {
    std::string text;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i != 0) text += ',';
        if (nodes[i]) text += nodes[i]->ToSQLString(formatter);
    }
    return text;
}

}  // namespace

// ---- KivQryObjectName ----

KivQryObjectName::~KivQryObjectName() = default;

EQryNodeType KivQryObjectName::Type() const { return EQryNodeType::eQryObjectName; }

std::unique_ptr<KivQryNode> KivQryObjectName::Clone() const {
    auto copy = std::make_unique<KivQryObjectName>();
    copy->CopyFrom(*this);
    copy->m_parts = m_parts;
    return copy;
}

// The object's own name is the last part, however many qualifiers stand before it; a name without
// parts gives an empty identifier.
KivIdent KivQryObjectName::Name() const { return m_parts.empty() ? KivIdent() : m_parts.back(); }

void KivQryObjectName::SetName(const KivIdent& name) {
    if (m_parts.empty())
        m_parts.push_back(name);
    else
        m_parts.back() = name;
}

// In a two-part name the schema comes first; from three parts on it is second, behind the catalog.
// For "c.s.t" this gives s, for "s.t" also s, and for "t" an empty identifier.
KivIdent KivQryObjectName::Schema() const {
    if (m_parts.size() == 2) return m_parts[0];
    if (m_parts.size() > 2) return m_parts[1];
    return KivIdent();
}

// Pads at the front until there are two parts, so the object name keeps its place at the end: "t"
// becomes an empty part plus "t", and then "s.t". With three or more parts the second is replaced
// and the catalog stays.
void KivQryObjectName::SetSchema(const KivIdent& schema) {
    while (m_parts.size() < 2) m_parts.insert(m_parts.begin(), KivIdent());
    m_parts[m_parts.size() == 2 ? 0 : 1] = schema;
}

KivIdent KivQryObjectName::Catalog() const { return m_parts.size() >= 3 ? m_parts[0] : KivIdent(); }

// Pads to three parts first. Setting a catalog on "t" therefore leaves an empty schema part
// between the two.
void KivQryObjectName::SetCatalog(const KivIdent& catalog) {
    while (m_parts.size() < 3) m_parts.insert(m_parts.begin(), KivIdent());
    m_parts[0] = catalog;
}

// Replaces an existing part only. An index outside the name is ignored, whereas GetName throws for
// it.
void KivQryObjectName::SetName(std::int32_t index, const KivIdent& name) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_parts.size()) m_parts[static_cast<std::size_t>(index)] = name;
}

const KivIdent& KivQryObjectName::GetName(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_parts.size()) throw Common::ArgumentOutOfRangeException("index");
    return m_parts[static_cast<std::size_t>(index)];
}

// Names are equal only with the same number of parts, so "t" and "s.t" differ even though their
// last parts match. How two parts compare is left to KivIdent.
bool KivQryObjectName::EqualsTo(const KivQryObjectName& other) const {
    if (m_parts.size() != other.m_parts.size()) return false;
    for (std::size_t i = 0; i < m_parts.size(); ++i)
        if (!m_parts[i].Equals(other.m_parts[i])) return false;
    return true;
}

// Parts go through WriteIdentifier one at a time, so the separating dots stay outside whatever
// that does to a part.
std::string KivQryObjectName::FormatSQL(const KivSQLFormatter* formatter) const {
    std::string text;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        if (i != 0) text += '.';
        text += KivSQLFormatter::WriteIdentifier(m_parts[i], formatter);
    }
    return text;
}

// ---- KivQryLiteral ----

KivQryLiteral::~KivQryLiteral() = default;

EQryNodeType KivQryLiteral::Type() const { return EQryNodeType::eQryLit; }

std::unique_ptr<KivQryNode> KivQryLiteral::Clone() const {
    auto copy = std::make_unique<KivQryLiteral>(m_pLiteral, 0);
    copy->CopyFrom(*this);
    return copy;
}

ValueKind KivQryLiteral::prepareSExpr(const std::any*) {
    switch (m_pLiteral.Kind()) {
        case ValueKind::Missing:
        // A missing value passes preparation as DbNull; it is executeSExpr that rejects it.
        case ValueKind::DbNull: return ValueKind::DbNull;
        case ValueKind::Double:
        case ValueKind::Int16:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::String:
        case ValueKind::Boolean:
        case ValueKind::Guid: return m_pLiteral.Kind();
        // Kinds outside the list, Single and Decimal among them, cannot be prepared as literals,
        // although ToSQLLiteral has text for them.
        default: Fail(EQryError::eQryErSynTypeMatch, Position());
    }
}

Value KivQryLiteral::executeSExpr(KivAbstractRow*) {
    if (m_pLiteral.IsMissing()) Fail(EQryError::eQrySQLDYNNOTPREPARED);
    return m_pLiteral;
}

// Writes a constant as SQL text. Missing gives no text at all, while DbNull gives the word NULL.
// Doubles and singles take their own routes so that the text reads back as a floating number.
std::string KivQryLiteral::ToSQLLiteral(const Value& value) {
    switch (value.Kind()) {
        case ValueKind::Missing: return {};
        case ValueKind::DbNull: return "NULL";
        case ValueKind::String: {
            std::string text = "'";
            for (const char c : value.GetString()) {
                text += c;
                // A quote inside the string is doubled, so it's becomes 'it''s' and the literal
                // does not end early.
                if (c == '\'') text += '\'';
            }
            return text + "'";
        }
        case ValueKind::Guid: return "GUID'" + value.GetGuid().ToString() + "'";
        case ValueKind::Double:
            // Infinities and NaN have no digits to round-trip, so they bypass DoubleText, which
            // would append a fraction to them.
            if (!std::isfinite(value.GetDouble())) return value.ToString();
            return DoubleText(value.GetDouble());
        case ValueKind::Single:
            if (!std::isfinite(value.GetSingle())) return value.ToString();
            return SingleText(value.GetSingle());
        default: return value.ToString();
    }
}

std::string KivQryLiteral::FormatSQL(const KivSQLFormatter*) const { return ToSQLLiteral(m_pLiteral); }

// ---- KivQryParRef ----

KivQryParRef::~KivQryParRef() = default;

EQryNodeType KivQryParRef::Type() const { return EQryNodeType::eQryParRef; }

void KivQryParRef::CloneInto(KivQryParRef& copy) const {
    copy.CopyFrom(*this);
    copy.m_idx = m_idx;
    copy.m_name = m_name;
}

std::unique_ptr<KivQryNode> KivQryParRef::Clone() const {
    auto copy = std::make_unique<KivQryParRef>();
    CloneInto(*copy);
    return copy;
}

ValueKind KivQryParRef::prepareSExpr(const std::any*) { return ValueKind::String; }

Value KivQryParRef::executeSExpr(KivAbstractRow*) { return Value::DbNull(); }

Value KivQryParRef::Value() const { return Data::Value::DbNull(); }

void KivQryParRef::SetValue(const Data::Value&) {}

std::string KivQryParRef::FormatSQL(const KivSQLFormatter*) const {
    // A parameter named by a keyword (":Size") or by the word of a GUID literal (":GUID") is
    // delimited, but a colon before a double quote reads back as no parameter: such a name is
    // written as the word it was read as.
    const std::string& body = m_name.Body();
    std::string text(1, ':');
    // Only a delimited name takes this branch. An undelimited one, or a delimited one that is no
    // reserved word, is written by ToString in its usual form.
    if (m_name.Delimited() && !body.empty() &&
        (KivTokens::IsGuidWord(body) || KivTokens::Instance().FindKWord(body) != EQryToken::eQryTokenUndef))
        text += body;
    else
        text += m_name.ToString();
    return text;
}

// ---- KivQryValExprList ----

KivQryValExprList::~KivQryValExprList() = default;

EQryNodeType KivQryValExprList::Type() const { return EQryNodeType::eQryValExprList; }

// The elements are shared pointers, so the clone refers to the same element nodes. Preparing the
// list through either object acts on the same elements.
std::unique_ptr<KivQryNode> KivQryValExprList::Clone() const {
    auto copy = std::make_unique<KivQryValExprList>();
    copy->CopyFrom(*this);
    copy->m_pList = m_pList;
    return copy;
}

// Prepares every element and returns a common kind. The first element sets it, later ones must be
// comparable with it, and a Double raises it: (1, 2.5, 3) gives Double, while (1, 'a') fails. A
// list without elements gives DbNull.
ValueKind KivQryValExprList::prepareSExpr(const std::any* context) {
    if (!m_pList || m_pList->empty()) return ValueKind::DbNull;
    ValueKind result = ValueKind::DbNull;
    for (std::size_t i = 0; i < m_pList->size(); ++i) {
        const std::shared_ptr<KivQryNode>& element = (*m_pList)[i];
        if (!element) Fail(EQryError::eQrySQLNOTSUPPORTED);
        const ValueKind type = element->prepareSExpr(context);
        if (i == 0) {
            result = type;
            continue;
        }
        if (!ComparableTypes(result, type)) Fail(EQryError::eQryErSynTypeMatch, Position());
        if (type == ValueKind::Double) result = ValueKind::Double;
    }
    return result;
}

// No list at all gives empty text, an empty list gives "()".
std::string KivQryValExprList::FormatSQL(const KivSQLFormatter* formatter) const {
    if (!m_pList) return {};
    std::string text(1, '(');
    text += JoinList(*m_pList, formatter);
    text += ')';
    return text;
}

// ---- KivQryObjectRef ----

KivQryObjectRef::~KivQryObjectRef() = default;

EQryNodeType KivQryObjectRef::Type() const { return EQryNodeType::eQryObjectRef; }

void KivQryObjectRef::CloneInto(KivQryObjectRef& copy) const {
    copy.CopyFrom(*this);
    // The name is owned by one reference, so it is cloned rather than shared. The downcast holds
    // because KivQryObjectName::Clone returns its own type.
    if (m_Name) copy.m_Name.reset(static_cast<KivQryObjectName*>(m_Name->Clone().release()));
}

std::unique_ptr<KivQryNode> KivQryObjectRef::Clone() const {
    auto copy = std::make_unique<KivQryObjectRef>();
    CloneInto(*copy);
    return copy;
}

std::string KivQryObjectRef::FormatSQL(const KivSQLFormatter* formatter) const {
    return m_Name ? m_Name->ToSQLString(formatter) : std::string();
}

// ---- Arithmetic ----

KivQryArithm::~KivQryArithm() = default;

// Picks the evaluator for an operator and a value kind. The results are static instances, so nodes
// may keep the pointer without owning it. Any kind besides Double and Int64 gets the 32-bit
// integer set, which matches the kinds that ArithmeticKind produces; null is left for an operator
// outside the enumeration.
const QryRTArithm* KivQryArithm::Evaluator(QryRTArithmOp op, ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::Double:
            switch (op) {
                case QryRTArithmOp::Add: return &QryRTDoubleAdd::Instance;
                case QryRTArithmOp::Sub: return &QryRTDoubleSub::Instance;
                case QryRTArithmOp::Mul: return &QryRTDoubleMul::Instance;
                case QryRTArithmOp::Div: return &QryRTDoubleDiv::Instance;
                case QryRTArithmOp::UMinus: return &QryRTDoubleUMinus::Instance;
            }
            break;
        case ValueKind::Int64:
            switch (op) {
                case QryRTArithmOp::Add: return &QryRTInt64Add::Instance;
                case QryRTArithmOp::Sub: return &QryRTInt64Sub::Instance;
                case QryRTArithmOp::Mul: return &QryRTInt64Mul::Instance;
                case QryRTArithmOp::Div: return &QryRTInt64Div::Instance;
                case QryRTArithmOp::UMinus: return &QryRTInt64UMinus::Instance;
            }
            break;
        default:
            switch (op) {
                case QryRTArithmOp::Add: return &QryRTIntAdd::Instance;
                case QryRTArithmOp::Sub: return &QryRTIntSub::Instance;
                case QryRTArithmOp::Mul: return &QryRTIntMul::Instance;
                case QryRTArithmOp::Div: return &QryRTIntDiv::Instance;
                case QryRTArithmOp::UMinus: return &QryRTIntUMinus::Instance;
            }
            break;
    }
    return nullptr;
}

// Both operands are prepared first, since their kinds decide the evaluator; a String on either
// side is a type error. This must run before executeSExpr, which takes the evaluator from
// m_pOpExe.
ValueKind KivQryArithm::prepareSExpr(const std::any* context) {
    const ValueKind l = Prepared(m_pLeft).prepareSExpr(context);
    const ValueKind r = Prepared(m_pRight).prepareSExpr(context);
    if (!AddableTypes(l, r)) Fail(EQryError::eQryErSynTypeMatch, Position());
    const ValueKind kind = ArithmeticKind(l, r);
    initOperation(Evaluator(Operator(), kind));
    return kind;
}

Value KivQryArithm::executeSExpr(KivAbstractRow* row) {
    const auto* evaluator = static_cast<const QryRTArithm*>(m_pOpExe);
    if (evaluator == nullptr) Fail(EQryError::eQrySQLDYNNOTPREPARED);
    const Value left = Executed(m_pLeft).executeSExpr(row);
    // A null on the left settles the result, so the right operand is not executed at all in that
    // case, and any error it would raise does not occur.
    if (left.IsNull()) return Value::DbNull();
    const Value right = Executed(m_pRight).executeSExpr(row);
    if (right.IsNull()) return Value::DbNull();
    return evaluator->exeArithm(left, right);
}

std::string KivQryArithm::FormatSQL(const KivSQLFormatter* formatter) const {
    // Parentheses written in the text are not kept in the tree; these restore the ones the tree's
    // shape needs, so that the text reads back as the same tree: an operand that binds looser
    // than the operator, and a right operand of the same precedence (the operators associate to
    // the left). Two minus signs never touch: SQL reads them as the start of a comment.
    const QryRTArithmOp op = Operator();
    const bool multiplicative = op == QryRTArithmOp::Mul || op == QryRTArithmOp::Div;
    std::string left = Text(m_pLeft, formatter);
    std::string right = Text(m_pRight, formatter);
    // A left operand needs this only under * and /: (a+b)*c keeps its parentheses, while (a-b)-c
    // can be written a-b-c because the parser groups to the left anyway.
    if (multiplicative && IsAdditive(m_pLeft.get())) left = Parenthesized(std::move(left));
    // On the right, equal precedence matters too: a-(b-c) and a/(b*c) would regroup without
    // parentheses. Under + and - a product on the right needs none.
    const bool rightNeeds = multiplicative ? IsAdditive(m_pRight.get()) || IsMultiplicative(m_pRight.get())
                                           : IsAdditive(m_pRight.get());
    // The test looks at the text rather than the node type, so it also catches a negative literal,
    // as in a-(-5), and a product that begins with a sign, as in a-(-b*c).
    if (rightNeeds || (op == QryRTArithmOp::Sub && !right.empty() && right.front() == '-'))
        right = Parenthesized(std::move(right));
    const char* symbol = op == QryRTArithmOp::Add ? "+" : op == QryRTArithmOp::Sub ? "-" : op == QryRTArithmOp::Mul ? "*" : "/";
    return left + symbol + right;
}

// Defines the members in which the four operators differ. Operator is what steers the inherited
// prepareSExpr and FormatSQL, so a new arithmetic node needs little more than its own line below.
#define KIV_QRY_ARITHM_NODE_BODY(Name, NodeType, Op)                           \
    Name::~Name() = default;                                                   \
    EQryNodeType Name::Type() const { return EQryNodeType::NodeType; }        \
    QryRTArithmOp Name::Operator() const noexcept { return QryRTArithmOp::Op; } \
    std::unique_ptr<KivQryNode> Name::Clone() const {                          \
        auto copy = std::make_unique<Name>();                                  \
        CloneInto(*copy);                                                      \
        return copy;                                                           \
    }
KIV_QRY_ARITHM_NODE_BODY(KivQryAdd, eQryAdd, Add)
KIV_QRY_ARITHM_NODE_BODY(KivQrySub, eQrySub, Sub)
KIV_QRY_ARITHM_NODE_BODY(KivQryMul, eQryMul, Mul)
KIV_QRY_ARITHM_NODE_BODY(KivQryDiv, eQryDiv, Div)
#undef KIV_QRY_ARITHM_NODE_BODY

// ---- KivQryConcat ----

KivQryConcat::~KivQryConcat() = default;

EQryNodeType KivQryConcat::Type() const { return EQryNodeType::eQryConcat; }

std::unique_ptr<KivQryNode> KivQryConcat::Clone() const {
    auto copy = std::make_unique<KivQryConcat>();
    CloneInto(*copy);
    return copy;
}

// Accepts two strings, or DbNull with anything; the declared result is String even if both
// operands are DbNull. Numbers are not converted, so 'a' || 1 fails here.
ValueKind KivQryConcat::prepareSExpr(const std::any* context) {
    const ValueKind l = Prepared(m_pLeft).prepareSExpr(context);
    const ValueKind r = Prepared(m_pRight).prepareSExpr(context);
    if (!ConcatenatableTypes(l, r)) Fail(EQryError::eQryErSynTypeMatch, Position());
    return ValueKind::String;
}

// A null operand makes the whole result null, rather than counting as empty text. As in
// arithmetic, a null left operand leaves the right one unexecuted.
Value KivQryConcat::executeSExpr(KivAbstractRow* row) {
    const Value left = Executed(m_pLeft).executeSExpr(row);
    if (left.IsNull()) return Value::DbNull();
    const Value right = Executed(m_pRight).executeSExpr(row);
    if (right.IsNull()) return Value::DbNull();
    std::string leftBuffer, rightBuffer;
    std::string text(Values::TextOf(left, leftBuffer));
    text += Values::TextOf(right, rightBuffer);
    return Value(text);
}

// Concatenation shares its level with + and -, so any of the three on the right keeps its
// parentheses: a || (b || c). A left operand of the same level needs none.
std::string KivQryConcat::FormatSQL(const KivSQLFormatter* formatter) const {
    std::string right = Text(m_pRight, formatter);
    if (IsAdditive(m_pRight.get())) right = Parenthesized(std::move(right));
    return Text(m_pLeft, formatter) + " || " + right;
}

// ---- KivQryUMinus ----

KivQryUMinus::~KivQryUMinus() = default;

EQryNodeType KivQryUMinus::Type() const { return EQryNodeType::eQryUMinus; }

std::unique_ptr<KivQryNode> KivQryUMinus::Clone() const {
    auto copy = std::make_unique<KivQryUMinus>();
    CloneInto(*copy);
    return copy;
}

// Negation follows the rules of arithmetic with a single operand: fractional kinds become Double,
// Int64 stays, and the rest, DbNull included, becomes Int32. A String is a type error.
ValueKind KivQryUMinus::prepareSExpr(const std::any* context) {
    const ValueKind type = Prepared(m_pNode).prepareSExpr(context);
    if (type == ValueKind::String) Fail(EQryError::eQryErSynTypeMatch, Position());
    const ValueKind kind = IsFractional(type) ? ValueKind::Double : type == ValueKind::Int64 ? ValueKind::Int64 : ValueKind::Int32;
    initOperation(KivQryArithm::Evaluator(QryRTArithmOp::UMinus, kind));
    return kind;
}

Value KivQryUMinus::executeSExpr(KivAbstractRow* row) {
    const auto* evaluator = static_cast<const QryRTArithm*>(m_pOpExe);
    if (evaluator == nullptr) Fail(EQryError::eQrySQLDYNNOTPREPARED);
    const Value value = Executed(m_pNode).executeSExpr(row);
    if (value.IsNull()) return Value::DbNull();
    // exeArithm takes two operands, so the single value is passed for both.
    return evaluator->exeArithm(value, value);
}

namespace {

// The 64-bit literal 2147483648: written after a minus sign it would read back as the 32-bit
// literal -2147483648, a value of another type.
bool IsInt32Boundary(const KivQryNode* node) noexcept {
    // The cast gives null both for an absent operand and for a node that is no literal, so neither
    // needs a test of its own.
    const auto* literal = dynamic_cast<const KivQryLiteral*>(node);
    // The kind is tested before GetInt64 is called, so the value is read as Int64 only when it is
    // one.
    return literal != nullptr && literal->Data().Kind() == ValueKind::Int64 &&
           literal->Data().GetInt64() == std::int64_t{2147483648};
}

}  // namespace

std::string KivQryUMinus::FormatSQL(const KivSQLFormatter* formatter) const {
    // Besides the additive operands the rules name, a multiplicative operand keeps its parentheses
    // too: -(a*b) is not (-a)*b once a negation wraps around in 32 bits before a 64-bit product.
    std::string operand = Text(m_pNode, formatter);
    // Checking the text for a leading minus turns a double negation into -(-a). Besides avoiding a
    // comment mark, this is the form the parser can read, since factor accepts one sign only.
    if (IsAdditive(m_pNode.get()) || IsMultiplicative(m_pNode.get()) || (!operand.empty() && operand.front() == '-') ||
        IsInt32Boundary(m_pNode.get()))
        operand = Parenthesized(std::move(operand));
    return "-" + operand;
}

// ---- KivQryFunction ----

KivQryFunction::~KivQryFunction() = default;

EQryNodeType KivQryFunction::Type() const { return EQryNodeType::eQryFunction; }

// The name is cloned, but the arguments are copied as shared pointers, so both functions refer to
// the same argument nodes. The parser relies on Clone for BETWEEN, so in "f(a) BETWEEN 1 AND 5"
// the two comparisons share the node for a.
void KivQryFunction::CloneInto(KivQryFunction& copy) const {
    copy.CopyFrom(*this);
    if (m_Qualifier) copy.m_Qualifier.reset(static_cast<KivQryObjectName*>(m_Qualifier->Clone().release()));
    copy.m_args = m_args;
}

std::unique_ptr<KivQryNode> KivQryFunction::Clone() const {
    auto copy = std::make_unique<KivQryFunction>();
    CloneInto(*copy);
    return copy;
}

std::string KivQryFunction::FormatSQL(const KivSQLFormatter* formatter) const {
    std::string text = m_Qualifier ? m_Qualifier->ToSQLString(formatter) : std::string();
    // The parentheses are written even without arguments, since they are what makes the parser
    // read a call: f() without them would come back as a column reference.
    return text + "(" + (m_args ? JoinList(*m_args, formatter) : std::string()) + ")";
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
