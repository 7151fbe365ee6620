/*
 * Gives the base exception its destructor and a default text that is empty, not null.
 */
#include <kiv/foundation/KivBaseException.h>

namespace Veltrane::Oristal::DataObjects {

KivBaseException::~KivBaseException() = default;

const char* KivBaseException::what() const noexcept { return ""; }

}  // namespace Veltrane::Oristal::DataObjects
