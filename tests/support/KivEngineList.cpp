#include "support/KivEngineList.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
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

Eng::KivDatabaseLink SQLiteFileLink(const std::filesystem::path& file, std::string_view engineClass) {
    Eng::KivDatabaseLink link(file.filename().string());
    link.SetDatabaseEngine(engineClass);
    link.Add("Data Source", Value(file.string()));
    link.Add("Busy Timeout", Value(std::int32_t{200}));
    return link;
}

namespace {

// A database of its own on the server that an environment variable names by a connection text,
// none when the variable is unset (the server's cases then report themselves as skipped):
//   KIV_TEST_MYSQL  "Server=127.0.0.1;Port=...;User Id=root;Password=...", set by scripts/test.sh
//                   for the throwaway MariaDB server it starts;
//   KIV_TEST_MSSQL  "Driver=FreeTDS;Server=host;Port=1433;UID=...;PWD=..." (or SQL Server's own
//                   keywords), set by whoever has a SQL Server to run the suites on.
// Each call names a database of its own (the process id and a count), so that tests running side
// by side never share one; a database named by the variable itself is not used.
std::optional<Eng::KivConnectionParameters> ServerDatabase(const char* variable, const std::string& database) {
    const char* server = std::getenv(variable);
    if (server == nullptr || *server == '\0') return std::nullopt;
    static int count = 0;
    Eng::KivConnectionParameters parameters;
    const Veltrane::Oristal::Data::Client::DbConnectionStringBuilder builder(server);
    for (const auto& entry : builder.Entries())
        if (!Veltrane::Oristal::Common::EqualsIgnoreCase(entry.Key, "Initial Catalog") &&
            !Veltrane::Oristal::Common::EqualsIgnoreCase(entry.Key, "Database"))
            parameters.Add(entry.Key, Value(entry.Value));
    // A number drawn once per process keeps apart processes whose ids repeat across runs on the
    // same server.
    static const unsigned run = std::random_device()() % 1000000;
    parameters.Add("Initial Catalog", Value("kivtest_" + database + "_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(run) + "_" + std::to_string(++count)));
    return parameters;
}

}  // namespace

const std::vector<EngineUnderTest>& EnginesUnderTest() {
    static const std::vector<EngineUnderTest> engines = {
        {"SQLite", "KivSQLiteEngine.dll", std::string(DO::KivDatabase::SQLiteEngineClass),
         [](const std::filesystem::path& scratch, const std::string& database) {
             return std::optional<Eng::KivConnectionParameters>(SQLiteFileParameters(scratch / (database + ".db")));
         }},
        {"MariaDB", "KivMySqlEngine.dll", std::string(DO::KivDatabase::MySqlEngineClass),
         [](const std::filesystem::path&, const std::string& database) { return ServerDatabase("KIV_TEST_MYSQL", database); }},
        {"MsSQL", "", std::string(DO::KivDatabase::MsSQLEngineClass),
         [](const std::filesystem::path&, const std::string& database) { return ServerDatabase("KIV_TEST_MSSQL", database); }},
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
