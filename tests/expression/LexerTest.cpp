// Tokens, literal values, identifiers, positions and lexical errors of the expression lexer, and
// the keyword table and identifier rules it relies on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <kiv/expression/EQryError.h>
#include <kiv/expression/EQryToken.h>
#include <kiv/expression/KivIdent.h>
#include <kiv/expression/KivQryLex.h>

#include "expression/KivQryError.h"
#include "expression/KivTokens.h"

namespace Expr = Veltrane::Oristal::DataObjects::Expression;
using Expr::EQryError;
using Expr::EQryToken;
using Expr::KivIdent;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

// A copy of what the lexer holds after one scan, since the next scan reuses the same members of
// the lexer.
struct Scanned {
    EQryToken Token;
    std::int32_t Position;  // cprev when the scan began
    Value Data;             // literal value
    KivIdent Ident;         // identifier or parameter name
};

// On an error, Tokens keeps what was read before it. ErrorPosition stays -1 when the scan reaches
// the end normally.
struct ScanResult {
    std::vector<Scanned> Tokens;
    std::optional<EQryError> Error;
    std::int32_t ErrorPosition = -1;
};

// Scans until the end token, which is not stored, or until the first error. Only KivQryError is
// turned into a result; another exception would leave the function and fail the test.
ScanResult ScanAll(const std::string& text) {
    ScanResult result;
    Expr::KivQryLex lex(text);
    try {
        // The bound keeps a lexer that fails to advance from hanging the test; texts here stay far
        // below 10000 tokens.
        for (int guard = 0; guard < 10000; ++guard) {
            const EQryToken token = lex.getsym();
            if (token == EQryToken::eQryEnd) break;
            // The lexer keeps literal and name in two members, which are read only for the token
            // kinds they belong to. Other tokens get an empty value and name, so nothing left from
            // an earlier token can slip into the result.
            result.Tokens.push_back({token, lex.cprev, token == EQryToken::eQryLiteral ? lex.m_aData : Value(),
                                     token == EQryToken::eQryIdentSym || token == EQryToken::eQryParameter
                                         ? lex.m_aIdent
                                         : KivIdent()});
        }
    } catch (const Expr::KivQryError& error) {
        result.Error = error.Code();
        // The position is that of the scan that failed, so it points to the start of the faulty
        // token and not to the place where the fault was noticed.
        result.ErrorPosition = lex.cprev;
    }
    return result;
}

// Drops the error: a text that fails halfway yields just the tokens before the fault. Where
// failure matters, ErrorOf has to be asked as well.
std::vector<EQryToken> Tokens(const std::string& text) {
    std::vector<EQryToken> tokens;
    for (const auto& scanned : ScanAll(text).Tokens) tokens.push_back(scanned.Token);
    return tokens;
}

std::optional<EQryError> ErrorOf(const std::string& text) { return ScanAll(text).Error; }

// Expects exactly one token, a literal, and no error. A token of another kind yields a default
// value, which then shows up as a mismatch at the caller.
Value OnlyLiteral(const std::string& text) {
    const ScanResult result = ScanAll(text);
    EXPECT_FALSE(result.Error) << text;
    EXPECT_EQ(result.Tokens.size(), 1u) << text;
    // EXPECT does not stop the function, so the count is tested again before element 0 is touched.
    if (result.Tokens.size() != 1 || result.Tokens[0].Token != EQryToken::eQryLiteral) return Value();
    return result.Tokens[0].Data;
}

}  // namespace

// An enumerator without an explicit value counts on from the one before, so inserting or moving
// one shifts those behind it. Samples spread over the range reveal such a shift.
TEST(TokenNumbers, FixedValues) {
    EXPECT_EQ(static_cast<int>(EQryToken::eQryTokenUndef), -3);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryABSOLUTESym), 28);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryANDSym), 34);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryBETWEENSym), 43);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryCIRCLESym), 55);
    // CURRENT comes before CROSS, against the alphabet, so sorting the enumeration by name would
    // break these two numbers.
    EXPECT_EQ(static_cast<int>(EQryToken::eQryCURRENTSym), 70);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryCROSSSym), 71);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryDECSym), 77);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryESCAPESym), 95);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryFALSESym), 102);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryINSym), 121);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryISSym), 135);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryLIKESym), 144);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryNOTSym), 156);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryNULLSym), 157);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryORSym), 165);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryTRUESym), 219);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryZONESym), 240);
    EXPECT_EQ(static_cast<int>(EQryToken::eQrySETFUNCSym), 241);
    EXPECT_EQ(static_cast<int>(EQryToken::eQryDATETIMEFUNCSym), 244);
    EXPECT_EQ(Expr::ToString(EQryToken::eQryLIKESym), "eQryLIKESym");
    EXPECT_EQ(Expr::ToString(EQryToken::eQryCOLON), "eQryCOLON");
}

TEST(ErrorCodes, AllNamesInOrder) {
    // The samples tie names to their numbers at several places along the range; the loop further
    // down then covers each number from 0 to 310.
    const std::pair<EQryError, int> samples[] = {
        {EQryError::eQryNoError, 0},
        {EQryError::eQrySQLDYNNOTPREPARED, 27},
        {EQryError::eQrySQLNOTSUPPORTED, 38},
        {EQryError::eQrySQLDATANUMRANGE, 44},
        {EQryError::eQrySQLDATAZERODIV, 53},
        {EQryError::eQryErSynWrStr, 96},
        {EQryError::eQryErSynLongStr, 97},
        {EQryError::eQryErSynMisQuot, 98},
        {EQryError::eQryErSynTypeMatch, 102},
        {EQryError::eQryErSynUnbalPar, 108},
        {EQryError::eQryErSynExprEx, 109},
        {EQryError::eQryErSynNoLeftPar, 112},
        {EQryError::eQryErSynWrNot, 126},
        {EQryError::eQryErSynNull, 127},
        {EQryError::eQryErSynCompare, 128},
        {EQryError::eQryErSynAndBet, 133},
        {EQryError::eQryErSynWrongToken, 168},
        {EQryError::eQrySynErColumnNotFound, 232},
        {EQryError::eQrySynErFunctionNotExists, 271},
        {EQryError::eQryIndexExists, 310},
    };
    for (const auto& [code, value] : samples) EXPECT_EQ(static_cast<int>(code), value) << Expr::ToString(code);
    EXPECT_EQ(Expr::ToString(EQryError::eQrySynErColumnNotFound), "eQrySynErColumnNotFound");
    EXPECT_EQ(Expr::ToString(EQryError::eQryIndexExists), "eQryIndexExists");
    // 311 is one past the last code and gives an empty name instead of failing.
    EXPECT_EQ(Expr::ToString(static_cast<EQryError>(311)), "");
    // No number in the range may lack a name, so a gap in the name table would be reported with
    // its number.
    for (int value = 0; value <= 310; ++value)
        EXPECT_FALSE(Expr::ToString(static_cast<EQryError>(value)).empty()) << value;
    // The text of the exception is the bare name of the code, without position or message.
    EXPECT_STREQ(Expr::KivQryError(EQryError::eQryErSynTypeMatch).what(), "eQryErSynTypeMatch");
}

TEST(KeyWordTable, WordsAndTokens) {
    const auto& tokens = Expr::KivTokens::Instance();
    EXPECT_EQ(Expr::KivTokens::KeyWords.size(), 213u);
    // Strictly ascending order also rules out duplicates. The loop starts at 1 because each word
    // is compared with the one before it.
    for (std::size_t i = 1; i < Expr::KivTokens::KeyWords.size(); ++i)
        EXPECT_LT(Expr::KivTokens::KeyWords[i - 1].first, Expr::KivTokens::KeyWords[i].first);
    // DEC and DECIMAL share one token. CIRCLE and SETFUNC have token numbers but are not words of
    // the table, and GUID is absent because the lexer treats it as a literal prefix. The accented
    // literal is split in two because a hex escape takes as many hex digits as follow, and the c
    // of "ct" is one.
    const std::pair<const char*, EQryToken> cases[] = {
        {"select", EQryToken::eQrySELECTSym},    {"SeLeCt", EQryToken::eQrySELECTSym},
        {"DECIMAL", EQryToken::eQryDECSym},      {"dec", EQryToken::eQryDECSym},
        {"circle", EQryToken::eQryTokenUndef},   {"SETFUNC", EQryToken::eQryTokenUndef},
        {"Size", EQryToken::eQrySIZESym},        {"current_user", EQryToken::eQryCURRENT_USERSym},
        {"cross", EQryToken::eQryCROSSSym},      {"timezone_minute", EQryToken::eQryTIMEZONE_MINUTESym},
        {"selects", EQryToken::eQryTokenUndef},  {"", EQryToken::eQryTokenUndef},
        {"GUID", EQryToken::eQryTokenUndef},     {"sel\xC3\xA9" "ct", EQryToken::eQryTokenUndef},
    };
    for (const auto& [word, token] : cases) EXPECT_EQ(tokens.FindKWord(word), token) << word;
}

TEST(Identifier, BodyAndDelimitedFlag) {
    struct Case {
        const char* Text;
        bool Delimited;
        const char* Body;
        const char* Written;
        int Length;
    };
    // Text that breaks the name rules is delimited even without quotes: a keyword, a blank inside,
    // or a leading digit or underscore. Length counts characters plus two for the quotes, but not
    // the doubling of inner quotes: say "hi" has 8 characters, so its length is 10 while the
    // written form has 12. The empty name has length 0 although it is written as two quotes, and
    // the ß counts once despite its two bytes.
    const Case cases[] = {
        {"Pump", false, "Pump", "Pump", 4},
        {"a_1", false, "a_1", "a_1", 3},
        {"select", true, "select", "\"select\"", 8},
        {"a b", true, "a b", "\"a b\"", 5},
        {"1a", true, "1a", "\"1a\"", 4},
        {"_a", true, "_a", "\"_a\"", 4},
        {"", true, "", "\"\"", 0},
        {"\"My Col\"", true, "My Col", "\"My Col\"", 8},
        {"\"abc\"", true, "abc", "\"abc\"", 5},
        {"\"say \"\"hi\"\"\"", true, "say \"hi\"", "\"say \"\"hi\"\"\"", 10},
        {"\"", true, "\"", "\"\"\"\"", 3},
        {"Stra\xC3\x9F" "e", false, "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e", 6},
    };
    for (const auto& c : cases) {
        const KivIdent ident(c.Text);
        EXPECT_EQ(ident.Delimited(), c.Delimited) << c.Text;
        EXPECT_EQ(ident.Body(), c.Body) << c.Text;
        EXPECT_EQ(ident.ToString(), c.Written) << c.Text;
        EXPECT_EQ(ident.Length(), c.Length) << c.Text;
    }
}

TEST(Identifier, Comparison) {
    // Sets body and flag directly, since the constructor would leave an ordinary word such as PUMP
    // undelimited.
    auto delimited = [](const char* body) {
        KivIdent ident;
        ident.SetBody(body);
        ident.SetDelimited(true);
        return ident;
    };
    EXPECT_EQ(KivIdent("Pump").CompareTo(KivIdent("PUMP")), 0);
    // Against a delimited name, a plain one counts as its upper-case form: pump equals "PUMP" but
    // not "Pump". Two plain names simply ignore case.
    EXPECT_TRUE(KivIdent("pump").Equals(delimited("PUMP")));
    EXPECT_TRUE(delimited("PUMP").Equals(KivIdent("pump")));
    EXPECT_FALSE(KivIdent("pump").Equals(delimited("Pump")));
    // Two delimited names must agree exactly, case included.
    EXPECT_FALSE(delimited("Pump").Equals(delimited("PUMP")));
    EXPECT_TRUE(delimited("my col").Equals(delimited("my col")));
    // A default-constructed name and an empty delimited one count as equal, whatever their flags.
    EXPECT_EQ(KivIdent().CompareTo(delimited("")), 0);
    // Case is set aside for the order too. By character code, B (66) would come before a (97) and
    // the result would be reversed.
    EXPECT_LT(KivIdent("a").CompareTo(KivIdent("B")), 0);
    EXPECT_GT(KivIdent("b").CompareTo(KivIdent("A")), 0);
    // The sign is that of this name relative to the other, whichever of the two is delimited.
    EXPECT_LT(KivIdent("a").CompareTo(delimited("B")), 0);
    EXPECT_GT(delimited("B").CompareTo(KivIdent("a")), 0);
}

TEST(Lexer, KeyWordsAndIdentifiers) {
    // DECIMAL arrives as the DEC token, and circle as an identifier, since it is not in the
    // keyword table.
    EXPECT_EQ(Tokens("select SeLeCt DECIMAL circle"),
              (std::vector{EQryToken::eQrySELECTSym, EQryToken::eQrySELECTSym, EQryToken::eQryDECSym,
                           EQryToken::eQryIdentSym}));
    const ScanResult quoted = ScanAll("\"abc\" \"a b\" \"select\" \"x\"\"y\"");
    ASSERT_EQ(quoted.Tokens.size(), 4u);
    // Quotes around a word that is a proper name anyway are dropped: the result is not delimited
    // and ignores case, so it equals ABC. This differs from building KivIdent from the quoted
    // text, which keeps the flag. Names with blanks, keywords and inner quotes stay delimited.
    EXPECT_FALSE(quoted.Tokens[0].Ident.Delimited());
    EXPECT_TRUE(quoted.Tokens[0].Ident.Equals(KivIdent("ABC")));
    EXPECT_TRUE(quoted.Tokens[1].Ident.Delimited());
    EXPECT_EQ(quoted.Tokens[1].Ident.Body(), "a b");
    EXPECT_TRUE(quoted.Tokens[2].Ident.Delimited());
    EXPECT_EQ(quoted.Tokens[3].Ident.Body(), "x\"y");
    // An empty quoted name is an error, though an empty string literal is fine.
    EXPECT_EQ(ErrorOf("\"\""), EQryError::eQryErSynWrongToken);
    EXPECT_EQ(ErrorOf("\"abc"), EQryError::eQryErSynMisQuot);
    // 255 characters between the quotes are allowed, and the next one makes the name too long.
    EXPECT_EQ(ErrorOf("\"" + std::string(256, 'a') + "\""), EQryError::eQryErSynLongStr);
    EXPECT_FALSE(ErrorOf("\"" + std::string(255, 'a') + "\""));
    // Unicode letters make words; the word keeps its characters.
    const ScanResult unicode = ScanAll("Gr\xC3\xB6\xC3\x9F" "e_2");
    ASSERT_EQ(unicode.Tokens.size(), 1u);
    EXPECT_EQ(unicode.Tokens[0].Ident.Body(), "Gr\xC3\xB6\xC3\x9F" "e_2");
    EXPECT_FALSE(unicode.Tokens[0].Ident.Delimited());
}

TEST(Lexer, StringLiterals) {
    // A doubled quote inside the literal stands for one quote.
    EXPECT_EQ(OnlyLiteral("'it''s'"), Value("it's"));
    EXPECT_EQ(OnlyLiteral("''"), Value(""));
    EXPECT_EQ(OnlyLiteral("'" + std::string(255, 'x') + "'"), Value(std::string(255, 'x')));
    EXPECT_EQ(ErrorOf("'" + std::string(256, 'x') + "'"), EQryError::eQryErSynLongStr);
    // The limit counts characters, not bytes.
    std::string accents;
    // 255 accented letters take 510 bytes, so a limit on bytes would reject this literal.
    for (int i = 0; i < 255; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(OnlyLiteral("'" + accents + "'"), Value(accents));
    EXPECT_EQ(ErrorOf("'abc"), EQryError::eQryErSynMisQuot);
    // The two quotes at the end are read as one quote of the content, so the literal is still open
    // when the text ends.
    EXPECT_EQ(ErrorOf("'abc''"), EQryError::eQryErSynMisQuot);
    // A line break inside a literal becomes a blank, character by character, so a CR LF pair turns
    // into two blanks.
    EXPECT_EQ(OnlyLiteral("'line\nbreak'"), Value("line break"));
    EXPECT_EQ(OnlyLiteral("'cr\r\nlf'"), Value("cr  lf"));
    // A NUL character ends the input, inside a literal too.
    EXPECT_EQ(ErrorOf(std::string("'ab\0c'", 6)), EQryError::eQryErSynMisQuot);
    // Nothing behind the NUL is read, so only the identifier before it comes out.
    EXPECT_EQ(Tokens(std::string("a\0 = 1", 6)), (std::vector{EQryToken::eQryIdentSym}));
}

TEST(Lexer, GuidLiterals) {
    const auto guid = Veltrane::Oristal::Data::Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    for (const char* text : {"GUID'0f8fad5b-d9cb-469f-a165-70867728950e'", "guid'0F8FAD5B-D9CB-469F-A165-70867728950E'",
                             "Guid'{0f8fad5b-d9cb-469f-a165-70867728950e}'", "GUID'(0f8fad5b-d9cb-469f-a165-70867728950e)'",
                             "GUID'0f8fad5bd9cb469fa16570867728950e'"})
        EXPECT_EQ(OnlyLiteral(text), Value(guid)) << text;
    // The quote must follow GUID directly. A blank in between is an error and does not make GUID
    // an identifier, so a column of that name cannot be written without quotes, as the next case
    // shows.
    EXPECT_EQ(ErrorOf("guid '0f8fad5b-d9cb-469f-a165-70867728950e'"), EQryError::eQryErSynWrStr);
    EXPECT_EQ(ErrorOf("Guid = 1"), EQryError::eQryErSynWrStr);
    EXPECT_EQ(ErrorOf("GUID"), EQryError::eQryErSynWrStr);
    EXPECT_EQ(ErrorOf("GUID'xyz'"), EQryError::eQrySQLDATANUMRANGE);
    // With no character after the quote the code is that of a bad value, whereas a started but
    // unclosed literal reports the missing quote.
    EXPECT_EQ(ErrorOf("GUID'"), EQryError::eQrySQLDATANUMRANGE);
    EXPECT_EQ(ErrorOf("GUID'0f8fad5b-d9cb-469f-a165-70867728950e"), EQryError::eQryErSynMisQuot);
    // The length is checked before the conversion: 41 characters are too long, while 40 pass that
    // check and then fail as a malformed GUID.
    EXPECT_EQ(ErrorOf("GUID'" + std::string(41, '0') + "'"), EQryError::eQryErSynLongStr);
    EXPECT_EQ(ErrorOf("GUID'" + std::string(40, '0') + "'"), EQryError::eQrySQLDATANUMRANGE);
    // A word that merely starts with GUID is an identifier.
    EXPECT_EQ(Tokens("GUIDs"), (std::vector{EQryToken::eQryIdentSym}));
}

TEST(Lexer, Numbers) {
    struct Case {
        const char* Text;
        Value Expected;
    };
    // An integer takes the smallest type that holds it, 32 bits and then 64. The sign is part of
    // the conversion, so -2147483648 still fits 32 bits although 2147483648 alone does not. A
    // point or an exponent makes a double, and a value too small for one, 1e-400, becomes zero.
    const Case cases[] = {
        {"0", Value(0)},
        {"2147483647", Value(2147483647)},
        {"2147483648", Value(2147483648LL)},
        {"9223372036854775807", Value(9223372036854775807LL)},
        {"1.5", Value(1.5)},
        {".5", Value(0.5)},
        {"1e3", Value(1000.0)},
        {"1.e3", Value(1000.0)},
        {"1E+2", Value(100.0)},
        {"25e-1", Value(2.5)},
        {"1.", Value(1.0)},
        {"007", Value(7)},
        {"1e-400", Value(0.0)},
        {"-2147483648", Value(static_cast<std::int32_t>(-2147483647 - 1))},
        {"-2147483649", Value(-2147483649LL)},
        {"-9223372036854775808", Value(static_cast<long long>(INT64_MIN))},
        {"-.5", Value(-0.5)},
        {"- 7", Value(-7)},
        {"+ 7", Value(7)},
    };
    for (const auto& c : cases) {
        const Value v = OnlyLiteral(c.Text);
        EXPECT_EQ(v, c.Expected) << c.Text;
        // The kind is checked on its own so that a right number in the wrong type, such as a
        // 64-bit 7, is reported.
        EXPECT_EQ(v.Kind(), c.Expected.Kind()) << c.Text;
    }
    // An integer beyond 64 bits fails and does not fall back to a double. An e after digits starts
    // an exponent, so 12ex fails for want of digits. Overflow to infinity is an error too, while
    // underflow is not.
    for (const char* text : {"9223372036854775808", "1e", "1e+", "12ex", "1e400", "-1e400", "-9223372036854775809",
                             "-.", "-.x"})
        EXPECT_EQ(ErrorOf(text), EQryError::eQrySQLDATANUMRANGE) << text;
    // Without an e right behind the digits, the number simply ends and a new token begins, blank
    // or not.
    EXPECT_EQ(Tokens("12abc"), (std::vector{EQryToken::eQryLiteral, EQryToken::eQryIdentSym}));
    // A second point cannot belong to the same number, so .3 starts the next literal.
    EXPECT_EQ(Tokens("1.5.3"), (std::vector{EQryToken::eQryLiteral, EQryToken::eQryLiteral}));
    // A point begins a number only if a digit follows at once; otherwise it is a token of its own.
    EXPECT_EQ(Tokens(". 5"), (std::vector{EQryToken::eQryDOT, EQryToken::eQryLiteral}));
    // Digits of other scripts start a number that cannot be converted.
    EXPECT_EQ(ErrorOf("\xD9\xA3"), EQryError::eQrySQLDATANUMRANGE);
}

TEST(Lexer, SignsFoldIntoNumbersAfterOperatorsOnly) {
    struct Case {
        const char* Text;
        std::vector<EQryToken> Expected;
        std::optional<Value> Literal;  // the value of the only literal, when checked
    };
    const auto L = EQryToken::eQryLiteral, I = EQryToken::eQryIdentSym, M = EQryToken::eQryMinusSym,
               P = EQryToken::eQryPlusSym;
    // A minus joins the number at the start and after an opening parenthesis, comma, =, <>, *, /
    // or another sign. After <, <=, >, a closing parenthesis, an operand or AND it stays a token,
    // so a < -5 gives a minus and a positive 5, and the negation is left to whoever reads the
    // tokens. In --7 the first minus stands alone and the second joins the 7. A plus in a folding
    // place vanishes even before a name, while a minus there is kept.
    const Case cases[] = {
        {"(-3)", {EQryToken::eQryLPAREN, L, EQryToken::eQryRPAREN}, Value(-3)},
        {"a,-3", {I, EQryToken::eQryCOMMA, L}, Value(-3)},
        {"=-3", {EQryToken::eQryEQLSym, L}, Value(-3)},
        {"<>-3", {EQryToken::eQryNEQSym, L}, Value(-3)},
        {"*-3", {EQryToken::eQryStarSym, L}, Value(-3)},
        {"/ - 3", {EQryToken::eQryDivSym, L}, Value(-3)},
        {"a-3", {I, M, L}, Value(3)},
        {"a - 3", {I, M, L}, Value(3)},
        {"a < -5", {I, EQryToken::eQryLSSSym, M, L}, Value(5)},
        {"a <= -5", {I, EQryToken::eQryLEQSym, M, L}, Value(5)},
        {"a > -5", {I, EQryToken::eQryGTRSym, M, L}, Value(5)},
        {") -5", {EQryToken::eQryRPAREN, M, L}, Value(5)},
        {"5 -5", {L, M, L}, std::nullopt},
        {"AND -5", {EQryToken::eQryANDSym, M, L}, Value(5)},
        {"+ 7", {L}, Value(7)},
        {"+x", {I}, std::nullopt},
        {"+ + 7", {L}, Value(7)},
        {"+-7", {L}, Value(-7)},
        {"-x", {M, I}, std::nullopt},
        {"--7", {M, L}, Value(-7)},
        {"a+b", {I, P, I}, std::nullopt},
        {"a < +5", {I, EQryToken::eQryLSSSym, P, L}, Value(5)},
    };
    for (const auto& c : cases) {
        const ScanResult result = ScanAll(c.Text);
        // ASSERT leaves the whole test, so cases behind a failing one are not run.
        ASSERT_FALSE(result.Error) << c.Text;
        std::vector<EQryToken> tokens;
        for (const auto& s : result.Tokens) tokens.push_back(s.Token);
        EXPECT_EQ(tokens, c.Expected) << c.Text;
        if (c.Literal) {
            // Each literal found is compared, so a case with differing literals has to leave the
            // expected value empty.
            for (const auto& s : result.Tokens) {
                if (s.Token == EQryToken::eQryLiteral) {
                    EXPECT_EQ(s.Data, *c.Literal) << c.Text;
                }
            }
        }
    }
}

TEST(Lexer, Operators) {
    const auto I = EQryToken::eQryIdentSym;
    EXPECT_EQ(Tokens("a <> b"), (std::vector{I, EQryToken::eQryNEQSym, I}));
    EXPECT_EQ(Tokens("a <= b"), (std::vector{I, EQryToken::eQryLEQSym, I}));
    EXPECT_EQ(Tokens("a >= b"), (std::vector{I, EQryToken::eQryGEQSym, I}));
    EXPECT_EQ(Tokens("a < b"), (std::vector{I, EQryToken::eQryLSSSym, I}));
    EXPECT_EQ(Tokens("a > b"), (std::vector{I, EQryToken::eQryGTRSym, I}));
    EXPECT_EQ(Tokens("a || b"), (std::vector{I, EQryToken::eQryConcSym, I}));
    // There is no shift operator, so two signs come out as two separate tokens.
    EXPECT_EQ(Tokens("a >> b"), (std::vector{I, EQryToken::eQryGTRSym, EQryToken::eQryGTRSym, I}));
    // A stray character gives an error token and scanning goes on, which leaves the rejection to
    // the consumer of the tokens.
    EXPECT_EQ(Tokens("a ! b"), (std::vector{I, EQryToken::eQryLexErr, I}));
    EXPECT_EQ(Tokens("a | b"), (std::vector{I, EQryToken::eQryLexErr, I}));
    // At the very end of the text the same bar raises an error instead of giving a token, and so
    // does a trailing point.
    EXPECT_EQ(ErrorOf("a |"), EQryError::eQrySQLDATANUMRANGE);
    EXPECT_EQ(ErrorOf("a."), EQryError::eQrySQLDATANUMRANGE);
    EXPECT_EQ(Tokens("a.b"), (std::vector{I, EQryToken::eQryDOT, I}));
    EXPECT_EQ(Tokens("( ) , * / ="),
              (std::vector{EQryToken::eQryLPAREN, EQryToken::eQryRPAREN, EQryToken::eQryCOMMA, EQryToken::eQryStarSym,
                           EQryToken::eQryDivSym, EQryToken::eQryEQLSym}));
    EXPECT_EQ(Tokens("a\tb\nc"), (std::vector{I, I, I}));
    // A no-break space does not separate tokens as tab and line feed do. The literal is split
    // because b would otherwise be read as part of the hex escape.
    EXPECT_EQ(Tokens("a\xC2\xA0" "b"), (std::vector{I, EQryToken::eQryLexErr, I}));
    // A byte that is not valid UTF-8 becomes a single error token and does not abort the scan.
    EXPECT_EQ(Tokens("\xFF"), (std::vector{EQryToken::eQryLexErr}));
}

TEST(Lexer, Parameters) {
    const ScanResult param = ScanAll(":p1");
    ASSERT_EQ(param.Tokens.size(), 1u);
    EXPECT_EQ(param.Tokens[0].Token, EQryToken::eQryParameter);
    EXPECT_EQ(param.Tokens[0].Ident.Body(), "p1");
    EXPECT_FALSE(param.Tokens[0].Ident.Delimited());
    // The name must follow the colon directly and begin like a word; otherwise the colon stands
    // alone and the rest is scanned as usual.
    EXPECT_EQ(Tokens(": p1"), (std::vector{EQryToken::eQryCOLON, EQryToken::eQryIdentSym}));
    EXPECT_EQ(Tokens(":1"), (std::vector{EQryToken::eQryCOLON, EQryToken::eQryLiteral}));
    // A keyword as a parameter name is delimited by the name rules.
    const ScanResult keyword = ScanAll(":select");
    ASSERT_EQ(keyword.Tokens.size(), 1u);
    EXPECT_TRUE(keyword.Tokens[0].Ident.Delimited());
}

TEST(Lexer, Positions) {
    const ScanResult result = ScanAll("  abc = 1");
    ASSERT_EQ(result.Tokens.size(), 3u);
    // The numbers fit a count of the characters taken in when the scan begins, one look-ahead
    // included. For "  abc = 1" that is 1 before abc, although the word starts at offset 2, since
    // leading blanks belong to the scan. After abc and the blank behind it 6 are taken in, and
    // after the equals sign and its blank 8.
    EXPECT_EQ(result.Tokens[0].Position, 1);
    EXPECT_EQ(result.Tokens[1].Position, 6);
    EXPECT_EQ(result.Tokens[2].Position, 8);
    // Positions count characters, not bytes.
    const ScanResult unicode = ScanAll("'\xC3\xA9\xC3\xA9' = x");
    ASSERT_EQ(unicode.Tokens.size(), 3u);
    EXPECT_EQ(unicode.Tokens[1].Position, 5);
    EXPECT_EQ(unicode.Tokens[2].Position, 7);
    // The end repeats.
    Expr::KivQryLex lex("a");
    EXPECT_EQ(lex.getsym(), EQryToken::eQryIdentSym);
    EXPECT_EQ(lex.getsym(), EQryToken::eQryEnd);
    // At the end there is no further character to take in, so the position stays at 1, the length
    // of the text.
    EXPECT_EQ(lex.cprev, 1);
    EXPECT_EQ(lex.getsym(), EQryToken::eQryEnd);
    EXPECT_EQ(lex.lastsym, EQryToken::eQryEnd);
    // The unclosed literal is found out at the end of the text, but the reported position is that
    // of its opening quote.
    EXPECT_EQ(ScanAll("a = 'x").ErrorPosition, 4);
}

TEST(Lexer, StateTestsAndCopy) {
    Expr::KivQryLex lex("x = -3 AND y >= 2147483648");
    lex.getsym();
    EXPECT_FALSE(lex.is_compare());
    lex.getsym();
    EXPECT_TRUE(lex.is_compare());
    lex.getsym();
    EXPECT_TRUE(lex.is_integer());
    // The literal is -3, an integer with its sign folded in, and a negative value does not count
    // as unsigned.
    EXPECT_FALSE(lex.is_unsigned());
    Expr::KivQryLex saved;
    // The copy is taken while -3 is the current token, so it must carry the token, its value and
    // the place in the text.
    saved.CopyFrom(lex);
    EXPECT_EQ(lex.getsym(), EQryToken::eQryANDSym);
    // lastsym is the token before the current one: the literal, now that AND has been read.
    EXPECT_EQ(lex.lastsym, EQryToken::eQryLiteral);
    lex.getsym();
    lex.getsym();
    lex.getsym();
    // The current token is 2147483648, a 64-bit literal, and is_integer accepts only the 32-bit
    // kind of the two seen here.
    EXPECT_FALSE(lex.is_integer());
    lex.CopyFrom(saved);
    // Going back restores the value of the current literal as well, not just the reading place, so
    // the -3 overwritten by the later literal is there again.
    EXPECT_EQ(lex.m_aData, Value(-3));
    // Scanning resumes behind the -3 and delivers the same tokens a second time.
    EXPECT_EQ(lex.getsym(), EQryToken::eQryANDSym);
    EXPECT_EQ(lex.getsym(), EQryToken::eQryIdentSym);
    EXPECT_EQ(lex.m_aIdent.Body(), "y");
    // A lexer without text stands at the start and reads nothing.
    Expr::KivQryLex empty;
    EXPECT_EQ(empty.symbol, EQryToken::eQryStart);
    EXPECT_EQ(empty.getsym(), EQryToken::eQryEnd);
}
