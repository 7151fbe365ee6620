#include "expression/KivLikePattern.h"

#include <kiv/common/KivErrors.h>
#include <kiv/expression/KivCulture.h>
#include <kiv/expression/KivQryBooleanNodes.h>

#include "expression/KivUtf8.h"

namespace Veltrane::Oristal::DataObjects::Expression {

namespace {

// The next character of the text, upper-cased, advancing pos.
inline char32_t NextUpper(std::string_view text, std::size_t& pos, const char32_t* asciiUpper) noexcept {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        ++pos;
        return asciiUpper[byte];
    }
    return KivCulture::ToUpper(Utf8::Decode(text, pos));
}

inline char32_t NextUpper(std::string_view text, std::size_t& pos) noexcept {
    return NextUpper(text, pos, KivCulture::AsciiUpperCase());
}

}  // namespace

KivLikePattern::KivLikePattern(std::string_view pattern, const std::string_view* escape) {
    std::optional<char32_t> escapeCharacter;
    if (escape != nullptr) {
        if (escape->empty()) throw Common::ArgumentException("The escape of LIKE must be one character.", "escape");
        std::size_t pos = 0;
        escapeCharacter = NextUpper(*escape, pos);
    }
    m_elements.reserve(pattern.size());
    for (std::size_t pos = 0; pos < pattern.size();) {
        const char32_t c = NextUpper(pattern, pos);
        if (escapeCharacter && c == *escapeCharacter) {
            if (pos == pattern.size()) {
                m_bNeverMatches = true;
                break;
            }
            const char32_t next = NextUpper(pattern, pos);
            if (next != KivQryLike::AnySymbols && next != KivQryLike::AnySymbol && next != *escapeCharacter) {
                m_bNeverMatches = true;
                break;
            }
            m_elements.push_back({Kind::Literal, next});
        } else if (c == KivQryLike::AnySymbols) {
            if (m_elements.empty() || m_elements.back().Shape != Kind::Run) m_elements.push_back({Kind::Run, 0});
        } else if (c == KivQryLike::AnySymbol) {
            m_elements.push_back({Kind::One, 0});
        } else {
            m_elements.push_back({Kind::Literal, c});
        }
    }
}

KivLikePattern::~KivLikePattern() = default;

bool KivLikePattern::Match(std::string_view subject) const noexcept {
    if (m_bNeverMatches) return false;
    const char32_t* const upper = KivCulture::AsciiUpperCase();
    const std::size_t count = m_elements.size();
    // Greedy matching that backs off to the last run when a later element fails: the run then
    // takes one more character. Linear in practice, at most subject times pattern steps.
    std::size_t at = 0;                 // byte offset in the subject
    std::size_t element = 0;            // next pattern element
    std::size_t runElement = count;     // element after the last run met; count when none
    std::size_t runStart = 0;           // subject offset the last run has reached
    while (at < subject.size()) {
        if (element < count && m_elements[element].Shape == Kind::Run) {
            if (++element == count) return true;  // a trailing run takes the rest
            runElement = element;
            runStart = at;
            continue;
        }
        std::size_t next = at;
        const char32_t c = NextUpper(subject, next, upper);
        if (element < count &&
            (m_elements[element].Shape == Kind::One || m_elements[element].Character == c)) {
            at = next;
            ++element;
            continue;
        }
        if (runElement == count) return false;
        NextUpper(subject, runStart, upper);
        at = runStart;
        element = runElement;
    }
    while (element < count && m_elements[element].Shape == Kind::Run) ++element;
    return element == count;
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
