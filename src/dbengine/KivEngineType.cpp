#include <kiv/dbengine/KivEngineType.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

KivEngineType::~KivEngineType() = default;

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
