// Conditions evaluated twice must select the same rows: in memory by the expression evaluator
// over the rows, and by each engine of KivTest::EnginesUnderTest() over the same rows stored in a
// table, through the SQL the engine prints for the condition. The conditions are random, over a class with a column of every type
// and with nulls, and call the built-in functions; each one comes from its own seed, so a
// difference names the seed that shows it. Values and products stay far from the 64-bit limits:
// an overflowing integer wraps in memory but turns into a floating-point number in SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/expression/KivQryParser.h>

#include "support/KivEngineTestSupport.h"
#include "expression/ExpressionTestTable.h"
#include "expression/KivUtf8.h"
#include "support/KivEngineList.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

using namespace KivEngineTest;
namespace ET = KivExpressionTest;
namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using Veltrane::Oristal::Data::Decimal;
using Veltrane::Oristal::Data::Guid;
using Veltrane::Oristal::DataObjects::KivSortItem;
using Veltrane::Oristal::DataObjects::ListSortDirection;

namespace {

// Row ids run from 1 to this number, and SetUp stores that many rows for each test.
constexpr int kRows = 60;

// Name serves both as the column's name in the tables and as the word pasted into condition texts,
// so it has to be an identifier the parser accepts.
struct SampleColumn {
    const char* Name;
    ValueKind Type;
};

// The order matters. Rows draw their values in this order from one seeded stream, and conditions
// pick columns by index, so adding, removing or moving a column changes the stored rows and what
// each seed produces.
const std::vector<SampleColumn>& SampleColumns() {
    static const std::vector<SampleColumn> columns{{"Nam", ValueKind::String},
                                      {"Note", ValueKind::String},
                                      {"Wt", ValueKind::Double},
                                      {"Big", ValueKind::Int64},
                                      {"Cnt", ValueKind::Int32},
                                      {"Small", ValueKind::Int16},
                                      {"Tiny", ValueKind::UInt16},
                                      {"Ratio", ValueKind::Single},
                                      {"Price", ValueKind::Decimal},
                                      {"Flag", ValueKind::Boolean},
                                      {"Gid", ValueKind::Guid},
                                      {"Made", ValueKind::DateTime},
                                      {"Made2", ValueKind::DateTime},
                                      {"Raw", ValueKind::Bytes},
                                      {"Octet", ValueKind::Byte},
                                      {"Signed8", ValueKind::SByte},
                                      {"Count32", ValueKind::UInt32},
                                      {"Count64", ValueKind::UInt64},
                                      {"Letter", ValueKind::Char}};
    return columns;
}

// The sample's columns as an in-memory table, which holds the rows the evaluator reads.
std::shared_ptr<DataTable> SampleTable() {
    auto table = std::make_shared<DataTable>("Sample");
    // Columns are added in SampleColumns() order, the same order in which SetUp fills the values
    // of each row. KivID is not among them; a row gets its id separately.
    for (const auto& column : SampleColumns()) table->Columns().Add(column.Name, column.Type);
    return table;
}

// Decides which columns may stand in arithmetic. A numeric kind missing here would fall to the
// last case of Predicate, which only asks whether it is null.
bool IsNumeric(ValueKind kind) {
    return kind == ValueKind::Double || kind == ValueKind::Int64 || kind == ValueKind::Int32 || kind == ValueKind::Int16 ||
           kind == ValueKind::UInt16 || kind == ValueKind::Single || kind == ValueKind::Decimal ||
           kind == ValueKind::Byte || kind == ValueKind::SByte || kind == ValueKind::UInt32 || kind == ValueKind::UInt64;
}

// Char is left out, so a search for a text column ends at Nam or Note.
bool IsText(ValueKind kind) { return kind == ValueKind::String; }

// Strings rather than chars, because ä, Ä and é take more than one byte in UTF-8. The list mixes
// case pairs, the LIKE wildcards % and _, and the quote that has to be doubled in a literal.
const std::vector<std::string> kLetters = {"a", "A", "b", "B", "ä", "Ä", "é", "_", "%", " ", "-", "~", "1", "z", "'"};

// Builds row values and condition texts from a single random stream. Each draw moves the stream
// on, so an added or removed draw changes everything generated after it for the same seed.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) {}

    // Gives 0 to n - 1, so n must be at least 1. The standard fixes the output of mt19937_64 but
    // not that of the distribution, so a seed repeats its choices only with the same standard
    // library.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // Below(100) gives 0 to 99, so Chance(20) holds for the 20 values 0 to 19.
    bool Chance(int percent) { return Below(100) < percent; }

    // The length counts entries of kLetters, not bytes, and maxLength is included: Text(4) joins 0
    // to 4 entries, so empty texts occur.
    std::string Text(int maxLength = 4) {
        std::string text;
        const int length = Below(maxLength + 1);
        for (int i = 0; i < length; ++i) text += kLetters[static_cast<std::size_t>(Below(static_cast<int>(kLetters.size())))];
        return text;
    }
    // Doubles each quote inside the text, so a'b becomes 'a''b'. Going byte by byte is correct for
    // UTF-8, as no byte of a longer character equals the quote.
    static std::string Quoted(const std::string& text) {
        std::string quoted = "'";
        for (const char c : text) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        return quoted + "'";
    }
    // Small numbers give distinct guids: 6 puts 6 in the last byte and 42 in byte 3, while 0
    // leaves all bytes zero.
    Guid GuidNumber(int n) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[15] = static_cast<std::uint8_t>(n);
        bytes[3] = static_cast<std::uint8_t>(n * 7);
        return Guid(bytes);
    }

    // A value of the column's kind for a stored row; null one time in five.
    Value StoredValue(ValueKind kind) {
        if (Chance(20)) return Value::DbNull();
        switch (kind) {
            case ValueKind::String: return Value(Text());
            // Quarters from -10 to 10, which binary floating point holds exactly, so storing them
            // brings no rounding.
            case ValueKind::Double: return Value(static_cast<double>(Below(81) - 40) / 4.0);
            case ValueKind::Int64: return Value(static_cast<std::int64_t>(Below(41) - 20));
            case ValueKind::Int32: return Value(static_cast<std::int32_t>(Below(41) - 20));
            case ValueKind::Int16: return Value(static_cast<std::int16_t>(Below(21) - 10));
            case ValueKind::UInt16: return Value(static_cast<std::uint16_t>(Below(20)));
            // Eighths from -2.5 to 2.5, also exact in a float.
            case ValueKind::Single: return Value(static_cast<float>(Below(41) - 20) / 8.0f);
            case ValueKind::Decimal: {
                // Written without trailing zeros, as a decimal read back from storage is.
                std::string text = std::to_string(Below(41) - 20) + "." + std::to_string(Below(4) * 25);
                while (text.back() == '0') text.pop_back();
                // The loop stops at the point at the latest, so zeros of the whole part survive:
                // 10.0 becomes "10." and then "10", while -3.50 becomes "-3.5".
                if (text.back() == '.') text.pop_back();
                return Value(Decimal::Parse(text));
            }
            case ValueKind::Byte: return Value(static_cast<std::uint8_t>(Below(20)));
            case ValueKind::SByte: return Value(static_cast<std::int8_t>(Below(21) - 10));
            case ValueKind::UInt32: return Value(static_cast<std::uint32_t>(Below(20)));
            case ValueKind::UInt64: return Value(static_cast<std::uint64_t>(Below(20)));
            case ValueKind::Char: {
                const std::string letter = kLetters[static_cast<std::size_t>(Below(static_cast<int>(kLetters.size())))];
                std::size_t pos = 0;
                // An entry may be several bytes long, so it is decoded into one character instead
                // of taking its first byte.
                return Value::FromChar(Expr::Utf8::Decode(letter, pos));
            }
            case ValueKind::Boolean: return Value(Chance(50));
            case ValueKind::Guid: return Value(GuidNumber(Below(6)));
            case ValueKind::DateTime:
                // Days end at 28, so each drawn month and year gives a valid date.
                return Value(Veltrane::Oristal::Data::DateTime::FromParts(2020 + Below(3), 1 + Below(12), 1 + Below(28)));
            // Parentheses choose the constructor taking a count and a value: 0 to 3 bytes, each 7.
            case ValueKind::Bytes: return Value::FromBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(Below(4)), 7));
            default: return Value::DbNull();
        }
    }

    // Each level goes one step down and depth 0 yields a plain predicate, so depth 3 holds at most
    // 8 predicates. AND and OR are joined without parentheses on purpose of the test: a text such
    // as a OR b AND c makes the result depend on precedence, in the parser as well as in the
    // printed SQL.
    std::string Condition(int depth) {
        if (depth == 0 || Chance(35)) return Predicate();
        switch (Below(4)) {
            case 0: return Condition(depth - 1) + " AND " + Condition(depth - 1);
            case 1: return Condition(depth - 1) + " OR " + Condition(depth - 1);
            case 2: return "NOT (" + Condition(depth - 1) + ")";
            default: return "(" + Condition(depth - 1) + ")";
        }
    }

private:
    const SampleColumn& Column() {
        return SampleColumns()[static_cast<std::size_t>(Below(static_cast<int>(SampleColumns().size())))];
    }
    // Draws until a column fits, so it ends only if the sample has such a column. Of the 19
    // columns 11 are numeric and 2 are text.
    const SampleColumn& ColumnWhere(bool (*fits)(ValueKind)) {
        while (true) {
            const SampleColumn& column = Column();
            if (fits(column.Type)) return column;
        }
    }
    std::string Compare() {
        static const char* kOperators[] = {"=", "<>", "<", "<=", ">", ">="};
        return kOperators[Below(6)];
    }
    // Half the literals are whole numbers from -20 to 20, the others eighths from -10 to 10. The
    // stream prints 24 / 8 as "3", so ".0" is added to keep the literal a fractional one.
    std::string NumberLiteral() {
        if (Chance(50)) return std::to_string(Below(41) - 20);
        std::ostringstream text;
        text << static_cast<double>(Below(161) - 80) / 8.0;
        std::string literal = text.str();
        if (literal.find('.') == std::string::npos) literal += ".0";
        return literal;
    }
    // Combines a random numeric column with small operands. The column is drawn before the form,
    // and a second column may turn out to be the same one.
    std::string NumberTerm() {
        const std::string column = ColumnWhere(IsNumeric).Name;
        switch (Below(7)) {
            case 0: return column + " + " + NumberLiteral();
            case 1: return column + " - " + ColumnWhere(IsNumeric).Name;
            // Factors from -2 to 2 keep the products small.
            case 2: return column + " * " + std::to_string(Below(5) - 2);
            // Divisors run from 1 to 4, so a term does not divide by zero.
            case 3: return column + " / " + std::to_string(Below(4) + 1);
            case 4: return "-" + column;
            case 5: return "-(" + column + " - " + NumberLiteral() + ")";
            default: return column;
        }
    }
    // A call of a built-in function that answers a text, over any column, a text literal or
    // another call; starts and lengths of SUBSTRING run past both ends of the texts. They are
    // literals: a null start fails the evaluation, and where memory stops at the first operand
    // of AND or OR that decides, SQLite may evaluate both and meet the failure.
    std::string TextCall(int depth = 1) {
        // Of ten draws two give a literal, one a nested call, four a text column and three a
        // column of any type. At depth 0 the draw for a nested call falls through to a text
        // column, which ends the recursion.
        const auto argument = [&]() -> std::string {
            const int pick = Below(10);
            if (pick < 2) return Quoted(Text(3));
            if (pick < 3 && depth > 0) return TextCall(depth - 1);
            if (pick < 7) return ColumnWhere(IsText).Name;
            return Column().Name;
        };
        switch (Below(4)) {
            case 0: return "TOUPPER(" + argument() + ")";
            case 1: return "TOLOWER(" + argument() + ")";
            case 2: return "TOSTRING(" + argument() + ")";
            default: {
                // Starts run from -2 to 5.
                std::string call = "SUBSTRING(" + argument() + ", " + std::to_string(Below(8) - 2);
                // Lengths run from -2 to 4; the remaining 40 percent of the calls leave the length
                // out.
                if (Chance(60)) call += ", " + std::to_string(Below(7) - 2);
                return call + ")";
            }
        }
    }
    // TONUMBER of a column, of a text that may or may not be a number, or of a text call.
    std::string NumberCall() {
        static const char* kTexts[] = {"'3'", "'-2.5'", "' 4 '", "'1e1'", "'x'", "''", "'0'"};
        switch (Below(4)) {
            case 0: return std::string("TONUMBER(") + kTexts[Below(7)] + ")";
            // Depth 0 keeps the inner text call from nesting another one.
            case 1: return "TONUMBER(" + TextCall(0) + ")";
            // Covers two of the four draws, so half the calls read a column, of whatever type.
            default: return "TONUMBER(" + std::string(Column().Name) + ")";
        }
    }
    // Puts text calls against texts and number calls against numbers, or asks either for null. The
    // null tests matter since an argument column can be null.
    std::string FunctionPredicate() {
        switch (Below(7)) {
            case 0: return TextCall() + " " + Compare() + " " + Quoted(Text(3));
            case 1: return TextCall() + " " + Compare() + " " + (Chance(50) ? TextCall() : ColumnWhere(IsText).Name);
            case 2: return TextCall() + (Chance(25) ? " NOT" : "") + " LIKE " + Quoted(Pattern());
            case 3: return TextCall() + (Chance(50) ? " IS NULL" : " IS NOT NULL");
            case 4: return NumberCall() + " " + Compare() + " " + NumberLiteral();
            case 5: return NumberCall() + " " + Compare() + " " + NumberTerm();
            default: return NumberCall() + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        }
    }
    // Draws numbers 0 to 6 while stored rows hold 0 to 5, so the last one matches no row. Half the
    // literals have upper-case digits, which must not change the result.
    std::string GuidLiteral() {
        std::string text = GuidNumber(Below(7)).ToString();
        if (Chance(50)) std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        return "GUID'" + text + "'";
    }
    // Joins 1 to 4 pieces, so a pattern is not empty. Wildcards also come from kLetters, which
    // makes them more frequent than the 30 percent drawn here.
    std::string Pattern() {
        std::string pattern;
        const int length = Below(4) + 1;
        for (int i = 0; i < length; ++i) {
            const int pick = Below(10);
            pattern += pick < 2 ? "%" : pick < 3 ? "_" : kLetters[static_cast<std::size_t>(Below(static_cast<int>(kLetters.size())))];
        }
        return pattern;
    }
    // Calls element anew for each of 1 to 3 entries, so a list has at least one entry and may
    // repeat a value.
    template <class Element>
    std::string List(Element element) {
        std::string list = "(";
        const int count = Below(3) + 1;
        for (int i = 0; i < count; ++i) list += (i != 0 ? ", " : "") + element();
        return list + ")";
    }

    // Draws one comparison, list, range, LIKE or null test that suits the type of a random column.
    // The negation is drawn even for forms that do not use it.
    std::string Predicate() {
        if (Chance(20)) return FunctionPredicate();
        const SampleColumn& column = Column();
        const std::string c = column.Name;
        if (Chance(10)) return c + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        const std::string negation = Chance(25) ? " NOT" : "";
        if (IsNumeric(column.Type)) {
            switch (Below(5)) {
                // The bounds are drawn independently and may come reversed, as in BETWEEN 5 AND
                // -3, a range holding no value. Memory and engine have to agree on that too.
                case 0: return c + negation + " BETWEEN " + NumberLiteral() + " AND " + NumberLiteral();
                case 1: return c + negation + " IN " + List([&] { return NumberLiteral(); });
                // NumberTerm draws its own columns, so the column chosen above need not appear in
                // the condition.
                case 2: return NumberTerm() + " " + Compare() + " " + NumberTerm();
                default: return NumberTerm() + " " + Compare() + " " + NumberLiteral();
            }
        }
        switch (column.Type) {
            case ValueKind::String: {
                // May name the same column as c, which gives conditions such as Nam LIKE Nam.
                const std::string other = Chance(50) ? "Nam" : "Note";
                switch (Below(9)) {
                    case 6: return c + negation + " LIKE " + other;
                    case 7: return c + " || " + other + " " + Compare() + " " + Quoted(Text(4));
                    // In SQL a comparison with NULL is unknown and selects no row, even where the
                    // column is null.
                    case 8: return c + " " + Compare() + " NULL";
                    case 0: return c + negation + " LIKE " + Quoted(Pattern());
                    case 1: {
                        // Pattern() cannot produce "!", so these pairs are the only escapes:
                        // before each wildcard, before the escape character itself and before an
                        // ordinary letter.
                        const char* escapes[] = {"!%", "!_", "!!", "!a"};
                        return c + negation + " LIKE " + Quoted(Pattern() + escapes[Below(4)] + Pattern()) + " ESCAPE '!'";
                    }
                    case 2: return c + negation + " IN " + List([&] { return Quoted(Text(2)); });
                    case 3: return c + " " + Compare() + " " + other;
                    case 4: return c + " || " + Quoted(Text(1)) + " " + Compare() + " " + Quoted(Text(3));
                    default: return c + " " + Compare() + " " + Quoted(Text(3));
                }
            }
            case ValueKind::Boolean:
                // Compares the flag with -1, 0 or 1 under all six operators, while TRUE and FALSE
                // meet only = and <>.
                if (Chance(30)) return c + " " + Compare() + " " + std::to_string(Below(3) - 1);
                return c + " " + (Chance(50) ? "=" : "<>") + " " + (Chance(50) ? "TRUE" : "FALSE");
            case ValueKind::Guid:
                if (Chance(30)) return c + negation + " IN " + List([&] { return GuidLiteral(); });
                return c + " " + Compare() + " " + GuidLiteral();
            // Compares the two date columns whichever of them was drawn, so no date literal is
            // needed.
            case ValueKind::DateTime: return "Made " + Compare() + " Made2";
            case ValueKind::Char:
                if (Chance(30)) return c + negation + " LIKE " + Quoted(Pattern());
                // Text(1) is empty half the time, so a character also meets the empty text.
                return c + " " + Compare() + " " + Quoted(Text(1));
            // Of the sample's columns only Raw gets here.
            default: return c + " IS NULL";
        }
    }

    std::mt19937_64 m_random;
};

// The sample rows stored in a table of the engine's database and kept in memory, and the
// comparison of both.
class Differential : public ::testing::TestWithParam<KivTest::EngineUnderTest> {
protected:
    // Runs before each test, so each one has its own database holding the same rows.
    void SetUp() override {
        const auto parameters = GetParam().Database(m_temp.Path(), "differential");
        // The skip returns from SetUp before m_engine is set; TearDown still runs and relies on
        // that null.
        if (!parameters) GTEST_SKIP() << GetParam().Name << " cannot run here";
        m_parameters = *parameters;
        m_engine = GetParam().Make();
        m_engine->CreateDatabase(m_parameters);
        m_engine->Connect(m_parameters);
        std::vector<ColumnSpec> columns;
        for (const auto& column : SampleColumns()) columns.push_back({column.Name, column.Type});
        auto table = ClassTable("Sample", columns);
        m_engine->CreateTable(*table);

        // The fixed seed gives each engine and each run the same rows, whatever conditions follow.
        // Changing it changes which rows the kept conditions can tell apart.
        Generator generator(20240607);
        m_engine->StartTransaction();
        for (int id = 1; id <= kRows; ++id) {
            std::vector<Value> values;
            Row row{{"KivID", Value(static_cast<std::int64_t>(id))}};
            for (const auto& column : SampleColumns()) {
                // One drawn value goes both into the stored row and into the in-memory row, so the
                // two cannot start out different.
                values.push_back(generator.StoredValue(column.Type));
                row.emplace_back(column.Name, values.back());
            }
            Insert(*m_engine, "Sample", row);
            // Takes the values in column order and the id that RowId() later answers. Ids rise
            // with the loop, so m_rows is already sorted by id.
            m_rows.push_back(std::make_unique<ET::TestRow>(*m_memory, std::move(values), id));
        }
        m_engine->CommitTransaction();
    }

    // Empty when both select the same rows, else what differs. Conditions the type rules refuse,
    // or whose evaluation fails in memory (a zero divisor), are not compared.
    std::string Difference(const std::string& condition) {
        std::vector<std::int64_t> inMemory;
        try {
            Expr::KivQryParser parser;
            // The production ties the column names to the in-memory table. The tree is prepared
            // once and then executed for each row.
            parser.SetProduction(std::make_shared<ET::TestProduction>(*m_memory));
            const auto bound = parser.ParseCondition(condition);
            bound->prepareBExpr(nullptr);
            for (const auto& row : m_rows)
                if (bound->executeBExpr(row.get())) inMemory.push_back(row->RowId());
        } catch (...) {
            // Any exception counts as skipped, and ids gathered before it are dropped, as the
            // failure may come at a later row.
            ++m_skipped;
            return {};
        }
        // A second parse without a production gives the engine a tree of its own, apart from the
        // one bound and prepared for memory.
        Expr::KivQryParser parser;
        const auto plain = parser.ParseCondition(condition);
        const auto formatter = m_engine->FilterFormatterFor("Sample");
        std::string sql;
        try {
            // This text serves the refusal check and the messages; GetReader below is handed the
            // tree, not the text.
            sql = plain->ToSQLString(formatter.get());
        } catch (const Veltrane::Oristal::Common::NotSupportedException&) {
            // An engine whose SQL cannot compute what memory computes refuses to write the condition.
            ++m_unsupported;
            return {};
        }
        // Sorting by KivID gives the order of m_rows, so the two lists can be compared directly.
        // KivID is the only column requested, hence the first one.
        auto reader = m_engine->GetReader("Sample", "", nullptr, plain.get(), {"KivID"}, false,
                                         {KivSortItem("KivID", ListSortDirection::Ascending)});
        // A missing reader counts as a difference, not as an empty result that could match by
        // chance.
        if (!reader) return GetParam().Name + " refused " + sql;
        const std::vector<std::int64_t> inDatabase = FirstColumn(std::move(reader));
        if (inDatabase == inMemory) return {};
        std::ostringstream text;
        text << "SQL " << sql << "\n  memory:";
        for (const auto id : inMemory) text << ' ' << id;
        text << "\n  " << GetParam().Name << ":";
        for (const auto id : inDatabase) text << ' ' << id;
        return text.str();
    }

    // A fresh generator per seed makes each condition independent of those before it, so a
    // reported seed such as 1142 can be run alone to get the same condition.
    std::string DifferenceOfSeed(std::uint64_t seed) {
        Generator generator(seed);
        const std::string condition = generator.Condition(3);
        const std::string difference = Difference(condition);
        return difference.empty() ? std::string() : "seed " + std::to_string(seed) + ": " + condition + "\n  " + difference;
    }

    // Also runs when SetUp skipped or failed. A lost connection is opened again before the
    // database is dropped.
    void TearDown() override {
        if (!m_engine) return;
        if (!m_engine->IsConnected()) m_engine->Connect(m_parameters);
        m_engine->DropDatabase();
    }

    // Declared first and so destroyed last: the directory outlives the engine working in it.
    TempDir m_temp;
    Eng::KivConnectionParameters m_parameters;
    std::shared_ptr<Eng::KivDbEngine> m_engine;
    // Declared before m_rows, which are made from this table and are destroyed ahead of it.
    std::shared_ptr<DataTable> m_memory = SampleTable();
    std::vector<std::unique_ptr<ET::TestRow>> m_rows;
    // Each test gets a new fixture object, so both counters start at 0 for each test and engine.
    int m_skipped = 0;
    int m_unsupported = 0;
};

}  // namespace

// Each engine in the list gets its own run of both tests, with EngineName supplying the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Engines, Differential, ::testing::ValuesIn(KivTest::EnginesUnderTest()), KivTest::EngineName);

TEST_P(Differential, RandomConditionsSelectTheSameRows) {
    // With 5000 conditions the seeds run from 1000 to 5999.
    constexpr std::uint64_t kFirstSeed = 1000;
    constexpr int kConditions = 5000;
    std::vector<std::string> differences;
    for (int i = 0; i < kConditions; ++i) {
        std::string difference = DifferenceOfSeed(kFirstSeed + static_cast<std::uint64_t>(i));
        if (!difference.empty()) differences.push_back(std::move(difference));
    }
    // Conditions that are not compared report no difference, so without these two limits a parser
    // refusing everything would pass. 5000 / 3 is 1666, so at most 1665 may be skipped and 1665
    // unsupported, which leaves at least 1670 compared.
    EXPECT_LT(m_skipped, kConditions / 3) << "too few conditions were compared";
    EXPECT_LT(m_unsupported, kConditions / 3) << "the engine refused to write too many conditions";
    // Only the first 20 differences are printed; the check below reports the full count.
    for (std::size_t i = 0; i < std::min<std::size_t>(differences.size(), 20); ++i) ADD_FAILURE() << differences[i];
    EXPECT_TRUE(differences.empty()) << differences.size() << " conditions differ";
}

// Conditions that once selected other rows in SQLite than in memory, each with the fault it
// showed; the generator has changed since, so the conditions are kept rather than their seeds.
TEST_P(Differential, ConditionsThatFoundFaultsSelectTheSameRows) {
    // For the decimals, a Price of 3 shows the effect: Price / 8 is 0.375 and differs from 0,
    // while integer division gives 0 and loses the row.
    const struct {
        const char* Condition;
        const char* Fault;
    } cases[] = {
        // seed 1142: a whole decimal was stored as an integer, and SQL divided it as one.
        {"NOT (Price / 4 > Wt + 3.0)", "decimals divided as integers"},
        {"Price / 8 <> 0", "decimals divided as integers"},
        // The first runs: SQL's unknown under NOT, and texts compared with case.
        {"NOT (Wt > 1.0 AND Nam = 'a')", "null under NOT"},
        {"Nam = 'A' OR Note >= 'b'", "texts compared with case"},
        {"Nam LIKE 'ä%' OR Nam < '~'", "LIKE and order of non-ASCII texts"},
        // The built-in functions were printed as calls SQLite does not know, and SQLite's substr
        // counts from 1 where SUBSTRING counts from 0.
        {"TOUPPER(Nam) = 'A'", "built-in function unknown to SQLite"},
        {"TOSTRING(Cnt) = '1'", "built-in function unknown to SQLite"},
        {"TONUMBER('3') = Cnt", "built-in function unknown to SQLite"},
        {"SUBSTRING(Nam, 1, 1) = 'a'", "SUBSTRING counted from 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Difference(c.Condition), "") << c.Condition << " (" << c.Fault << ")";
    // A skipped condition answers an empty difference and would pass the loop unnoticed. Refusals
    // counted in m_unsupported are allowed here.
    EXPECT_EQ(m_skipped, 0) << "a kept condition was not compared";
}
