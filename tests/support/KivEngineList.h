// The engines the engine-independent suites run on (the engine contract, the fault injection),
// each reached through the engine factory by module file and class name, as a database reaches
// it. An engine joins every such suite by one entry in EnginesUnderTest(); a suite runs over the
// list with
//   INSTANTIATE_TEST_SUITE_P(Engines, MySuite, ::testing::ValuesIn(KivTest::EnginesUnderTest()),
//                            KivTest::EngineName);
// and skips an engine whose Database answers none (no server on this machine).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivDbEngine.h>

namespace KivTest {

struct EngineUnderTest {
    // The engine's name in test names: letters and digits only.
    std::string Name;
    std::string ModuleFile;
    std::string ClassName;
    // The connection parameters of a new, empty database of that name with its files (if any) in
    // the scratch directory; none when the engine cannot run on this machine.
    std::function<std::optional<Veltrane::Oristal::DataObjects::DbEngine::KivConnectionParameters>(
        const std::filesystem::path& scratch, const std::string& database)>
        Database;

    // A new, unconnected engine made by the engine factory; throws when the factory makes none.
    std::shared_ptr<Veltrane::Oristal::DataObjects::DbEngine::KivDbEngine> Make() const;
};

// Every engine of the suites.
const std::vector<EngineUnderTest>& EnginesUnderTest();

// The SQLite engine of the list, for the tests that need a file database and nothing else.
const EngineUnderTest& SQLiteEngineUnderTest();

// The connection parameters of a SQLite database in that file.
Veltrane::Oristal::DataObjects::DbEngine::KivConnectionParameters SQLiteFileParameters(
    const std::filesystem::path& file);

// A database link, named after the file, to a SQLite database in that file through the engine
// class given: the SQLite engine itself or a wrapper registered over it. Another connection's lock
// fails a test quickly instead of being waited for.
Veltrane::Oristal::DataObjects::DbEngine::KivDatabaseLink SQLiteFileLink(const std::filesystem::path& file,
                                                                         std::string_view engineClass);

void PrintTo(const EngineUnderTest& engine, std::ostream* out);
std::string EngineName(const ::testing::TestParamInfo<EngineUnderTest>& info);

}  // namespace KivTest
