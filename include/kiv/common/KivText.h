// Blanks cut off both ends of a text: the one trimming rule of the library, its engine modules and
// their drivers, each naming the characters that count as blanks where it reads text (a setting,
// a connection string, an XML text, the text form of a value). And the parts of a text joined with a
// separator, as statements list their columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Veltrane::Oristal::Common {

// Space and tab: the blanks of settings, switches and the text forms of values.
inline constexpr std::string_view SpaceAndTab = " \t";
// Every ASCII white-space character: the blanks of connection strings.
inline constexpr std::string_view AsciiWhiteSpace = " \t\n\v\f\r";
// The white space of XML: the blanks around the text of an element or attribute.
inline constexpr std::string_view XmlWhiteSpace = " \t\n\r";

// The text without the blank characters at either end: a view into the same text, empty (at the
// text's end) when the text holds nothing else.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = SpaceAndTab) noexcept {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The parts in order with the separator between each two.
inline std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace Veltrane::Oristal::Common
