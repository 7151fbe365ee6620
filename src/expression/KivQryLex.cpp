/*
 * Splits the text of an expression into tokens, one for each call of getsym. Init decodes the text
 * into code points and reads the first character; from then on ch holds the next unread character
 * and cc the index after it, and each scanning helper leaves ch just behind what it consumed.
 * Literal values go to m_aData and names to m_aIdent, where they stay until a later token replaces
 * them. The token before decides whether a plus or minus is a sign or an operator. Malformed
 * strings and numbers throw KivQryError, while an unknown character comes back as the token
 * eQryLexErr.
 */
#include <kiv/expression/KivQryLex.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

#include <kiv/data/Guid.h>
#include <kiv/expression/KivCulture.h>

#include "expression/KivQryError.h"
#include "expression/KivTokens.h"
#include "expression/KivUtf8.h"

namespace Veltrane::Oristal::DataObjects::Expression {

namespace {

// Counted in characters between the quotes. A longer text fails in ReadString with
// eQryErSynLongStr before it is parsed as a Guid.
constexpr std::int32_t kLongestGuidText = 40;

[[noreturn]] void Fail(EQryError code) { throw KivQryError(code); }

// Line breaks need no mention, because NextChar already delivers them as spaces.
bool IsBlank(char32_t c) noexcept { return c == U' ' || c == U'\t'; }

bool IsAsciiDigits(std::string_view text) noexcept {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // Empty text does not count as digits, so a lone minus is refused by ToInteger.
    return !text.empty();
}

// An integer text (optional minus, ASCII digits): a 32-bit integer when it fits, else a 64-bit one.
Data::Value ToInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // ScanNumber collects whatever KivCulture::IsDigit accepts; a digit outside ASCII is refused
    // here.
    if (!IsAsciiDigits(digits)) Fail(EQryError::eQrySQLDATANUMRANGE);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) Fail(EQryError::eQrySQLDATANUMRANGE);
    // The minus is part of the parsed text, so -2147483648 still becomes a 32-bit value, while
    // 2147483648 becomes a 64-bit one. Beyond 64 bits from_chars reports an error and the number
    // fails.
    if (value >= INT32_MIN && value <= INT32_MAX) return Data::Value(static_cast<std::int32_t>(value));
    return Data::Value(value);
}

// A number text with a full stop or an exponent, read with invariant rules. A value beyond the
// double range fails; one too small to represent reads as zero.
Data::Value ToDouble(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view body = negative ? text.substr(1) : text;
    std::size_t mantissaEnd = 0;
    while (mantissaEnd < body.size() && body[mantissaEnd] != 'e' && body[mantissaEnd] != 'E') ++mantissaEnd;
    const std::string_view mantissa = body.substr(0, mantissaEnd);
    const std::size_t point = mantissa.find('.');
    // Without a point, find gives npos and substr takes the whole mantissa.
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // One side of the point may be empty, so 5. and .5 pass, but a point alone fails.
    if (whole.empty() && fraction.empty()) Fail(EQryError::eQrySQLDATANUMRANGE);
    if ((!whole.empty() && !IsAsciiDigits(whole)) || (!fraction.empty() && !IsAsciiDigits(fraction)))
        Fail(EQryError::eQrySQLDATANUMRANGE);
    std::string_view exponentDigits;
    bool exponentNegative = false;
    if (mantissaEnd < body.size()) {
        exponentDigits = body.substr(mantissaEnd + 1);
        if (!exponentDigits.empty() && (exponentDigits.front() == '+' || exponentDigits.front() == '-')) {
            exponentNegative = exponentDigits.front() == '-';
            exponentDigits.remove_prefix(1);
        }
        if (!IsAsciiDigits(exponentDigits)) Fail(EQryError::eQrySQLDATANUMRANGE);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (end != body.data() + body.size()) Fail(EQryError::eQrySQLDATANUMRANGE);
    // from_chars uses this one code for values too large and too small and leaves value unset, so
    // the outcome has to be worked out from the digits.
    if (error == std::errc::result_out_of_range) {
        // Overflow or underflow: tell them apart by the decimal magnitude of the first
        // significant digit.
        std::int64_t magnitude;
        const std::size_t firstWhole = whole.find_first_not_of('0');
        if (firstWhole != std::string_view::npos) {
            // The power of ten of the first significant digit: 123.4 gives 2, and 0.005 gives -3
            // through the fraction branch.
            magnitude = static_cast<std::int64_t>(whole.size() - firstWhole) - 1;
        } else {
            const std::size_t firstFraction = fraction.find_first_not_of('0');
            if (firstFraction == std::string_view::npos) return Data::Value(negative ? -0.0 : 0.0);
            magnitude = -static_cast<std::int64_t>(firstFraction) - 1;
        }
        std::int64_t exponent = 0;
        for (const char c : exponentDigits) {
            exponent = exponent * 10 + (c - '0');
            // Stops before a long run of exponent digits can overflow the 64-bit counter.
            if (exponent > 100'000'000) break;
        }
        if (exponentNegative) exponent = -exponent;
        // For 1e400 the sum is 0 + 400, an overflow, which fails; for 1e-400 it is -400, an
        // underflow, which reads as zero with the sign kept.
        if (magnitude + exponent > 0) Fail(EQryError::eQrySQLDATANUMRANGE);
        return Data::Value(negative ? -0.0 : 0.0);
    }
    if (error != std::errc()) Fail(EQryError::eQrySQLDATANUMRANGE);
    return Data::Value(negative ? -value : value);
}

}  // namespace

namespace {

// The state of a lexer without text, shared so that making a lexer to save another one into
// allocates nothing.
const std::shared_ptr<const std::string>& NoSource() {
    static const auto source = std::make_shared<const std::string>();
    return source;
}

const std::shared_ptr<const std::u32string>& NoText() {
    static const auto text = std::make_shared<const std::u32string>();
    return text;
}

}  // namespace

// m_text is not null even before Init, so NextChar and Peek can ask for its size without a test.
KivQryLex::KivQryLex() : m_source(NoSource()), m_text(NoText()) {}

KivQryLex::KivQryLex(std::string_view text) : KivQryLex() { Init(text); }

void KivQryLex::Init(std::string_view text) {
    // Decoding and the length check come before any member changes, so a refused text leaves the
    // lexer as it was.
    std::u32string characters = Utf8::ToCodePoints(text);
    // Positions are 32-bit; a longer text is refused rather than misread.
    if (characters.size() >= static_cast<std::size_t>(INT32_MAX)) Fail(EQryError::eQrySQLWARNLONGEXPR);
    m_source = std::make_shared<const std::string>(text);
    // Taken from the lexer's own copy, so the caller's text need not outlive this call.
    line = *m_source;
    m_text = std::make_shared<const std::u32string>(std::move(characters));
    // eQryStart is one of the tokens SignMayFollow accepts, which lets an expression begin with a
    // signed number.
    prevsym = lastsym = symbol = EQryToken::eQryStart;
    cprev = cc = 0;
    m_aData = Data::Value();
    m_aIdent = KivIdent();
    // Has to come last, as it reads through m_text and cc; getsym expects ch to be filled already.
    ch = NextChar();
}

// Saves or restores a scanning position: the immutable text is shared, and the rest of the state
// is copied, so the next getsym continues exactly where the other lexer stood.
void KivQryLex::CopyFrom(const KivQryLex& other) {
    if (this == &other) return;
    m_source = other.m_source;
    line = other.line;
    m_text = other.m_text;
    cc = other.cc;
    ch = other.ch;
    cprev = other.cprev;
    symbol = other.symbol;
    lastsym = other.lastsym;
    prevsym = other.prevsym;
    m_aData = other.m_aData;
    m_aIdent = other.m_aIdent;
}

// Gives 0 at the end without moving cc, so further calls keep giving 0. Line breaks turn into
// spaces inside quoted text too, since ReadString reads through here.
char32_t KivQryLex::NextChar() noexcept {
    if (static_cast<std::size_t>(cc) >= m_text->size()) return 0;
    const char32_t c = (*m_text)[static_cast<std::size_t>(cc++)];
    return c == U'\r' || c == U'\n' ? U' ' : c;
}

// Looks at the character after ch without consuming it. At the end of the text it throws, so an
// expression that ends in a single | or . fails here.
char32_t KivQryLex::Peek() const {
    if (static_cast<std::size_t>(cc) >= m_text->size()) Fail(EQryError::eQrySQLDATANUMRANGE);
    return (*m_text)[static_cast<std::size_t>(cc)];
}

void KivQryLex::SkipBlanks() noexcept {
    while (IsBlank(ch)) ch = NextChar();
}

// Judges by the last completed token. In a = -5 the minus follows = and belongs to the number; in
// a - 5 it follows a name and is an operator.
bool KivQryLex::SignMayFollow() const noexcept {
    switch (prevsym) {
        case EQryToken::eQryStart:
        case EQryToken::eQryLPAREN:
        case EQryToken::eQryPlusSym:
        case EQryToken::eQryMinusSym:
        case EQryToken::eQryStarSym:
        case EQryToken::eQryDivSym:
        case EQryToken::eQryCOMMA:
        case EQryToken::eQryEQLSym:
        case EQryToken::eQryNEQSym: return true;
        default: return false;
    }
}

// Starts with ch on the opening quote. A doubled quote stands for one quote character: 'it''s'
// gives it's, which counts as four characters against the limit.
std::string KivQryLex::ReadString(char32_t quote, std::int32_t limit) {
    std::string text;
    std::int32_t count = 0;
    for (;;) {
        char32_t c = NextChar();
        if (c == 0) Fail(EQryError::eQryErSynMisQuot);
        if (c == quote) {
            c = NextChar();
            if (c != quote) {
                ch = c;
                return text;
            }
        }
        // Tested before appending, so a text of exactly limit characters is accepted.
        if (count == limit) Fail(EQryError::eQryErSynLongStr);
        Utf8::Append(text, c);
        ++count;
    }
}

std::string KivQryLex::ReadWord() {
    std::string word;
    while (KivCulture::IsLetter(ch) || KivCulture::IsDigit(ch) || ch == U'_') {
        Utf8::Append(word, ch);
        ch = NextChar();
    }
    return word;
}

// The caller has already consumed the sign and passes it as a flag; ch is on a digit or a point. A
// point or an exponent makes the value a double even when it is whole, so 5 is an integer, while
// 5. and 1e3 are doubles.
void KivQryLex::ScanNumber(bool negative) {
    std::string text = negative ? "-" : "";
    bool floating = false;
    auto takeDigits = [&] {
        while (KivCulture::IsDigit(ch)) {
            Utf8::Append(text, ch);
            ch = NextChar();
        }
    };
    takeDigits();
    if (ch == U'.') {
        floating = true;
        text.push_back('.');
        ch = NextChar();
        takeDigits();
    }
    if (ch == U'E' || ch == U'e') {
        floating = true;
        text.push_back('e');
        ch = NextChar();
        if (ch == U'+' || ch == U'-') {
            text.push_back(static_cast<char>(ch));
            ch = NextChar();
        }
        if (!KivCulture::IsDigit(ch)) Fail(EQryError::eQrySQLDATANUMRANGE);
        takeDigits();
    }
    m_aData = floating ? ToDouble(text) : ToInteger(text);
}

EQryToken KivQryLex::getsym() {
    EQryToken token;
    for (;;) {
        // Taken before blanks are skipped, while ch is already read, so cc is one past it: for the
        // first token of a non-empty text cprev is 1.
        cprev = cc;
        lastsym = symbol;
        SkipBlanks();
        if (ch == 0) {
            token = EQryToken::eQryEnd;
        } else if (ch == U'\'') {
            m_aData = Data::Value(ReadString(U'\'', static_cast<std::int32_t>(EQryDefines::MaxCharLength)));
            token = EQryToken::eQryLiteral;
        } else if (ch == U'"') {
            const std::string text = ReadString(U'"', static_cast<std::int32_t>(EQryDefines::MaxIdentLength));
            // A quoted name may not be empty. It is not looked up among the keywords, so a keyword
            // in double quotes is an ordinary name.
            if (text.empty()) Fail(EQryError::eQryErSynWrongToken);
            m_aIdent.SetDelimited(true);
            m_aIdent.SetBody(text);
            token = EQryToken::eQryIdentSym;
        } else if (KivCulture::IsLetter(ch)) {
            const std::string word = ReadWord();
            // Keywords are tried first, so a word found there cannot become a name.
            token = KivTokens::Instance().FindKWord(word);
            if (token != EQryToken::eQryTokenUndef) {
                // a keyword
            } else if (KivTokens::IsGuidWord(word)) {
                // The quote has to follow the word directly; no blanks are skipped in between.
                if (ch != U'\'') Fail(EQryError::eQryErSynWrStr);
                Peek();  // a quote that ends the input
                const std::optional<Data::Guid> guid = Data::Guid::TryParse(ReadString(U'\'', kLongestGuidText));
                if (!guid) Fail(EQryError::eQrySQLDATANUMRANGE);
                m_aData = Data::Value(*guid);
                token = EQryToken::eQryLiteral;
            } else {
                m_aIdent = KivIdent(word);
                token = EQryToken::eQryIdentSym;
            }
        } else if (KivCulture::IsDigit(ch)) {
            ScanNumber(false);
            token = EQryToken::eQryLiteral;
        } else if (ch == U'|') {
            if (Peek() == U'|') {
                // Consumes the second bar; the shared step below then moves ch past it.
                NextChar();
                token = EQryToken::eQryConcSym;
            } else {
                token = EQryToken::eQryLexErr;
            }
            ch = NextChar();
        } else if (ch == U'=' || ch == U'*' || ch == U'/' || ch == U',' || ch == U'(' || ch == U')') {
            token = ch == U'='   ? EQryToken::eQryEQLSym
                    : ch == U'*' ? EQryToken::eQryStarSym
                    : ch == U'/' ? EQryToken::eQryDivSym
                    : ch == U',' ? EQryToken::eQryCOMMA
                    : ch == U'(' ? EQryToken::eQryLPAREN
                                 : EQryToken::eQryRPAREN;
            ch = NextChar();
        } else if (ch == U'.') {
            // ScanNumber is entered with ch still on the point, so .5 is read with an empty whole
            // part.
            if (KivCulture::IsDigit(Peek())) {
                ScanNumber(false);
                token = EQryToken::eQryLiteral;
            } else {
                ch = NextChar();
                token = EQryToken::eQryDOT;
            }
        } else if (ch == U':') {
            ch = NextChar();
            if (KivCulture::IsLetter(ch)) {
                // The word is taken as it stands, without a keyword lookup, so a parameter may be
                // named like a keyword.
                m_aIdent = KivIdent(ReadWord());
                token = EQryToken::eQryParameter;
            } else {
                token = EQryToken::eQryCOLON;
            }
        } else if (ch == U'<') {
            ch = NextChar();
            if (ch == U'=') {
                ch = NextChar();
                token = EQryToken::eQryLEQSym;
            } else if (ch == U'>') {
                ch = NextChar();
                token = EQryToken::eQryNEQSym;
            } else {
                token = EQryToken::eQryLSSSym;
            }
        } else if (ch == U'>') {
            ch = NextChar();
            if (ch == U'=') {
                ch = NextChar();
                token = EQryToken::eQryGEQSym;
            } else {
                token = EQryToken::eQryGTRSym;
            }
        } else if (ch == U'+' || ch == U'-') {
            const bool minus = ch == U'-';
            ch = NextChar();
            if (SignMayFollow()) {
                // Blanks may stand between the sign and its number: after =, the text - 5 gives
                // the single literal -5.
                SkipBlanks();
                if (KivCulture::IsDigit(ch) || ch == U'.') {
                    ScanNumber(minus);
                    token = EQryToken::eQryLiteral;
                } else if (minus) {
                    token = EQryToken::eQryMinusSym;
                } else {
                    // prevsym is unchanged, so a sign after the dropped plus is judged by the same
                    // previous token: + -5 at the start gives the literal -5.
                    continue;  // a sign plus is dropped
                }
            } else {
                token = minus ? EQryToken::eQryMinusSym : EQryToken::eQryPlusSym;
            }
        } else {
            // The character is consumed before the error token is returned, so the next call moves
            // on.
            ch = NextChar();
            token = EQryToken::eQryLexErr;
        }
        break;
    }
    // Set only for a completed token; when scanning throws, prevsym and symbol still name the one
    // before.
    prevsym = token;
    symbol = token;
    return token;
}

bool KivQryLex::is_compare() const noexcept {
    // Relies on the comparison tokens being contiguous in EQryToken, from eQryEQLSym to
    // eQryGEQSym.
    const auto value = static_cast<std::int32_t>(symbol);
    return value >= static_cast<std::int32_t>(EQryToken::eQryEQLSym) &&
           value <= static_cast<std::int32_t>(EQryToken::eQryGEQSym);
}

bool KivQryLex::is_integer() const noexcept {
    // The symbol is tested too, because m_aData keeps its value after later tokens. A 64-bit
    // literal such as 3000000000 does not count as an integer here.
    return symbol == EQryToken::eQryLiteral && m_aData.Kind() == Data::ValueKind::Int32;
}

bool KivQryLex::is_unsigned() const noexcept { return is_integer() && m_aData.GetInt32() >= 0; }

}  // namespace Veltrane::Oristal::DataObjects::Expression
