// libFuzzer target of the expression language: every input is lexed and parsed as a condition and
// as an expression, prepared against the sample table, evaluated against a few rows and printed.
// Failures the language reports (expression errors, conversion failures) are expected; crashes,
// hangs, leaks and undefined behaviour are not. The printed text of every parsed tree must parse
// again, and a tree read back from its printed text must prepare and evaluate alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include <kiv/data/Guid.h>
#include <kiv/expression/KivQryLex.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivSQLFormatter.h>

#include "../ExpressionTestTable.h"

using namespace KivExpressionTest;

namespace {

[[noreturn]] void Fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// Two minus signs side by side outside quotes: SQL would read the rest of the line as a comment.
bool MinusSignsTouch(std::string_view text) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;  // a doubled quote closes and opens again
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            return true;
        }
    }
    return false;
}

std::vector<std::unique_ptr<TestRow>> MakeRows() {
    std::vector<std::unique_ptr<TestRow>> rows;
    rows.push_back(std::make_unique<TestRow>(
        SampleTable(),
        std::vector<Value>{Value("Pump P-17"), Value(62.5), Value(std::int64_t{5'000'000'000}), Value(7),
                           Value(std::int16_t{1}), Value(true),
                           Value(Veltrane::Oristal::Data::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")),
                           Value(Veltrane::Oristal::Data::DateTime()), Value(Veltrane::Oristal::Data::Decimal::FromDouble(2.4)),
                           Value::FromBytes(std::vector<std::uint8_t>{1, 2}), Value(-2'147'483'647 - 1), Value("a%_!")}));
    rows.push_back(std::make_unique<TestRow>(SampleTable(), std::vector<Value>{}));
    return rows;
}

const std::vector<std::unique_ptr<TestRow>>& Rows() {
    static const auto rows = MakeRows();
    return rows;
}

// The outcome of evaluating a prepared tree on one row: its value with its type, or the kind of
// failure.
std::string Outcome(Expr::KivQryNode& root, bool condition, TestRow* row) {
    try {
        if (condition) return root.executeBExpr(row) ? "true" : "false";
        const Value value = root.executeSExpr(row);
        return std::to_string(static_cast<int>(value.Kind())) + ":" + Expr::KivQryLiteral::ToSQLLiteral(value);
    } catch (const Expr::KivQryError& error) {
        return std::string("error ") + error.what();
    } catch (const std::exception& error) {
        return std::string("failure ") + typeid(error).name();
    }
}

// Prepares the tree; the type, or nothing when preparation fails as the language says it may.
std::optional<std::string> Prepare(Expr::KivQryNode& root, bool condition) {
    try {
        if (condition) {
            root.prepareBExpr(nullptr);
            return "condition";
        }
        return std::to_string(static_cast<int>(root.prepareSExpr(nullptr)));
    } catch (const Expr::KivQryError&) {
    } catch (const DO::KivException&) {
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

std::unique_ptr<Expr::KivQryNode> Parse(std::string_view text, bool condition) {
    Expr::KivQryParser parser;
    parser.SetProduction(std::make_shared<TestProduction>(SampleTable()));
    return condition ? parser.ParseCondition(text) : parser.ParseExpression(text);
}

void Exercise(std::string_view text, bool condition) {
    std::unique_ptr<Expr::KivQryNode> root;
    try {
        root = Parse(text, condition);
    } catch (const Expr::KivExpressionException&) {
        return;
    }
    static const Expr::ColRefNameFormater names;
    root->ToSQLString(&names);
    const std::string printed = root->ToSQLString(nullptr);
    if (MinusSignsTouch(printed)) Fault("two minus signs touch", printed);
    // A delimited name that itself begins and ends with a double quote (three in a row in the
    // text) loses those to the name rules, which apply again to the text read: printed, it is
    // another name, or the empty one that the lexer refuses. Such trees are not read back.
    const bool readBack = text.find("\"\"\"") == std::string_view::npos;
    std::unique_ptr<Expr::KivQryNode> back;
    if (readBack) {
        try {
            back = Parse(printed, condition);
        } catch (const Expr::KivExpressionException& error) {
            // The printed text may nest a little deeper than the input did.
            if (error.ExpressionErrorCode() != Expr::EQryError::eQrySQLWARNLONGEXPR)
                Fault("printed text does not parse", printed + " -> " + error.what());
        }
    }
    const std::unique_ptr<Expr::KivQryNode> clone = root->Clone();
    const std::optional<std::string> type = Prepare(*root, condition);
    if (back && Prepare(*back, condition) != type) Fault("printed text prepares differently", printed);
    if (!type) return;
    Prepare(*clone, condition);
    for (const auto& row : Rows()) {
        const std::string outcome = Outcome(*root, condition, row.get());
        if (back && Outcome(*back, condition, row.get()) != outcome) Fault("printed text evaluates differently", printed);
        if (Outcome(*clone, condition, row.get()) != outcome) Fault("clone evaluates differently", printed);
    }
}

void Lex(std::string_view text) {
    try {
        Expr::KivQryLex lex(text);
        for (std::size_t i = 0; i <= text.size() + 1; ++i)
            if (lex.getsym() == Expr::EQryToken::eQryEnd) return;
        Fault("lexer does not reach the end", std::string(text));
    } catch (const Expr::KivQryError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Lex(text);
    Exercise(text, true);
    Exercise(text, false);
    return 0;
}
