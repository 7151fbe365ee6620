/*
 * Turns nodes of an expression tree into MySQL SQL text. A result of nullopt leaves the node to
 * the expression language's own writing, so only the places where the server would compute
 * something else are handled here. Children are written through the same formatter, so the rules
 * hold at any depth. Several choices depend on the kind of value an operand has, worked out from
 * literals, bound parameters, known columns and function return types. In BoundValues mode,
 * writing a parameter also records its value, so the text must be produced first and the recorded
 * values read afterwards.
 */
#include "mysql/KivMySqlFormatter.h"


#include <kiv/common/KivErrors.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/expression/KivQryBooleanNodes.h>
#include <kiv/expression/KivQryValueNodes.h>

#include <kiv/expression/KivBuiltInFunctions.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

namespace {

using namespace Expression;
using Data::ValueKind;

std::string Text(const KivQryNode* node, const KivSQLFormatter* formatter) {
    return node != nullptr ? node->ToSQLString(formatter) : std::string();
}

// A null node or a node of another type fails the cast and gives null, so callers need no check of
// their own.
const FunctionDescription* BuiltInOf(const KivQryNode* node) {
    const auto* call = dynamic_cast<const KivQryFunction*>(node);
    if (call == nullptr || call->Qualifier() == nullptr) return nullptr;
    return BuildInFunctions::FindFunction(call->Qualifier()->Name().Body());
}

// Relies on ValueKind listing the integer kinds side by side from SByte to UInt64; a kind inserted
// between them would count as an integer.
bool IsIntegerKind(ValueKind kind) noexcept { return kind >= ValueKind::SByte && kind <= ValueKind::UInt64; }

}  // namespace

// The engine is kept by reference and must outlive the formatter.
KivMySqlFormatter::KivMySqlFormatter(const KivDbEngine& engine, ParameterMode mode, std::optional<ColumnKinds> columns)
    : m_engine(engine), m_mode(mode), m_columns(std::move(columns)) {}

KivMySqlFormatter::~KivMySqlFormatter() = default;

std::string KivMySqlFormatter::DateTimeText(const Data::DateTime& value) {
    // The library's own text is "yyyy-MM-ddTHH:mm:ss.fffffff": the server takes six fraction
    // digits and a blank between date and time.
    std::string text = value.ToString();
    // Position 10 holds the T, and the last character is the seventh fraction digit, which is cut,
    // not rounded: 2024-01-02T03:04:05.1234567 becomes 2024-01-02 03:04:05.123456.
    text[10] = ' ';
    text.pop_back();
    return text;
}

std::optional<std::string> KivMySqlFormatter::ToSQLString(const KivIdent& identifier) const {
    return m_engine.ToIdentifier(identifier.Body());
}

// Works by recursion through arithmetic and negation down to leaves. Missing means not known, and
// callers then either keep the default writing or refuse the call. In Names mode a parameter is
// Missing, because its value is not consulted.
ValueKind KivMySqlFormatter::KindOf(const KivQryNode* node) const {
    if (node == nullptr) return ValueKind::Missing;
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(node)) return literal->DataType();
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(node))
        return m_mode == ParameterMode::BoundValues ? parameter->Value().Kind() : ValueKind::Missing;
    if (const auto* column = dynamic_cast<const KivQryObjectRef*>(node)) {
        if (!m_columns || column->Name() == nullptr) return ValueKind::Missing;
        const auto found = m_columns->find(column->Name()->Name().Body());
        return found != m_columns->end() ? found->second : ValueKind::Missing;
    }
    if (dynamic_cast<const KivQryConcat*>(node) != nullptr) return ValueKind::String;
    if (const auto* arithmetic = dynamic_cast<const KivQryArithm*>(node)) {
        const ValueKind left = KindOf(arithmetic->Left());
        const ValueKind right = KindOf(arithmetic->Right());
        // Two Int32 operands stay Int32, while any other pair of integers counts as Int64. Unknown
        // operands are tested only after this, so what remains is a known pair with a non-integer
        // in it, taken as Double.
        if (IsIntegerKind(left) && IsIntegerKind(right))
            return left == ValueKind::Int32 && right == ValueKind::Int32 ? ValueKind::Int32 : ValueKind::Int64;
        if (left == ValueKind::Missing || right == ValueKind::Missing) return ValueKind::Missing;
        return ValueKind::Double;
    }
    if (const auto* negation = dynamic_cast<const KivQryUMinus*>(node)) return KindOf(negation->Child());
    if (const FunctionDescription* function = BuiltInOf(node)) return function->ReturnType();
    return ValueKind::Missing;
}

std::string KivMySqlFormatter::AsText(const KivQryNode* node, const char* function) const {
    const ValueKind kind = KindOf(node);
    // Written once and reused below: a second call to Text would record the parameters inside the
    // node again under new names.
    const std::string text = Text(node, this);
    switch (kind) {
        case ValueKind::String:
        case ValueKind::Char:
        case ValueKind::Guid:
        case ValueKind::DbNull: return text;
        // The null test comes first because a null condition would otherwise fall through to ELSE
        // and give 'False'.
        case ValueKind::Boolean: return "(CASE WHEN " + text + " IS NULL THEN NULL WHEN " + text + " THEN 'True' ELSE 'False' END)";
        default:
            if (IsIntegerKind(kind)) return "CAST(" + text + " AS CHAR)";
            throw Common::NotSupportedException(std::string(function) +
                                                " of this argument cannot be written as SQL that computes the same text.");
    }
}

std::optional<std::string> KivMySqlFormatter::Call(const KivQryNode& node) const {
    const FunctionDescription* function = BuiltInOf(&node);
    if (function == nullptr) return std::nullopt;
    std::vector<const KivQryNode*> arguments;
    // The static cast holds because BuiltInOf has already found the node to be a KivQryFunction.
    if (const auto* list = static_cast<const KivQryFunction&>(node).ArgumentList())
        for (const auto& argument : *list) arguments.push_back(argument.get());
    const std::string& name = function->Name();
    // A count of arguments the function refuses fails in memory before anything runs.
    const auto expect = [&](std::size_t least, std::size_t most) {
        if (arguments.size() < least || arguments.size() > most)
            throw Common::NotSupportedException(name + " has a count of arguments it does not take.");
    };
    if (name == "TOUPPER" || name == "TOLOWER") {
        expect(1, 1);
        return std::string(name == "TOUPPER" ? "UPPER(" : "LOWER(") + AsText(arguments[0], name.c_str()) + ")";
    }
    if (name == "TOSTRING") {
        expect(1, 1);
        return AsText(arguments[0], name.c_str());
    }
    if (name == "SUBSTRING") {
        expect(2, 3);
        const std::string text = AsText(arguments[0], name.c_str());
        const auto integer = [&](const KivQryNode* argument) {
            if (!IsIntegerKind(KindOf(argument)))
                throw Common::NotSupportedException("SUBSTRING takes whole numbers for its start and length here.");
            return "(" + Text(argument, this) + ")";
        };
        const std::string start = integer(arguments[1]);
        // The language counts from 0 and SQL from 1, hence the +1: start 2 and length 3 on
        // 'abcdef' give SUBSTRING('abcdef',(2)+1,(3)), which is 'cde'. Start 6 equals the length
        // and gives the empty text. A null text is tested first so that it stays null.
        std::string result = "(CASE WHEN " + text + " IS NULL THEN NULL WHEN " + start + " < 0 OR " + start +
                             " >= CHAR_LENGTH(" + text + ") THEN ''";
        if (arguments.size() == 3) {
            const std::string length = integer(arguments[2]);
            result += " WHEN " + length + " < 0 THEN '' ELSE SUBSTRING(" + text + "," + start + "+1," + length + ")";
        } else {
            result += " ELSE SUBSTRING(" + text + "," + start + "+1)";
        }
        return result + " END)";
    }
    if (name == "TONUMBER") {
        expect(1, 1);
        const ValueKind kind = KindOf(arguments[0]);
        const std::string text = Text(arguments[0], this);
        if (IsIntegerKind(kind) || kind == ValueKind::Double || kind == ValueKind::Single ||
            kind == ValueKind::Decimal || kind == ValueKind::Boolean || kind == ValueKind::DbNull)
            return "CAST(" + text + " AS DOUBLE)";
        // These kinds never yield a number, so the result is a null of type DOUBLE whatever the
        // argument holds.
        if (kind == ValueKind::Char || kind == ValueKind::DateTime || kind == ValueKind::Guid || kind == ValueKind::Bytes)
            return std::string("CAST(NULL AS DOUBLE)");
        // The pattern is tested before the cast, since the server would turn a text such as
        // '12abc' into 12. Without an ELSE, a text that does not match gives null. Plus signs are
        // removed, also in the exponent: '+1.5e+3' is cast as '1.5e3'.
        if (kind == ValueKind::String)
            return "(CASE WHEN " + text +
                   " REGEXP '^[[:space:]]*[+]?-?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?[[:space:]]*$' THEN "
                   "CAST(REPLACE(TRIM(" + text + "),'+','') AS DOUBLE) END)";
        throw Common::NotSupportedException("TONUMBER of this argument cannot be written as SQL that computes the same number.");
    }
    return std::nullopt;
}

std::optional<std::string> KivMySqlFormatter::ToSQLString(const KivQryNode& node) const {
    if (const auto* literal = dynamic_cast<const KivQryLiteral*>(&node)) {
        const Data::Value& value = literal->Data();
        if (value.Kind() == ValueKind::Boolean) return std::string(value.GetBoolean() ? "1" : "0");
        if (value.Kind() == ValueKind::Guid) return "'" + value.GetGuid().ToString() + "'";
        if (value.Kind() == ValueKind::DateTime)
            return "CAST('" + DateTimeText(value.GetDateTime()) + "' AS DATETIME(6))";
        return std::nullopt;
    }
    if (const auto* parameter = dynamic_cast<const KivQryParRef*>(&node)) {
        if (m_mode == ParameterMode::Names) return m_engine.MakeParameterName(parameter->Name().Body());
        // The number is the count of values recorded so far, giving KivFilter0, KivFilter1 and so
        // on. The list is never cleared here, so a formatter used for a second text goes on
        // counting and keeps the earlier values.
        std::string name = m_engine.MakeParameterName("KivFilter" + std::to_string(m_bound.size()));
        m_bound.emplace_back(name, parameter->Value());
        return name;
    }
    if (const auto* column = dynamic_cast<const KivQryObjectRef*>(&node)) {
        const ValueKind kind = KindOf(column);
        // The three smaller unsigned kinds fit a signed 64-bit number. UInt64 reaches
        // 18446744073709551615, twenty digits, which does not, hence DECIMAL(20,0). Columns of
        // unknown kind keep their plain name.
        if (kind != ValueKind::Byte && kind != ValueKind::UInt16 && kind != ValueKind::UInt32 &&
            kind != ValueKind::UInt64)
            return std::nullopt;
        const std::string name = column->Name() != nullptr ? column->Name()->ToSQLString(this) : std::string();
        return "CAST(" + name + (kind == ValueKind::UInt64 ? " AS DECIMAL(20,0))" : " AS SIGNED)");
    }
    if (const auto* division = dynamic_cast<const KivQryDiv*>(&node)) {
        // Both kinds must be known integers: 7 and 2 give (7) DIV (2), which is 3, where the
        // server's / would give 3.5.
        if (IsIntegerKind(KindOf(division->Left())) && IsIntegerKind(KindOf(division->Right())))
            return "(" + Text(division->Left(), this) + ") DIV (" + Text(division->Right(), this) + ")";
        return std::nullopt;
    }
    if (const auto* in = dynamic_cast<const KivQryIn*>(&node)) {
        const ValueKind kind = KindOf(in->Left());
        if (kind != ValueKind::String && kind != ValueKind::Char) return std::nullopt;
        return "BINARY (" + Text(in->Left(), this) + ") IN " + Text(in->Right(), this);
    }
    if (const auto* like = dynamic_cast<const KivQryLike*>(&node)) {
        const auto* pattern = dynamic_cast<const KivQryLiteral*>(like->Right());
        const auto* escape = dynamic_cast<const KivQryLiteral*>(like->Escape());
        if (pattern != nullptr && escape != nullptr && pattern->Data().IsString() && escape->Data().IsString() &&
            !escape->Data().GetString().empty()) {
            const std::string_view text = pattern->Data().GetString();
            const char mark = escape->Data().GetString().front();
            // With escape '!', the pattern 'a!b' or 'a!' gives a condition that is never true. A
            // valid pair is skipped whole, so in '!!%' the second '!' is not taken for a new
            // escape.
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != mark) continue;
                if (i + 1 == text.size() || (text[i + 1] != '%' && text[i + 1] != '_' && text[i + 1] != mark))
                    return std::string("(0=1)");
                ++i;
            }
        }
        return std::nullopt;
    }
    if (std::optional<std::string> call = Call(node)) return call;
    // For a null column a, NOT (a = 1) becomes NOT (IFNULL(NULL,0)), which is true, so the row is
    // kept; plain SQL would give null and drop it.
    if (const auto* negation = dynamic_cast<const KivQryNot*>(&node))
        return " NOT (IFNULL(" + Text(negation->Child(), this) + ",0))";
    return std::nullopt;
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
