// Stored project databases of the older versions, built at run time by the fixture script
// (fixtures/kiv_fixture.py) from the stored layout alone: the script writes SQL text, which runs
// on a SQLite file through the SQLite library itself, never through this library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <kiv/dbengine/KivDbEngine.h>

namespace KivTest {

struct FixtureOptions {
    int Version = 1;
    int Rows = 12;
    bool NoLateColumns = false;
    bool VanishedClass = false;
    bool NullGuid = false;
    bool NullTimestamp = false;
    bool BrokenTree = false;
};

// The SQL text of the fixture in the dialect ("sqlite" or "mysql").
std::string FixtureSql(const FixtureOptions& options, const std::string& dialect);

// A new SQLite file holding the fixture; the file must not exist.
void BuildSQLiteFixture(const std::filesystem::path& file, const FixtureOptions& options);

// The schema of a SQLite file as its own catalogue states it: one "type name: sql" text per
// table, index and view, sorted; and the rows of every table, sorted, one text each.
std::vector<std::string> SQLiteSchema(const std::filesystem::path& file);
std::vector<std::string> SQLiteContent(const std::filesystem::path& file);
// The column names of a stored table (empty when it does not exist).
std::vector<std::string> SQLiteColumns(const std::filesystem::path& file, const std::string& table);
// Runs statements on the file, as another program would.
void SQLiteExecute(const std::filesystem::path& file, const std::string& sql);
// The rows of a query, their values as text ("NULL" for null) joined by '|'.
std::vector<std::string> SQLiteColumn(const std::filesystem::path& file, const std::string& query);

// The same on a MariaDB server: the fixture in a new database of the server, named by the
// connection parameters ("Server", "Port", "User Id", "Password", "Initial Catalog"), through
// MariaDB Connector/C itself; the rows of a query there; dropping the database.
using ServerParameters = Veltrane::Oristal::DataObjects::DbEngine::KivConnectionParameters;
void BuildMySqlFixture(const ServerParameters& parameters, const FixtureOptions& options);
std::vector<std::string> MySqlRows(const ServerParameters& parameters, const std::string& query);
void DropMySqlDatabase(const ServerParameters& parameters);

}  // namespace KivTest
