// The SQL Server client without a server: how connection strings become ODBC connection strings,
// how named parameters become positional markers, and how a connection that cannot be made fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbConnection.h>
#include <kiv/dbclient/DbException.h>
#include <kiv/dbclient/DbParameter.h>

#include "dbclient/SqlServerConnectionStringBuilder.h"
#include "dbclient/odbc/OdbcDriver.h"

namespace Client = Veltrane::Oristal::Data::Client;
using Client::SqlServerConnectionStringBuilder;

TEST(SqlServerConnectionString, OdbcForm) {
    // A port after a comma moves to its own keyword, "." and "(local)" become localhost, and the
    // "tcp:" prefix is dropped. A value with ';' is put in braces with '}' doubled, so a;b}c
    // becomes {a;b}}c}. An empty password is still written, whereas Integrated Security=False and
    // Pooling leave no trace. FreeTDS is used when no driver is named.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Data Source=SRV;Initial Catalog=Projects;Integrated Security=SSPI",
         "Driver=FreeTDS;Server=SRV;Database=Projects;Trusted_Connection=Yes;"},
        {"Server=db.example,1444;Database=P;UID=kiv;PWD='a;b}c';MultipleActiveResultSets=true",
         "Driver=FreeTDS;Server=db.example;Port=1444;Database=P;UID=kiv;PWD={a;b}}c};MARS_Connection=Yes;"},
        {"Data Source=.\\SQLEXPRESS;User ID=sa;Password=;Integrated Security=False",
         "Driver=FreeTDS;Server=localhost\\SQLEXPRESS;UID=sa;PWD=;"},
        {"Data Source=tcp:(local);Driver=ODBC Driver 18 for SQL Server;Port=1433;TDS_Version=7.4;Pooling=no",
         "Driver=ODBC Driver 18 for SQL Server;Server=localhost;Port=1433;TDS_Version=7.4;"},
    };
    for (const auto& [given, odbc] : cases)
        EXPECT_EQ(SqlServerConnectionStringBuilder(given).OdbcConnectionString(), odbc) << given;
}

TEST(SqlServerConnectionString, KeywordsAreCanonicalAndCheckedWithoutShowingValues) {
    SqlServerConnectionStringBuilder builder;
    builder.SetItem("uid", "kiv");
    builder.SetItem("trusted_connection", "yes");
    builder.SetItem("timeout", "12");
    // Other spellings of a keyword are stored under its main name, and "yes" is stored as True.
    EXPECT_EQ(builder.ConnectionString(), "User ID=kiv;Integrated Security=True;Connect Timeout=12");
    EXPECT_EQ(builder.ConnectTimeoutSeconds(), 12);
    EXPECT_TRUE(builder.IsIntegratedSecurity());
    // The first keyword is unknown; the other two are known but get a value that is neither a
    // boolean nor a number. The word hidden must not reach the message in any of the three.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Passw0rd", "hidden-1"}, {"Pooling", "hidden-2"}, {"Connect Timeout", "hidden-3"}}) {
        try {
            builder.SetItem(key, value);
            ADD_FAILURE() << key;
        } catch (const Veltrane::Oristal::Common::ArgumentException& refused) {
            EXPECT_EQ(std::string(refused.what()).find("hidden"), std::string::npos) << refused.what();
        }
    }
}

TEST(SqlServerConnectionString, NamedParametersBecomePositionalMarkers) {
    // The order of adding fixes the indexes expected below: @KivDatabaseName is 0, @a is 1 and @b
    // is 2.
    Client::DbParameterCollection parameters;
    parameters.AddWithValue("@KivDatabaseName", Veltrane::Oristal::Data::Value("P"));
    parameters.AddWithValue("@a", Veltrane::Oristal::Data::Value(1));
    parameters.AddWithValue("@b", Veltrane::Oristal::Data::Value(2));
    struct Case {
        std::string Text;
        std::string Expected;
        std::vector<std::size_t> Order;
    };
    // Order lists the parameter index for each marker written, so "@b, @a, @b" gives 2, 1, 2.
    // Names are matched whole and without case: @A is replaced, @ab is not. Names outside the
    // collection, such as the local variable @spid, and text in quotes, brackets or comments stay
    // as they are.
    const std::vector<Case> cases = {
        {"select * from [T] where [x]=@a and [y]=@b", "select * from [T] where [x]=? and [y]=?", {1, 2}},
        {"select @b, @a, @b", "select ?, ?, ?", {2, 1, 2}},
        {"DECLARE @spid int SELECT @spid = db_id(@KivDatabaseName) WHERE @@spid > 0",
         "DECLARE @spid int SELECT @spid = db_id(?) WHERE @@spid > 0", {0}},
        {"select '@a', N'it''s @a', [@a]]x], \"@a\" -- @a\n, @a /* @b */", "select '@a', N'it''s @a', [@a]]x], \"@a\" -- @a\n, ? /* @b */", {1}},
        {"select @ab, @A", "select @ab, ?", {1}},
        {"insert into t (d) values (?)", "insert into t (d) values (?)", {}},
    };
    for (const auto& c : cases) {
        const auto translated = Client::Odbc::TranslateParameters(c.Text, parameters);
        EXPECT_EQ(translated.Text, c.Expected) << c.Text;
        EXPECT_EQ(translated.Order, c.Order) << c.Text;
    }
}

TEST(SqlServerConnectionString, AConnectionThatCannotBeMadeFailsWithoutItsPassword) {
    const auto client = Client::SqlServerClient::Odbc();
    // Creating the connection does not load the driver, so the unknown driver name comes to light
    // in Open.
    const auto connection =
        client->CreateConnection("Driver=Kiv No Such Driver;Data Source=nowhere;User ID=kiv;Password=Secret-9");
    EXPECT_TRUE(client->IsClientConnection(*connection));
    EXPECT_EQ(connection->DataSource(), "nowhere");
    try {
        connection->Open();
        ADD_FAILURE() << "opened";
    } catch (const Client::DbException& failure) {
        EXPECT_EQ(std::string(failure.what()).find("Secret-9"), std::string::npos) << failure.what();
        EXPECT_FALSE(failure.SqlState().empty());
    }
    // A failed Open leaves the connection closed, not half open.
    EXPECT_EQ(connection->State(), Client::ConnectionState::Closed);
    // An unknown keyword is refused on creation, before any attempt to connect.
    EXPECT_THROW(client->CreateConnection("Data Source=x;Unknown Keyword=1"), Veltrane::Oristal::Common::ArgumentException);
}
