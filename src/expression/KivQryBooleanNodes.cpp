/*
 * Implements the condition nodes of an expression tree: comparisons, IN, AND, OR, LIKE, IS NULL
 * and NOT. A tree is prepared first, which prepares the operands, checks types where a node has a
 * rule for them and stores what execution needs: an evaluator for a comparison, a value set for
 * IN, a compiled pattern for a LIKE with constant texts. Execution then evaluates the operands for
 * one row and gives a plain true or false. A null operand on either side of a comparison, or on
 * the left of IN or LIKE, gives false, and NOT turns that false into true.
 */
#include <kiv/expression/KivQryBooleanNodes.h>

#include <unordered_set>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/Guid.h>
#include <kiv/expression/KivQryValueNodes.h>
#include <kiv/expression/KivSQLFormatter.h>

#include "expression/KivLikePattern.h"
#include "expression/KivQryError.h"
#include "expression/KivQryValues.h"

namespace Veltrane::Oristal::DataObjects::Expression {

using Data::Value;
using Data::ValueKind;

namespace {

[[noreturn]] void Fail(EQryError code) { throw KivQryError(code); }
// The position travels with the error so that PrepareParsed can point at the failing node. The
// overload without it leaves -1, for which PrepareParsed takes the root's position.
[[noreturn]] void Fail(EQryError code, std::int32_t position) { throw KivQryError(code, position); }

bool IsOr(const KivQryNode* node) noexcept { return node != nullptr && node->Type() == EQryNodeType::eQryOr; }

bool IsFractional(ValueKind kind) noexcept {
    return kind == ValueKind::Double || kind == ValueKind::Single || kind == ValueKind::Decimal;
}

// The value set of IN, of the left operand's type. Small sets are searched in order, larger ones
// through a hash set.
class InSet final : public KivQryNodeData {
public:
    // Eight members are still searched in order; with a ninth, Seal builds the hash set.
    static constexpr std::size_t LinearLimit = 8;

    // Kind: the type every member has; Missing for a set of members of their own kinds (when the
    // left operand has the null type).
    explicit InSet(ValueKind kind) : m_kind(kind) {}
    ~InSet() override = default;

    void Add(Value value) { m_members.push_back(std::move(value)); }
    // Builds the lookup form for the final size, so it has to follow the last Add: a member added
    // later would be missing from m_hashed or m_integers. Int32 members 1, 5 and 7 fill
    // m_integers, nine members fill m_hashed, and three strings fill neither, which leaves Find to
    // scan m_members.
    void Seal() {
        if (m_members.size() > LinearLimit) {
            m_hashed.insert(m_members.begin(), m_members.end());
        } else if (IsSmallInteger(m_kind)) {
            for (const Value& member : m_members) m_integers.push_back(SmallInteger(member));
        }
    }

    bool Contains(const Value& value) const {
        if (m_kind == ValueKind::Missing) return ContainsAnyKind(value);
        if (value.Kind() == m_kind) {
            // Empty here means a hashed set, a kind outside IsSmallInteger or a set without
            // members; Find handles all three.
            if (!m_integers.empty()) {
                const std::int64_t key = SmallInteger(value);
                for (const std::int64_t member : m_integers)
                    if (member == key) return true;
                return false;
            }
            return Find(value);
        }
        // A value of another kind matches only through an exact counterpart in the set's kind.
        // When the conversion gives nothing, the answer is false rather than an error.
        const std::optional<Value> converted = Values::ConvertExactly(value, m_kind);
        return converted && Find(*converted);
    }

private:
    // Kinds whose values a small set compares as 64-bit integers.
    static bool IsSmallInteger(ValueKind kind) noexcept {
        // Each of these kinds fits in std::int64_t without loss, which is what lets an integer
        // comparison replace Value equality. A kind added here needs the same property and a
        // reading in SmallInteger.
        switch (kind) {
            case ValueKind::Boolean:
            case ValueKind::SByte:
            case ValueKind::Byte:
            case ValueKind::Int16:
            case ValueKind::UInt16:
            case ValueKind::Int32:
            case ValueKind::UInt32:
            case ValueKind::Int64: return true;
            default: return false;
        }
    }
    static std::int64_t SmallInteger(const Value& value) {
        switch (value.Kind()) {
            case ValueKind::Boolean: return value.GetBoolean() ? 1 : 0;
            case ValueKind::Int16: return value.GetInt16();
            case ValueKind::Int32: return value.GetInt32();
            case ValueKind::Int64: return value.GetInt64();
            // Of the kinds IsSmallInteger admits, SByte, Byte, UInt16 and UInt32 are read here.
            default: return value.GetInteger();
        }
    }

    bool Find(const Value& value) const {
        if (!m_hashed.empty()) return m_hashed.count(value) != 0;
        for (const Value& member : m_members)
            if (member == value) return true;
        return false;
    }
    // Serves sets created with Missing. Members may differ in kind, so the value is converted to
    // the kind of each member in turn, and the scan runs over m_members however many there are.
    bool ContainsAnyKind(const Value& value) const {
        for (const Value& member : m_members) {
            if (member.Kind() == value.Kind()) {
                if (member == value) return true;
                continue;
            }
            const std::optional<Value> converted = Values::ConvertExactly(value, member.Kind());
            if (converted && *converted == member) return true;
        }
        return false;
    }

    ValueKind m_kind;
    std::vector<Value> m_members;
    std::vector<std::int64_t> m_integers;  // the members of a small set of an integer kind
    std::unordered_set<Value> m_hashed;
};

// The member an element gives in a set of the left operand's type, or nothing when no value of
// that type can equal it.
std::optional<Value> MemberFor(const Value& element, ValueKind leftType) {
    // A null element is left out of the set, so it can neither match nor make the result unknown:
    // with the list (1, NULL), a left value of 2 simply gives false.
    if (element.IsNull()) return std::nullopt;
    switch (leftType) {
        // The element keeps its own kind, which ContainsAnyKind relies on when it picks the
        // conversion target.
        case ValueKind::DbNull: return element;
        case ValueKind::String: return Value(Values::TextOf(element));
        case ValueKind::Guid:
            if (element.Kind() == ValueKind::Guid) return element;
            if (element.IsString()) return Value(Data::Guid::Parse(element.GetString()));
            // No position is known at this point, so the error carries -1. Elements that are
            // neither Guid nor text end here when the left operand is a Guid.
            Fail(EQryError::eQryErSynTypeMatch);
        default: return Values::ConvertExactly(element, leftType);
    }
}

}  // namespace

// ---- Comparisons ----

KivQryCompare::~KivQryCompare() = default;

// The order of the tests is the precedence: String first, then Double, Guid, Int64 and Int32.
// Int32 against Decimal gives Double and Int16 against Int32 gives Int. Decimal against Decimal
// fails the l != r test and falls through to Comparable, so two decimals do not go to the double
// evaluator.
KivQryCompare::Kind KivQryCompare::EvaluatorKind(ValueKind l, ValueKind r) noexcept {
    if (l == ValueKind::String || r == ValueKind::String) return Kind::String;
    // A floating or decimal number against another type compares as a double: the integer
    // evaluators would round it first.
    if (l == ValueKind::Double || r == ValueKind::Double || ((IsFractional(l) || IsFractional(r)) && l != r))
        return Kind::Double;
    if (l == ValueKind::Guid || r == ValueKind::Guid) return Kind::Guid;
    if (l == ValueKind::Int64 || r == ValueKind::Int64) return Kind::Int64;
    if (l == ValueKind::Int32 || r == ValueKind::Int32) return Kind::Int;
    return Kind::Comparable;
}

namespace {

// Turns the run-time operator into the address of a static evaluator for operand kind K, so
// preparing a comparison allocates no evaluator. An operator added to QryRTCompareOp needs a case
// here, or the result is null.
template <class K>
const QryRTCompare* ForOperator(QryRTCompareOp op) noexcept {
    switch (op) {
        case QryRTCompareOp::Geq: return &QryRTCompareOf<K, QryRTCompareOp::Geq>::Instance;
        case QryRTCompareOp::Gtr: return &QryRTCompareOf<K, QryRTCompareOp::Gtr>::Instance;
        case QryRTCompareOp::Eq: return &QryRTCompareOf<K, QryRTCompareOp::Eq>::Instance;
        case QryRTCompareOp::Lss: return &QryRTCompareOf<K, QryRTCompareOp::Lss>::Instance;
        case QryRTCompareOp::Leq: return &QryRTCompareOf<K, QryRTCompareOp::Leq>::Instance;
        case QryRTCompareOp::Neq: return &QryRTCompareOf<K, QryRTCompareOp::Neq>::Instance;
    }
    return nullptr;
}

}  // namespace

const QryRTCompare* KivQryCompare::Evaluator(QryRTCompareOp op, Kind kind) noexcept {
    switch (kind) {
        case Kind::String: return ForOperator<QryRTString>(op);
        case Kind::Double: return ForOperator<QryRTDouble>(op);
        case Kind::Guid: return ForOperator<QryRTGuid>(op);
        case Kind::Int64: return ForOperator<QryRTInt64>(op);
        case Kind::Int: return ForOperator<QryRTInt>(op);
        case Kind::Comparable: return ForOperator<QryRTComparable>(op);
    }
    return nullptr;
}

// Preparation may run again on the same node, so the evaluator and both constant members are set
// anew each time. The operand types have to be known before an evaluator can be chosen.
void KivQryCompare::prepareBExpr(const std::any* context) {
    const ValueKind l = Prepared(m_pLeft).prepareSExpr(context);
    const ValueKind r = Prepared(m_pRight).prepareSExpr(context);
    if (!ComparableTypes(l, r)) Fail(EQryError::eQryErSynTypeMatch, Position());
    initOperation(Evaluator(Operator(), EvaluatorKind(l, r)));
    const auto* literal = dynamic_cast<const KivQryLiteral*>(m_pRight.get());
    // A null literal is not kept as a constant; it goes the general way in executeBExpr, where the
    // null test on the right value gives false.
    m_bRightConstant = literal != nullptr && !literal->Data().IsNull();
    m_rightConstant = m_bRightConstant ? literal->Data() : Value();
}

// The cast relies on prepareBExpr having stored a result of Evaluator in m_pOpExe; the null test
// is made by executeBExpr, not here.
bool KivQryCompare::compare(const Value& left, const Value& right) const {
    return static_cast<const QryRTCompare*>(m_pOpExe)->exeCompare(left, right);
}

bool KivQryCompare::executeBExpr(KivAbstractRow* row) {
    if (m_pOpExe == nullptr) Fail(EQryError::eQrySQLDYNNOTPREPARED);
    const Value left = Executed(m_pLeft).executeSExpr(row);
    // A null on the left decides the result before the right operand is evaluated. This holds for
    // each operator, so with a null in the column both a = 5 and a <> 5 are false.
    if (left.IsNull()) return false;
    if (m_bRightConstant) return compare(left, m_rightConstant);
    const Value right = Executed(m_pRight).executeSExpr(row);
    if (right.IsNull()) return false;
    return compare(left, right);
}

std::string KivQryCompare::FormatSQL(const KivSQLFormatter* formatter) const {
    // Indexed by the numeric value of QryRTCompareOp, so the order of the symbols has to follow
    // that enumeration: Geq, Gtr, Eq, Lss, Leq, Neq.
    static constexpr const char* kSymbols[] = {">=", ">", "=", "<", "<=", "<>"};
    return Text(m_pLeft, formatter) + kSymbols[static_cast<int>(Operator())] + Text(m_pRight, formatter);
}

// The comparison nodes differ only in node type and operator. Operator() drives both the choice of
// evaluator in prepareBExpr and the symbol in FormatSQL, so nothing else has to be written per
// class.
#define KIV_QRY_COMPARE_NODE_BODY(Name, NodeType, Op)                            \
    Name::~Name() = default;                                                     \
    EQryNodeType Name::Type() const { return EQryNodeType::NodeType; }          \
    QryRTCompareOp Name::Operator() const noexcept { return QryRTCompareOp::Op; } \
    std::unique_ptr<KivQryNode> Name::Clone() const {                            \
        auto copy = std::make_unique<Name>();                                    \
        CloneInto(*copy);                                                        \
        return copy;                                                             \
    }
KIV_QRY_COMPARE_NODE_BODY(KivQryGtr, eQryGtr, Gtr)
KIV_QRY_COMPARE_NODE_BODY(KivQryGeq, eQryGeq, Geq)
KIV_QRY_COMPARE_NODE_BODY(KivQryEq, eQryEq, Eq)
KIV_QRY_COMPARE_NODE_BODY(KivQryLeq, eQryLeq, Leq)
KIV_QRY_COMPARE_NODE_BODY(KivQryLss, eQryLss, Lss)
KIV_QRY_COMPARE_NODE_BODY(KivQryNeq, eQryNeq, Neq)
#undef KIV_QRY_COMPARE_NODE_BODY

// ---- KivQryIn ----

KivQryIn::~KivQryIn() = default;

EQryNodeType KivQryIn::Type() const { return EQryNodeType::eQryIn; }

std::unique_ptr<KivQryNode> KivQryIn::Clone() const {
    auto copy = std::make_unique<KivQryIn>();
    CloneInto(*copy);
    return copy;
}

void KivQryIn::prepareBExpr(const std::any* context) {
    const ValueKind leftType = Prepared(m_pLeft).prepareSExpr(context);
    const auto* list = dynamic_cast<const KivQryValExprList*>(m_pRight.get());
    // The right side has to be a value list; another kind of node is refused before it is
    // prepared.
    if (list == nullptr) Fail(EQryError::eQrySQLNOTSUPPORTED);
    const ValueKind listType = m_pRight->prepareSExpr(context);
    if (!ComparableTypes(leftType, listType)) Fail(EQryError::eQryErSynTypeMatch, Position());
    // A left operand of the null type (a parameter) is matched against members of their own
    // kinds; any other type converts the members to it.
    auto set = std::make_unique<InSet>(leftType == ValueKind::DbNull ? ValueKind::Missing : leftType);
    // A list without values leaves the set empty, and IN is then false for whatever the left
    // operand gives.
    if (const KivQryValExprList::List* values = list->Values()) {
        for (const std::shared_ptr<KivQryNode>& element : *values) {
            if (!element) Fail(EQryError::eQrySQLNOTSUPPORTED);
            // Elements are evaluated once, here, with a null row, so their values stay fixed until
            // the next preparation and cannot depend on the row being tested.
            if (std::optional<Value> member = MemberFor(element->executeSExpr(nullptr), leftType)) set->Add(std::move(*member));
        }
    }
    set->Seal();
    initData(std::move(set));
}

bool KivQryIn::executeBExpr(KivAbstractRow* row) {
    // The cast is valid because prepareBExpr stores an InSet as this node's data; null data means
    // the node was not prepared.
    const auto* set = static_cast<const InSet*>(m_pData.get());
    if (set == nullptr) Fail(EQryError::eQrySQLDYNNOTPREPARED);
    const Value left = Executed(m_pLeft).executeSExpr(row);
    if (left.IsNull()) return false;
    // This test follows the null test, so a null value gives false while a value of a kind without
    // ordering throws, even when the set is empty.
    if (!Values::HasNaturalOrdering(left.Kind()))
        throw Common::ArgumentException("The value of type " +
                                        std::string(Data::DataType::Of(left.Kind()).FullName()) +
                                        " has no natural ordering.");
    return set->Contains(left);
}

std::string KivQryIn::FormatSQL(const KivSQLFormatter* formatter) const {
    return Text(m_pLeft, formatter) + " IN " + Text(m_pRight, formatter);
}

// ---- KivQryAnd, KivQryOr ----

KivQryAnd::~KivQryAnd() = default;

EQryNodeType KivQryAnd::Type() const { return EQryNodeType::eQryAnd; }

std::unique_ptr<KivQryNode> KivQryAnd::Clone() const {
    auto copy = std::make_unique<KivQryAnd>();
    CloneInto(*copy);
    return copy;
}

void KivQryAnd::prepareBExpr(const std::any* context) {
    Prepared(m_pLeft).prepareBExpr(context);
    Prepared(m_pRight).prepareBExpr(context);
}

bool KivQryAnd::executeBExpr(KivAbstractRow* row) {
    // The right operand is not evaluated when the left is false, so an error it would raise for
    // this row does not appear.
    return Executed(m_pLeft).executeBExpr(row) && Executed(m_pRight).executeBExpr(row);
}

std::string KivQryAnd::FormatSQL(const KivSQLFormatter* formatter) const {
    std::string left = Text(m_pLeft, formatter);
    std::string right = Text(m_pRight, formatter);
    // AND binds tighter than OR. Without the parentheses, (a OR b) AND c would be written as a OR
    // b AND c and read back as a OR (b AND c).
    if (IsOr(m_pLeft.get())) left = "(" + left + ")";
    if (IsOr(m_pRight.get())) right = "(" + right + ")";
    return left + " AND " + right;
}

KivQryOr::~KivQryOr() = default;

EQryNodeType KivQryOr::Type() const { return EQryNodeType::eQryOr; }

std::unique_ptr<KivQryNode> KivQryOr::Clone() const {
    auto copy = std::make_unique<KivQryOr>();
    CloneInto(*copy);
    return copy;
}

void KivQryOr::prepareBExpr(const std::any* context) {
    Prepared(m_pLeft).prepareBExpr(context);
    Prepared(m_pRight).prepareBExpr(context);
}

bool KivQryOr::executeBExpr(KivAbstractRow* row) {
    // The right operand is evaluated only when the left is false.
    return Executed(m_pLeft).executeBExpr(row) || Executed(m_pRight).executeBExpr(row);
}

std::string KivQryOr::FormatSQL(const KivSQLFormatter* formatter) const {
    // With one operand missing, the text is that of the other alone, without a dangling OR.
    if (!m_pLeft) return Text(m_pRight, formatter);
    if (!m_pRight) return Text(m_pLeft, formatter);
    return Text(m_pLeft, formatter) + " OR " + Text(m_pRight, formatter);
}

// ---- KivQryLike ----

KivQryLike::~KivQryLike() = default;

EQryNodeType KivQryLike::Type() const { return EQryNodeType::eQryLike; }

std::unique_ptr<KivQryNode> KivQryLike::Clone() const {
    auto copy = std::make_unique<KivQryLike>();
    CloneInto(*copy);
    // The escape is an operand beside the left and right ones and is cloned separately, so the
    // copy owns its own.
    copy->m_pEscape = CloneOf(m_pEscape);
    return copy;
}

void KivQryLike::prepareBExpr(const std::any* context) {
    if (Prepared(m_pLeft).prepareSExpr(context) != ValueKind::String) Fail(EQryError::eQryErSynTypeMatch, Position());
    if (Prepared(m_pRight).prepareSExpr(context) != ValueKind::String) Fail(EQryError::eQryErSynTypeMatch, Position());
    if (m_pEscape && m_pEscape->prepareSExpr(context) != ValueKind::String) Fail(EQryError::eQryErSynTypeMatch, Position());
    // A constant pattern is compiled once. An empty constant escape is left to fail at execution,
    // after the null tests that come first.
    m_pData.reset();
    // The old compiled pattern is already dropped at this point. Each path below that stores no
    // new one leaves m_pData null, which tells executeBExpr to build the pattern for each row.
    const auto* pattern = dynamic_cast<const KivQryLiteral*>(m_pRight.get());
    const auto* escape = dynamic_cast<const KivQryLiteral*>(m_pEscape.get());
    if (pattern == nullptr || !pattern->Data().IsString()) return;
    if (!m_pEscape) {
        initData(std::make_unique<KivLikePattern>(pattern->Data().GetString(), nullptr));
    } else if (escape != nullptr && escape->Data().IsString() && !escape->Data().GetString().empty()) {
        // KivLikePattern keeps only its element list and a flag, so this local view has to live
        // just through the constructor.
        const std::string_view escapeText = escape->Data().GetString();
        initData(std::make_unique<KivLikePattern>(pattern->Data().GetString(), &escapeText));
    }
}

bool KivQryLike::executeBExpr(KivAbstractRow* row) {
    const Value left = Executed(m_pLeft).executeSExpr(row);
    if (left.IsNull()) return false;
    // TextOf may place the text in the buffer and return a view of it, so the buffer is declared
    // out here to outlive the match.
    std::string leftBuffer;
    if (const auto* compiled = static_cast<const KivLikePattern*>(m_pData.get()))
        return compiled->Match(Values::TextOf(left, leftBuffer));
    const Value pattern = Executed(m_pRight).executeSExpr(row);
    if (pattern.IsNull()) return false;
    std::string patternBuffer;
    const std::string_view patternText = Values::TextOf(pattern, patternBuffer);
    if (!m_pEscape) return KivLikePattern(patternText, nullptr).Match(Values::TextOf(left, leftBuffer));
    const Value escape = m_pEscape->executeSExpr(row);
    std::string escapeBuffer;
    const std::string_view escapeText = Values::TextOf(escape, escapeBuffer);
    // An empty escape makes the constructor throw ArgumentException, but only for rows whose left
    // value and pattern are both non-null.
    return KivLikePattern(patternText, &escapeText).Match(Values::TextOf(left, leftBuffer));
}

std::string KivQryLike::FormatSQL(const KivSQLFormatter* formatter) const {
    std::string text = Text(m_pLeft, formatter) + " LIKE " + Text(m_pRight, formatter);
    if (m_pEscape) text += " ESCAPE " + m_pEscape->ToSQLString(formatter);
    return text;
}

// ---- KivQryIsNull, KivQryNot ----

KivQryIsNull::~KivQryIsNull() = default;

EQryNodeType KivQryIsNull::Type() const { return EQryNodeType::eQryIsNull; }

std::unique_ptr<KivQryNode> KivQryIsNull::Clone() const {
    auto copy = std::make_unique<KivQryIsNull>();
    CloneInto(*copy);
    return copy;
}

// The operand is prepared as a value and its type is ignored, since a null test applies to any
// type.
void KivQryIsNull::prepareBExpr(const std::any* context) { Prepared(m_pNode).prepareSExpr(context); }

bool KivQryIsNull::executeBExpr(KivAbstractRow* row) { return Executed(m_pNode).executeSExpr(row).IsNull(); }

std::string KivQryIsNull::FormatSQL(const KivSQLFormatter* formatter) const {
    return Text(m_pNode, formatter) + " IS NULL ";
}

KivQryNot::~KivQryNot() = default;

EQryNodeType KivQryNot::Type() const { return EQryNodeType::eQryNot; }

std::unique_ptr<KivQryNode> KivQryNot::Clone() const {
    auto copy = std::make_unique<KivQryNot>();
    CloneInto(*copy);
    return copy;
}

void KivQryNot::prepareBExpr(const std::any* context) { Prepared(m_pNode).prepareBExpr(context); }

// Logic here has two values. For a null column a = 5 is false, so NOT (a = 5) is true.
bool KivQryNot::executeBExpr(KivAbstractRow* row) { return !Executed(m_pNode).executeBExpr(row); }

std::string KivQryNot::FormatSQL(const KivSQLFormatter* formatter) const {
    // The parentheses make NOT cover the whole operand: around a OR b it gives NOT (a OR b), not
    // (NOT a) OR b.
    return " NOT (" + Text(m_pNode, formatter) + ")";
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
