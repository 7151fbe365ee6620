/*
 * Turns the text of a row filter into a list of conditions in one pass from left to right, with a
 * single cursor, m_pos, that every parsing step moves forward. Parse repeats name, '=' and literal
 * for as long as AND follows, and the first departure from that form throws, so a caller gets the
 * whole list or none of it. Column names are not looked up and literals are not converted here.
 */
#include "data/RowFilter.h"

#include <kiv/data/DataExceptions.h>

#include "data/TextCompare.h"

namespace Veltrane::Oristal::Data::Detail {

namespace {

class FilterParser {
public:
    explicit FilterParser(std::string_view text) : m_text(text) {}

    std::vector<FilterCondition> Parse() {
        std::vector<FilterCondition> conditions;
        SkipBlanks();
        if (AtEnd()) return conditions;
        // The text "[a]]b] = 'x' AND n=5" gives column "a]b" with quoted literal "x", then column
        // "n" with unquoted literal "5". After AND the loop demands another condition, so a
        // trailing AND fails with "column name expected".
        for (;;) {
            FilterCondition condition;
            condition.Column = ParseName();
            SkipBlanks();
            if (AtEnd() || m_text[m_pos] != '=') Fail("'=' expected");
            ++m_pos;
            SkipBlanks();
            ParseLiteral(condition);
            conditions.push_back(std::move(condition));
            SkipBlanks();
            if (AtEnd()) return conditions;
            if (!TakeKeyword("AND")) Fail("AND expected");
            SkipBlanks();
        }
    }

private:
    bool AtEnd() const noexcept { return m_pos >= m_text.size(); }
    void SkipBlanks() noexcept {
        while (!AtEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' || m_text[m_pos] == '\n'))
            ++m_pos;
    }
    [[noreturn]] void Fail(const std::string& what) const {
        // The position is a zero-based byte offset, not a count of characters; for an unclosed
        // bracket or quote it is the end of the text.
        throw SyntaxErrorException("Syntax error in the filter expression at position " + std::to_string(m_pos) +
                                   ": " + what + ".");
    }
    static bool IsNameChar(char c) noexcept {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there.
        // Accepting them all takes UTF-8 sequences whole without decoding them.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '$' || c == '#';
    }
    // Moves the cursor only on success. The subtraction cannot wrap, because m_pos never passes
    // the end of the text.
    bool TakeKeyword(std::string_view keyword) {
        if (m_text.size() - m_pos < keyword.size()) return false;
        if (!EqualsOrdinalIgnoreCase(m_text.substr(m_pos, keyword.size()), keyword)) return false;
        const std::size_t after = m_pos + keyword.size();
        // The keyword must end at a word boundary: "ANDx" is refused, while "AND[x]" is accepted
        // because '[' is no name character.
        if (after < m_text.size() && IsNameChar(m_text[after])) return false;
        m_pos = after;
        return true;
    }
    std::string ParseName() {
        if (AtEnd()) Fail("column name expected");
        std::string name;
        if (m_text[m_pos] == '[') {
            ++m_pos;
            for (;;) {
                if (AtEnd()) Fail("']' expected");
                const char c = m_text[m_pos++];
                if (c == ']') {
                    // A doubled bracket stands for one in the name; a single one ends it.
                    if (!AtEnd() && m_text[m_pos] == ']') {
                        name.push_back(']');
                        ++m_pos;
                        continue;
                    }
                    break;
                }
                name.push_back(c);
            }
            if (name.empty()) Fail("column name expected");
            return name;
        }
        const std::size_t start = m_pos;
        while (!AtEnd() && IsNameChar(m_text[m_pos])) ++m_pos;
        if (m_pos == start) Fail("column name expected");
        return std::string(m_text.substr(start, m_pos - start));
    }
    void ParseLiteral(FilterCondition& condition) {
        if (AtEnd()) Fail("value expected");
        if (m_text[m_pos] == '\'') {
            ++m_pos;
            // Quoted keeps the text '5' distinct from the bare 5, and an empty quoted text is a
            // valid literal.
            condition.Quoted = true;
            for (;;) {
                if (AtEnd()) Fail("closing quote expected");
                const char c = m_text[m_pos++];
                if (c == '\'') {
                    if (!AtEnd() && m_text[m_pos] == '\'') {
                        condition.Literal.push_back('\'');
                        ++m_pos;
                        continue;
                    }
                    return;
                }
                condition.Literal.push_back(c);
            }
        }
        const std::size_t start = m_pos;
        while (!AtEnd() && (IsNameChar(m_text[m_pos]) || m_text[m_pos] == '-' || m_text[m_pos] == '+')) ++m_pos;
        if (m_pos == start) Fail("value expected");
        condition.Literal = std::string(m_text.substr(start, m_pos - start));
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::vector<FilterCondition> ParseRowFilter(std::string_view filter) { return FilterParser(filter).Parse(); }

}  // namespace Veltrane::Oristal::Data::Detail
