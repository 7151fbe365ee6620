// The module's entry points: its factory makes the MySQL engine by its class name.
#include <memory>
#include <string_view>

#include <kiv/dbengine/KivEngineModule.h>

#include "mysql/KivMySqlEngine.h"

namespace {

using Veltrane::Oristal::DataObjects::DbEngine::KivDbEngine;
using Veltrane::Oristal::DataObjects::DbEngine::KivEngineFactory;
using Veltrane::Oristal::DataObjects::DbEngine::KivMySqlEngine;

class MySQLEngineFactory final : public KivEngineFactory<KivDbEngine> {
public:
    // Any other class name gives null instead of an exception, so the caller must test the result.
    // A created engine belongs to the caller.
    std::unique_ptr<KivDbEngine> CreateEngine(std::string_view className) const override {
        if (className != KivMySqlEngine::ClassName) return nullptr;
        return std::make_unique<KivMySqlEngine>();
    }
};

KivEngineFactory<KivDbEngine>* TheFactory() {
    // Built on the first call and shared by later ones; callers get a plain pointer and must not
    // delete it.
    static MySQLEngineFactory factory;
    return &factory;
}

}  // namespace

KIV_ENGINE_MODULE(KivDbEngine, TheFactory)
