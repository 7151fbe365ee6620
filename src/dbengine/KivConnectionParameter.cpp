/*
 * Gives the connection parameter's defaulted destructor its one out-of-line definition.
 */
#include <kiv/dbengine/KivConnectionParameter.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivConnectionParameter::~KivConnectionParameter() = default;

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
