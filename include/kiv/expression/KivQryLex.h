// The lexer: turns one expression text into tokens on demand. The parser pulls one token at a
// time with getsym() and reads the public state (current token, literal value, identifier,
// positions) directly.
//
// Positions count characters (Unicode code points). cc is the number of characters read so far;
// ch is the current look-ahead character, 0 at the end of the input (a NUL character also ends
// it). Carriage returns and line feeds read as blanks everywhere, inside string literals too.
// Failures are bare EQryError codes (KivQryError).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/Value.h>
#include <kiv/expression/EQryToken.h>
#include <kiv/expression/KivIdent.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// The lexer of the expression language: turns one text into tokens on demand.
class KIV_API KivQryLex {
public:
    // The state of a lexer that has no text yet: no character is read.
    KivQryLex();
    explicit KivQryLex(std::string_view text);

    // Stores the text, resets tokens and positions, clears the literal value and reads the first
    // character.
    void Init(std::string_view text);

    // Scans the next token, stores it in symbol and returns it.
    EQryToken getsym();

    // symbol is one of the six comparison tokens.
    bool is_compare() const noexcept;
    // The current token is a literal holding a 32-bit integer (is_unsigned: not negative).
    bool is_integer() const noexcept;
    bool is_unsigned() const noexcept;

    // Copies the whole state; the text is shared, so a copy costs the same for any length of
    // text. The parser saves and restores the lexer with it when it tries one reading of the
    // input and backs off.
    void CopyFrom(const KivQryLex& other);

    std::string_view line;          // the expression text, shared with copies of the lexer
    std::int32_t cc = 0;            // characters read so far (index of the next unread one)
    char32_t ch = 0;                // look-ahead character
    std::int32_t cprev = 0;         // cc when the current token's scan began
    EQryToken symbol = EQryToken::eQryStart;
    EQryToken lastsym = EQryToken::eQryStart;  // the token before the current one
    EQryToken prevsym = EQryToken::eQryStart;  // the last token produced: decides on signs
    Data::Value m_aData;            // last literal: Int32, Int64, Double, String or Guid
    KivIdent m_aIdent;              // last identifier or parameter name

private:
    char32_t NextChar() noexcept;
    char32_t Peek() const;
    void SkipBlanks() noexcept;
    std::string ReadString(char32_t quote, std::int32_t limit);
    std::string ReadWord();
    void ScanNumber(bool negative);
    bool SignMayFollow() const noexcept;

    std::shared_ptr<const std::string> m_source;   // the text that line views, shared by copies
    std::shared_ptr<const std::u32string> m_text;  // the text as characters, shared by copies
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
