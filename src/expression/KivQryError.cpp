#include "expression/KivQryError.h"

namespace Veltrane::Oristal::DataObjects::Expression {

KivQryError::~KivQryError() = default;

const char* KivQryError::what() const noexcept {
    // The names are string literals, so the view is terminated.
    const std::string_view name = ToString(m_code);
    return name.empty() ? "EQryError" : name.data();
}

}  // namespace Veltrane::Oristal::DataObjects::Expression
