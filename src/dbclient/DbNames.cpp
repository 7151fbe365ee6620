#include <kiv/dbclient/DbNames.h>

#include <kiv/common/KivCaseInsensitive.h>

namespace Veltrane::Oristal::Data::Client {

// Names compare as the library compares identifiers everywhere: one rule for columns,
// parameters and connection-string keys.
bool NamesEqual(std::string_view a, std::string_view b) noexcept { return Common::EqualsIgnoreCase(a, b); }

std::string_view ParameterNameBody(std::string_view name) noexcept {
    // Removes one marker at most: "@@p" becomes "@p", and "@" becomes empty.
    if (!name.empty() && (name.front() == '@' || name.front() == ':' || name.front() == '$')) name.remove_prefix(1);
    return name;
}

}  // namespace Veltrane::Oristal::Data::Client
