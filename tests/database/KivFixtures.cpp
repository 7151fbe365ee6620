/*
 * Builds test databases from SQL text that a Python script prints, and reads SQLite files and
 * MariaDB databases back as plain strings that tests can compare. FixtureSql supplies the text for
 * both builders; the SQLite side runs it inside one transaction, the MariaDB side first creates
 * the database and then connects to it. Each exported function that reaches a database opens its
 * own connection and closes it on return, so calls share nothing but the stored data. Most
 * failures surface as std::runtime_error with the library's message.
 */
#include "database/KivFixtures.h"

#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace KivTest {

namespace {

// SQLite refuses to close a connection that still has an unfinalized statement, so code using this
// handle must finalize its statements first, as Rows does.
struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Connection OpenFile(const std::filesystem::path& file, int flags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open can still hand out a handle, which holds the message and has to be closed.
        // The text is copied first because it belongs to the connection; a null handle means there
        // was no memory for one.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    return Connection(db);
}

// Makes an SQL text literal by doubling each apostrophe: O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// Each row of the query, its columns joined by '|'.
std::vector<std::string> Rows(sqlite3* db, const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(query + ": " + sqlite3_errmsg(db));
    std::vector<std::string> rows;
    int rc;
    // The last result code is kept beyond the loop, since the loop ends both after the final row
    // and on an error.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            if (i != 0) row += '|';
            // The pointer is valid only until the next step, so the text is copied at once. It is
            // null for an SQL null, which is written as the word NULL.
            const auto* text = sqlite3_column_text(statement, i);
            row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(std::move(row));
    }
    // Finalizing comes before the throw, so a failed query does not leak its statement or keep the
    // connection from closing.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(query + ": " + sqlite3_errmsg(db));
    return rows;
}

}  // namespace

std::string FixtureSql(const FixtureOptions& options, const std::string& dialect) {
    // The script path is a macro joined to its neighbours as a string literal. With default
    // options and the sqlite dialect the arguments are --dialect sqlite --version 1 --rows 12,
    // with no further flags.
    std::string command = "python3 '" KIV_FIXTURE_SCRIPT "' --dialect " + dialect +
                          " --version " + std::to_string(options.Version) + " --rows " + std::to_string(options.Rows);
    if (options.NoLateColumns) command += " --no-late-columns";
    if (options.VanishedClass) command += " --vanished-class";
    if (options.NullGuid) command += " --null-guid";
    if (options.NullTimestamp) command += " --null-timestamp";
    if (options.BrokenTree) command += " --broken-tree";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string text;
    std::array<char, 65536> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) text.append(buffer.data(), n);
    // pclose waits for the script and gives its exit status, so a script that fails halfway is
    // noticed even though it has printed something. Empty output is an error even after a normal
    // exit.
    if (::pclose(pipe) != 0 || text.empty()) throw std::runtime_error("the fixture script failed: " + command);
    return text;
}

void SQLiteExecute(const std::filesystem::path& file, const std::string& sql) {
    Connection db = OpenFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before sqlite3_free releases it.
        const std::string message = error != nullptr ? error : "unknown failure";
        sqlite3_free(error);
        throw std::runtime_error("the statements failed on " + file.string() + ": " + message);
    }
}

void BuildSQLiteFixture(const std::filesystem::path& file, const FixtureOptions& options) {
    // SQLiteExecute would open an existing file and add to it, so the check has to come first.
    if (std::filesystem::exists(file)) throw std::runtime_error(file.string() + " exists already");
    // If a statement fails, COMMIT is not reached and closing the connection rolls everything
    // back, so no half-built fixture is stored.
    SQLiteExecute(file, "BEGIN;\n" + FixtureSql(options, "sqlite") + "COMMIT;\n");
}

std::vector<std::string> SQLiteSchema(const std::filesystem::path& file) {
    // Opened read-only, a missing file is an error and is not created by the act of looking at it.
    Connection db = OpenFile(file, SQLITE_OPEN_READONLY);
    // Indexes that SQLite makes for itself have no sql text, and joining a null would turn the
    // whole line into null; coalesce keeps their type and name.
    std::vector<std::string> rows =
        Rows(db.get(), "select type || ' ' || name || ': ' || coalesce(sql, '') from sqlite_master");
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> SQLiteContent(const std::filesystem::path& file) {
    Connection db = OpenFile(file, SQLITE_OPEN_READONLY);
    std::vector<std::string> content;
    for (const std::string& table : Rows(db.get(), "select name from sqlite_master where type = 'table'")) {
        // The table name is an identifier here and takes double quotes. A Pump row with the values
        // 1 and null ends up as Pump: 1|NULL.
        std::vector<std::string> rows = Rows(db.get(), "select * from \"" + table + "\"");
        for (std::string& row : rows) content.push_back(table + ": " + row);
    }
    std::sort(content.begin(), content.end());
    return content;
}

std::vector<std::string> SQLiteColumns(const std::filesystem::path& file, const std::string& table) {
    Connection db = OpenFile(file, SQLITE_OPEN_READONLY);
    return Rows(db.get(), "select name from pragma_table_info(" + Quoted(table) + ")");
}

std::vector<std::string> SQLiteColumn(const std::filesystem::path& file, const std::string& query) {
    Connection db = OpenFile(file, SQLITE_OPEN_READONLY);
    return Rows(db.get(), query);
}

// ---- MariaDB ----

namespace {

// A missing or null parameter becomes an empty text, which ConnectServer takes as no database or
// the default port. A number such as 3306 is turned into its text.
std::string ParameterText(const ServerParameters& parameters, std::string_view key) {
    Veltrane::Oristal::Data::Value value;
    if (!parameters.TryGetValue(key, value) || value.IsNull()) return {};
    return value.IsString() ? std::string(value.GetString()) : value.ToString();
}

struct MySqlCloser {
    void operator()(MYSQL* connection) const noexcept { mysql_close(connection); }
};
using MySqlConnection = std::unique_ptr<MYSQL, MySqlCloser>;

// A connection to the server, in the parameters' database unless withoutDatabase.
MySqlConnection ConnectServer(const ServerParameters& parameters, bool withoutDatabase) {
    MySqlConnection connection(mysql_init(nullptr));
    if (!connection) throw std::runtime_error("mysql_init failed");
    const std::string host = ParameterText(parameters, "Server");
    const std::string port = ParameterText(parameters, "Port");
    const std::string user = ParameterText(parameters, "User Id");
    const std::string password = ParameterText(parameters, "Password");
    const std::string database = withoutDatabase ? std::string() : ParameterText(parameters, "Initial Catalog");
    // The multi-statement flag is required by RunStatements, which sends a whole script in one
    // query. Port 0 lets the client library choose its default.
    if (mysql_real_connect(connection.get(), host.c_str(), user.c_str(), password.c_str(),
                           database.empty() ? nullptr : database.c_str(),
                           port.empty() ? 0u : static_cast<unsigned>(std::stoul(port)), nullptr,
                           CLIENT_MULTI_STATEMENTS) == nullptr)
        throw std::runtime_error(std::string("cannot connect to the test server: ") + mysql_error(connection.get()));
    return connection;
}

// Runs every statement of the text, draining each result.
void RunStatements(MYSQL* connection, const std::string& sql) {
    if (mysql_real_query(connection, sql.c_str(), sql.size()) != 0)
        throw std::runtime_error(std::string("the fixture did not build: ") + mysql_error(connection));
    // mysql_next_result gives 0 while another result follows, -1 at the end and a positive number
    // on an error. Starting from 0 handles the first result; the check after the loop catches the
    // error case.
    for (int more = 0; more == 0; more = mysql_next_result(connection)) {
        // A null result is normal for a statement without rows, so the error number decides
        // whether it was a failure.
        if (MYSQL_RES* result = mysql_store_result(connection)) mysql_free_result(result);
        if (mysql_errno(connection) != 0)
            throw std::runtime_error(std::string("the fixture did not build: ") + mysql_error(connection));
    }
    if (mysql_errno(connection) != 0)
        throw std::runtime_error(std::string("the fixture did not build: ") + mysql_error(connection));
}

std::string Backquoted(const std::string& name) {
    std::string quoted = "`";
    for (char c : name) {
        if (c == '`') quoted += '`';
        quoted += c;
    }
    return quoted + "`";
}

}  // namespace

void BuildMySqlFixture(const ServerParameters& parameters, const FixtureOptions& options) {
    const std::string database = ParameterText(parameters, "Initial Catalog");
    // The database does not exist yet, so the first connection names none. The second one has it
    // as its default, which is where the fixture's tables are created. An existing database of
    // that name makes the build fail.
    MySqlConnection server = ConnectServer(parameters, true);
    RunStatements(server.get(), "CREATE DATABASE " + Backquoted(database) + " CHARACTER SET utf8mb4");
    MySqlConnection connection = ConnectServer(parameters, false);
    RunStatements(connection.get(), FixtureSql(options, "mysql"));
}

std::vector<std::string> MySqlRows(const ServerParameters& parameters, const std::string& query) {
    MySqlConnection connection = ConnectServer(parameters, false);
    if (mysql_real_query(connection.get(), query.c_str(), query.size()) != 0)
        throw std::runtime_error(query + ": " + mysql_error(connection.get()));
    MYSQL_RES* result = mysql_store_result(connection.get());
    std::vector<std::string> rows;
    // A statement that returns no result set gives an empty list.
    if (result == nullptr) return rows;
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        std::string text;
        for (unsigned i = 0; i < fields; ++i) {
            if (i != 0) text += '|';
            text += row[i] != nullptr ? row[i] : "NULL";
        }
        rows.push_back(std::move(text));
    }
    mysql_free_result(result);
    return rows;
}

void DropMySqlDatabase(const ServerParameters& parameters) {
    MySqlConnection server = ConnectServer(parameters, true);
    // With IF EXISTS a cleanup can run even when the build never got as far as creating the
    // database.
    RunStatements(server.get(), "DROP DATABASE IF EXISTS " + Backquoted(ParameterText(parameters, "Initial Catalog")));
}

}  // namespace KivTest
