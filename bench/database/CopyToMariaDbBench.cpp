// Copying the 100,000 Pump objects of PumpPlant.h from their SQLite file to a new database of a
// MariaDB server (the one KIV_BENCH_MYSQL names, "Server=...;Port=...;User Id=...;Password=...";
// scripts/bench.sh starts one). Without it the figure is skipped.
//   CopyToMariaDb100k  CreateCopy of the whole database into a new MariaDB database: the metadata,
//                      the class tables, views and indexes, the rows by the engine's bulk copy,
//                      the counters. The baseline is a plain program on SQLite and Connector/C
//                      that makes the database and the three class tables and inserts the rows
//                      it reads with sqlite3_step by array binding, 10,000 rows per execution, in
//                      one transaction.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbengine/KivDatabaseLink.h>

#include "database/PumpPlant.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using namespace PumpPlant;

// With the 100,000 objects of the source file, each class table goes over in ten executions of
// this size.
constexpr std::size_t kRowsPerExecution = 10'000;

// An unset variable and an empty one both give nullopt, which makes the two benchmarks report a
// skip instead of trying to connect.
std::optional<std::vector<D::Client::DbConnectionStringBuilder::Entry>> Server() {
    const char* text = std::getenv("KIV_BENCH_MYSQL");
    if (text == nullptr || *text == '\0') return std::nullopt;
    return D::Client::DbConnectionStringBuilder(text).Entries();
}

// Keys are compared exactly, case included, and the first match wins. An absent key gives an empty
// string, so the connection string must hold a numeric "Port": std::stoul in Connect throws on an
// empty one.
std::string Keyword(const std::vector<D::Client::DbConnectionStringBuilder::Entry>& server, const char* key) {
    for (const auto& entry : server)
        if (entry.Key == key) return entry.Value;
    return {};
}

// A null database connects without a default schema, which Drop and the baseline need because
// theirs may not exist at that point. The caller owns the returned handle and ends it with
// mysql_close.
MYSQL* Connect(const std::vector<D::Client::DbConnectionStringBuilder::Entry>& server, const char* database) {
    MYSQL* db = mysql_init(nullptr);
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The strings returned by Keyword are temporaries that live until this whole expression ends,
    // so their c_str() pointers stay valid throughout the call.
    if (mysql_real_connect(db, Keyword(server, "Server").c_str(), Keyword(server, "User Id").c_str(),
                           Keyword(server, "Password").c_str(), database,
                           static_cast<unsigned>(std::stoul(Keyword(server, "Port"))), nullptr, 0) == nullptr)
        throw std::runtime_error(mysql_error(db));
    return db;
}

// Meant for statements without a result set: nothing here fetches one, and a pending result would
// block the next command on the connection.
void Execute(MYSQL* db, const std::string& sql) {
    if (mysql_real_query(db, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(db));
}

void Drop(const std::vector<D::Client::DbConnectionStringBuilder::Entry>& server, const std::string& database) {
    MYSQL* db = Connect(server, nullptr);
    Execute(db, "drop database if exists `" + database + "`");
    mysql_close(db);
}

void CopyToMariaDb100k(benchmark::State& state) {
    const auto server = Server();
    if (!server) {
        state.SkipWithError("no MariaDB server (KIV_BENCH_MYSQL)");
        return;
    }
    Plant source(WrittenFile(kObjects));
    // The process id keeps simultaneous runs on one server apart, and the baseline uses another
    // prefix, so neither drops the other's database.
    const std::string database = "kivbench_copy_" + std::to_string(getpid());
    DO::DbEngine::KivDatabaseLink link("copy");
    link.SetDatabaseEngine(DO::KivDatabase::MySqlEngineClass);
    for (const auto& entry : *server) link.Add(entry.Key, D::Value(entry.Value));
    link.Add("Initial Catalog", D::Value(database));
    for (auto _ : state) {
        // Closing the copy is part of the measured time, as closing both connections is in the
        // baseline.
        DO::KivDatabase::CreateCopy(&link, *source.Db)->Close();
        state.PauseTiming();
        // Every iteration uses the same database name, so the copy has to be gone before the next
        // one starts. The timer is paused so that the drop doesn't count.
        Drop(*server, database);
        state.ResumeTiming();
    }
}

// One table's rows from the SQLite file into the MariaDB table, column by column in arrays.
void CopyTable(sqlite3* from, MYSQL* to, const char* table, int columns) {
    const std::string select = std::string("select * from \"") + table + "\"";
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(from, select.c_str(), -1, &read, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(from));
    std::string insert = std::string("insert into `") + table + "` (";
    // The column names come from the SQLite result and are listed in the insert, so the target
    // table needs the same names but not the same order. For Pump the text starts "insert into
    // `Pump` (`KivID`,`Flow`" and ends with six placeholders.
    for (int c = 0; c < columns; ++c) insert += std::string(c == 0 ? "`" : ",`") + sqlite3_column_name(read, c) + "`";
    insert += ") values (";
    for (int c = 0; c < columns; ++c) insert += c == 0 ? "?" : ",?";
    insert += ")";
    MYSQL_STMT* write = mysql_stmt_init(to);
    if (mysql_stmt_prepare(write, insert.data(), insert.size()) != 0) throw std::runtime_error(mysql_stmt_error(write));
    // The current batch of one source column. Index r in Indicators and in the array chosen by
    // Type belongs to row r of the batch.
    struct Column {
        std::vector<long long> Integers;
        std::vector<double> Doubles;
        std::vector<std::string> Texts;
        std::vector<char*> Pointers;
        std::vector<unsigned long> Lengths;
        std::vector<char> Indicators;
        // SQLITE_NULL means that no value other than null has been seen yet. Such a column is
        // bound as text with every indicator set to null. Once found, the type is kept for all
        // later batches.
        int Type = SQLITE_NULL;
    };
    std::vector<Column> data(static_cast<std::size_t>(columns));
    std::size_t rows = 0;
    // Sends the batched rows in one execution and empties the arrays. With no rows it does
    // nothing, which covers the last call when the row count is an exact multiple of the batch
    // size.
    const auto flush = [&] {
        if (rows == 0) return;
        std::vector<MYSQL_BIND> binds(data.size());
        for (std::size_t c = 0; c < data.size(); ++c) {
            Column& column = data[c];
            MYSQL_BIND& bind = binds[c];
            bind = MYSQL_BIND{};
            bind.u.indicator = column.Indicators.data();
            if (column.Type == SQLITE_INTEGER) {
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = column.Integers.data();
            } else if (column.Type == SQLITE_FLOAT) {
                bind.buffer_type = MYSQL_TYPE_DOUBLE;
                bind.buffer = column.Doubles.data();
            } else {
                // The pointers are taken only now, when Texts has stopped growing: a reallocation
                // moves the strings, and short ones keep their characters inside the string object
                // itself.
                column.Pointers.resize(rows);
                for (std::size_t r = 0; r < rows; ++r) column.Pointers[r] = column.Texts[r].data();
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = column.Pointers.data();
                bind.length = column.Lengths.data();
            }
        }
        // Set for each batch because the last can be shorter: 25,000 rows would go as 10,000,
        // 10,000 and 5,000.
        unsigned int size = static_cast<unsigned int>(rows);
        mysql_stmt_attr_set(write, STMT_ATTR_ARRAY_SIZE, &size);
        if (mysql_stmt_bind_param(write, binds.data()) != 0 || mysql_stmt_execute(write) != 0)
            throw std::runtime_error(mysql_stmt_error(write));
        // Clearing keeps the capacity for the next batch. Pointers needs no clearing, since it is
        // resized and overwritten before each use.
        for (Column& column : data) {
            column.Integers.clear();
            column.Doubles.clear();
            column.Texts.clear();
            column.Lengths.clear();
            column.Indicators.clear();
        }
        rows = 0;
    };
    while (sqlite3_step(read) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            Column& column = data[static_cast<std::size_t>(c)];
            // The type is asked before any value is read, because SQLite leaves it undefined after
            // a conversion such as sqlite3_column_text may make.
            const int type = sqlite3_column_type(read, c);
            if (column.Type == SQLITE_NULL && type != SQLITE_NULL) column.Type = type;
            column.Indicators.push_back(type == SQLITE_NULL ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE);
            // Only the array of the column's type is filled (a column holds values of one type).
            if (column.Type == SQLITE_INTEGER) {
                // Fills the places of rows read before the type was known. If rows 0 and 1 are
                // null and row 2 holds 7, Integers becomes 0, 0, 7, and the indicators make the
                // server store null for the first two. Otherwise the size already equals rows and
                // nothing changes.
                column.Integers.resize(rows);
                column.Integers.push_back(sqlite3_column_int64(read, c));
            } else if (column.Type == SQLITE_FLOAT) {
                column.Doubles.resize(rows);
                column.Doubles.push_back(sqlite3_column_double(read, c));
            } else {
                column.Texts.resize(rows);
                column.Lengths.resize(rows);
                // The text is fetched before its byte count, so that the count is that of the
                // UTF-8 form. A null gives a null pointer and zero bytes, stored as an empty
                // string under a null indicator.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, c));
                column.Texts.emplace_back(text != nullptr ? text : "",
                                          static_cast<std::size_t>(sqlite3_column_bytes(read, c)));
                column.Lengths.push_back(static_cast<unsigned long>(column.Texts.back().size()));
            }
        }
        if (++rows == kRowsPerExecution) flush();
    }
    // Sends the rows left over from the last full batch.
    flush();
    mysql_stmt_close(write);
    sqlite3_finalize(read);
}

void Baseline_CopyToMariaDb100k(benchmark::State& state) {
    const auto server = Server();
    if (!server) {
        state.SkipWithError("no MariaDB server (KIV_BENCH_MYSQL)");
        return;
    }
    const std::string& file = WrittenFile(kObjects);
    const std::string database = "kivbench_copybase_" + std::to_string(getpid());
    for (auto _ : state) {
        sqlite3* from = nullptr;
        // Opening, creating the tables, copying and closing are all inside the measured time; just
        // the drop is left out.
        sqlite3_open_v2(file.c_str(), &from, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        MYSQL* to = Connect(*server, nullptr);
        Execute(to, "create database `" + database + "` character set utf8mb4");
        Execute(to, "use `" + database + "`");
        Execute(to, "create table `KivBase` (`KivID` bigint primary key, `KivClassName` varchar(255), `KivStatus` "
                    "smallint, `KivRevision` smallint, `KivGuid` char(36), `KivTimestamp` bigint) engine=InnoDB");
        Execute(to, "create table `Equipment` (`KivID` bigint primary key, `Tag` varchar(20), `Weight` double, "
                    "`Level` int, `Active` tinyint(1), `Area` varchar(40)) engine=InnoDB");
        Execute(to, "create table `Pump` (`KivID` bigint primary key, `Flow` int, `Head` double, `Speed` int, "
                    "`Rated` tinyint(1), `Model` varchar(30)) engine=InnoDB");
        // Started after the tables are made, because create statements commit implicitly in
        // MariaDB and would end the transaction. All three tables then share one commit.
        Execute(to, "start transaction");
        CopyTable(from, to, "KivBase", 6);
        CopyTable(from, to, "Equipment", 6);
        CopyTable(from, to, "Pump", 6);
        Execute(to, "commit");
        mysql_close(to);
        sqlite3_close(from);
        state.PauseTiming();
        Drop(*server, database);
        state.ResumeTiming();
    }
}

}  // namespace

// Real time is used because much of the work happens in the server process, which this process's
// CPU time would miss.
BENCHMARK(CopyToMariaDb100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_CopyToMariaDb100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
