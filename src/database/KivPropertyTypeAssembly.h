// A property-type assembly: a module (shared object) that brings value types of a host, so that
// stored "PropertyType" names that are not the library's own resolve to them. A database
// registers a module with KivDatabase::UsingAssembly; its types are then looked up after the
// library's own, module by module in registration order.
//
// A module's types are Data::DataType descriptors with a full name of the module's own and one of
// the library's value kinds (an enumeration of the host stored as "System.Int32" values, say, under
// the name "Host.Pumps.PumpKind"). The descriptors must live as long as the module, which stays
// loaded until the process ends.
//
// Loading follows the rules of engine modules (dbengine/KivEngineModule.h): the module is looked
// for beside the program, beside the library and in the absolute directories of "path", never in
// the current directory; its ABI is checked before anything of it runs. The module defines its
// entry points with KIV_PROPERTY_TYPE_MODULE:
//
//   class HostTypes final : public KivPropertyTypeAssembly { ... Types() ... };
//   class HostFactory final : public KivEngineFactory<KivPropertyTypeAssembly> {
//       std::unique_ptr<KivPropertyTypeAssembly> CreateEngine(std::string_view name) const override {
//           if (name != KivPropertyTypeAssembly::ClassName) return nullptr;
//           return std::make_unique<HostTypes>();
//       }
//   };
//   KivEngineFactory<KivPropertyTypeAssembly>* TheFactory() { static HostFactory factory; return &factory; }
//   KIV_PROPERTY_TYPE_MODULE(TheFactory)
#pragma once

#include <span>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/data/DataType.h>
#include <kiv/dbengine/KivEngineModule.h>

namespace Veltrane::Oristal::DataObjects {

class KIV_API KivPropertyTypeAssembly {
public:
    // The name a database asks the module's factory for.
    static constexpr std::string_view ClassName = "Veltrane.Oristal.DataObjects.DataTypes.KivPropertyTypeAssembly";

    KivPropertyTypeAssembly() = default;
    KivPropertyTypeAssembly(const KivPropertyTypeAssembly&) = delete;
    KivPropertyTypeAssembly& operator=(const KivPropertyTypeAssembly&) = delete;
    virtual ~KivPropertyTypeAssembly();

    // The module's types.
    virtual std::span<const Data::DataType* const> Types() const = 0;
    // The type of that full name among Types(), or null.
    const Data::DataType* Find(std::string_view fullName) const noexcept;
};

}  // namespace Veltrane::Oristal::DataObjects

#define KIV_PROPERTY_TYPE_MODULE(factoryFunction) \
    KIV_ENGINE_MODULE(::Veltrane::Oristal::DataObjects::KivPropertyTypeAssembly, factoryFunction)
