// A property-type module for the database tests: the host types "Host.Units.Pressure" (stored as
// doubles) and "Host.Pumps.PumpKind" (an enumeration stored as 32-bit integers).
#include <memory>
#include <string_view>

#include <kiv/data/DataType.h>

#include "database/KivPropertyTypeAssembly.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;

constexpr D::DataType kPressure(D::ValueKind::Double, "Host.Units.Pressure", 8);
constexpr D::DataType kPumpKind(D::ValueKind::Int32, "Host.Pumps.PumpKind", 4);
constexpr const D::DataType* kTypes[] = {&kPressure, &kPumpKind};

class HostTypes final : public DO::KivPropertyTypeAssembly {
public:
    std::span<const D::DataType* const> Types() const override { return kTypes; }
};

class Factory final : public DO::DbEngine::KivEngineFactory<DO::KivPropertyTypeAssembly> {
public:
    std::unique_ptr<DO::KivPropertyTypeAssembly> CreateEngine(std::string_view name) const override {
        if (name != DO::KivPropertyTypeAssembly::ClassName) return nullptr;
        return std::make_unique<HostTypes>();
    }
};

DO::DbEngine::KivEngineFactory<DO::KivPropertyTypeAssembly>* TheFactory() {
    static Factory factory;
    return &factory;
}

}  // namespace

KIV_PROPERTY_TYPE_MODULE(TheFactory)
