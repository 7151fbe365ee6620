// A name as written in an expression: plain (written as it is) or delimited (written in double
// quotes because it is a keyword, empty, or holds characters other than letters, digits and
// underscores after a leading letter).
#pragma once

#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects::Expression {

// A name as written in an expression.
class KIV_API KivIdent {
public:
    KivIdent() = default;
    // Plain, then the body is assigned by the rules of SetBody, which recompute the flag.
    explicit KivIdent(std::string_view text);

    bool Delimited() const noexcept { return m_bDelimited; }
    void SetDelimited(bool delimited) noexcept { m_bDelimited = delimited; }
    const std::string& Body() const noexcept { return m_Body; }
    // Sets Delimited to IsDelimited(v); a text in double quotes loses them, has its doubled
    // quotes undone and is delimited.
    void SetBody(std::string_view v);

    // True for an empty word, a word whose first character is not a letter or whose later
    // characters are not all letters, digits and underscores, and a keyword.
    static bool IsDelimited(std::string_view word);

    // Characters of the written form: the body's, plus 2 for the quotes of a delimited name
    // (0 for an empty delimited name).
    int Length() const noexcept;
    // A plain name is its body; a delimited name is the body in double quotes with every double
    // quote inside doubled.
    std::string ToString() const;

    // Both empty: 0. Both plain: the bodies ignoring case; both delimited: with case. One plain and
    // one delimited: the plain body upper-cased against the delimited body, with case. All by the
    // current culture's rules.
    int CompareTo(const KivIdent& other) const;
    bool Equals(const KivIdent& other) const { return CompareTo(other) == 0; }
    friend bool operator==(const KivIdent& a, const KivIdent& b) { return a.Equals(b); }

private:
    bool m_bDelimited = false;
    std::string m_Body;
};

}  // namespace Veltrane::Oristal::DataObjects::Expression
