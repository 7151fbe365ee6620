#include <kiv/expression/KivSQLFormatter.h>

namespace Veltrane::Oristal::DataObjects::Expression {

KivSQLFormatter::~KivSQLFormatter() = default;

std::optional<std::string> KivSQLFormatter::ToSQLString(const KivIdent&) const { return std::nullopt; }

std::optional<std::string> KivSQLFormatter::ToSQLString(const KivQryNode&) const { return std::nullopt; }

std::string KivSQLFormatter::WriteIdentifier(const KivIdent& identifier, const KivSQLFormatter* formatter) {
    // A null formatter is allowed and acts like one that declines. Presence of the optional
    // decides, so an empty text still counts as an answer.
    if (formatter != nullptr)
        if (std::optional<std::string> text = formatter->ToSQLString(identifier)) return std::move(*text);
    return identifier.ToString();
}

ColRefNameFormater::~ColRefNameFormater() = default;

std::optional<std::string> ColRefNameFormater::ToSQLString(const KivIdent& identifier) const {
    return identifier.Body();
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
