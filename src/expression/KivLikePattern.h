// A LIKE pattern compiled for matching: the upper-cased pattern as a list of literal characters,
// single-character wildcards and runs. Matching upper-cases the subject character by character
// as it goes, so it allocates nothing. Internal to the expression language.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <kiv/expression/KivQryNode.h>

namespace Veltrane::Oristal::DataObjects::Expression {

class KivLikePattern final : public KivQryNodeData {
public:
    // The pattern and escape texts as given (not yet upper-cased). ArgumentException for an
    // escape whose text is empty.
    KivLikePattern(std::string_view pattern, const std::string_view* escape);
    ~KivLikePattern() override;

    bool Match(std::string_view subject) const noexcept;

private:
    enum class Kind : unsigned char { Literal, One, Run };
    struct Element {
        Kind Shape;
        char32_t Character;
    };

    std::vector<Element> m_elements;
    bool m_bNeverMatches = false;  // an escape before an ordinary character, or last
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
