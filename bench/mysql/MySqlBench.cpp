// The project database on a MariaDB server against plain Connector/C programs that write and read
// the same rows in the same tables on the same server. The class is Pump, two levels below
// "KivBase" (KivBase <- Equipment <- Pump), with ten properties (five on Equipment, five on Pump).
// The server is the one the environment variable KIV_BENCH_MYSQL names ("Server=...;Port=...;
// User Id=...;Password=..."; scripts/bench.sh starts a throwaway one); without it the program
// prints that it skipped its figures.
//   MySqlAccept100k          AcceptChanges of 100,000 new Pump rows in a new database: the class
//                            tables and views are made and the three levels of every row written
//                            in one transaction. The baseline makes the same tables and views and
//                            inserts the same values with array binding (one execution per table
//                            and 1,000 rows) in one transaction, formatting each GUID as the text
//                            the column holds.
//   MySqlViewReader100k      The engine's reader over the class's view, every value of the 100,000
//                            rows read. The baseline runs the same prepared select with bound
//                            result buffers and fetches every row.
//   MySqlSelectByFilter100k  A freshly opened database selects the 100,000 rows by a filter on a
//                            Pump column, caching them. The baseline is the plain read above with
//                            the same filter.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/data/DataType.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbDataReader.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/dbengine/KivDbEngine.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivColumn.h>
#include <kiv/schema/KivTable.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using D::ValueKind;

// Compares the library with direct Connector/C calls on one server, and registers its benchmarks
// at start-up when Server() finds connection keywords. Plant builds or opens the class tree and
// generates the rows; Written() keeps one filled database that the reading benchmarks share and
// from which SchemaOf copies the table and view definitions for the insert baseline. The accept
// benchmarks instead drop and refill a database of their own in each iteration. Row values are
// formulas of i in both Plant::AddRows and the baseline, and the two must stay in step.
constexpr std::int32_t kRows = 100'000;
// 100,000 rows make 100 executions per table. The array columns and the GUID buffer are sized by
// this number.
constexpr std::size_t kRowsPerExecution = 1000;

// The server's keywords, from KIV_BENCH_MYSQL; null when it is not set.
const std::vector<D::Client::DbConnectionStringBuilder::Entry>* Server() {
    // The environment is read and parsed on the first call and the result kept for the whole run,
    // so the returned pointer stays valid.
    static const std::optional<std::vector<D::Client::DbConnectionStringBuilder::Entry>> entries =
        []() -> std::optional<std::vector<D::Client::DbConnectionStringBuilder::Entry>> {
        const char* text = std::getenv("KIV_BENCH_MYSQL");
        // A variable that is set but empty counts as not set.
        if (text == nullptr || *text == '\0') return std::nullopt;
        return D::Client::DbConnectionStringBuilder(text).Entries();
    }();
    return entries ? &*entries : nullptr;
}

// Needs a named server, since it dereferences Server() without a test; the benchmarks are
// registered just in that case. Keys are compared exactly, and a missing one gives an empty
// string.
std::string Keyword(const char* key) {
    for (const auto& entry : *Server())
        if (entry.Key == key) return entry.Value;
    return {};
}

// The purpose separates the databases of one run and the process id those of parallel runs, as in
// kivbench_accept_4711.
std::string DatabaseName(const char* purpose) { return "kivbench_" + std::string(purpose) + "_" + std::to_string(getpid()); }

DO::DbEngine::KivDatabaseLink LinkTo(const std::string& database) {
    DO::DbEngine::KivDatabaseLink link("plant");
    link.SetDatabaseEngine(DO::KivDatabase::MySqlEngineClass);
    // Passes on all keywords of the environment variable, then adds the database name, which the
    // variable does not choose.
    for (const auto& entry : *Server()) link.Add(entry.Key, Value(entry.Value));
    link.Add("Initial Catalog", Value(database));
    return link;
}

// A plain Connector/C session on the server, in the database when one is given.
MYSQL* Connect(const std::string& database = {}) {
    MYSQL* db = mysql_init(nullptr);
    // The character set is an option of the coming connection, so it is set before connecting.
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(db, Keyword("Server").c_str(), Keyword("User Id").c_str(), Keyword("Password").c_str(),
                           database.empty() ? nullptr : database.c_str(),
                           static_cast<unsigned>(std::stoul(Keyword("Port"))), nullptr, CLIENT_FOUND_ROWS) == nullptr)
        throw std::runtime_error(mysql_error(db));
    return db;
}

void Execute(MYSQL* db, const std::string& sql) {
    if (mysql_real_query(db, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(db));
    // A result has to be taken off the connection before the next command can be sent. Statements
    // that return no rows give null here, and there is nothing to free.
    if (MYSQL_RES* result = mysql_store_result(db)) mysql_free_result(result);
}

// Uses a session without a default database, so it works whether or not the database exists.
void DropDatabase(const std::string& database) {
    MYSQL* db = Connect();
    Execute(db, "drop database if exists `" + database + "`");
    mysql_close(db);
}

// The length matters for text columns; the other kinds are made with 0.
std::shared_ptr<DO::KivColumn> Column(const char* name, ValueKind kind, int length = 0) {
    return std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length);
}

// The class tree in a project database: made there (a new database) or opened.
struct Plant {
    std::unique_ptr<DO::KivDatabase> Db;
    // Points at a table that belongs to Db, so it must not be used after Db is gone.
    DO::KivTable* Pump = nullptr;

    Plant(const std::string& database, bool create) {
        const auto link = LinkTo(database);
        // When opening, the classes come from the database itself and Pump is just looked up by
        // name.
        if (!create) {
            Db = DO::KivDatabase::Open(&link);
            Pump = &Db->Tables()["Pump"];
            return;
        }
        Db = DO::KivDatabase::Create(&link);
        auto& base = Db->Tables()[DO::KivDatabase::KivBase];
        // Each class is constructed with its parent, so the tree is built from the top down:
        // KivBase, Equipment, Pump.
        auto equipment = std::make_shared<DO::KivTable>("Equipment", &base, true);
        equipment->Columns().Add(Column("Tag", ValueKind::String, 20));
        equipment->Columns().Add(Column("Weight", ValueKind::Double));
        equipment->Columns().Add(Column("Level", ValueKind::Int32));
        equipment->Columns().Add(Column("Active", ValueKind::Boolean));
        equipment->Columns().Add(Column("Area", ValueKind::String, 40));
        Db->Tables().Add(equipment);
        auto pump = std::make_shared<DO::KivTable>("Pump", equipment.get(), false);
        pump->Columns().Add(Column("Flow", ValueKind::Int32));
        pump->Columns().Add(Column("Head", ValueKind::Double));
        pump->Columns().Add(Column("Speed", ValueKind::Int32));
        pump->Columns().Add(Column("Rated", ValueKind::Boolean));
        pump->Columns().Add(Column("Model", ValueKind::String, 30));
        Db->Tables().Add(pump);
        Pump = pump.get();
        // Accepts the class definitions while there are no rows yet. The rows of AddRows need an
        // AcceptChanges of their own.
        Db->AcceptChanges();
    }

    // Adds the rows in memory, where they stay pending until AcceptChanges. Row 100 gets Tag
    // "P-100100", Weight 50, Level 2, Active true, Area "Area 20", Flow 100, Head 25, Speed 1451,
    // Rated false and Model "M-0".
    void AddRows() {
        for (std::int32_t i = 1; i <= kRows; ++i) {
            auto row = Pump->NewRow();
            row->SetItem("Tag", Value("P-" + std::to_string(100000 + i)));
            row->SetItem("Weight", Value(i * 0.5));
            row->SetItem("Level", Value(i % 7));
            row->SetItem("Active", Value(i % 2 == 0));
            row->SetItem("Area", Value("Area " + std::to_string(i % 40)));
            // Flow equals the row number and so starts at 1, which is why the filter benchmark
            // expects all rows back.
            row->SetItem("Flow", Value(i));
            row->SetItem("Head", Value(i * 0.25));
            row->SetItem("Speed", Value(1450 + i % 3));
            row->SetItem("Rated", Value(i % 3 == 0));
            row->SetItem("Model", Value("M-" + std::to_string(i % 100)));
            Pump->Rows().Add(row);
        }
    }
};

// A database written once by the library, dropped when the program ends.
class WrittenDatabase {
public:
    WrittenDatabase() : m_name(DatabaseName("written")) {
        // Removes a database of the same name that an interrupted run may have left, so that
        // Create starts from nothing.
        DropDatabase(m_name);
        Plant plant(m_name, true);
        plant.AddRows();
        // The first AcceptChanges, in the constructor of Plant, covered the classes; this one
        // writes the rows.
        plant.Db->AcceptChanges();
    }
    ~WrittenDatabase() { DropDatabase(m_name); }
    // A copy would drop the database in its destructor while the original is still in use.
    WrittenDatabase(const WrittenDatabase&) = delete;
    WrittenDatabase& operator=(const WrittenDatabase&) = delete;
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
};

// The first call writes the whole database, which takes long. Callers therefore use it before
// their timing loop starts.
const std::string& Written() {
    static const WrittenDatabase written;
    return written.Name();
}

// The statements that make the class tables and views, as the library made them.
std::vector<std::string> SchemaOf(const std::string& database) {
    std::vector<std::string> statements;
    MYSQL* db = Connect(database);
    // The statements are replayed in this order, so a table or view comes after those it builds
    // on: tables before views, and base classes before derived ones.
    for (const char* table : {"KivBase", "Equipment", "Pump", "KivBase_KIV", "Equipment_KIV", "Pump_KIV"}) {
        // The server answers this statement for views too; in both cases the second column holds
        // the text that creates the object.
        const std::string sql = std::string("show create table `") + table + "`";
        mysql_real_query(db, sql.data(), sql.size());
        MYSQL_RES* result = mysql_store_result(db);
        // The text is copied into the vector before the result that owns it is freed.
        if (MYSQL_ROW row = result != nullptr ? mysql_fetch_row(result) : nullptr) statements.emplace_back(row[1]);
        if (result != nullptr) mysql_free_result(result);
    }
    mysql_close(db);
    return statements;
}

void MySqlAccept100k(benchmark::State& state) {
    const std::string database = DatabaseName("accept");
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping at the start also clears what the previous iteration or an interrupted run left
        // behind.
        DropDatabase(database);
        // Held by pointer so that the plant can be destroyed at a chosen moment, while the clock
        // is stopped.
        auto plant = std::make_unique<Plant>(database, true);
        plant->AddRows();
        state.ResumeTiming();
        // The one measured step; creating the plant, adding the rows and freeing them all happen
        // with the clock stopped.
        plant->Db->AcceptChanges();
        state.PauseTiming();
        // If the library still sees changes, not everything was written and the time would mean
        // nothing.
        if (plant->Db->HasChanges()) state.SkipWithError("changes left pending");
        plant.reset();
        state.ResumeTiming();
    }
    DropDatabase(database);
}

// Writes exactly 36 characters and no terminating zero, so the caller must provide the room and
// pass the length along. The bytes are written in the order in which they are stored.
void FormatGuid(const D::Guid& guid, char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto& bytes = guid.Bytes();
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes come before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits: 32
        // digits + 4 dashes = 36. A byte 0x5A becomes "5a", high half first.
        if (i == 4 || i == 6 || i == 8 || i == 10) *text++ = '-';
        *text++ = kHex[bytes[i] >> 4];
        *text++ = kHex[bytes[i] & 0x0F];
    }
}

// One column of an array-bound insert: values of kRowsPerExecution rows, side by side.
struct ArrayColumn {
    // Decides which vectors are in use: Integers for MYSQL_TYPE_LONGLONG, Doubles for
    // MYSQL_TYPE_DOUBLE, otherwise Texts with Lengths. The unused ones stay empty.
    enum_field_types Type;
    std::vector<long long> Integers;
    std::vector<double> Doubles;
    // Pointers to text owned elsewhere, which must stay in place until the execution is done.
    std::vector<char*> Texts;
    std::vector<unsigned long> Lengths;
};

// Inserts the rows [first, first + count) into one table with one array-bound execution.
void InsertArray(MYSQL_STMT* statement, std::vector<ArrayColumn>& columns, unsigned count) {
    std::vector<MYSQL_BIND> binds(columns.size());
    // Members not set below must be zero, because the client library would otherwise follow stray
    // pointers.
    std::memset(binds.data(), 0, sizeof(MYSQL_BIND) * binds.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        binds[c].buffer_type = columns[c].Type;
        // With array binding a buffer holds one value per row. Numbers lie side by side, while for
        // text the buffer is an array of pointers with a matching array of lengths.
        if (columns[c].Type == MYSQL_TYPE_LONGLONG) binds[c].buffer = columns[c].Integers.data();
        else if (columns[c].Type == MYSQL_TYPE_DOUBLE) binds[c].buffer = columns[c].Doubles.data();
        else {
            binds[c].buffer = columns[c].Texts.data();
            binds[c].length = columns[c].Lengths.data();
        }
    }
    // Tells the client how many elements of each array to send. A count below the size of the
    // arrays sends just their first elements, so a shorter last block needs no new arrays.
    mysql_stmt_attr_set(statement, STMT_ATTR_ARRAY_SIZE, &count);
    if (mysql_stmt_bind_param(statement, binds.data()) != 0 || mysql_stmt_execute(statement) != 0)
        throw std::runtime_error(mysql_stmt_error(statement));
}

void Baseline_MySqlAccept100k(benchmark::State& state) {
    // Taking the definitions from the library's own database gives both sides the same tables and
    // views. It also makes sure that database is written before any timing.
    const std::vector<std::string> schema = SchemaOf(Written());
    const std::string database = DatabaseName("baseline_accept");
    // Made once for all iterations. The array columns point into these strings, so the vectors
    // must not change while the rows are inserted.
    std::vector<std::string> tags, areas, models;
    std::vector<D::Guid> guids;
    for (std::int32_t i = 1; i <= kRows; ++i) {
        tags.push_back("P-" + std::to_string(100000 + i));
        areas.push_back("Area " + std::to_string(i % 40));
        models.push_back("M-" + std::to_string(i % 100));
        guids.push_back(D::Guid::NewGuid());
    }
    // Room for 1,000 * 36 = 36,000 characters. Row r of a block has its GUID text at r * 36, and
    // no terminators are needed because lengths are bound.
    std::vector<char> guidTexts(kRowsPerExecution * 36);
    // A writable array, since Texts holds char* and a string literal would not convert to it.
    char className[] = "Pump";
    for (auto _ : state) {
        state.PauseTiming();
        DropDatabase(database);
        {
            MYSQL* admin = Connect();
            Execute(admin, "create database `" + database + "` character set utf8mb4 collate utf8mb4_uca1400_nopad_as_ci");
            mysql_close(admin);
        }
        // Connecting and making the tables and views belong to the measured time from here on.
        state.ResumeTiming();
        MYSQL* db = Connect(database);
        for (const std::string& statement : schema) Execute(db, statement);
        // Starts after the definitions are made, because creating a table or view commits
        // implicitly and would end a transaction already open.
        Execute(db, "start transaction");
        const auto prepare = [&](const char* sql) {
            MYSQL_STMT* statement = mysql_stmt_init(db);
            if (mysql_stmt_prepare(statement, sql, std::strlen(sql)) != 0) throw std::runtime_error(mysql_stmt_error(statement));
            return statement;
        };
        MYSQL_STMT* base = prepare("insert into `KivBase` (`KivID`,`KivClassName`,`KivStatus`,`KivRevision`,`KivGuid`,"
                                   "`KivTimestamp`) values (?,?,?,?,?,?)");
        MYSQL_STMT* equipment =
            prepare("insert into `Equipment` (`KivID`,`Tag`,`Weight`,`Level`,`Active`,`Area`) values (?,?,?,?,?,?)");
        MYSQL_STMT* pump = prepare("insert into `Pump` (`KivID`,`Flow`,`Head`,`Speed`,`Rated`,`Model`) values (?,?,?,?,?,?)");
        // These three helpers make a column for a full block and size just the vectors its type
        // uses.
        const auto integer = [] { return ArrayColumn{MYSQL_TYPE_LONGLONG, std::vector<long long>(kRowsPerExecution), {}, {}, {}}; };
        const auto real = [] { return ArrayColumn{MYSQL_TYPE_DOUBLE, {}, std::vector<double>(kRowsPerExecution), {}, {}}; };
        const auto text = [] {
            return ArrayColumn{MYSQL_TYPE_STRING, {}, {}, std::vector<char*>(kRowsPerExecution),
                               std::vector<unsigned long>(kRowsPerExecution)};
        };
        // The order of the columns must match the column list of the INSERT they are bound to; the
        // client cannot notice two swapped columns of the same type.
        std::vector<ArrayColumn> baseColumns{integer(), text(), integer(), integer(), text(), integer()};
        std::vector<ArrayColumn> equipmentColumns{integer(), text(), real(), integer(), integer(), text()};
        std::vector<ArrayColumn> pumpColumns{integer(), integer(), real(), integer(), integer(), text()};
        for (std::int32_t first = 1; first <= kRows; first += static_cast<std::int32_t>(kRowsPerExecution)) {
            // The number of rows left limits the last block. Here the last one starts at 99,001
            // and still has a full 1,000 rows.
            const unsigned count = static_cast<unsigned>(std::min<std::int32_t>(kRowsPerExecution, kRows - first + 1));
            for (unsigned r = 0; r < count; ++r) {
                const std::int32_t i = first + static_cast<std::int32_t>(r);
                // Row numbers start at 1, the prepared strings and GUIDs at index 0.
                const auto at = static_cast<std::size_t>(i - 1);
                baseColumns[0].Integers[r] = i;
                // All rows point at the same four characters, so the class name is stored once.
                baseColumns[1].Texts[r] = className;
                baseColumns[1].Lengths[r] = 4;
                baseColumns[2].Integers[r] = 0;
                baseColumns[3].Integers[r] = 0;
                // GUIDs are formatted within the measured time, unlike the other texts, which are
                // ready before the loop.
                FormatGuid(guids[at], &guidTexts[r * 36]);
                baseColumns[4].Texts[r] = &guidTexts[r * 36];
                baseColumns[4].Lengths[r] = 36;
                baseColumns[5].Integers[r] = 638000000000000000 + i;
                equipmentColumns[0].Integers[r] = i;
                equipmentColumns[1].Texts[r] = tags[at].data();
                equipmentColumns[1].Lengths[r] = tags[at].size();
                equipmentColumns[2].Doubles[r] = i * 0.5;
                equipmentColumns[3].Integers[r] = i % 7;
                // Truth values travel as the integers 0 and 1.
                equipmentColumns[4].Integers[r] = i % 2 == 0;
                equipmentColumns[5].Texts[r] = areas[at].data();
                equipmentColumns[5].Lengths[r] = areas[at].size();
                pumpColumns[0].Integers[r] = i;
                pumpColumns[1].Integers[r] = i;
                pumpColumns[2].Doubles[r] = i * 0.25;
                pumpColumns[3].Integers[r] = 1450 + i % 3;
                pumpColumns[4].Integers[r] = i % 3 == 0;
                pumpColumns[5].Texts[r] = models[at].data();
                pumpColumns[5].Lengths[r] = models[at].size();
            }
            // Inserts run from the base class down, so a row exists at the upper level before the
            // lower ones refer to its id. All three must execute before the next block overwrites
            // the arrays.
            InsertArray(base, baseColumns, count);
            InsertArray(equipment, equipmentColumns, count);
            InsertArray(pump, pumpColumns, count);
        }
        mysql_stmt_close(base);
        mysql_stmt_close(equipment);
        mysql_stmt_close(pump);
        // Without the commit, closing the session would roll back all three tables.
        Execute(db, "commit");
        mysql_close(db);
    }
    DropDatabase(database);
}

// Every value of every row the engine's reader gives.
std::int64_t ReadAll(D::Client::DbDataReader& reader) {
    std::int64_t count = 0;
    // Sized from the reader, so the function fits any view; the vector is reused for each row.
    std::vector<Value> values(static_cast<std::size_t>(reader.FieldCount()));
    while (reader.Read()) {
        reader.GetValues(values);
        benchmark::DoNotOptimize(values.data());
        ++count;
    }
    return count;
}

void MySqlViewReader100k(benchmark::State& state) {
    auto engine = DO::DbEngine::KivDbEngine::Create("KivMySqlEngine.dll", DO::KivDatabase::MySqlEngineClass);
    DO::DbEngine::KivConnectionParameters parameters;
    for (const auto& entry : *Server()) parameters.Add(entry.Key, Value(entry.Value));
    // Calling Written() here creates the database, if need be, before the timing loop.
    parameters.Add("Initial Catalog", Value(Written()));
    engine->Connect(parameters);
    for (auto _ : state) {
        auto reader = engine->GetViewReader("Pump", "", nullptr, nullptr, {}, false, {});
        // A missing reader counts as a wrong result, and the test for it comes first so that it is
        // not dereferenced.
        if (!reader || ReadAll(*reader) != kRows) state.SkipWithError("wrong row count");
    }
    engine->Disconnect();
}

// The plain read: a prepared select with result buffers bound once, every row fetched.
void PlainRead(benchmark::State& state, const char* sql, bool withFilter) {
    MYSQL* db = Connect(Written());
    MYSQL_STMT* select = mysql_stmt_init(db);
    if (mysql_stmt_prepare(select, sql, std::strlen(sql)) != 0) throw std::runtime_error(mysql_stmt_error(select));
    // The types of the result columns are known only from the prepared statement, and the binding
    // below is chosen by them.
    MYSQL_RES* metadata = mysql_stmt_result_metadata(select);
    const unsigned count = mysql_num_fields(metadata);
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
    std::vector<MYSQL_BIND> binds(count);
    std::memset(binds.data(), 0, sizeof(MYSQL_BIND) * count);
    // One slot per column, overwritten by each fetched row. The binds keep the addresses of these
    // elements, so none of the vectors may be resized afterwards.
    std::vector<long long> integers(count);
    std::vector<double> doubles(count);
    // The longest text column of Equipment and Pump has 40 characters, at most 160 bytes in
    // utf8mb4, and fits into 256.
    std::vector<std::vector<char>> texts(count, std::vector<char>(256));
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    for (unsigned c = 0; c < count; ++c) {
        binds[c].is_null = &nulls[c];
        binds[c].length = &lengths[c];
        switch (fields[c].type) {
            // All integer widths are fetched as 64 bits; the client library widens them. Columns
            // of type TINY take this way too.
            case MYSQL_TYPE_TINY:
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG:
                binds[c].buffer_type = MYSQL_TYPE_LONGLONG;
                binds[c].buffer = &integers[c];
                break;
            case MYSQL_TYPE_DOUBLE:
                binds[c].buffer_type = MYSQL_TYPE_DOUBLE;
                binds[c].buffer = &doubles[c];
                break;
            // Everything else is fetched as text.
            default:
                binds[c].buffer_type = MYSQL_TYPE_STRING;
                binds[c].buffer = texts[c].data();
                binds[c].buffer_length = static_cast<unsigned long>(texts[c].size());
                break;
        }
    }
    // The fields array belongs to the metadata, so this is freed after the last look at the column
    // types.
    mysql_free_result(metadata);
    // Bound by address and read at each execution, so it has to live until the loop ends. Its
    // value repeats the bound in kFilter.
    long long minimum = 1;
    MYSQL_BIND parameter{};
    parameter.buffer_type = MYSQL_TYPE_LONGLONG;
    parameter.buffer = &minimum;
    // Just the filtered select has a parameter to bind.
    if (withFilter) mysql_stmt_bind_param(select, &parameter);
    mysql_stmt_bind_result(select, binds.data());
    for (auto _ : state) {
        if (mysql_stmt_execute(select) != 0) state.SkipWithError(mysql_stmt_error(select));
        std::int32_t rows = 0;
        // Zero means a complete row. The end of the result, an error or a truncated value all end
        // the loop, and the row count below tells the last two from a full read. Reading to the
        // end also frees the connection for the next execution.
        while (mysql_stmt_fetch(select) == 0) {
            benchmark::DoNotOptimize(integers.data());
            ++rows;
        }
        if (rows != kRows) state.SkipWithError("wrong row count");
    }
    mysql_stmt_close(select);
    mysql_close(db);
}

void Baseline_MySqlViewReader100k(benchmark::State& state) { PlainRead(state, "select * from `Pump_KIV`", false); }

// Holds for all rows, since Flow runs from 1 to 100,000. The benchmark thus measures transfer and
// caching more than the selection.
constexpr const char* kFilter = "Flow >= 1";

void MySqlSelectByFilter100k(benchmark::State& state) {
    const std::string& database = Written();
    for (auto _ : state) {
        state.PauseTiming();
        // A new plant for each iteration starts without cached rows, so each Select has to read
        // them from the server. Opening it is not measured.
        auto plant = std::make_unique<Plant>(database, false);
        state.ResumeTiming();
        const auto rows = plant->Pump->Select(kFilter);
        state.PauseTiming();
        // Checks the rows returned and also those the table now holds, so a selection that did not
        // cache its rows would be noticed.
        if (rows.size() != static_cast<std::size_t>(kRows) || plant->Pump->Rows().Count() != kRows)
            state.SkipWithError("wrong row count");
        plant.reset();
        state.ResumeTiming();
    }
}

void Baseline_MySqlSelectByFilter100k(benchmark::State& state) {
    PlainRead(state, "select * from `Pump_KIV` where `Flow` >= ?", true);
}

// Registered only when a server is named, so that a machine without one says that it skipped them.
const bool kRegistered = [] {
    // Runs during static initialisation, before main starts the benchmarks. Because nothing is
    // registered without a server, the functions above can use the keywords without testing for
    // them.
    if (!Server()) {
        std::printf("MySQL benchmarks skipped: KIV_BENCH_MYSQL names no MariaDB server\n");
        return false;
    }
    // Registered by call, since the BENCHMARK macro would register it whether or not a server is
    // named.
    benchmark::RegisterBenchmark("MySqlAccept100k", MySqlAccept100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("Baseline_MySqlAccept100k", Baseline_MySqlAccept100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("MySqlViewReader100k", MySqlViewReader100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("Baseline_MySqlViewReader100k", Baseline_MySqlViewReader100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark("MySqlSelectByFilter100k", MySqlSelectByFilter100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("Baseline_MySqlSelectByFilter100k", Baseline_MySqlSelectByFilter100k)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    return true;
}();

}  // namespace
