// The table adapter over SQLite files: filling, writing changed rows in batches, the row-updated
// notification, concurrency failures and what a failed update leaves behind.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataTable.h>
#include <kiv/dbclient/DbDataAdapter.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbTransaction.h>

#include "SqliteTestSupport.h"

namespace Veltrane::Oristal::Data::Client::Sqlite {
namespace {

using Common::InvalidOperationException;

// Each test starts with three stored rows, an empty in-memory table and an adapter whose four
// commands share m_connection. SetUp fills nothing, so a test that changes or deletes a stored row
// must call Fill first; one that only adds rows can do without.
class SqliteAdapterTest : public SqliteTest {
protected:
    void SetUp() override {
        m_connection = Connect();
        // The UNIQUE name gives the tests a constraint to violate: a new row named "a" gets a
        // fresh key yet collides with stored row 1.
        Execute(m_connection,
                "CREATE TABLE Item (KivID BIGINT NOT NULL PRIMARY KEY, Name NVARCHAR(50) NOT NULL UNIQUE, Price DOUBLE);"
                "INSERT INTO Item VALUES (1, 'a', 1.0), (2, 'b', 2.0), (3, 'c', 3.0)");
        m_table = MakeTable();
        m_adapter = MakeAdapter(m_connection);
    }

    // The primary key is what lets Rows().Find look rows up by id and lets a repeated Fill refresh
    // rows instead of appending them. The function is static and builds a new table on each call,
    // so a test can hold a second table of the same shape.
    static std::shared_ptr<DataTable> MakeTable() {
        auto table = std::make_shared<DataTable>("Item");
        auto id = table->Columns().Add("KivID", ValueKind::Int64);
        table->Columns().Add("Name", ValueKind::String);
        table->Columns().Add("Price", ValueKind::Double);
        table->SetPrimaryKey({id});
        return table;
    }

    // The source version picks which value of the row is sent: Current for the new contents,
    // Original for the value the row had when last loaded or accepted.
    static void Bind(DbCommand& command, const char* name, DbType type, const char* column,
                     DataRowVersion version = DataRowVersion::Current) {
        DbParameter& parameter = command.Parameters().Add(name, type);
        parameter.SetSourceColumn(column);
        parameter.SetSourceVersion(version);
    }

    // The commands an engine makes for this table: values by column position, the key by its
    // original value, so that a row whose key changed is found under its stored key.
    static std::unique_ptr<DbDataAdapter> MakeAdapter(const std::shared_ptr<SqliteConnection>& connection) {
        auto adapter = std::make_unique<DbDataAdapter>();
        adapter->SetSelectCommand(Command(connection, "SELECT KivID, Name, Price FROM Item ORDER BY KivID"));
        std::shared_ptr<DbCommand> insert = Command(connection, "INSERT INTO Item (KivID, Name, Price) VALUES (@D0, @D1, @D2)");
        Bind(*insert, "@D0", DbType::Int64, "KivID");
        Bind(*insert, "@D1", DbType::String, "Name");
        Bind(*insert, "@D2", DbType::Double, "Price");
        // A row whose key went from 3 to 30 sends @D0 = 30 and @K0Original = 3, so the statement
        // finds the stored row 3 and renames it to 30.
        std::shared_ptr<DbCommand> update =
            Command(connection, "UPDATE Item SET KivID = @D0, Name = @D1, Price = @D2 WHERE KivID = @K0Original");
        Bind(*update, "@D0", DbType::Int64, "KivID");
        Bind(*update, "@D1", DbType::String, "Name");
        Bind(*update, "@D2", DbType::Double, "Price");
        Bind(*update, "@K0Original", DbType::Int64, "KivID", DataRowVersion::Original);
        std::shared_ptr<DbCommand> remove = Command(connection, "DELETE FROM Item WHERE KivID = @K0Original");
        Bind(*remove, "@K0Original", DbType::Int64, "KivID", DataRowVersion::Original);
        adapter->SetInsertCommand(std::move(insert));
        adapter->SetUpdateCommand(std::move(update));
        adapter->SetDeleteCommand(std::move(remove));
        return adapter;
    }

    // The values follow the column order of MakeTable. The row enters m_table as Added and reaches
    // the database only through Update.
    std::shared_ptr<DataRow> AddRow(std::int64_t id, const char* name, double price) {
        const std::vector<Value> values{Value(id), Value(name), Value(price)};
        return m_table->Rows().Add(values);
    }

    // Looks the row up by its key in the table, so after row 3 is given the key 30 it is found as
    // Row(30).
    std::shared_ptr<DataRow> Row(std::int64_t id) const { return m_table->Rows().Find(id); }

    // The stored rows as "id name price|...", read through a connection of its own.
    std::string Stored() const {
        // A separate connection sees only committed data, so work left in an open or rolled back
        // transaction cannot show up in the text. Whole doubles print without decimals: 1.0 reads
        // "1" and 1.5 reads "1.5".
        auto reader = Command(Connect(), "SELECT KivID, Name, Price FROM Item ORDER BY KivID")->ExecuteReader();
        std::string text;
        while (reader->Read()) {
            if (!text.empty()) text += '|';
            text += reader->GetValue(0).ToString() + " " + reader->GetString(1) + " " + reader->GetValue(2).ToString();
        }
        return text;
    }

    // Each notification as its statement kind and row count, "!" for a failure: "U2 D1! I1".
    void RecordReports() {
        // The subscription belongs to the adapter held at this moment; a test that replaces
        // m_adapter has to call this again. The handler also checks what must hold for each
        // notification, so tests that compare only the text get those checks too.
        m_adapter->RowUpdated.Subscribe([this](DbDataAdapter&, RowUpdatedEventArgs& args) {
            // Indexed by the numeric value of the statement type, so the letters must stay in the
            // order of that enumeration.
            static constexpr const char* kKinds[] = {"S", "I", "U", "D", "B"};
            if (!m_reports.empty()) m_reports += ' ';
            m_reports += kKinds[static_cast<int>(args.StatementType())] + std::to_string(args.RowCount());
            if (args.Errors()) m_reports += '!';
            EXPECT_EQ(args.Row(), args.Rows().front());
            // A successful batch affects one record per row, making the total equal the row count;
            // a failed one reports zero for its rows and in total.
            for (std::size_t i = 0; i < args.Rows().size(); ++i)
                EXPECT_EQ(args.RecordsAffected(i), args.Errors() ? 0 : 1);
            EXPECT_EQ(args.RecordsAffected(), args.Errors() ? 0 : args.RowCount());
        });
    }

    std::shared_ptr<SqliteConnection> m_connection;
    std::shared_ptr<DataTable> m_table;
    std::unique_ptr<DbDataAdapter> m_adapter;
    std::string m_reports;
};

// Covers an update, a delete, a change of key and an insert in one call, then checks that both
// sides agree and that nothing is left to send.
TEST_F(SqliteAdapterTest, WritesEveryKindOfChangeAndAcceptsTheRows) {
    EXPECT_EQ(m_adapter->Fill(*m_table), 3);
    EXPECT_FALSE(m_table->HasChanges());
    Row(1)->SetItem("Price", Value(1.5));
    Row(2)->Delete();
    Row(3)->SetItem("KivID", Value(std::int64_t{30}));
    AddRow(4, "d", 4.0);

    EXPECT_EQ(m_adapter->Update(*m_table), 4);
    // The order is by numeric key, so 4 comes before 30. Row 3 was moved to 30, not copied.
    EXPECT_EQ(Stored(), "1 a 1.5|4 d 4|30 c 3");
    EXPECT_FALSE(m_table->HasChanges());
    // Three loaded rows, less the deleted one, plus the new one. Accepting the changes is what
    // removes the deleted row from the table.
    EXPECT_EQ(m_table->Rows().Count(), 3u);
    // Accepting makes the new key the original one too; otherwise the next update of this row
    // would look for the key 3, which is no longer stored.
    EXPECT_EQ(Row(30)->Item("KivID", DataRowVersion::Original), Value(std::int64_t{30}));
    EXPECT_EQ(m_adapter->Update(*m_table), 0);
}

TEST_F(SqliteAdapterTest, FillAddsMissingColumnsAndRefreshesRowsByKey) {
    // With no columns of its own, the table takes names and kinds from the result of the select
    // command.
    DataTable bare("Item");
    EXPECT_EQ(m_adapter->Fill(bare), 3);
    ASSERT_EQ(bare.Columns().Count(), 3u);
    EXPECT_EQ(bare.Columns()[0].Kind(), ValueKind::Int64);
    EXPECT_EQ(bare.Columns()[1].Kind(), ValueKind::String);
    EXPECT_EQ(bare.Columns()[2].Kind(), ValueKind::Double);
    EXPECT_EQ(bare.Rows()[2]->Item(1, DataRowVersion::Current), Value("c"));

    m_adapter->Fill(*m_table);
    // A pending edit does not survive a refill: the stored "b" replaces it and the row counts as
    // unchanged again.
    Row(2)->SetItem("Name", Value("pending"));
    Execute(m_connection, "UPDATE Item SET Price = 9 WHERE KivID = 3");
    EXPECT_EQ(m_adapter->Fill(*m_table), 3);
    // The three rows read were matched by key with the three already there; appending them would
    // give six.
    EXPECT_EQ(m_table->Rows().Count(), 3u);
    EXPECT_EQ((*Row(2))["Name"], Value("b"));
    EXPECT_EQ((*Row(3))["Price"], Value(9.0));
    EXPECT_FALSE(m_table->HasChanges());
}

// A batch size and the notifications it must produce for the same six changes. Size 0 sets no
// limit.
struct BatchCase {
    std::int32_t BatchSize;
    const char* Reports;
};

class SqliteAdapterBatchTest : public SqliteAdapterTest, public testing::WithParamInterface<BatchCase> {};

// Rows are sent in table order: updates of 1 and 2, the delete of 3, inserts of 10, 11 and 12. A
// batch ends when it is full or when the statement kind changes, so size 2 gives U2, then D1
// alone, then I2 and I1.
TEST_P(SqliteAdapterBatchTest, BatchesFollowTheSizeAndTheStatementKind) {
    m_adapter->Fill(*m_table);
    Row(1)->SetItem("Price", Value(10.0));
    Row(2)->SetItem("Price", Value(20.0));
    Row(3)->Delete();
    AddRow(10, "x", 0.0);
    AddRow(11, "y", 0.0);
    AddRow(12, "z", 0.0);
    m_adapter->SetUpdateBatchSize(GetParam().BatchSize);
    RecordReports();

    EXPECT_EQ(m_adapter->Update(*m_table), 6);
    EXPECT_EQ(m_reports, GetParam().Reports);
    EXPECT_EQ(Stored(), "1 a 10|2 b 20|10 x 0|11 y 0|12 z 0");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SqliteAdapterBatchTest,
                         testing::Values(BatchCase{1, "U1 U1 D1 I1 I1 I1"}, BatchCase{2, "U2 D1 I2 I1"},
                                         BatchCase{0, "U2 D1 I3"}),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                             // Yields Size1, Size2 and Size0, which keeps the test names distinct
                             // as long as no two cases share a batch size.
                             return "Size" + std::to_string(info.param.BatchSize);
                         });

// The table still holds row 2 after another connection has removed it, so its update matches no
// record. The update of row 1 comes before it and the insert of row 4 after it, which shows what
// happens on both sides of the failure.
TEST_F(SqliteAdapterTest, ConcurrencyFailureThrowsAndLeavesEverythingAsBefore) {
    m_adapter->Fill(*m_table);
    Execute(Connect(), "DELETE FROM Item WHERE KivID = 2");
    Row(1)->SetItem("Price", Value(1.5));
    Row(2)->SetItem("Price", Value(2.5));
    AddRow(4, "d", 4.0);
    m_adapter->SetUpdateBatchSize(0);
    RecordReports();

    try {
        m_adapter->Update(*m_table);
        FAIL() << "no concurrency failure";
    } catch (const DbConcurrencyException& e) {
        EXPECT_STREQ(e.what(), "Concurrency violation: the UpdateCommand affected 0 of the expected 1 records.");
        EXPECT_EQ(e.Row(), Row(2));
        // Only the failing row is blamed, although the unlimited batch size put both updates in
        // one batch.
        EXPECT_EQ(e.RowCount(), 1);
    }
    // The batch of two is split at the failure: row 1 is reported as a success of its own, then
    // row 2 as the failure. No insert is reported because the call stops there.
    EXPECT_EQ(m_reports, "U1 U1!");
    // The adapter's own transaction took the first row's update back, and no row was accepted.
    EXPECT_EQ(Stored(), "1 a 1|3 c 3");
    EXPECT_EQ(Row(1)->RowState(), DataRowState::Modified);
    EXPECT_EQ(Row(2)->RowState(), DataRowState::Modified);
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Added);
}

// Rows 2 and 3 are gone from the database, so one update and one delete affect nothing. The
// handler clears both failures and the insert after them still runs.
TEST_F(SqliteAdapterTest, HandlerCanForgiveARowThatAffectedNothing) {
    m_adapter->Fill(*m_table);
    Execute(Connect(), "DELETE FROM Item WHERE KivID IN (2, 3)");
    Row(1)->SetItem("Price", Value(1.5));
    Row(2)->SetItem("Price", Value(2.5));
    Row(3)->Delete();
    AddRow(4, "d", 4.0);
    m_adapter->SetUpdateBatchSize(0);
    RecordReports();
    m_adapter->RowUpdated.Subscribe([](DbDataAdapter&, RowUpdatedEventArgs& args) {
        // Passes over successes and failures in which every row was affected; only a shortfall of
        // records is considered.
        if (args.Status() != UpdateStatus::ErrorsOccurred || args.RecordsAffected() >= args.RowCount()) return;
        // Rethrowing is how the handler learns the type of the stored exception. Anything other
        // than a concurrency failure is not caught here and leaves through the handler, which
        // makes Update fail.
        try {
            std::rethrow_exception(args.Errors());
        } catch (const DbConcurrencyException&) {
            args.SetStatus(UpdateStatus::Continue);
        }
    });

    // Rows released with Continue count as processed and are accepted, hence four and no remaining
    // changes, although only two records were written. SkipCurrentRow differs: it leaves the row
    // pending and uncounted.
    EXPECT_EQ(m_adapter->Update(*m_table), 4);
    EXPECT_EQ(m_reports, "U1 U1! D1! I1");
    EXPECT_EQ(Stored(), "1 a 1.5|4 d 4");
    EXPECT_FALSE(m_table->HasChanges());
}

// Row 4 is inserted before row 5 violates the unique name, so the test shows that a row already
// written in the same call is taken back as well.
TEST_F(SqliteAdapterTest, FailedCommandLeavesStorageAndRowsAsBefore) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    auto duplicate = AddRow(5, "a", 5.0);
    try {
        m_adapter->Update(*m_table);
        FAIL() << "no failure";
    } catch (const DbException& e) {
        // This is SQLite's extended result code, which tells a unique violation from other
        // constraint failures; the SQL state 23000 covers integrity violations in general.
        EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_EQ(e.SqlState(), "23000");
    }
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3");
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Added);
    EXPECT_EQ(duplicate->RowState(), DataRowState::Added);

    // Since both rows stayed Added, correcting the name is enough: the repeated call sends both
    // and returns 2.
    duplicate->SetItem("Name", Value("e"));
    EXPECT_EQ(m_adapter->Update(*m_table), 2);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4|5 e 5");
}

// The delete of row 1 precedes the insert of row 4 in table order, so it has already run when the
// handler throws. The handler's exception reaches the caller unchanged and the delete is undone.
TEST_F(SqliteAdapterTest, FailingHandlerLeavesStorageAndRowsAsBefore) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    Row(1)->Delete();
    m_adapter->RowUpdated.Subscribe([](DbDataAdapter&, RowUpdatedEventArgs& args) {
        if (args.StatementType() == StatementType::Insert) throw std::runtime_error("handler failed");
    });
    EXPECT_THROW(m_adapter->Update(*m_table), std::runtime_error);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3");
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Added);
    // A deleted row stays in the collection until it is accepted: rows 1, 2 and 3 plus the new row
    // 4.
    EXPECT_EQ(m_table->Rows().Count(), 4u);
    // The adapter must end its own transaction even when the exception comes from a handler, or
    // the connection could not begin another.
    EXPECT_EQ(m_connection->CurrentTransaction(), nullptr);
}

TEST_F(SqliteAdapterTest, InTheCallersTransactionTheCallerCommitsOrRollsBack) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    auto transaction = m_connection->BeginTransaction();
    // The adapter does not adopt the connection's pending transaction by itself, so each writing
    // command has to be given it.
    for (const auto* command : {&m_adapter->InsertCommand(), &m_adapter->UpdateCommand(), &m_adapter->DeleteCommand()})
        (*command)->SetTransaction(transaction);
    EXPECT_EQ(m_adapter->Update(*m_table), 1);
    EXPECT_TRUE(transaction->IsPending());
    // Rows are accepted when Update returns, before the caller decides on the transaction. The
    // rollback below does not turn the row back, so memory and database then differ until the
    // caller marks the row as added again.
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Unchanged);
    transaction->Rollback();
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3");

    // A command not given the pending transaction fails before anything is written.
    auto other = m_connection->BeginTransaction();
    // The commands still carry the first transaction, which has ended, while a different one is
    // pending on the connection; that mismatch is what is refused.
    Row(4)->SetAdded();
    EXPECT_THROW(m_adapter->Update(*m_table), InvalidOperationException);
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Added);
    other->Rollback();
}

// A status set in the handler comes after the statement has run, so it decides about the row in
// memory and the rows that follow, not about the record just written.
TEST_F(SqliteAdapterTest, SkippedRowsStayPending) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    auto skipped = AddRow(5, "e", 5.0);
    AddRow(6, "f", 6.0);
    auto token = m_adapter->RowUpdated.Subscribe([&](DbDataAdapter&, RowUpdatedEventArgs& args) {
        // Row() is the first row of a notification, so this comparison relies on rows being
        // reported one at a time.
        if (args.Row() == skipped) args.SetStatus(UpdateStatus::SkipCurrentRow);
    });
    // Three records are stored but two rows count: row 5 was written, yet it stays Added and would
    // be sent again.
    EXPECT_EQ(m_adapter->Update(*m_table), 2);
    EXPECT_EQ(skipped->RowState(), DataRowState::Added);
    EXPECT_EQ(Row(6)->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4|5 e 5|6 f 6");

    // The first handler must go, or it would also answer for row 5 in the second half. The records
    // are then removed and the rows accepted, so that 4, 5 and 6 can be marked as new once more.
    m_adapter->RowUpdated.Unsubscribe(token);
    Execute(m_connection, "DELETE FROM Item WHERE KivID >= 4");
    m_table->AcceptChanges();
    for (std::int64_t id : {4, 5, 6}) Row(id)->SetAdded();
    m_adapter->RowUpdated.Subscribe([&](DbDataAdapter&, RowUpdatedEventArgs& args) {
        if (args.Row() == skipped) args.SetStatus(UpdateStatus::SkipAllRemainingRows);
    });
    // Row 4 is written and accepted. Row 5 is written but stays pending, and row 6 is never sent;
    // what was sent before the stop is still committed.
    EXPECT_EQ(m_adapter->Update(*m_table), 1);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4|5 e 5");
    EXPECT_EQ(Row(6)->RowState(), DataRowState::Added);
}

// Covers a delete without a command, a parameter whose source column the table lacks, and an
// adapter with no commands at all.
TEST_F(SqliteAdapterTest, NothingIsSentWhenACommandOrColumnIsMissing) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    Row(2)->Delete();
    m_adapter->SetDeleteCommand(nullptr);
    EXPECT_THROW(m_adapter->Update(*m_table), InvalidOperationException);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3");

    // A new adapter brings the delete command back, so that the unknown column is the only reason
    // for the next failure.
    m_adapter = MakeAdapter(m_connection);
    m_adapter->UpdateCommand()->Parameters()["@D2"].SetSourceColumn("Cost");
    Row(1)->SetItem("Price", Value(1.5));
    EXPECT_THROW(m_adapter->Update(*m_table), InvalidOperationException);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3");
    EXPECT_TRUE(m_table->HasChanges());

    DbDataAdapter empty;
    EXPECT_THROW(empty.Fill(*m_table), InvalidOperationException);
    // Zero is a valid size and means no limit; negative sizes are refused.
    EXPECT_THROW(empty.SetUpdateBatchSize(-1), Common::ArgumentOutOfRangeException);
}

TEST_F(SqliteAdapterTest, RowsOfOneTableOnly) {
    m_adapter->Fill(*m_table);
    auto other = MakeTable();
    const std::vector<Value> values{Value(std::int64_t{9}), Value("z"), Value(9.0)};
    const std::vector<std::shared_ptr<DataRow>> rows{AddRow(4, "d", 4.0), other->Rows().Add(values)};
    // The mixed list is refused before its first row is sent: row 4 is still pending and is
    // written by the next call.
    EXPECT_THROW(m_adapter->Update(rows), Common::ArgumentException);

    // Only the rows given are written; unchanged ones among them are passed over.
    const std::vector<std::shared_ptr<DataRow>> some{Row(1), rows[0]};
    EXPECT_EQ(m_adapter->Update(some), 1);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4");
}

// The records are committed and counted, but the row states stay, so the caller has to accept the
// changes or the same rows would be sent again. The deleted row 3 remains in the collection, which
// is why it still counts four.
TEST_F(SqliteAdapterTest, WithoutAcceptingTheRowsStayPending) {
    m_adapter->Fill(*m_table);
    AddRow(4, "d", 4.0);
    Row(3)->Delete();
    m_adapter->SetAcceptChangesDuringUpdate(false);
    EXPECT_EQ(m_adapter->Update(*m_table), 2);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|4 d 4");
    EXPECT_EQ(Row(4)->RowState(), DataRowState::Added);
    EXPECT_EQ(m_table->Rows().Count(), 4u);
}

// Both Fill and Update open a closed connection and close it again. The stored rows must outlive
// the connection for this to work, as closing it would discard an in-memory SQLite database.
TEST_F(SqliteAdapterTest, ClosedConnectionIsOpenedForTheCallOnly) {
    m_connection->Close();
    EXPECT_EQ(m_adapter->Fill(*m_table), 3);
    EXPECT_EQ(m_connection->State(), ConnectionState::Closed);
    AddRow(4, "d", 4.0);
    EXPECT_EQ(m_adapter->Update(*m_table), 1);
    EXPECT_EQ(m_connection->State(), ConnectionState::Closed);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4");
}

// The adapter hands each row's values to the command beside its parameters; the parameters still
// show the values of the row sent last to a handler and to the caller afterwards.
TEST_F(SqliteAdapterTest, ParametersShowTheRowSentLast) {
    // There is no Fill, so the table holds only the two new rows and the unlimited batch size puts
    // them in one notification.
    AddRow(4, "d", 4.0);
    AddRow(5, "e", 5.0);
    m_adapter->SetUpdateBatchSize(0);
    std::vector<std::string> seen;
    m_adapter->RowUpdated.Subscribe([&](DbDataAdapter&, RowUpdatedEventArgs& args) {
        seen.push_back(args.Command()->Parameters()["@D1"].Value().ToString());
    });
    EXPECT_EQ(m_adapter->Update(*m_table), 2);
    // One entry, not two: the single notification for rows 4 and 5 shows the name of row 5, the
    // last one sent.
    EXPECT_EQ(seen, std::vector<std::string>{"e"});
    EXPECT_EQ(m_adapter->InsertCommand()->Parameters()["@D0"].Value(), Value(std::int64_t{5}));
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|4 d 4|5 e 5");

    // A failing row: the handler sees its values, and so does the caller after the failure.
    AddRow(6, "a", 6.0);
    seen.clear();
    EXPECT_THROW(m_adapter->Update(*m_table), DbException);
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    EXPECT_EQ(m_adapter->InsertCommand()->Parameters()["@D0"].Value(), Value(std::int64_t{6}));
}

// Values given beside the parameters: bound in place of the parameters' own, converted to a set
// type, and refused when there is not one entry per parameter.
TEST_F(SqliteAdapterTest, CommandRunsWithValuesGivenBesideItsParameters) {
    std::shared_ptr<DbCommand> insert = Command(m_connection, "INSERT INTO Item (KivID, Name, Price) VALUES (@a, @b, @c)");
    // The first two parameters get values but no explicit type, while @c is declared as a double;
    // the 32-bit integer 9 given for it is therefore converted on the way.
    insert->Parameters().AddWithValue("@a", Value(std::int64_t{7}));
    insert->Parameters().AddWithValue("@b", Value("own"));
    insert->Parameters().Add("@c", DbType::Double);
    insert->Parameters()["@c"].SetValue(Value(0.0));
    const Value id(std::int64_t{8});
    const Value name("a name longer than any text a value keeps inline");
    const Value price(std::int32_t{9});
    // The entries are pointers, so the values they point to must live until the call returns.
    const std::vector<const Value*> values{&id, &name, &price};
    EXPECT_EQ(insert->ExecuteNonQuery(values), 1);
    // A null entry stands for the parameter's own value. Here 7 and "own" come from the parameters
    // and only the price from the list, which stores "7 own 9".
    const std::vector<const Value*> some{nullptr, nullptr, &price};
    EXPECT_EQ(insert->ExecuteNonQuery(some), 1);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|7 own 9|8 a name longer than any text a value keeps inline 9");
    // Values given beside the parameters do not overwrite them, so the same command can be run
    // with its own values afterwards.
    EXPECT_EQ(insert->Parameters()["@b"].Value(), Value("own"));
    EXPECT_EQ(insert->Parameters()["@c"].Value(), Value(0.0));
    const std::vector<const Value*> tooFew{&id};
    EXPECT_THROW(insert->ExecuteNonQuery(tooFew), Common::ArgumentException);
}

// ---- New rows several to a statement ------------------------------------------------------------------------

// The same changes sent with rows one by one and four to a statement must end alike: the same
// notifications, stored rows, row states and parameter values; a violated constraint is found at
// its row. Ten new rows (ids 10 to 19), row 15 named "a" like a stored one when asked.
struct TogetherCase {
    const char* Name;
    bool Duplicate;
    bool Forgive;
    std::int32_t BatchSize;
};

class SqliteAdapterTogetherTest : public SqliteAdapterTest, public testing::WithParamInterface<TogetherCase> {
protected:
    // Everything that can be observed after one run, in forms that compare with a plain equality.
    // States has one digit per new row in id order, and Failure stays empty when Update succeeds.
    struct Outcome {
        std::string Reports;
        std::string Stored;
        std::string States;
        std::string Failure;
        Value LastId;
        int Together = 0;
    };

    // Runs the whole scenario from a clean start, sending up to the given number of rows in one
    // statement. Records of an earlier run are removed and the table and adapter rebuilt, so that
    // two runs in one test can be compared.
    Outcome Run(std::size_t together) {
        Execute(m_connection, "DELETE FROM Item WHERE KivID > 3");
        m_table = MakeTable();
        m_adapter = MakeAdapter(m_connection);
        m_reports.clear();
        // The first text is the start of the statement and the second the slots of one row,
        // repeated with commas for several rows. The slots have no names, so the parameters must
        // be in the order of the columns.
        m_adapter->InsertCommand()->SetRowsText("INSERT INTO Item (KivID, Name, Price) VALUES ", "(?,?,?)", together);
        EXPECT_EQ(m_adapter->InsertCommand()->RowsPerExecution(), together);
        m_adapter->Fill(*m_table);
        // An update ahead of the inserts shows whether a failure among the new rows also takes
        // back work of another kind.
        Row(1)->SetItem("Price", Value(1.5));
        std::vector<std::shared_ptr<DataRow>> added;
        for (std::int64_t id = 10; id < 20; ++id) {
            // Row 15 is the sixth of ten. In groups of four it falls inside the second group, 14
            // to 17, so the violation hits a statement that also carries good rows.
            const std::string name = GetParam().Duplicate && id == 15 ? "a" : "n" + std::to_string(id);
            added.push_back(AddRow(id, name.c_str(), static_cast<double>(id)));
        }
        m_adapter->SetUpdateBatchSize(GetParam().BatchSize);
        RecordReports();
        if (GetParam().Forgive)
            m_adapter->RowUpdated.Subscribe([](DbDataAdapter&, RowUpdatedEventArgs& args) {
                // Skipping drops the error and lets the call go on, while the duplicate stays
                // Added and shows as such in States.
                if (args.Status() == UpdateStatus::ErrorsOccurred) args.SetStatus(UpdateStatus::SkipCurrentRow);
            });
        Outcome outcome;
        // Counts the statements that carry more than one row.
        sqlite3_trace_v2(
            m_connection->Handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) {
                // This text holds the placeholders, not the bound values, so "),(" can come only
                // from the slots of neighbouring rows; an insert of one row never contains it.
                const std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                if (text.find("),(") != std::string::npos) ++*static_cast<int*>(context);
                return 0;
            },
            &outcome.Together);
        try {
            m_adapter->Update(*m_table);
        } catch (const DbException& e) {
            outcome.Failure = e.SqlState();
        }
        // The trace holds the address of a local counter, so it has to be removed before the
        // function returns. An exception from Update other than DbException would skip this line.
        sqlite3_trace_v2(m_connection->Handle(), 0, nullptr, nullptr);
        outcome.Reports = m_reports;
        outcome.Stored = Stored();
        for (const auto& row : added) outcome.States += std::to_string(static_cast<int>(row->RowState()));
        outcome.LastId = m_adapter->InsertCommand()->Parameters()["@D0"].Value();
        return outcome;
    }
};

TEST_P(SqliteAdapterTogetherTest, EndsAsRowsSentOneByOne) {
    const Outcome alone = Run(1);
    const Outcome together = Run(4);
    EXPECT_EQ(together.Reports, alone.Reports);
    EXPECT_EQ(together.Stored, alone.Stored);
    EXPECT_EQ(together.States, alone.States);
    EXPECT_EQ(together.Failure, alone.Failure);
    EXPECT_EQ(together.LastId, alone.LastId);
    EXPECT_EQ(alone.Together, 0);
    // Rows go together only within one notification's batch.
    const std::int32_t batch = GetParam().BatchSize;
    // Groups of exactly four are needed here: batches of three never fill one, while a batch of
    // six or all ten rows do.
    EXPECT_EQ(together.Together > 0, batch == 0 || batch >= 4);
    // What one by one gives, so that both cannot be wrong alike.
    if (!GetParam().Duplicate) {
        EXPECT_EQ(alone.Stored.find("19 n19 19") != std::string::npos, true);
        EXPECT_TRUE(alone.Failure.empty());
    } else if (GetParam().Forgive) {
        // The duplicate is missing and the row after it is present, so the forgiven failure did
        // not end the call.
        EXPECT_EQ(alone.Stored.find("15 "), std::string::npos);
        EXPECT_NE(alone.Stored.find("16 n16 16"), std::string::npos);
    } else {
        EXPECT_EQ(alone.Failure, "23000");
        // Row 1 is back at price 1 rather than 1.5: the update before the inserts was undone too.
        EXPECT_EQ(alone.Stored, "1 a 1|2 b 2|3 c 3");
    }
}

// The cases cover no failure with and without full groups, and a duplicate that ends the call or
// is skipped. In batches of six, ids 10 to 15 form the first batch, which puts the duplicate in
// its last place.
INSTANTIATE_TEST_SUITE_P(Cases, SqliteAdapterTogetherTest,
                         testing::Values(TogetherCase{"AllNew", false, false, 0}, TogetherCase{"Batches3", false, false, 3},
                                         TogetherCase{"Duplicate", true, false, 0},
                                         TogetherCase{"DuplicateForgiven", true, true, 0},
                                         TogetherCase{"DuplicateForgivenBatches6", true, true, 6}),
                         [](const testing::TestParamInfo<TogetherCase>& info) { return std::string(info.param.Name); });

// A statement of several rows is one statement: a violated constraint takes back all of its rows
// and leaves the transaction and what it wrote before. The rows text belongs to its command text
// and to as many parameters as its row has slots.
TEST_F(SqliteAdapterTest, RowsTogetherAreWrittenAllOrNone) {
    std::shared_ptr<DbCommand> insert = Command(m_connection, "INSERT INTO Item (KivID, Name, Price) VALUES (@a, @b, @c)");
    insert->Parameters().Add("@a", DbType::Int64);
    insert->Parameters().Add("@b", DbType::String);
    insert->Parameters().Add("@c", DbType::Double);
    insert->SetRowsText("INSERT INTO Item (KivID, Name, Price) VALUES ", "(?,?,?)", 8);
    ASSERT_EQ(insert->RowsPerExecution(), 8u);

    const Value ids[] = {Value(std::int64_t{7}), Value(std::int64_t{8}), Value(std::int64_t{9})};
    const Value names[] = {Value("x"), Value("y"), Value("b")};
    // An integer price is sent as the parameter's type, a double.
    const Value price(std::int32_t{5});
    std::vector<std::vector<const Value*>> values;
    for (int i = 0; i < 3; ++i) values.push_back({&ids[i], &names[i], &price});
    // The spans refer to the inner vectors, and those to the values above, so neither may change
    // or go away while rows is in use.
    std::vector<std::span<const Value* const>> rows(values.begin(), values.end());

    auto transaction = m_connection->BeginTransaction();
    insert->SetTransaction(transaction);
    // Eight is an upper limit, not a fixed size; two rows are accepted as they are.
    EXPECT_EQ(insert->ExecuteNonQueryRows(std::span(rows).first(2)), 2);
    // The third row's name is taken: none of the three is written, the first two stay.
    try {
        insert->ExecuteNonQueryRows(rows);
        FAIL() << "no failure";
    } catch (const DbException& e) {
        EXPECT_EQ(e.SqlState(), "23000");
    }
    // The failure undoes its own statement only. The transaction stays open, and the commit below
    // keeps rows 7 and 8 from the first call.
    EXPECT_TRUE(transaction->IsPending());
    transaction->Commit();
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|7 x 5|8 y 5");

    // Four parameters no longer match the three slots, so the command falls back to one row per
    // execution. The rows text is kept, and removing the extra parameter brings the eight back.
    insert->Parameters().Add("@d", DbType::Int64);
    EXPECT_EQ(insert->RowsPerExecution(), 1u);
    insert->Parameters().RemoveAt(3);
    EXPECT_EQ(insert->RowsPerExecution(), 8u);
    // Setting the command text drops the rows text even when the text is the same, so SetRowsText
    // has to come after it.
    insert->SetCommandText(insert->CommandText());
    EXPECT_EQ(insert->RowsPerExecution(), 1u);
    EXPECT_THROW(insert->ExecuteNonQueryRows(rows), Common::NotSupportedException);
    const Value fresh("z");
    const std::vector<const Value*> last{&ids[2], &fresh, &price};
    const std::span<const Value* const> one[] = {last};
    // Without a rows text the method still takes a single row; only several at once are refused.
    EXPECT_EQ(insert->ExecuteNonQueryRows(one), 1);
    EXPECT_EQ(Stored(), "1 a 1|2 b 2|3 c 3|7 x 5|8 y 5|9 z 5");
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client::Sqlite
