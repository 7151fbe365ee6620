// One entry of the engine registry: an engine's full class name (the item's name) and the module
// file that holds the engine.
#pragma once

#include <string>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCollectionItem.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

// One entry of the engine registry: an engine class and where it comes from.
class KIV_API KivEngineType : public Common::KivCollectionItem {
public:
    KivEngineType() = default;
    explicit KivEngineType(std::string className, std::string assemblyFile = {})
        : KivCollectionItem(std::move(className)), m_assembly(std::move(assemblyFile)) {}
    ~KivEngineType() override;

    // The module file name; empty when the engine is part of the library.
    const std::string& AssemblyFile() const noexcept { return m_assembly; }
    void SetAssemblyFile(std::string assemblyFile) { m_assembly = std::move(assemblyFile); }

private:
    std::string m_assembly;
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
