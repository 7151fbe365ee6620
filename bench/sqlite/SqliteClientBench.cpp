// The relational client over SQLite against the plain SQLite C API, on the same schema, file and
// settings (default journal and synchronous modes; the baselines open their connections without
// SQLite's mutex, as the driver does):
//   ClientAdapterInsert100k  100,000 new rows of a data table written through the table adapter
//                      in one transaction, one row per statement (the adapter's insert command has
//                      no rows text); the baseline binds the same values, already in their stored
//                      form, to a prepared one-row INSERT in a sqlite3_step loop.
//   ReaderRead100k     100,000 rows read through the driver's reader, every column as a value;
//                      the baseline reads the same columns with sqlite3_column_* calls.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataTable.h>
#include <kiv/data/DataType.h>
#include <kiv/dbclient/DbCommand.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbclient/DbParameter.h>
#include <kiv/dbclient/DbTransaction.h>

#include "sqlite/driver/SqliteConnection.h"

namespace {

using namespace Veltrane::Oristal::Data;
using namespace Veltrane::Oristal::Data::Client;
using Sqlite::SqliteConnection;

// Row numbers run from 1 to this count, and both the writing and reading benchmarks report an
// error when they end with a different number of rows.
constexpr std::int64_t kRows = 100'000;
// SQLITE_OPEN_CREATE is left out, so opening a missing file fails; the insert baseline adds that
// flag itself.
constexpr int kBaselineOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr const char* kCreateTable =
    "CREATE TABLE Item (KivID BIGINT NOT NULL PRIMARY KEY, Name NVARCHAR(100), Price DOUBLE, Quantity INT, "
    "Created DATETIME, KivGuid GUID)";
// SQLite numbers named parameters by first appearance, so @D0 to @D5 are also positions 1 to 6.
// MakeAdapter binds by name and the baseline by position, and both depend on this order.
constexpr const char* kInsert =
    "INSERT INTO Item (KivID, Name, Price, Quantity, Created, KivGuid) VALUES (@D0, @D1, @D2, @D3, @D4, @D5)";
constexpr const char* kSelect = "SELECT KivID, Name, Price, Quantity, Created, KivGuid FROM Item";

struct Column {
    const char* Name;
    ValueKind Kind;
    DbType Type;
};
// The position in this array is the column number that CellValue switches on and the digit in the
// @D parameter name. Entry 0 becomes the primary key, so reordering means changing CellValue and
// both SQL texts too.
constexpr Column kColumns[] = {
    {"KivID", ValueKind::Int64, DbType::Int64},       {"Name", ValueKind::String, DbType::String},
    {"Price", ValueKind::Double, DbType::Double},     {"Quantity", ValueKind::Int32, DbType::Int32},
    {"Created", ValueKind::DateTime, DbType::DateTime}, {"KivGuid", ValueKind::Guid, DbType::Guid},
};

// The process id keeps two simultaneous runs apart. Within one process every call returns the same
// path, so the insert benchmarks reuse one file in turn.
std::string DatabaseFile() {
    return (std::filesystem::temp_directory_path() / ("kiv-bench-client-" + std::to_string(getpid()) + ".db")).string();
}

// The side files go as well, because a journal left behind could be replayed into a new database
// of the same name. Removing a file that does not exist is not an error.
void RemoveDatabase(const std::string& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
}

// Accepts the three success codes, so it suits open, exec, prepare and step alike. The message is
// copied into the exception.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A new database file holding the empty table.
void CreateDatabase(const std::string& file) {
    // Without this, CREATE TABLE would fail on the table left by the previous pass.
    RemoveDatabase(file);
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    Check(sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// Depends only on the row and column numbers, so the client and the baseline write identical data.
// Row 1234 gets price 308.5 and quantity 234.
Value CellValue(std::int64_t i, std::size_t column) {
    switch (column) {
        case 0: return Value(i);
        case 1: return Value("item number " + std::to_string(i));
        case 2: return Value(static_cast<double>(i) * 0.25);
        case 3: return Value(static_cast<std::int32_t>(i % 1000));
        // Rows are one second apart: row 1 is 00:00:01 on 1 January 2024, row 100,000 is 03:46:40
        // on 2 January.
        case 4: return Value(DateTime(DateTime::FromParts(2024, 1, 1).Ticks() + i * DateTime::TicksPerSecond));
        default: {
            std::array<std::uint8_t, 16> bytes{};
            // The row number fills the first eight bytes, lowest byte first, which makes each Guid
            // distinct. Row 258 gives 2, 1, then zeros.
            for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) >> (8 * b));
            bytes[15] = 0x5A;
            return Value(Guid(bytes));
        }
    }
}

std::shared_ptr<DataTable> NewRows() {
    auto table = std::make_shared<DataTable>("Item");
    for (const Column& column : kColumns) table->Columns().Add(column.Name, column.Kind);
    table->SetPrimaryKey({table->Columns().At(0)});
    std::vector<Value> values(std::size(kColumns));
    for (std::int64_t i = 1; i <= kRows; ++i) {
        for (std::size_t c = 0; c < values.size(); ++c) values[c] = CellValue(i, c);
        table->Rows().Add(values);
    }
    // Returned without AcceptChanges, so the rows still count as new and the adapter has something
    // to insert.
    return table;
}

std::unique_ptr<DbDataAdapter> MakeAdapter(const std::shared_ptr<SqliteConnection>& connection) {
    auto adapter = std::make_unique<DbDataAdapter>();
    std::shared_ptr<DbCommand> insert = connection->CreateCommand();
    insert->SetCommandText(kInsert);
    for (std::size_t c = 0; c < std::size(kColumns); ++c) {
        DbParameter& parameter = insert->Parameters().Add("@D" + std::to_string(c), kColumns[c].Type);
        // The source column ties the parameter to a table column by name; the adapter takes each
        // row's value from there.
        parameter.SetSourceColumn(kColumns[c].Name);
    }
    adapter->SetInsertCommand(std::move(insert));
    adapter->SetUpdateBatchSize(0);
    return adapter;
}

void ClientAdapterInsert100k(benchmark::State& state) {
    const std::string file = DatabaseFile();
    for (auto _ : state) {
        state.PauseTiming();
        CreateDatabase(file);
        std::shared_ptr<DataTable> table = NewRows();
        auto connection = SqliteConnection::Create("Data Source='" + file + "'");
        state.ResumeTiming();

        connection->Open();
        auto adapter = MakeAdapter(connection);
        auto transaction = connection->BeginTransaction();
        // The command needs the open transaction before Update runs, so that all rows are written
        // inside it.
        adapter->InsertCommand()->SetTransaction(transaction);
        // SkipWithError does not leave the loop body, so the commit and close below still run.
        if (adapter->Update(*table) != kRows) state.SkipWithError("not every row was written");
        transaction->Commit();
        connection->Close();

        state.PauseTiming();
        // Freeing 100,000 rows is kept out of the measured time.
        table.reset();
        state.ResumeTiming();
    }
    RemoveDatabase(file);
}

// The same values in the forms the driver stores them in, prepared before the timing starts.
struct RawRow {
    std::int64_t Id;
    std::string Name;
    double Price;
    std::int32_t Quantity;
    std::string Created;
    std::string Guid;
};

// Built from CellValue with the same row numbers as NewRows; dates and Guids are formatted to text
// here so the baseline loop does no conversion.
std::vector<RawRow> RawRows() {
    std::vector<RawRow> rows;
    rows.reserve(kRows);
    for (std::int64_t i = 1; i <= kRows; ++i) {
        rows.push_back({i, CellValue(i, 1).ToString(), CellValue(i, 2).GetDouble(), CellValue(i, 3).GetInt32(),
                        DataType::Of(ValueKind::DateTime).Format(CellValue(i, 4)),
                        DataType::Of(ValueKind::Guid).Format(CellValue(i, 5))});
    }
    return rows;
}

void Baseline_ClientAdapterInsert100k(benchmark::State& state) {
    const std::string file = DatabaseFile();
    const std::vector<RawRow> rows = RawRows();
    for (auto _ : state) {
        state.PauseTiming();
        CreateDatabase(file);
        state.ResumeTiming();

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(file.c_str(), &db, kBaselineOpenFlags | SQLITE_OPEN_CREATE, nullptr), db);
        // One transaction around all inserts; otherwise each statement would commit on its own and
        // the disk syncs would dominate the time.
        Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db);
        for (const RawRow& row : rows) {
            sqlite3_bind_int64(insert, 1, row.Id);
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds
            // because the rows vector outlives the statement and is never changed.
            sqlite3_bind_text(insert, 2, row.Name.data(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_double(insert, 3, row.Price);
            sqlite3_bind_int(insert, 4, row.Quantity);
            sqlite3_bind_text(insert, 5, row.Created.data(), static_cast<int>(row.Created.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, row.Guid.data(), static_cast<int>(row.Guid.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            // A stepped statement must be reset before it accepts new bindings. The old bindings
            // survive the reset, but all six are overwritten for the next row.
            sqlite3_reset(insert);
        }
        // Finalized before the close, since sqlite3_close refuses a connection that still has
        // statements.
        sqlite3_finalize(insert);
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
    }
    RemoveDatabase(file);
}

// A file holding the 100,000 rows, written once for the reading benchmarks.
class ReadFile {
public:
    // The suffix keeps this file apart from the one the insert benchmarks delete and recreate.
    ReadFile() : m_file(DatabaseFile() + ".read") {
        CreateDatabase(m_file);
        auto connection = SqliteConnection::Create("Data Source='" + m_file + "'");
        connection->Open();
        std::shared_ptr<DataTable> table = NewRows();
        MakeAdapter(connection)->Update(*table);
    }
    ~ReadFile() { RemoveDatabase(m_file); }
    const std::string& File() const { return m_file; }

private:
    std::string m_file;
};

// The file is built on the first call and removed at normal program exit. Callers ask for it
// before their timed loop, so building it is not measured.
const ReadFile& Rows() {
    static const ReadFile file;
    return file;
}

void ReaderRead100k(benchmark::State& state) {
    auto connection = SqliteConnection::Create("Data Source='" + Rows().File() + "'");
    connection->Open();
    auto select = connection->CreateCommand();
    select->SetCommandText(kSelect);
    // One slot per selected column, reused for every row.
    std::vector<Value> values(std::size(kColumns));
    for (auto _ : state) {
        std::int64_t count = 0;
        // Each pass executes the query again, and the reader is released at the end of the pass,
        // before the next one starts.
        auto reader = select->ExecuteReader();
        while (reader->Read()) {
            reader->GetValues(values);
            benchmark::DoNotOptimize(values.data());
            ++count;
        }
        if (count != kRows) state.SkipWithError("wrong row count");
    }
}

void Baseline_ReaderRead100k(benchmark::State& state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(Rows().File().c_str(), &db, kBaselineOpenFlags, nullptr), db);
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr), db);
    for (auto _ : state) {
        std::int64_t count = 0;
        // An error ends this loop just as the last row does; the count check below then reveals
        // the short read.
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            // The text pointer is valid only until the next step or reset, and nothing here keeps
            // it longer.
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            benchmark::DoNotOptimize(sqlite3_column_double(select, 2));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 3));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 5));
            ++count;
        }
        // Rewinds the prepared statement so the next pass starts again at the first row.
        sqlite3_reset(select);
        if (count != kRows) state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// Wall-clock time is used because waiting for the disk does not show up in CPU time; passes repeat
// until about three seconds have been measured.
BENCHMARK(ClientAdapterInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_ClientAdapterInsert100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(ReaderRead100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Baseline_ReaderRead100k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
