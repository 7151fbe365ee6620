// The engine modules of the loader tests. KIV_TEST_MODULE_VARIANT picks what one exports:
//   1  a proper module making TestEngine
//   2  the right entry points, but built for another ABI version
//   3  the description only, no factory function
//   4  a proper module making OtherEngine
//   5  nothing of its own (it is linked with a library that exports the entry points)
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/dbengine/KivEngineModule.h>

#include "dbengine/TestEngines.h"

using Veltrane::Oristal::DataObjects::DbEngine::KivEngineFactory;
using Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleAbi;
using Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleAbiVersion;
using Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleCxxAbi;
using namespace KivTestEngines;

namespace {

class ModuleEngine final : public TestEngine {
public:
    std::string ClassName() const override { return kTestEngineClass; }
};

class Factory final : public KivEngineFactory<TestEngine> {
public:
    std::unique_ptr<TestEngine> CreateEngine(std::string_view className) const override {
        if (className != kTestEngineClass) return nullptr;
        return std::make_unique<ModuleEngine>();
    }
};

[[maybe_unused]] KivEngineFactory<TestEngine>* TheFactory() {
    static Factory factory;
    return &factory;
}

class OtherFactory final : public KivEngineFactory<OtherEngine> {
public:
    std::unique_ptr<OtherEngine> CreateEngine(std::string_view) const override {
        return std::make_unique<OtherEngine>();
    }
};

[[maybe_unused]] KivEngineFactory<OtherEngine>* TheOtherFactory() {
    static OtherFactory factory;
    return &factory;
}

}  // namespace

#if KIV_TEST_MODULE_VARIANT == 1
KIV_ENGINE_MODULE(TestEngine, TheFactory)
#elif KIV_TEST_MODULE_VARIANT == 2 || KIV_TEST_MODULE_VARIANT == 3
extern "C" KIV_API const KivEngineModuleAbi* KivEngineModuleAbiInfo() {
    static const KivEngineModuleAbi abi{
        KIV_TEST_MODULE_VARIANT == 2 ? KivEngineModuleAbiVersion + 1 : KivEngineModuleAbiVersion,
        KivEngineModuleCxxAbi, typeid(TestEngine).name()};
    return &abi;
}
#if KIV_TEST_MODULE_VARIANT == 2
extern "C" KIV_API KivEngineFactory<TestEngine>* KivEngineModuleFactory() { return TheFactory(); }
#endif
#elif KIV_TEST_MODULE_VARIANT == 4
KIV_ENGINE_MODULE(OtherEngine, TheOtherFactory)
#elif KIV_TEST_MODULE_VARIANT == 5
// Uses the library's entry point, so that the library is a dependency the loader can see.
extern "C" const KivEngineModuleAbi* KivEngineModuleAbiInfo();
extern "C" KIV_API std::uint32_t KivTestForwardedVersion() { return KivEngineModuleAbiInfo()->Version; }
#endif
