#include "support/KivEngineList.h"

#include <unistd.h>

#include <cstdlib>

#include <stdexcept>
#include <utility>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/data/Value.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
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

namespace {

// The SQL Server that the environment variable KIV_TEST_MSSQL names by a connection string
// ("Driver=FreeTDS;Server=host;Port=1433;UID=...;PWD=..." or SQL Server's own keywords), with a
// database name of its own per database and process; none when the variable is unset.
std::optional<Eng::KivConnectionParameters> MsSQLServerDatabase(const std::string& database) {
    const char* server = std::getenv("KIV_TEST_MSSQL");
    if (server == nullptr || *server == '\0') return std::nullopt;
    Eng::KivConnectionParameters parameters;
    const Veltrane::Oristal::Data::Client::DbConnectionStringBuilder builder{std::string_view(server)};
    for (const auto& entry : builder.Entries())
        if (!Veltrane::Oristal::Common::EqualsIgnoreCase(entry.Key, "Initial Catalog") &&
            !Veltrane::Oristal::Common::EqualsIgnoreCase(entry.Key, "Database"))
            parameters.Add(entry.Key, Value(entry.Value));
    parameters.Add("Initial Catalog", Value("kiv_" + database + "_" + std::to_string(::getpid())));
    return parameters;
}

}  // namespace

const std::vector<EngineUnderTest>& EnginesUnderTest() {
    static const std::vector<EngineUnderTest> engines = {
        {"SQLite", "KivSQLiteEngine.dll", std::string(DO::KivDatabase::SQLiteEngineClass),
         [](const std::filesystem::path& scratch, const std::string& database) {
             return std::optional<Eng::KivConnectionParameters>(SQLiteFileParameters(scratch / (database + ".db")));
         }},
        {"MsSQL", "", std::string(DO::KivDatabase::MsSQLEngineClass),
         [](const std::filesystem::path&, const std::string& database) { return MsSQLServerDatabase(database); }},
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
