/*
 * Checks how connection text becomes keyword and value pairs and back again, and how keywords and
 * parameter names are compared. One parameterised test runs a table of texts: it reduces the
 * builder to an ordered list of pairs, compares that, then feeds the builder's own output through
 * a second builder. The other tests cover failed parses, edits, quoting and refused keywords on
 * builders of their own. They share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/dbclient/DbConnectionStringBuilder.h>
#include <kiv/dbclient/DbNames.h>

namespace Veltrane::Oristal::Data::Client {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order and spelling the builder yields, so comparing with an expected list checks both
// as well as the values.
Pairs PairsOf(const DbConnectionStringBuilder& builder) {
    Pairs pairs;
    for (const auto& entry : builder.Entries()) pairs.emplace_back(entry.Key, entry.Value);
    return pairs;
}

struct ParseCase {
    const char* Text;
    Pairs Expected;
};

// GoogleTest finds this overload by the argument's type and shows the text in failure messages
// instead of the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.Text << '"'; }

class ConnectionStringParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ConnectionStringParseTest, ParsesPairs) {
    const ParseCase& c = GetParam();
    DbConnectionStringBuilder builder(c.Text);
    EXPECT_EQ(PairsOf(builder), c.Expected);
    // What the builder writes reads back as the same pairs.
    DbConnectionStringBuilder again(builder.ConnectionString());
    // Compares pairs rather than texts, because blanks, empty parts and the choice of quotes need
    // not survive a rewrite.
    EXPECT_EQ(PairsOf(again), c.Expected) << builder.ConnectionString();
}

// A doubled '=' belongs to the keyword and the first single one ends it, so "Key==With=Equals"
// gives "Key=With" and "Equals", while later ones belong to the value, as in "a=b". Inside quotes,
// a doubled quote of the same kind stands for one. A repeated keyword keeps its first spelling and
// place but takes the last value. Cases are named by index, since the texts hold characters a test
// name may not.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectionStringParseTest,
    testing::Values(ParseCase{"", {}}, ParseCase{";;  ;", {}}, ParseCase{"Data Source=a.db", {{"Data Source", "a.db"}}},
                    ParseCase{"  Data Source  =  a b.db  ; Mode=ReadOnly;",
                              {{"Data Source", "a b.db"}, {"Mode", "ReadOnly"}}},
                    ParseCase{"Password='semi;colon'", {{"Password", "semi;colon"}}},
                    ParseCase{"Password='it''s'", {{"Password", "it's"}}},
                    ParseCase{"Password=\"say \"\"hi\"\"\"", {{"Password", "say \"hi\""}}},
                    ParseCase{"Password=\"it's;\"", {{"Password", "it's;"}}},
                    ParseCase{"Password=' padded '", {{"Password", " padded "}}},
                    ParseCase{"Password=a=b", {{"Password", "a=b"}}}, ParseCase{"Empty=", {{"Empty", ""}}},
                    ParseCase{"Key==With=Equals", {{"Key=With", "Equals"}}},
                    ParseCase{"mode=1;MODE=2;Other=3", {{"mode", "2"}, {"Other", "3"}}},
                    ParseCase{"Both='a\"b''c;'", {{"Both", "a\"b'c;"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return "Case" + std::to_string(info.index); });

TEST(ConnectionStringBuilderTest, MalformedTextFailsWithoutShowingValues) {
    for (const char* text : {"NoEquals", "Key='unterminated secret", "Key='secret' trailing", "=value"}) {
        try {
            DbConnectionStringBuilder builder(text);
            ADD_FAILURE() << text;
        } catch (const Common::FormatException& e) {
            // Both quoted inputs contain this word, so a message that echoed the text would be
            // caught.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionStringBuilderTest, FailedParseKeepsPreviousPairs) {
    DbConnectionStringBuilder builder("A=1");
    // The open quote makes the parse fail, and the pair set before must survive it.
    EXPECT_THROW(builder.SetConnectionString("B='open"), Common::FormatException);
    EXPECT_EQ(PairsOf(builder), (Pairs{{"A", "1"}}));
}

TEST(ConnectionStringBuilderTest, KeywordsIgnoreCase) {
    DbConnectionStringBuilder builder("Data Source=x.db");
    EXPECT_TRUE(builder.ContainsKey("DATA SOURCE"));
    EXPECT_EQ(builder["data source"], "x.db");
    builder.SetItem("DATA SOURCE", "y.db");
    EXPECT_EQ(builder.Count(), 1u);
    // The value is replaced under the spelling the keyword was first given.
    EXPECT_EQ(builder.ConnectionString(), "Data Source=y.db");
    std::string value;
    EXPECT_TRUE(builder.TryGetValue("data SOURCE", value));
    EXPECT_EQ(value, "y.db");
    EXPECT_FALSE(builder.TryGetValue("Mode", value));
    EXPECT_THROW((void)builder["Mode"], Common::ArgumentException);
    EXPECT_TRUE(builder.Remove("DATA source"));
    EXPECT_FALSE(builder.Remove("Data Source"));
    EXPECT_EQ(builder.Count(), 0u);
}

TEST(ConnectionStringBuilderTest, WritesValuesThatNeedQuotesQuoted) {
    DbConnectionStringBuilder builder;
    builder.SetItem("Plain", "value");
    builder.SetItem("Semi", "a;b");
    builder.SetItem("Single", "it's");
    builder.SetItem("Lead", "'quoted'");
    builder.SetItem("Eq=Key", "x");
    // A ';' forces quotes. A quote in the middle of a value does not, but a leading one would be
    // read as an opening quote, so that value is wrapped in the other kind.
    EXPECT_EQ(builder.ConnectionString(), "Plain=value;Semi='a;b';Single=it's;Lead=\"'quoted'\";Eq==Key=x");
    EXPECT_EQ(builder.ToString(), builder.ConnectionString());
}

TEST(ConnectionStringBuilderTest, RefusesKeywordsThatCannotBeWritten) {
    DbConnectionStringBuilder builder;
    // An empty keyword, outer blanks, a semicolon and a control character are refused when set,
    // before any text is written.
    for (const char* key : {"", " Lead", "Trail ", "Semi;Colon", "Control\x01"})
        EXPECT_THROW(builder.SetItem(key, "v"), Common::ArgumentException) << key;
    EXPECT_EQ(builder.Count(), 0u);
}

TEST(NamesEqualTest, IgnoresCaseOfEveryLetter) {
    EXPECT_TRUE(NamesEqual("KivID", "kivid"));
    EXPECT_TRUE(NamesEqual("Größe", "GRÖSSE") == false);  // no expansion of ß
    EXPECT_TRUE(NamesEqual("Ärger", "äRGER"));
    EXPECT_FALSE(NamesEqual("abc", "abcd"));
    // The bytes ff and fe cannot occur in UTF-8. They have no case and match themselves alone,
    // while the letter before them still folds.
    EXPECT_FALSE(NamesEqual("a\xff", "a\xfe"));
    EXPECT_TRUE(NamesEqual("a\xff", "A\xff"));
    EXPECT_EQ(ParameterNameBody("@p1"), "p1");
    EXPECT_EQ(ParameterNameBody(":p1"), "p1");
    EXPECT_EQ(ParameterNameBody("$p1"), "p1");
    EXPECT_EQ(ParameterNameBody("p1"), "p1");
}

}  // namespace
}  // namespace Veltrane::Oristal::Data::Client
