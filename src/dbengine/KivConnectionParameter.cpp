#include "dbengine/KivConnectionParameter.h"

namespace Veltrane::Oristal::DataObjects {

KivConnectionParameter::~KivConnectionParameter() = default;

}  // namespace Veltrane::Oristal::DataObjects
