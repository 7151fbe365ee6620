#include "support/KivEngineList.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include <kiv/data/Value.h>
#include <kiv/database/KivDatabase.h>

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;
namespace Eng = Veltrane::Oristal::DataObjects::DbEngine;
using Veltrane::Oristal::Data::Value;

Eng::KivConnectionParameters SQLiteFileParameters(const std::filesystem::path& file) {
    Eng::KivConnectionParameters parameters;
    parameters.Add("Data Source", Value(file.string()));
    return parameters;
}

Eng::KivDatabaseLink SQLiteFileLink(const std::filesystem::path& file, std::string_view engineClass) {
    Eng::KivDatabaseLink link(file.filename().string());
    link.SetDatabaseEngine(engineClass);
    link.Add("Data Source", Value(file.string()));
    link.Add("Busy Timeout", Value(std::int32_t{200}));
    return link;
}

const std::vector<EngineUnderTest>& EnginesUnderTest() {
    static const std::vector<EngineUnderTest> engines = {
        {"SQLite", "KivSQLiteEngine.dll", std::string(DO::KivDatabase::SQLiteEngineClass),
         [](const std::filesystem::path& scratch, const std::string& database) {
             return std::optional<Eng::KivConnectionParameters>(SQLiteFileParameters(scratch / (database + ".db")));
         }},
    };
    return engines;
}

const EngineUnderTest& SQLiteEngineUnderTest() {
    for (const EngineUnderTest& engine : EnginesUnderTest())
        if (engine.ClassName == DO::KivDatabase::SQLiteEngineClass) return engine;
    throw std::logic_error("the SQLite engine is not in the list of engines under test");
}

std::shared_ptr<Eng::KivDbEngine> EngineUnderTest::Make() const {
    std::shared_ptr<Eng::KivDbEngine> engine = Eng::KivDbEngine::Create(ModuleFile, ClassName);
    if (!engine) throw std::runtime_error("the engine factory made no " + Name + " engine (" + ClassName + ")");
    return engine;
}

void PrintTo(const EngineUnderTest& engine, std::ostream* out) { *out << engine.Name; }

std::string EngineName(const ::testing::TestParamInfo<EngineUnderTest>& info) { return info.param.Name; }

}  // namespace KivTest
