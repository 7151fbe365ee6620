// The keyword table: the 213 reserved words of the language and their tokens. A process-wide
// table made on first use and read-only afterwards.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <kiv/common/KivApi.h>
#include <kiv/expression/EQryToken.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KIV_API KivTokens {
public:
    using KeyWord = std::pair<std::string_view, EQryToken>;
    // In alphabetical order of the words; DECIMAL shares the token of DEC.
    static const std::array<KeyWord, 213> KeyWords;

    static const KivTokens& Instance();

    // The keyword's token, or eQryTokenUndef when the word is no keyword. Case is ignored the
    // ordinal way: each character by its simple upper-case mapping, no culture rules.
    EQryToken FindKWord(std::string_view word) const;
    // The word GUID in any case: not a keyword, but it opens a GUID literal, so no name may be
    // written as it without double quotes.
    static bool IsGuidWord(std::string_view word) noexcept;

    KivTokens(const KivTokens&) = delete;
    KivTokens& operator=(const KivTokens&) = delete;

private:
    KivTokens();

    std::unordered_map<std::string_view, EQryToken> m_dict;  // keys in upper case
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
