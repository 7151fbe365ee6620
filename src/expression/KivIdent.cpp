/*
 * Stores an identifier as its bare body plus a flag telling whether it is delimited. SetBody
 * removes the quotes, ToString restores them, and CompareTo uses the flag to decide how case
 * counts.
 */
#include <kiv/expression/KivIdent.h>

#include <algorithm>
#include <climits>

#include <kiv/expression/KivCulture.h>

#include "expression/KivTokens.h"
#include "expression/KivUtf8.h"

namespace Veltrane::Oristal::DataObjects::Expression {

KivIdent::KivIdent(std::string_view text) { SetBody(text); }

void KivIdent::SetBody(std::string_view v) {
    m_bDelimited = IsDelimited(v);
    // A lone double quote is a one-character name, not an empty quoted one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string body;
        const std::string_view inner = v.substr(1, v.size() - 2);
        body.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            body.push_back(inner[i]);
            // Skips the second quote of a pair, so a""b inside the quotes is stored as a"b; a
            // single inner quote is kept.
            if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
        }
        m_Body = std::move(body);
        m_bDelimited = true;
        return;
    }
    m_Body.assign(v);
}

// A plain word starts with a letter and goes on with letters, digits or '_': 'a_1' passes, '_a'
// does not. Keywords and GUID words count as delimited too.
bool KivIdent::IsDelimited(std::string_view word) {
    if (word.empty()) return true;
    std::size_t pos = 0;
    if (!KivCulture::IsLetter(Utf8::Decode(word, pos))) return true;
    while (pos < word.size()) {
        const char32_t c = Utf8::Decode(word, pos);
        if (!KivCulture::IsLetter(c) && !KivCulture::IsDigit(c) && c != U'_') return true;
    }
    return KivTokens::IsGuidWord(word) || KivTokens::Instance().FindKWord(word) != EQryToken::eQryTokenUndef;
}

int KivIdent::Length() const noexcept {
    const std::size_t length = Utf8::CountCodePoints(m_Body);
    // Capped before the two quotes are added, so the int cannot overflow; three characters give 5.
    if (m_bDelimited) return length == 0 ? 0 : static_cast<int>(std::min<std::size_t>(length, INT_MAX - 2) + 2);
    return static_cast<int>(std::min<std::size_t>(length, INT_MAX));
}

std::string KivIdent::ToString() const {
    if (!m_bDelimited) return m_Body;
    std::string text;
    text.reserve(m_Body.size() + 2);
    text.push_back('"');
    for (const char c : m_Body) {
        text.push_back(c);
        if (c == '"') text.push_back('"');
    }
    text.push_back('"');
    return text;
}

int KivIdent::CompareTo(const KivIdent& other) const {
    if (m_Body.empty() && other.m_Body.empty()) return 0;
    if (m_bDelimited == other.m_bDelimited) return KivCulture::Compare(m_Body, other.m_Body, !m_bDelimited);
    // A plain name meets a delimited one in upper case, compared exactly: abc equals "ABC" but not
    // "abc".
    if (!m_bDelimited) return KivCulture::Compare(KivCulture::ToUpper(m_Body), other.m_Body, false);
    return KivCulture::Compare(m_Body, KivCulture::ToUpper(other.m_Body), false);
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
