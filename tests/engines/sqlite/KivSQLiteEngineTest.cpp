// The SQLite engine's own choices: files, modes, the stored form of tables and values, how
// conditions compare texts and treat nulls, binding, backup and compaction, and loading the
// engine by class name through the registry file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataColumn.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbengine/KivEngineModule.h>
#include <kiv/dbengine/KivEngineTypeRegistry.h>
#include <kiv/expression/KivQryParser.h>
#include <kiv/expression/KivQryProduction.h>
#include <kiv/foundation/KivException.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivRowIdArray.h>

#include "support/KivEngineTestSupport.h"
#include "sqlite/KivSQLiteEngine.h"
#include "sqlite/KivSQLiteFunctions.h"
#include "support/KivStatus.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

using namespace KivEngineTest;
using DO::KivCompletionStatus;
using DO::KivException;
using DO::KivSortItem;
using DO::ListSortDirection;
using Eng::KivConnectionMode;
using Eng::KivConnectionParameters;
using Eng::KivSQLiteEngine;
using Veltrane::Oristal::Data::Guid;
using Veltrane::Oristal::Data::Client::DbException;
namespace Expr = Veltrane::Oristal::DataObjects::Expression;
namespace fs = std::filesystem;

namespace {

// The default timeout of 0 matters to the lock tests: a second engine that meets a lock should
// report it at once instead of waiting. Passing std::nullopt leaves the key out, so a test can put
// its own value under it.
KivConnectionParameters ParametersOf(const fs::path& file, std::optional<int> busyTimeout = 0) {
    KivConnectionParameters parameters;
    parameters.Add("Data Source", Value(file.string()));
    if (busyTimeout) parameters.Add("Busy Timeout", Value(std::int32_t(*busyTimeout)));
    return parameters;
}

using KivTest::StatusOf;

// Reads in binary mode, so that two readings compare byte for byte without newline translation. A
// file that cannot be opened gives an empty string, not a failure.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives a test a database file in a temporary directory of its own and m_engine connected to it in
// the default mode. Tests that need a second client make another KivSQLiteEngine on m_parameters,
// and tests that check what really reached the file ask Sql instead of the engine.
class SQLiteEngine : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = m_temp.Path() / "project.db";
        m_parameters = ParametersOf(m_file);
        // The file has to be made first: Connect refuses a file that does not exist, as
        // ConnectingNeedsAnExistingDatabaseFile checks.
        m_engine.CreateDatabase(m_parameters);
        m_engine.Connect(m_parameters);
    }

    // A value of the first column of the first row of a query, run on a connection of its own.
    std::string Sql(const std::string& text) {
        // The separate read-only connection sees committed content, so a change m_engine still
        // holds in an open transaction does not show here. It has neither the engine's collation
        // nor its functions unless SQLite itself supplies them, so the text must be plain SQLite
        // SQL.
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        // A statement that does not compile answers "(error)", while no row or a null answers an
        // empty string. A mistyped query therefore cannot pass for a count of "0".
        std::string answer = "(error)";
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            // The null test comes before the conversion because a std::string must not be built
            // from a null pointer, which is what SQLite returns for a null column.
            answer = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr
                         ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                         : "";
        }
        // The statement goes before the connection, because sqlite3_close refuses to close while a
        // statement is still alive. Both calls accept null, so a failed open or prepare needs no
        // branch of its own.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return answer;
    }

    // The ids of the rows of the table that satisfy the condition, printed by the engine.
    std::vector<std::int64_t> Select(const std::string& table, const std::string& condition) {
        // The parsed node is passed as a bare pointer and stays owned here until FirstColumn has
        // drained the reader. Sorting by KivID lets the callers compare the ids as an exact list.
        Expr::KivQryParser parser;
        const auto node = parser.ParseCondition(condition);
        return FirstColumn(m_engine.GetReader(table, "", nullptr, node.get(), {"KivID"}, false,
                                              {KivSortItem("KivID", ListSortDirection::Ascending)}));
    }

    // Members are destroyed in reverse order, so the engine declared last is gone before the
    // temporary directory object that its file lies in. Keep m_temp first.
    TempDir m_temp;
    fs::path m_file;
    KivConnectionParameters m_parameters;
    KivSQLiteEngine m_engine;
};

}  // namespace

// ---- files ----

TEST_F(SQLiteEngine, ConnectingNeedsAnExistingDatabaseFile) {
    // A fresh engine is used because m_engine is already connected by SetUp, which would spoil the
    // IsConnected checks.
    KivSQLiteEngine engine;
    const fs::path missing = m_temp.Path() / "missing.db";
    EXPECT_THROW(engine.Connect(ParametersOf(missing)), DbException);
    // SQLite can create a missing file while opening it, so the failure alone is not enough: a
    // mistyped path must not leave an empty database behind.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(engine.IsConnected());

    // SQLite opens a file without looking at its header, so a file of another kind is noticed only
    // once something is read from it. Connect and CreateDatabase both have to notice it before
    // they report success.
    const fs::path text = m_temp.Path() / "link.xml";
    TempDir::WriteFile(text, "<DatabaseLink>not a database at all, but long enough to be looked at</DatabaseLink>");
    const std::string before = ReadFile(text);
    EXPECT_THROW(engine.Connect(ParametersOf(text)), DbException);
    EXPECT_THROW(engine.CreateDatabase(ParametersOf(text)), DbException);
    // The bytes are compared because CreateDatabase is a writing call: refusing somebody's text
    // file is of no use if the file was changed on the way.
    EXPECT_EQ(ReadFile(text), before);
    EXPECT_FALSE(engine.IsConnected());
}

TEST_F(SQLiteEngine, ParametersMustNameAFileAndAUsableTimeout) {
    KivSQLiteEngine engine;
    EXPECT_THROW(engine.Connect(KivConnectionParameters{}), Veltrane::Oristal::Common::ArgumentException);
    KivConnectionParameters empty;
    // A path that is present but empty must be refused like a missing one. SQLite itself would
    // accept an empty name and open a temporary database, whose content is lost on closing.
    empty.Add("data source", Value(""));
    EXPECT_THROW(engine.CreateDatabase(empty), Veltrane::Oristal::Common::ArgumentException);
    // The standard timeout is left out here so that the text "soon" is the one value under that
    // key. A timeout that is no number is an argument error, not a silent default.
    KivConnectionParameters slow = ParametersOf(m_file, std::nullopt);
    slow.Add("Busy Timeout", Value("soon"));
    EXPECT_THROW(engine.Connect(slow), Veltrane::Oristal::Common::ArgumentException);
    // Keys that mean nothing to a file database, such as a user and a password, do not stop the
    // connection, and DbName still gives the full path of the file.
    KivConnectionParameters extra = ParametersOf(m_file);
    extra.Add("User ID", Value("someone"));
    extra.Add("Password", Value("secret"));
    engine.Connect(extra);
    EXPECT_TRUE(engine.IsConnected());
    EXPECT_EQ(engine.DbName(), m_file.string());
}

TEST_F(SQLiteEngine, CreatingAnExistingDatabaseKeepsItsContent) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    Insert(m_engine, "KivBase", {{"KivID", Value(std::int64_t(1))}});
    KivSQLiteEngine other;
    // The result false says that no new database was made. The row inserted through m_engine must
    // still be there, so creating twice does no harm to existing content.
    EXPECT_FALSE(other.CreateDatabase(m_parameters));
    EXPECT_TRUE(m_engine.TableHasRows("KivBase"));
    // A relative path is resolved against the current directory, so the same parameters name
    // another file after the process changes directory. Without a data source the answer is an
    // empty string, where Connect would throw.
    EXPECT_EQ(m_engine.DatabaseFileName(ParametersOf("relative.db")), (fs::current_path() / "relative.db").string());
    EXPECT_EQ(m_engine.DatabaseFileName(KivConnectionParameters{}), "");
}

TEST_F(SQLiteEngine, DroppingRemovesTheFileAndItsJournals) {
    // The side files are made by hand so that they exist whatever journal mode is in use. One left
    // behind could be taken by SQLite for the journal of a later database at the same path.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) TempDir::WriteFile(m_file.string() + suffix, "");
    m_engine.DropDatabase();
    EXPECT_FALSE(m_engine.IsConnected());
    // The empty suffix stands for the database file itself, so the loop checks four files.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(m_file.string() + suffix));
    // The first drop also ended the connection, so a second one has nothing to act on and reports
    // that instead of succeeding quietly.
    EXPECT_EQ(StatusOf([&] { m_engine.DropDatabase(); }), KivCompletionStatus::DatabaseDisconnected);
}

TEST_F(SQLiteEngine, APrivateInMemoryDatabaseWorksLikeAFile) {
    KivSQLiteEngine engine;
    // SQLite gives each connection to ":memory:" a database of its own that lives as long as the
    // connection. There is nothing to create beforehand, so CreateDatabase answers false, and the
    // tables have to be made after Connect.
    const KivConnectionParameters memory = ParametersOf(":memory:");
    EXPECT_FALSE(engine.CreateDatabase(memory));
    engine.Connect(memory);
    auto base = BaseClass();
    engine.CreateTable(*base, nullptr);
    Insert(engine, "KivBase", {{"KivID", Value(std::int64_t(4))}});
    EXPECT_TRUE(engine.TableHasRows("KivBase"));
    EXPECT_TRUE(engine.IsLocalDatabase());
    // With no file to copy or delete, backing up must pass without an error, and dropping comes
    // down to ending the connection.
    engine.BackupDatabase();
    engine.DropDatabase();
    EXPECT_FALSE(engine.IsConnected());
}

// ---- modes and connections ----

TEST_F(SQLiteEngine, AnExclusiveConnectionKeepsOthersOut) {
    // SetUp connected in the default mode, so the engine has to let go before it can connect again
    // for exclusive use.
    m_engine.Disconnect();
    m_engine.Connect(m_parameters, KivConnectionMode::Exclusive);
    EXPECT_EQ(m_engine.Mode(), KivConnectionMode::Exclusive);
    KivSQLiteEngine other;
    // The status must name the cause, an exclusive user, rather than a general failure to open.
    // The refused engine has to stay disconnected, and the same parameters must work once the
    // holder is gone.
    EXPECT_EQ(StatusOf([&] { other.Connect(m_parameters); }), KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode);
    EXPECT_FALSE(other.IsConnected());
    m_engine.Disconnect();
    other.Connect(m_parameters);
    EXPECT_TRUE(other.IsConnected());
}

TEST_F(SQLiteEngine, ExclusiveUseWaitsForNoWriter) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    // Nothing is written after this call, yet the other engine finds the database busy. So the
    // transaction has to take the write lock when it starts, not at its first change. A deferred
    // start would let the exclusive connection in.
    m_engine.StartTransaction();
    KivSQLiteEngine other;
    // A writer gives DatabaseIsBusy, unlike the status for a database held in exclusive mode: the
    // first passes when the transaction ends, the second when the other client leaves.
    EXPECT_EQ(StatusOf([&] { other.Connect(m_parameters, KivConnectionMode::Exclusive); }),
              KivCompletionStatus::DatabaseIsBusy);
    m_engine.CommitTransaction();
    other.Connect(m_parameters, KivConnectionMode::Exclusive);
    EXPECT_TRUE(other.IsConnected());
}

TEST_F(SQLiteEngine, ConnectsThroughAConnectionTheCallerOpened) {
    // A connection of the engine's driver, closed when its first engine disconnects.
    const auto connection = m_engine.Connection();
    m_engine.Disconnect();
    ASSERT_FALSE(connection->IsOpen());
    // A connection handed in by the caller has to be open already: the engine does not open it but
    // fails. The last argument, false, leaves ownership with the caller.
    EXPECT_EQ(StatusOf([&] { m_engine.Connect(connection, {}, KivConnectionMode::Shared, false); }),
              KivCompletionStatus::Failed);
    connection->Open();
    // Exclusive mode must work on a borrowed connection too, which the refused second engine
    // shows. Disconnecting then leaves the connection open, because closing it is the owner's
    // business.
    m_engine.Connect(connection, {}, KivConnectionMode::Exclusive, false);
    EXPECT_FALSE(m_engine.OwnConnection());
    KivSQLiteEngine other;
    EXPECT_EQ(StatusOf([&] { other.Connect(m_parameters); }), KivCompletionStatus::DatabaseAlreadyOpenedInExclusiveMode);
    m_engine.Disconnect();
    EXPECT_TRUE(connection->IsOpen());
}

// ---- stored form ----

TEST_F(SQLiteEngine, ColumnTypesAreDeclaredAsTheDriverReadsThem) {
    // The declared names are part of the stored format: values are read back by them, since SQLite
    // keeps only a few storage classes. A changed name would make existing files read as other
    // types. A string with a length becomes NVARCHAR(n), one without becomes TEXT.
    const std::vector<std::pair<ColumnSpec, std::string>> cases = {
        {{"B", ValueKind::Boolean}, "BOOLEAN"},  {{"C", ValueKind::Char}, "CHAR"},
        {{"S8", ValueKind::SByte}, "SBYTE"},     {{"U8", ValueKind::Byte}, "TINYINT"},
        {{"S16", ValueKind::Int16}, "SMALLINT"}, {{"U16", ValueKind::UInt16}, "SMALLINT UNSIGNED"},
        {{"S32", ValueKind::Int32}, "INT"},      {{"U32", ValueKind::UInt32}, "INT UNSIGNED"},
        {{"S64", ValueKind::Int64}, "BIGINT"},   {{"U64", ValueKind::UInt64}, "BIGINT UNSIGNED"},
        {{"F", ValueKind::Single}, "FLOAT4"},    {{"D", ValueKind::Double}, "DOUBLE"},
        {{"M", ValueKind::Decimal}, "DECIMAL DOUBLE"},  {{"T", ValueKind::DateTime}, "DATETIME"},
        {{"G", ValueKind::Guid}, "GUID"},        {{"Short", ValueKind::String, 100}, "NVARCHAR(100)"},
        {{"Long", ValueKind::String}, "TEXT"},   {{"Raw", ValueKind::Bytes}, "BLOB"},
        {{"V", ValueKind::RowVersion}, "ROWVERSION"}};
    std::vector<ColumnSpec> columns;
    for (const auto& [column, type] : cases) columns.push_back(column);
    auto table = ClassTable("AllTypes", columns);
    // Columns are looked up by name and not by position, because the table made by ClassTable also
    // holds columns that are not in this list, such as KivID.
    for (const auto& [column, type] : cases) EXPECT_EQ(m_engine.TypeToSQLString(table->Columns()[column.Name]), type);

    m_engine.CreateTable(*table);
    const Guid guid = Guid::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // The unsigned values lie above the signed range of their width, for example 65000 above
    // 32767, so reading them as signed would show. The U64 value does not even fit SQLite's signed
    // 64-bit integer. M and V get no value here, so just their declarations are checked.
    const Row row = {{"KivID", Value(std::int64_t(1))},
                     {"B", Value(true)},
                     {"C", Value::FromChar(U'x')},
                     {"S8", Value(std::int8_t(-8))},
                     {"U8", Value(std::uint8_t(200))},
                     {"S16", Value(std::int16_t(-16))},
                     {"U16", Value(std::uint16_t(65000))},
                     {"S32", Value(std::int32_t(-32))},
                     {"U32", Value(std::uint32_t(4000000000u))},
                     {"S64", Value(std::int64_t(-64))},
                     {"U64", Value(std::uint64_t(18000000000000000000ull))},
                     {"F", Value(1.5f)},
                     {"D", Value(2.25)},
                     {"T", Value(Veltrane::Oristal::Data::DateTime(638000000000000000))},
                     {"G", Value(guid)},
                     {"Short", Value("short")},
                     {"Long", Value("long")},
                     {"Raw", Value::FromBytes(std::vector<std::uint8_t>{1, 2, 3})}};
    Insert(m_engine, "AllTypes", row);
    std::vector<std::string> names;
    for (const auto& [name, value] : row) names.push_back(name);
    // The column list is built in the order of the row, so that read[0][i] and row[i] are the same
    // column.
    const auto read = ReadAll(m_engine.GetReader("AllTypes", "", nullptr, nullptr, names, false, {}));
    ASSERT_EQ(read.size(), 1u);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(read[0][i], row[i].second) << row[i].first;
    // A GUID is stored as lower-case text although it was parsed from upper case. Texts in one
    // case can be compared directly in SQL, which the GUID conditions further down rely on.
    EXPECT_EQ(Sql("select G from AllTypes"), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

// A GUID parameter given a GUID's text stores the GUID; a malformed text is refused and leaves the
// parameter as it was.
TEST_F(SQLiteEngine, AGuidParameterGivenTextStoresTheParsedGuid) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    auto tagged = ClassTable("Tagged", {{"G", ValueKind::Guid}});
    m_engine.CreateTable(*tagged, base.get());
    auto insert = m_engine.CreateCommand("insert into Tagged (KivID, G) values (1, @g)");
    auto& parameter = insert->Parameters().Add("@g", Veltrane::Oristal::Data::Client::DbType::Guid);
    // The parameter holds a parsed GUID afterwards, not the text. Binding the text as given would
    // store upper case, and a condition comparing with the lower-case form would miss the row.
    DO::KivHelpers::SetParameterValue(parameter, Value("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_EQ(parameter.Value(), Value(Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")));
    insert->ExecuteNonQuery();
    EXPECT_EQ(Sql("select G from Tagged"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_THROW(DO::KivHelpers::SetParameterValue(parameter, Value("not a guid")), Veltrane::Oristal::Common::FormatException);
    EXPECT_EQ(parameter.Value(), Value(Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")));
    // A null has to pass through without being parsed, or a GUID column could not be cleared.
    DO::KivHelpers::SetParameterValue(parameter, Value::DbNull());
    EXPECT_TRUE(parameter.Value().IsNull());
}

TEST_F(SQLiteEngine, KivIdIsTheRowIdAlsoWithoutConstraints) {
    m_engine.SetSurpressDDLConstraints(true);
    auto cached = ClassTable("Cached", {{"Tag", ValueKind::String, 20}});
    // Position 1 is Tag, because KivID comes first in the table. The constraint is there to be
    // left out: the index count below must stay 0.
    cached->Constraints().Add("UQ_Tag", {cached->Columns().At(1)}, false);
    m_engine.CreateTable(*cached, nullptr);
    // SQLite makes a column an alias of the row id only when its type is exactly INTEGER and it is
    // the primary key. An Int64 column is otherwise declared BIGINT, so KivID needs this special
    // form, and it needs it even while constraints are suppressed.
    EXPECT_EQ(Sql("select pk || ' ' || type from pragma_table_info('Cached') where name = 'KivID'"), "1 INTEGER");
    EXPECT_EQ(Sql("select count(*) from sqlite_master where type = 'index' and tbl_name = 'Cached'"), "0");

    // Other keys are kept when constraints are not suppressed, and left out when they are.
    auto pairs = std::make_shared<DataTable>("Pairs");
    auto a = pairs->Columns().Add("A", ValueKind::Int32);
    auto b = pairs->Columns().Add("B", ValueKind::Int32);
    pairs->SetPrimaryKey({a, b});
    m_engine.CreateTable(*pairs);
    EXPECT_EQ(Sql("select count(*) from pragma_table_info('Pairs') where pk > 0"), "0");
    m_engine.SetSurpressDDLConstraints(false);
    auto kept = std::make_shared<DataTable>("KeptPairs");
    auto c = kept->Columns().Add("A", ValueKind::Int32);
    auto d = kept->Columns().Add("B", ValueKind::Int32);
    kept->SetPrimaryKey({c, d});
    m_engine.CreateTable(*kept);
    EXPECT_EQ(Sql("select count(*) from pragma_table_info('KeptPairs') where pk > 0"), "2");
}

TEST_F(SQLiteEngine, NamesAreQuotedWhateverTheyHold) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    // The name holds a quote, a semicolon, a whole statement and a comment mark. Pasted into SQL
    // without quoting, it would break the statement or drop KivBase, and so KivBase is checked to
    // exist afterwards.
    const std::string name = "My \"odd\" class; drop table KivBase --";
    auto odd = ClassTable(name, {{"it's", ValueKind::Int32}});
    m_engine.CreateTable(*odd, base.get());
    Insert(m_engine, name, {{"KivID", Value(std::int64_t(1))}, {"it's", Value(std::int32_t(5))}});
    EXPECT_EQ(Select(name, "\"it's\" = 5"), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(m_engine.TableExists("KivBase"));
    m_engine.DropTable(name);
    EXPECT_FALSE(m_engine.TableExists(name));
    // Inside a quoted identifier SQL writes a double quote twice. Without the doubling, the first
    // quote in a name would end the identifier.
    EXPECT_EQ(m_engine.ToIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST_F(SQLiteEngine, ParameterNamesCannotEndEarly) {
    // Letters are lowered, also beyond ASCII, a space becomes an underscore, and another character
    // that would end the name becomes _x and its code in hexadecimal. So "a)or(1" gives a, _x29
    // for the bracket, or, _x28, 1. The lowering makes KivID and KIVID one parameter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"KivID", "@kivid"}, {"KIVID", "@kivid"}, {"my param", "@my_param"}, {"a)or(1", "@a_x29or_x281"},
        {"X;Y", "@x_x3By"}, {"größe", "@größe"}, {"GRÖßE", "@größe"}, {"", "@"}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(m_engine.MakeParameterName(name), expected) << name;
    EXPECT_EQ(m_engine.MakeViewName("Pump"), "Pump_KIV");
    // SQLite keeps index names in one space for the whole schema, so two tables could not both
    // have an IX_Tag. Putting the table name in front keeps them apart.
    EXPECT_EQ(KivSQLiteEngine::PhysicalIndexName("Pump", "IX_Tag"), "Pump.IX_Tag");
}

// ---- conditions ----

class SQLiteConditions : public SQLiteEngine {
protected:
    void SetUp() override {
        SQLiteEngine::SetUp();
        auto base = BaseClass();
        m_engine.CreateTable(*base, nullptr);
        auto items = ClassTable("Item", {{"Name", ValueKind::String, 40},
                                         {"Qty", ValueKind::Int32},
                                         {"Weight", ValueKind::Double},
                                         {"Id", ValueKind::Guid},
                                         {"Flag", ValueKind::Boolean}});
        m_engine.CreateTable(*items, base.get());
        // The ids used by the tests follow the position: 1 Apple, 2 apple, 3 Ärger, 4 banana, 5
        // _under, 6 without a name. A column left out is null: Weight in 2, 5 and 6, Qty in 4.
        // Adding or moving a row changes the expected lists below.
        const std::vector<Row> rows = {
            {{"Name", Value("Apple")}, {"Qty", Value(std::int32_t(3))}, {"Weight", Value(1.5)}, {"Flag", Value(true)},
             {"Id", Value(Guid::Parse("00000000-0000-0000-0000-00000000000a"))}},
            {{"Name", Value("apple")}, {"Qty", Value(std::int32_t(5))}, {"Flag", Value(false)},
             {"Id", Value(Guid::Parse("00000000-0000-0000-0000-00000000000b"))}},
            {{"Name", Value("Ärger")}, {"Qty", Value(std::int32_t(7))}, {"Weight", Value(9.0)}},
            {{"Name", Value("banana")}, {"Weight", Value(2.0)}},
            {{"Name", Value("_under")}, {"Qty", Value(std::int32_t(1))}},
            {{"Qty", Value(std::int32_t(2))}}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row row = rows[i];
            row.insert(row.begin(), {"KivID", Value(static_cast<std::int64_t>(i + 1))});
            Insert(m_engine, "Item", row);
        }
    }
};

TEST_F(SQLiteConditions, TextsCompareAsInMemory) {
    // Comparison and LIKE ignore case, also for Ä, but IN does not: 'BANANA' does not find banana,
    // so just row 2 is left. An escape before an ordinary letter matches nothing, although banana
    // ends in a. Row 6 has no name and drops out even of Name = Name.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"Name = 'APPLE'", {1, 2}},
        {"Name <> 'apple'", {3, 4, 5}},
        {"Name IN ('apple', 'BANANA')", {2}},
        {"Name LIKE 'ä%'", {3}},
        {"Name LIKE 'A_P%'", {1, 2}},
        {"Name LIKE '\\_%' ESCAPE '\\'", {5}},
        {"Name LIKE '%\\a' ESCAPE '\\'", {}},
        {"Name < 'b'", {1, 2, 3, 5}},
        {"Name || 'x' = 'BANANAX'", {4}},
        {"Name = Name", {1, 2, 3, 4, 5}},
    };
    for (const auto& [condition, ids] : cases) EXPECT_EQ(Select("Item", condition), ids) << condition;
}

TEST_F(SQLiteConditions, NullsMakeConditionsFalseAlsoUnderNot) {
    // Plain SQL would make NOT of an unknown result unknown again and lose the row. Here a
    // comparison with null counts as false, so NOT turns it true: Weight > 1.6 holds for 3 and 4,
    // and its negation returns 1 as well as the null rows 2, 5 and 6.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"Weight > 1.6", {3, 4}},
        {"NOT (Weight > 1.6)", {1, 2, 5, 6}},
        {"NOT (Weight > 1.6 AND Qty > 1)", {1, 2, 4, 5, 6}},
        {"NOT (Name LIKE 'a%')", {3, 4, 5, 6}},
        {"Qty NOT IN (3, 5)", {3, 4, 5, 6}},
        {"Weight IS NULL", {2, 5, 6}},
        {"NOT (Qty BETWEEN 2 AND 5)", {3, 4, 5}},
    };
    for (const auto& [condition, ids] : cases) EXPECT_EQ(Select("Item", condition), ids) << condition;
}

TEST_F(SQLiteConditions, GuidsAndBooleansCompareAsStored) {
    // The literals mix upper and lower case and must still meet the stored lower-case text. Rows
    // without an Id or a Flag match nothing, so Flag = FALSE finds row 2 and not the rows where
    // the flag is null.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"Id = GUID'00000000-0000-0000-0000-00000000000A'", {1}},
        {"Id > GUID'00000000-0000-0000-0000-00000000000a'", {2}},
        {"Id IN (GUID'00000000-0000-0000-0000-00000000000B')", {2}},
        {"Flag = TRUE", {1}},
        {"Flag = FALSE", {2}},
    };
    for (const auto& [condition, ids] : cases) EXPECT_EQ(Select("Item", condition), ids) << condition;
}

TEST_F(SQLiteConditions, BuiltInFunctionsComputeAsInMemory) {
    // SUBSTRING counts from 0 and in characters, not bytes: from 1 on, Ärger gives rger. A start
    // at the end or a negative start or length gives an empty text, not null. For row 2, Qty - 2
    // is 3, and apple from 3 on is le. A name that is no number makes TONUMBER null.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"TOUPPER(Name) = TOLOWER('APPLE')", {1, 2}},
        {"TOUPPER(Name) LIKE 'ÄR%'", {3}},
        {"SUBSTRING(Name, 0, 1) = 'a'", {1, 2}},
        {"SUBSTRING(Name, 1) = 'RGER'", {3}},
        {"SUBSTRING(Name, 1, 2) = 'ng'", {}},
        {"SUBSTRING(Name, 2, 2) = 'na'", {4}},
        {"SUBSTRING(Name, 5, 10) = 'R'", {5}},
        {"SUBSTRING(Name, 5, 10) = ''", {1, 2, 3}},
        {"SUBSTRING(Name, -1) = '' AND SUBSTRING(Name, 0, -1) = ''", {1, 2, 3, 4, 5}},
        {"Qty > 0 AND SUBSTRING(Name, Qty - 2) = 'le'", {2}},
        {"TOSTRING(Flag) = 'true'", {1}},
        {"TOSTRING(Weight) = '1.5'", {1}},
        {"TONUMBER(TOSTRING(Qty)) > 4", {2, 3}},
        {"TONUMBER(Name) IS NULL", {1, 2, 3, 4, 5, 6}},
        {"TOSTRING(Weight) IS NULL", {2, 5, 6}},
    };
    for (const auto& [condition, ids] : cases) EXPECT_EQ(Select("Item", condition), ids) << condition;
}

// A wrong count of arguments fails the statement with the function's message: the engine gives
// no reader, and a connection with the functions registered reports the message.
TEST_F(SQLiteConditions, BuiltInFunctionsRefuseWrongArgumentsWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TOUPPER(Name, Name) = 'A'", "TOUPPER wrong arguments"},
        {"SUBSTRING(Name) = 'A'", "Substring wrong arguments"},
        {"TONUMBER() = 1", "ToNumber wrong arguments"},
    };
    // The engine answers a failed statement with a null reader and no text, so the message is read
    // from this second, bare connection.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The printed conditions contain COLLATE KivText, which SQLite looks up while preparing. The
    // registration has to supply that collation too, or the failure would be about the collation
    // and not about the arguments.
    ASSERT_TRUE(Eng::SQLite::RegisterTextFunctions(db));
    const auto formatter = m_engine.FilterFormatter();
    const auto failure = [&](const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string message = "(no failure)";
        // The refusal may come while preparing or at the first step, so both are tried. The
        // message is fetched before the statement is finalized, because it describes the latest
        // call on the connection.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
            sqlite3_step(statement) == SQLITE_ERROR)
            message = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        return message;
    };
    for (const auto& [condition, message] : cases) {
        Expr::KivQryParser parser;
        const auto node = parser.ParseCondition(condition);
        EXPECT_EQ(m_engine.GetReader("Item", "", nullptr, node.get(), {"KivID"}, false, {}), nullptr) << condition;
        // The one-row subselect stands in for the Item table, which this connection does not have.
        // It needs a row, because over an empty source the function would not be called in the
        // where clause.
        const std::string sql = "select 1 from (select 'x' as \"Name\") where " + node->ToSQLString(formatter.get());
        EXPECT_EQ(failure(sql), message) << sql;
    }
    // Called by hand, without the kinds of the arguments first.
    EXPECT_EQ(failure("select TOUPPER('a')"), "TOUPPER: the first argument must name the kinds of the others");
    EXPECT_EQ(failure("select TOUPPER()"), "TOUPPER: the first argument must name the kinds of the others");
    sqlite3_close(db);
}

TEST_F(SQLiteConditions, ReaderParametersAreBoundNotPrinted) {
    Expr::KivQryParser parser;
    // The first value would turn the condition true for every row if it were pasted between
    // quotes. Bound as a value it equals no name, so what remains is Qty > 4, which gives rows 2
    // and 3.
    parser.SetProduction(std::make_shared<HeldParameters>(std::map<std::string, Value>{
        {"name", Value("APPLE' OR '1'='1")}, {"qty", Value(std::int32_t(4))}, {"other", Value("apple")}}));
    const auto injected = parser.ParseCondition("Name = :name OR Qty > :qty");
    EXPECT_EQ(FirstColumn(m_engine.GetReader("Item", "", nullptr, injected.get(), {"KivID"}, false,
                                             {KivSortItem("KivID", ListSortDirection::Ascending)})),
              (std::vector<std::int64_t>{2, 3}));
    // A bound text must compare like a literal one: apple also finds Apple, so the collation
    // applies to parameters as well.
    const auto same = parser.ParseCondition("Name = :other");
    EXPECT_EQ(FirstColumn(m_engine.GetReader("Item", "", nullptr, same.get(), {"KivID"}, false,
                                             {KivSortItem("KivID", ListSortDirection::Ascending)})),
              (std::vector<std::int64_t>{1, 2}));
}

TEST_F(SQLiteConditions, FormattersPrintTheDialect) {
    // With column types known, the collation is printed just where texts are compared. Without
    // them it is added to be on the cautious side, as in "Qty">2.5, which changes nothing for
    // numbers. The first argument of a function lists the kinds: r for text, i for integers, c for
    // a Boolean and ? where the type is unknown.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // condition, with the table's column types, without them
        {"Name = 'O''Brien' AND Qty > 2.5", "\"Name\"='O''Brien' COLLATE KivText AND \"Qty\">2.5",
         "\"Name\"='O''Brien' COLLATE KivText AND \"Qty\">2.5 COLLATE KivText"},
        {"Qty = :p", "\"Qty\"=@p", "\"Qty\"=@p COLLATE KivText"},
        {"Name IN ('a', 'b')", "\"Name\" IN ('a','b')", "\"Name\" IN ('a','b')"},
        {"Name = 'a' || 'b'", "\"Name\"=('a' || 'b') COLLATE KivText", "\"Name\"=('a' || 'b') COLLATE KivText"},
        {"NOT (Qty = 1)", " NOT (IFNULL(\"Qty\"=1,0))", " NOT (IFNULL(\"Qty\"=1 COLLATE KivText,0))"},
        {"Flag = TRUE", "\"Flag\"=1", "\"Flag\"=1 COLLATE KivText"},
        {"Id = GUID'0F8FAD5B-D9CB-469F-A165-70867728950E'", "\"Id\"='0f8fad5b-d9cb-469f-a165-70867728950e'",
         "\"Id\"='0f8fad5b-d9cb-469f-a165-70867728950e' COLLATE KivText"},
        {"\"my col\" LIKE 'x%'", "\"my col\" LIKE 'x%'", "\"my col\" LIKE 'x%'"},
        // Built-in calls carry the kinds of their arguments; a text result compares as a text.
        {"toupper(Name) = Name", "TOUPPER('r',\"Name\")=\"Name\" COLLATE KivText",
         "TOUPPER('?',\"Name\")=\"Name\" COLLATE KivText"},
        {"SUBSTRING(TOSTRING(Flag), 1, 2) = 'a'",
         "SUBSTRING('rii',TOSTRING('c',\"Flag\"),1,2)='a' COLLATE KivText",
         "SUBSTRING('rii',TOSTRING('?',\"Flag\"),1,2)='a' COLLATE KivText"},
        {"TONUMBER(Name) = 1", "TONUMBER('r',\"Name\")=1", "TONUMBER('?',\"Name\")=1"},
    };
    // The typed formatter is asked for by the view name, Item_KIV, and still has to find the
    // column types of Item.
    const auto typed = m_engine.FilterFormatterFor(m_engine.MakeViewName("Item"));
    const auto untyped = m_engine.FilterFormatter();
    for (const auto& [condition, withTypes, withoutTypes] : cases) {
        Expr::KivQryParser parser;
        const auto node = parser.ParseCondition(condition);
        EXPECT_EQ(node->ToSQLString(typed.get()), withTypes) << condition;
        EXPECT_EQ(node->ToSQLString(untyped.get()), withoutTypes) << condition;
    }
}

namespace {

// Makes the text of the prepared command visible to the tests. While there is no command yet it
// answers an empty string, so it can be called before Prepare.
class VisibleSelect final : public Eng::KivDbSelectCommand {
public:
    using KivDbSelectCommand::KivDbSelectCommand;
    std::string Text() const { return Command() != nullptr ? Command()->CommandText() : std::string(); }
};

}  // namespace

TEST_F(SQLiteConditions, SelectCommandsWriteTheGenericStatement) {
    // An empty column list means all columns, and ascending order is printed without a word
    // because it is the SQL default. The condition is printed with the column types known, so no
    // collation follows the numeric comparisons.
    const std::vector<std::tuple<std::vector<std::string>, bool, std::string, std::vector<KivSortItem>, std::string>>
        cases = {
            {{}, false, "", {}, "select * from \"Item\""},
            {{"KivID", "Name"}, true, "Qty > 1", {KivSortItem("Name", ListSortDirection::Descending), KivSortItem("KivID", ListSortDirection::Ascending)},
             "select distinct \"KivID\",\"Name\" from \"Item\" where \"Qty\">1 order by \"Name\" desc,\"KivID\""},
            {{"KivID"}, false, "KivID=:KivID", {}, "select \"KivID\" from \"Item\" where \"KivID\"=@kivid"},
        };
    for (const auto& [list, distinct, condition, order, text] : cases) {
        VisibleSelect command(m_engine, "Item", condition, list, distinct, order);
        // The statement is built by Prepare and not by the constructor, so the text must still be
        // empty here.
        EXPECT_EQ(command.Text(), "");
        command.Prepare();
        EXPECT_EQ(command.Text(), text);
    }
}

// Parameters of conditions are one parameter whatever the case of each occurrence; SQLite's
// parameter names keep case apart, so each must become one SQLite parameter.
TEST_F(SQLiteConditions, ParametersDifferingOnlyInCaseAreOneParameter) {
    struct Case {
        const char* Condition;
        const char* Declared;
        const char* Set;
        Value Given;
        std::vector<std::int64_t> Ids;
    };
    // The spelling differs between the condition, the declaration and the setting of the value. In
    // the last case the value 1 makes it Qty > 1 AND Qty <= 3, which rows 1 and 6 meet with 3 and
    // 2. If one occurrence stayed unbound, it would compare with null and lose rows.
    const Case cases[] = {
        {"Name = :t OR Name = :T", "t", "T", Value("banana"), {4}},
        {"Name = :Ä OR Qty = :ä", "ä", "Ä", Value("apple"), {1, 2}},
        {"Qty > :Low AND Qty <= :LOW + 2", "low", "LoW", Value(std::int32_t(1)), {1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Condition);
        VisibleSelect command(m_engine, "Item", c.Condition, {"KivID"}, false,
                              {KivSortItem("KivID", ListSortDirection::Ascending)});
        command.Prepare();
        command.AddParameter(c.Declared, DataType::Of(c.Given.Kind()), -1);
        command.SetParameterValue(c.Set, c.Given);
        EXPECT_EQ(FirstColumn(command.Execute()), c.Ids);
        // Every occurrence names the same SQLite parameter.
        const std::string name = m_engine.MakeParameterName(c.Declared);
        const std::string text = command.Text();
        std::size_t occurrences = 0;
        // Walks from one @ to the next and checks that the full parameter name begins there. The
        // count of 2 afterwards makes sure that neither occurrence was folded away or printed as a
        // value.
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
            EXPECT_EQ(text.compare(at, name.size(), name), 0) << text;
            ++occurrences;
        }
        EXPECT_EQ(occurrences, 2u) << text;
    }
}

// The values of UpdateRows travel as parameters of names of their own: a parameter of the
// condition, whatever its case, never takes one of them (it has no value and fails).
TEST_F(SQLiteConditions, UpdateValuesNeverBindAConditionsParameter) {
    // KivValue0 has the look of a name made for the first value. If the condition took that value,
    // it would silently run as Qty = 9. The exception is wanted, and no row may hold 9 afterwards.
    for (const char* condition : {"Qty = :KivValue0", "Qty = :KIVVALUE0", "Qty = :kivvalue0"}) {
        SCOPED_TRACE(condition);
        EXPECT_THROW(m_engine.UpdateRows("Item", {{"Qty", Value(std::int32_t(9))}}, condition),
                     Veltrane::Oristal::Common::InvalidOperationException);
        EXPECT_EQ(Select("Item", "Qty = 9"), (std::vector<std::int64_t>{}));
    }
}

// ---- bulk copy ----

// A whole table of another file goes over by SQLite's own insert ... select from the attached
// file, in the running transaction, and the file is detached once that ends. Where SQL on the file
// would not read what the reader reads (rows the source's connection holds in its open
// transaction), could not read it (a file its connection holds exclusively), or a column is
// declared otherwise on the target, the reader's rows go over one by one: the same rows arrive.
TEST_F(SQLiteEngine, BulkCopyFromAnotherFileLetsSQLiteCopyWhereItReadsTheSameRows) {
    struct Case {
        std::string Name;
        bool SourceInTransaction;
        KivConnectionMode SourceMode;
        int TargetTagLength;
        bool Attached;
    };
    // The first case meets the conditions for SQLite's own copy and the other three break one
    // each: an open transaction, an exclusive source, and a Tag of length 40 against 20. The last
    // field says whether the source file should be found attached.
    const Case cases[] = {{"plain", false, KivConnectionMode::Shared, 20, true},
                          {"writing", true, KivConnectionMode::Shared, 20, false},
                          {"exclusive", false, KivConnectionMode::Exclusive, 20, false},
                          {"retyped", false, KivConnectionMode::Shared, 40, false}};
    const std::vector<std::string> names{"KivID", "Tag", "Flow", "At", "Id", "Rated"};
    const auto read = [&](KivSQLiteEngine& engine) {
        return ReadAll(engine.GetReader("Pump", "", nullptr, nullptr, names, false,
                                        {KivSortItem("KivID", ListSortDirection::Ascending)}));
    };
    // Tells the two ways of copying apart, since the rows that arrive are the same. It counts the
    // databases attached to the connection under a name that begins with KivCopySource.
    const auto attached = [](KivSQLiteEngine& engine) {
        return engine.ExecuteScalar("select count(*) from pragma_database_list where name like 'KivCopySource%'");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const KivConnectionParameters sourceFile = ParametersOf(m_temp.Path() / (c.Name + "-source.db"));
        const KivConnectionParameters targetFile = ParametersOf(m_temp.Path() / (c.Name + "-target.db"));
        KivSQLiteEngine source, target;
        source.CreateDatabase(sourceFile);
        source.Connect(sourceFile, c.SourceMode);
        const auto table = ClassTable("Pump", {{"Tag", ValueKind::String, 20}, {"Flow", ValueKind::Int32},
                                               {"At", ValueKind::DateTime}, {"Id", ValueKind::Guid},
                                               {"Rated", ValueKind::Boolean}});
        source.CreateTable(*table);
        // The values of At differ by a single unit from row to row, so a copy that rounded them on
        // the way would not match.
        for (std::int64_t id = 1; id <= 3; ++id)
            Insert(source, "Pump",
                   {{"KivID", Value(id)},
                    {"Tag", Value("P" + std::to_string(id))},
                    {"Flow", Value(std::int32_t(10 * id))},
                    {"At", Value(Veltrane::Oristal::Data::DateTime(638000000000000000 + id))},
                    {"Id", Value(Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950" + std::to_string(id)))},
                    {"Rated", Value(id % 2 == 0)}});
        if (c.SourceInTransaction) {
            // Row 4 is visible to the source's own connection alone. A copy made by SQL on the
            // file would bring three rows, while the reader delivers four.
            source.StartTransaction();
            Insert(source, "Pump", {{"KivID", Value(std::int64_t(4))}, {"Tag", Value("uncommitted")}});
        }
        const auto targetTable = ClassTable("Pump", {{"Tag", ValueKind::String, c.TargetTagLength},
                                                     {"Flow", ValueKind::Int32}, {"At", ValueKind::DateTime},
                                                     {"Id", ValueKind::Guid}, {"Rated", ValueKind::Boolean}});
        target.CreateDatabase(targetFile);
        target.Connect(targetFile);
        target.CreateTable(*targetTable);

        target.StartTransaction();
        auto reader = source.FindAdapter(*table)->SelectCommand()->ExecuteReader();
        target.BulkCopy(*targetTable, *reader);
        reader->Close();
        // Checked before the commit, because the attachment lasts as long as the transaction.
        // After the commit the count must be 0 in all the cases.
        EXPECT_EQ(attached(target), Value(std::int64_t(c.Attached ? 1 : 0)));
        target.CommitTransaction();
        EXPECT_EQ(attached(target), Value(std::int64_t(0)));
        // The source is read while its transaction is still open, so that row 4 is included. For
        // this reason the rollback comes after the comparisons.
        EXPECT_EQ(read(target), read(source));
        EXPECT_EQ(read(target).size(), c.SourceInTransaction ? 4u : 3u);
        if (c.SourceInTransaction) source.RollbackTransaction();
    }
}

// ---- maintenance ----

TEST_F(SQLiteEngine, BackupsAreReadableCopies) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    Insert(m_engine, "KivBase", {{"KivID", Value(std::int64_t(9))}});
    m_engine.BackupDatabase();
    // The suffix is added to the whole file name, giving project.db.bak. The .partial name must be
    // gone, so a finished backup leaves no half-written file beside it.
    const fs::path backup = m_file.string() + ".bak";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(m_file.string() + ".bak.partial"));
    KivSQLiteEngine reader;
    reader.Connect(ParametersOf(backup));
    EXPECT_EQ(FirstColumn(reader.GetReader("KivBase", "", nullptr, nullptr, {"KivID"}, false, {})),
              (std::vector<std::int64_t>{9}));
}

TEST_F(SQLiteEngine, CompactingRunsOutsideTransactionsOnly) {
    auto base = BaseClass();
    m_engine.CreateTable(*base, nullptr);
    // 200 rows of 90 characters make about 18,000 bytes of text, enough to fill several pages.
    // Deleting the rows leaves the freed pages in the file, so the size can shrink only by
    // compacting.
    for (std::int64_t id = 1; id <= 200; ++id) Insert(m_engine, "KivBase", {{"KivID", Value(id)}, {"KivClassName", Value(std::string(90, 'x'))}});
    m_engine.DeleteRows("KivBase", "");
    const auto before = fs::file_size(m_file);
    m_engine.StartTransaction();
    // SQLite cannot compact inside a transaction. The failure must reach the caller, and the
    // transaction stays open after it, so it is rolled back before the second attempt.
    EXPECT_ANY_THROW(m_engine.CompactDatabase({{"RelationshipSystem", "KivID"}}));
    m_engine.RollbackTransaction();
    m_engine.CompactDatabase({{"RelationshipSystem", "KivID"}});
    EXPECT_LT(fs::file_size(m_file), before);
}

TEST_F(SQLiteEngine, LostConnectionsAreReportedAsDisconnected) {
    m_engine.Disconnect();
    try {
        // While disconnected, a failure of another type is wrapped: the status tells that the
        // connection is gone, and the original exception is kept as the inner one.
        m_engine.HandleException(std::make_exception_ptr(std::runtime_error("gone")));
        ADD_FAILURE() << "no failure";
    } catch (const KivException& e) {
        EXPECT_EQ(e.ErrorCode(), KivCompletionStatus::DatabaseDisconnected);
        EXPECT_NE(e.InnerException(), nullptr);
    }
    m_engine.Connect(m_parameters);
    // While connected, the same call must return without throwing, which leaves the original
    // failure to the caller. An exception here would end the test as failed.
    m_engine.HandleException(std::make_exception_ptr(std::runtime_error("passing")));
}

TEST_F(SQLiteEngine, CountersOfARolledBackTransactionReserveAgain) {
    auto counter = m_engine.GetCounter("KivBase", "KivID");
    EXPECT_EQ(counter->NextValue(), 1);
    m_engine.StartTransaction();
    m_engine.StartTransaction();
    // This reservation is made in the inner of two transactions. Committing the inner one settles
    // nothing, because the rollback of the outer one takes the stored number back with it.
    counter->Allocate(250);
    m_engine.CommitTransaction();
    m_engine.RollbackTransaction();
    // The stored number is the first one not yet reserved. It is back at 101, the state after the
    // block of 1 to 100, so the numbers the counter took in the transaction are void and it has to
    // reserve again from there.
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "101");
    EXPECT_EQ(counter->NextValue(), 101);
    counter->Allocate(150);
    // The loop runs from 102 to 350 and must find no gap where the rest of a block meets the next
    // one.
    for (std::int64_t expected = 102; expected < 201 + 150; ++expected) ASSERT_EQ(counter->NextValue(), expected);
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "401");
}

TEST_F(SQLiteEngine, CountersInSteadyUseReserveGrowingBlocks) {
    auto counter = m_engine.GetCounter("KivBase", "KivID");
    // First block 1-100, then 101-300, 301-700: every number in order, one reservation per block.
    for (std::int64_t expected = 1; expected <= 700; ++expected) ASSERT_EQ(counter->NextValue(), expected);
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "701");
    // Together with the first 700 this makes 20,700 numbers, which lies in the sixth block of
    // 3,200, from 19,101 to 22,300.
    for (int i = 0; i < 20000; ++i) counter->NextValue();
    // The blocks stop growing at 3,200 numbers: 700 + 800 + 1600 + 3200 * 6 = 22,300.
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "22301");
    // Seeding starts over with a block of 100.
    counter->Seed(50000);
    for (std::int64_t expected = 50000; expected < 50100; ++expected) ASSERT_EQ(counter->NextValue(), expected);
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "50100");
}

// A reservation commits on its own when no transaction is open. When another connection's read
// keeps it from committing, the numbers it would have taken are not the counter's to hand out:
// the stored number did not move, and another client would receive them too.
TEST_F(SQLiteEngine, AReservationThatDidNotCommitIsAFailureAndHandsOutNothing) {
    auto counter = m_engine.GetCounter("KivBase", "KivID");
    // Uses up the first block exactly, so that the next number cannot come from memory and needs a
    // reservation.
    for (std::int64_t expected = 1; expected <= 100; ++expected) ASSERT_EQ(counter->NextValue(), expected);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The explicit begin matters: without it the read lock would end with the select. Inside the
    // transaction it stays until the commit below and keeps the engine's write from being
    // committed.
    ASSERT_EQ(sqlite3_exec(reader, "begin; select cnt from KivSys_KivBase_KivID", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_THROW(counter->NextValue(), std::exception);
    EXPECT_THROW(counter->Allocate(500), std::exception);
    sqlite3_exec(reader, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "101");
    // The same number that failed before is handed out now, so the failures left no gap. The
    // stored 301 shows a second block of 200, from 101 to 300, as if the failed attempts had not
    // happened.
    EXPECT_EQ(counter->NextValue(), 101);
    EXPECT_EQ(Sql("select cnt from KivSys_KivBase_KivID"), "301");
}

// ---- loading by class name ----

TEST(SQLiteEngineModule, IsMadeByClassNameThroughTheRegistryFile) {
    TempDir temp;
    const std::string module = Eng::KivEngineModuleLoader::LocateModule("KivSQLiteEngine.dll");
    ASSERT_FALSE(module.empty());
    Eng::KivEngineTypeRegistry registry;
    registry.Add(KivSQLiteEngine::ClassName, module);
    registry.ToXmlFile((temp.Path() / "KivEngineRegistry.ereg").string());
    const char* saved = std::getenv("KivEngineRegistryPath");
    // The old value is copied before the variable is set, because setting it may invalidate the
    // pointer that getenv returned. Null means it was not set, and then it has to be removed
    // again, not set to an empty text.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("KivEngineRegistryPath", temp.Path().c_str(), 1);
    // The variable is restored right after the lookup and before the next ASSERT, since a failing
    // ASSERT leaves the function and would let the changed path reach later tests.
    const auto file = Eng::KivEngineModuleLoader::RegisteredModuleFile(KivSQLiteEngine::ClassName);
    if (previous)
        ::setenv("KivEngineRegistryPath", previous->c_str(), 1);
    else
        ::unsetenv("KivEngineRegistryPath");
    ASSERT_TRUE(file.has_value());
    const auto engine = Eng::KivDbEngine::Create(*file, KivSQLiteEngine::ClassName);
    ASSERT_NE(engine, nullptr);
    // The cast shows that the module delivered this very class, not merely some engine.
    EXPECT_NE(dynamic_cast<KivSQLiteEngine*>(engine.get()), nullptr);
    // A module asked for a class it does not contain answers null instead of throwing, so callers
    // have to check the result.
    EXPECT_EQ(Eng::KivDbEngine::Create(*file, "Veltrane.Oristal.DataObjects.DbEngine.KivMySqlEngine"), nullptr);
}
