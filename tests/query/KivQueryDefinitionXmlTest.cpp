// Query definitions: constructor defaults, primary table names, the XML document's shape, round
// trips of nested trees, and the bounds that keep documents from anyone harmless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/query/KivQueryDefinition.h>

#include "support/KivTempDir.h"

using namespace Veltrane::Oristal::DataObjects;
using KivTest::TempDir;
using Veltrane::Oristal::Common::FormatException;
using Veltrane::Oristal::Common::InvalidOperationException;

namespace {

// Writes the definition and reads it back from the same stream. A stringstream keeps separate read
// and write positions, so reading starts at the first byte without a rewind. Callers compare the
// result with == to see what was lost on the way.
KivQueryDefinition RoundTrip(const KivQueryDefinition& definition) {
    std::stringstream stream;
    definition.ToXmlStream(stream);
    return KivQueryDefinition::FromXmlStream(stream);
}

// A table specification whose every field survives a round trip (a null field reads back as the
// parameterless constructor's empty string).
std::shared_ptr<KivTableQuerySpecification> Table(const std::string& name, const std::string& alias = {}) {
    auto table = std::make_shared<KivTableQuerySpecification>(name, std::string("Flow > 1"));
    // The constructor with a name and a filter leaves the correlation name and the qualifier null.
    // Without these two calls each would read back as an empty string and the copy would no longer
    // equal the original.
    table->SetCorrelationName(alias);
    table->SetTableQualifier(std::string());
    return table;
}

// Wraps a body in the root element and binds the xsi prefix there, so bodies can write xsi:type
// without declaring it. Tests that need another root or prefix hand their whole text to Read.
std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<KivQueryDefinition xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
           body + "</KivQueryDefinition>";
}

KivQueryDefinition Read(const std::string& document) {
    std::istringstream stream(document);
    return KivQueryDefinition::FromXmlStream(stream);
}

// A specification whose left side is nested `depth` levels of equal joins over one table.
std::string NestedJoins(int depth) {
    // Depth counts specifications, not joins: depth 3 gives a QuerySpecification join, a
    // LeftQuerySpecification join inside it, and a table as the innermost left side.
    std::string open, close;
    for (int i = 0; i < depth - 1; ++i) {
        open += std::string(i == 0 ? "<QuerySpecification" : "<LeftQuerySpecification") +
                " xsi:type=\"KivEqualJoinQuerySpecification\">";
        // Each closing tag goes in front of those collected so far, so the tags close in the
        // reverse of the order in which they were opened.
        close = std::string(i == 0 ? "</QuerySpecification>" : "</LeftQuerySpecification>") + close;
    }
    // With depth 1 the loop adds no join, so the table itself has to carry the root's element
    // name. At any greater depth it is the left side of the last join.
    const std::string leaf = std::string(depth == 1 ? "QuerySpecification" : "LeftQuerySpecification");
    return open + "<" + leaf + " xsi:type=\"KivTableQuerySpecification\"><TableName>Pump</TableName></" + leaf + ">" +
           close;
}

}  // namespace

TEST(KivQueryDefinitionTest, ConstructorsSetTheDocumentedDefaults) {
    const KivTableQuerySpecification byName("Pump");
    EXPECT_EQ(byName.Filter(), std::string());
    EXPECT_EQ(byName.CorrelationName(), std::string());
    EXPECT_EQ(byName.TableQualifier(), std::string());
    // An explicit null filter is turned into an empty string, but the correlation name stays null
    // here, unlike with the constructor that takes the name alone. The difference shows in the
    // XML, where null fields are left out.
    const KivTableQuerySpecification withNullFilter("Pump", std::nullopt);
    EXPECT_EQ(withNullFilter.Filter(), std::string());
    EXPECT_FALSE(withNullFilter.CorrelationName().has_value());

    const KivQueryDefinition empty;
    ASSERT_TRUE(empty.SelectList().has_value());
    EXPECT_TRUE(empty.SelectList()->empty());
    // These conditions test presence, not content: an empty filter string would count as set and
    // fail here.
    EXPECT_FALSE(empty.QuerySpecification() || empty.Filter() || empty.GroupBy() || empty.OrderBy() ||
                 empty.DerivedProperties());
    EXPECT_EQ(empty.PrimaryTableName(), KivQualifiedName{});

    const KivAggregateFunction count;
    EXPECT_EQ(count.Aggregate(), AggregateType::Count);
    EXPECT_EQ(count.PropertyName(), std::string());
    const KivEqualJoinQuerySpecification join;
    EXPECT_EQ(join.JoinOperation(), JoinType::Unknown);
    EXPECT_FALSE(join.LeftJoinColumns().has_value());
}

// The name is found by following left sides down through sets and joins until a table is reached.
// Here the path is set, inner join, then the table plant.Pump.
TEST(KivQueryDefinitionTest, PrimaryTableNameIsTheLeftMostTable) {
    auto inner = std::make_shared<KivEqualJoinQuerySpecification>(JoinType::Inner, std::vector<std::string>{"Id"},
                                                                  std::vector<std::string>{"Id"}, Table("Pump"),
                                                                  Table("Valve"));
    // Replaces the left table given to the constructor, so the expected name also shows that the
    // lookup uses the current left side and not the first one.
    inner->SetLeftQuerySpecification(std::make_shared<KivTableQuerySpecification>(KivQualifiedName{"plant", "Pump"}, std::nullopt));
    const KivSetQuerySpecification set(inner, Table("Tank"), SetOpType::Union, false, std::nullopt, std::nullopt);
    EXPECT_EQ(set.PrimaryTableName(), (KivQualifiedName{"plant", "Pump"}));
    // With no left side the result is the empty name. The lookup does not fall back to the right
    // side, although Tank is there.
    const KivRelationshipQuerySpecification noLeft(std::nullopt, "A", "B", nullptr, Table("Tank"));
    EXPECT_EQ(noLeft.PrimaryTableName(), KivQualifiedName{});
}

TEST(KivQueryDefinitionXmlTest, AnEmptyDefinitionHasOnlyAnEmptySelectList) {
    const KivQueryDefinition empty;
    const std::string xml = empty.ToXmlString();
    EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
    EXPECT_NE(xml.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos);
    EXPECT_NE(xml.find("xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""), std::string::npos);
    EXPECT_NE(xml.find("SelectList"), std::string::npos);
    // These are plain substring searches over the whole document. They work because neither the
    // root's name nor the namespace addresses contain one of these words.
    for (const char* absent : {"OrderBy", "GroupBy", "Filter", "QuerySpecification", "DerivedProperties"})
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    EXPECT_TRUE(RoundTrip(empty) == empty);
}

TEST(KivQueryDefinitionXmlTest, ChildrenAreWrittenInTheDocumentOrder) {
    // The filter holds both angle brackets and apostrophes: the expected text below has the
    // brackets escaped and the apostrophes as they are.
    KivQueryDefinition definition({{"Tag"}}, Table("Pump", "p"), std::vector<KivDerivedProperty>{{"n", std::make_shared<KivAggregateFunction>()}},
                                  std::string("Tag <> ''"), std::vector<std::string>{"Tag"},
                                  std::vector<KivSortItem>{{"Tag", ListSortDirection::Descending}});
    const std::string xml = definition.ToXmlString();
    std::size_t last = 0;
    // Filter occurs twice, once for the definition and once for its table, so the entries carry
    // part of the content to tell them apart.
    for (const char* element : {"<OrderBy>", "<SortDirection>Descending</SortDirection>", "<SortColumn>Tag</SortColumn>",
                                "<GroupBy>", "<Filter>Tag &lt;&gt; ''</Filter>",
                                "<QuerySpecification xsi:type=\"KivTableQuerySpecification\">", "<CorrelationName>p",
                                "<Filter>Flow &gt; 1", "<TableName>Pump", "<DerivedProperties>",
                                "<Expression xsi:type=\"KivAggregateFunction\">", "<Aggregate>Count</Aggregate>",
                                "<Name>n</Name>", "<SelectList>", "<string>Tag</string>"}) {
        // Each search starts at the previous hit, so an element that exists but was written too
        // early is not found and the assertion names it.
        const std::size_t at = xml.find(element, last);
        ASSERT_NE(at, std::string::npos) << element << " in\n" << xml;
        last = at;
    }
    // A null field is left out, and reads back as the parameterless constructor leaves it.
    const KivQueryDefinition nulls({}, std::make_shared<KivTableQuerySpecification>("Pump", std::nullopt));
    // The two-argument constructor leaves the qualifier null, which is why the element is missing
    // here and why the value read back below is an empty string instead of null.
    EXPECT_EQ(nulls.ToXmlString().find("TableQualifier"), std::string::npos);
    const KivQueryDefinition back = RoundTrip(nulls);
    const auto* read = dynamic_cast<const KivTableQuerySpecification*>(back.QuerySpecification().get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->TableQualifier(), std::string());
}

TEST(KivQueryDefinitionXmlTest, NestedTreesRoundTripWithEveryType) {
    auto join = std::make_shared<KivEqualJoinQuerySpecification>(
        JoinType::LeftOuter, std::vector<std::string>{"p.Tag", "Size"}, std::vector<std::string>{"v.Tag", "Size"},
        Table("Pump", "p"), Table("Valve", "v"));
    auto related = std::make_shared<KivRelationshipQuerySpecification>(std::vector<std::string>{"Pipe", "Hose"},
                                                                       std::string("From"), std::string("To"),
                                                                       Table("Tank"), Table("Pump"));
    // This set has an empty list as its last argument, while the outer set below passes null for
    // one of its lists, so the tree holds both an empty and an absent list.
    auto set = std::make_shared<KivSetQuerySpecification>(join, related, SetOpType::Intersect, true,
                                                          std::vector<std::string>{"Tag"},
                                                          std::vector<std::string>{});
    auto table = std::make_shared<KivTableQuerySpecification>(KivQualifiedName{"other", "Pump"}, std::nullopt);
    // Left null, the name would read back as an empty string and the comparison below would fail.
    table->SetCorrelationName(std::string());
    auto outer = std::make_shared<KivSetQuerySpecification>(set, table, SetOpType::Union, false, std::nullopt,
                                                            std::vector<std::string>{"Tag"});
    // Besides the nested tree this carries the small edge cases: an empty filter, an empty
    // group-by list, a sort item without a column name, and a derived property with an empty name
    // and no expression.
    const KivQueryDefinition definition(
        std::vector<std::string>{"total", "Tag"}, outer,
        std::vector<KivDerivedProperty>{{"total", std::make_shared<KivAggregateFunction>(AggregateType::Sum, std::string("Size"))},
                                        {"plain", std::make_shared<KivPropertyExpression>()},
                                        {std::string(), nullptr}},
        std::string(), std::vector<std::string>{}, std::vector<KivSortItem>{{"", ListSortDirection::Ascending}});

    const KivQueryDefinition back = RoundTrip(definition);
    EXPECT_TRUE(back == definition) << definition.ToXmlString() << "\n---\n" << back.ToXmlString();
    // The casts look at the types in the tree that was read, so this part of the check does not
    // depend on operator==.
    const auto* readSet = dynamic_cast<const KivSetQuerySpecification*>(back.QuerySpecification().get());
    ASSERT_NE(readSet, nullptr);
    EXPECT_NE(dynamic_cast<const KivSetQuerySpecification*>(readSet->LeftQuerySpecification().get()), nullptr);
    // The left-most path runs through the outer set, the inner set and the join to the table Pump
    // with its empty qualifier. The table qualified with "other" is on a right side and has no
    // influence.
    EXPECT_EQ(back.PrimaryTableName(), (KivQualifiedName{"", "Pump"}));
}

TEST(KivQueryDefinitionXmlTest, FilesRoundTripAndAreReplacedWhole) {
    TempDir dir;
    const std::string file = (dir.Path() / "query.kqd").string();
    // The old content is far longer than the document written over it. If the file were not
    // truncated, the remaining x characters would follow the root element and the read would fail.
    TempDir::WriteFile(file, std::string(10000, 'x'));
    const KivQueryDefinition definition({{"Tag"}}, Table("Pump"));
    definition.ToXmlFile(file);
    EXPECT_TRUE(KivQueryDefinition::FromXmlFile(file) == definition);
    // A file that is not there is reported as a file system error, not as the FormatException used
    // for unreadable content.
    EXPECT_THROW(KivQueryDefinition::FromXmlFile((dir.Path() / "missing.kqd").string()), std::filesystem::filesystem_error);
}

// The unknown element contains a SelectList of its own. A reader that looked at descendants
// instead of direct children would pick up "no" from it.
TEST(KivQueryDefinitionXmlTest, ReadingAcceptsAnyOrderSkipsUnknownElementsAndKeepsDefaults) {
    const KivQueryDefinition read = Read(Document(
        "<Unknown><SelectList><string>no</string></SelectList></Unknown>"
        "<SelectList><string>B</string><other/><string>A</string></SelectList>"
        "<QuerySpecification xsi:type=\"KivRelationshipQuerySpecification\">"
        "<RelationshipTypes><string>Pipe</string></RelationshipTypes>"
        "<LeftQuerySpecification xsi:type=\"KivTableQuerySpecification\"><TableName>Pump</TableName></LeftQuerySpecification>"
        "<Surprise>1</Surprise></QuerySpecification>"
        "<Filter/>"));
    // The strings keep their document order, B before A, and the unknown element between them
    // leaves no empty entry.
    EXPECT_EQ(read.SelectList(), (std::vector<std::string>{"B", "A"}));
    // An element that is present but empty gives an empty string, while the missing OrderBy below
    // stays null.
    EXPECT_EQ(read.Filter(), std::string());
    EXPECT_FALSE(read.OrderBy().has_value());
    const auto* related = dynamic_cast<const KivRelationshipQuerySpecification*>(read.QuerySpecification().get());
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(related->LeftRole(), std::string());  // the parameterless constructor's value
    const auto* left = dynamic_cast<const KivTableQuerySpecification*>(related->LeftQuerySpecification().get());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->Filter(), std::string());
    EXPECT_EQ(left->TableName(), std::string("Pump"));

    // Another prefix bound to the schema-instance namespace names the type as well.
    const KivQueryDefinition prefixed = Read(
        "<KivQueryDefinition xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<QuerySpecification i:type=\"KivTableQuerySpecification\"><TableName>Pump</TableName></QuerySpecification>"
        "</KivQueryDefinition>");
    // The document binds the prefix i and never mentions xsi, so a non-null cast shows that the
    // attribute was matched by its namespace. The failing case with q:type in the next test is the
    // counterpart.
    EXPECT_NE(dynamic_cast<const KivTableQuerySpecification*>(prefixed.QuerySpecification().get()), nullptr);
}

// Each case must end in a FormatException. A document that is read without one reaches
// ADD_FAILURE, and an exception of another type leaves the loop and fails the test.
TEST(KivQueryDefinitionXmlTest, DocumentsThatAreNotDefinitionsFailCleanly) {
    struct Case {
        const char* Name;
        std::string Document;
    };
    const Case cases[] = {
        {"other root", "<DatabaseLink/>"},
        {"unknown specification type",
         Document("<QuerySpecification xsi:type=\"KivQueryDefinition\"><TableName>Pump</TableName></QuerySpecification>")},
        {"abstract join type", Document("<QuerySpecification xsi:type=\"KivJoinQuerySpecification\"/>")},
        {"type from another namespace",
         "<KivQueryDefinition xmlns:q=\"urn:other\"><QuerySpecification q:type=\"KivTableQuerySpecification\"/>"
         "</KivQueryDefinition>"},
        {"missing specification type", Document("<QuerySpecification><TableName>Pump</TableName></QuerySpecification>")},
        {"unknown expression type",
         Document("<DerivedProperties><KivDerivedProperty><Expression xsi:type=\"System.Object\"/></KivDerivedProperty>"
                  "</DerivedProperties>")},
        {"unknown enumeration member",
         Document("<QuerySpecification xsi:type=\"KivEqualJoinQuerySpecification\"><JoinOperation>Cross</JoinOperation>"
                  "</QuerySpecification>")},
        {"not a boolean", Document("<QuerySpecification xsi:type=\"KivSetQuerySpecification\"><All>yes</All></QuerySpecification>")},
        {"bad direction", Document("<OrderBy><KivSortItem><SortDirection>Up</SortDirection></KivSortItem></OrderBy>")},
        {"not XML", "KivQueryDefinition"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        try {
            Read(c.Document);
            ADD_FAILURE() << c.Name << " was read";
        } catch (const FormatException& e) {
            // The message is checked as well, so errors from the XML parser and errors found while
            // interpreting the elements must both arrive with the same introduction.
            EXPECT_NE(std::string(e.what()).find("Cannot read the query definition from the stream"), std::string::npos)
                << c.Name << ": " << e.what();
        }
    }
}

TEST(KivQueryDefinitionXmlTest, DocumentTypesEntitiesAndExternalReferencesAreRefused) {
    TempDir dir;
    const std::string secret = (dir.Path() / "secret.txt").string();
    // The file really exists and is readable, so a parser that resolved the external entity would
    // have content to return, and the check on the message below would notice it.
    TempDir::WriteFile(secret, "TOP-SECRET");
    // In turn: an entity declared inside the document, an entity that points to a local file, an
    // external document type, and a reference to an entity that was never declared.
    const std::string cases[] = {
        "<!DOCTYPE KivQueryDefinition [<!ENTITY x \"boom\">]><KivQueryDefinition><Filter>&x;</Filter></KivQueryDefinition>",
        "<!DOCTYPE KivQueryDefinition [<!ENTITY x SYSTEM \"file://" + secret +
            "\">]><KivQueryDefinition><Filter>&x;</Filter></KivQueryDefinition>",
        "<!DOCTYPE KivQueryDefinition SYSTEM \"http://127.0.0.1:9/q.dtd\"><KivQueryDefinition/>",
        "<KivQueryDefinition><Filter>&undefined;</Filter></KivQueryDefinition>",
    };
    for (const std::string& document : cases) {
        try {
            Read(document);
            ADD_FAILURE() << "read: " << document;
        } catch (const FormatException& e) {
            EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos);
        }
    }
}

TEST(KivQueryDefinitionXmlTest, NestingIsBoundedAt64Specifications) {
    // The deepest accepted tree has 64 specifications, which NestedJoins builds as 63 joins and
    // one table.
    const KivQueryDefinition deepest = Read(Document(NestedJoins(KivQueryDefinition::MaxSpecificationDepth)));
    int depth = 0;
    for (auto spec = deepest.QuerySpecification(); spec;) {
        ++depth;
        const auto* join = dynamic_cast<const KivJoinQuerySpecification*>(spec.get());
        // The table at the end is not a join, so it is counted first and then ends the loop. That
        // makes the expected depth include it.
        spec = join ? join->LeftQuerySpecification() : nullptr;
    }
    EXPECT_EQ(depth, KivQueryDefinition::MaxSpecificationDepth);
    EXPECT_TRUE(RoundTrip(deepest) == deepest);

    try {
        Read(Document(NestedJoins(KivQueryDefinition::MaxSpecificationDepth + 1)));
        ADD_FAILURE() << "65 levels were read";
    } catch (const FormatException& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
    // Far deeper nesting of any element fails in the parser, before a tree is built.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_THROW(Read(Document(deep)), FormatException);

    // A tree too deep to read back, or one that contains itself, is not written.
    auto self = std::make_shared<KivEqualJoinQuerySpecification>();
    // The join is now its own left side, so a writer without a depth limit would never reach an
    // end. Writing has to stop with an exception instead.
    self->SetLeftQuerySpecification(self);
    const KivQueryDefinition cyclic({}, self);
    EXPECT_THROW(cyclic.ToXmlString(), InvalidOperationException);
    // Breaks the cycle. As long as the object holds a shared pointer to itself, its reference
    // count cannot reach zero and it would never be freed.
    self->SetLeftQuerySpecification(nullptr);
}

TEST(KivQueryDefinitionXmlTest, DocumentSizeIsBounded) {
    // The filter alone has the maximum size, so the surrounding tags push the document over the
    // limit.
    std::string big = Document("<Filter>" + std::string(KivQueryDefinition::MaxDocumentSize, ' ') + "</Filter>");
    try {
        Read(big);
        ADD_FAILURE() << "an oversized document was read";
    } catch (const FormatException& e) {
        EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
    }
    TempDir dir;
    const std::string file = (dir.Path() / "big.kqd").string();
    TempDir::WriteFile(file, big);
    // The same bytes are read from a file here, since the limit has to hold for both ways of
    // reading.
    EXPECT_THROW(KivQueryDefinition::FromXmlFile(file), FormatException);
}
