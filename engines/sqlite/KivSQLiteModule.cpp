// The module's entry points: its factory makes the SQLite engine by its class name.
#include <memory>
#include <string_view>

#include <kiv/dbengine/KivEngineModule.h>

#include "sqlite/KivSQLiteEngine.h"

namespace {

using Veltrane::Oristal::DataObjects::DbEngine::KivDbEngine;
using Veltrane::Oristal::DataObjects::DbEngine::KivEngineFactory;
using Veltrane::Oristal::DataObjects::DbEngine::KivSQLiteEngine;

class SQLiteEngineFactory final : public KivEngineFactory<KivDbEngine> {
public:
    std::unique_ptr<KivDbEngine> CreateEngine(std::string_view className) const override {
        // An unknown name gives null rather than an exception, so the caller has to test the
        // result.
        if (className != KivSQLiteEngine::ClassName) return nullptr;
        return std::make_unique<KivSQLiteEngine>();
    }
};

KivEngineFactory<KivDbEngine>* TheFactory() {
    // Built on the first call and kept as a static; callers borrow the pointer and must not delete
    // it.
    static SQLiteEngineFactory factory;
    return &factory;
}

}  // namespace

KIV_ENGINE_MODULE(KivDbEngine, TheFactory)
