/*
 * Checks that a data set written as XML reads back the same, and that a read or write that fails
 * changes nothing. Fill builds a set with hard names, extreme values and rows in every state;
 * ExpectEqualSets compares two sets from schema down to row versions. The round-trip tests write,
 * read into another set and compare, while the damage test edits the text of a good document and
 * expects XmlException with the target untouched. The edits search for exact pieces of the written
 * text, so a change to the output format or to Fill can break them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>
#include <kiv/data/DataType.h>

#include "support/KivTempDir.h"

namespace Veltrane::Oristal::Data {
namespace {

namespace fs = std::filesystem;

// The version must exist for the row, so the caller asks HasVersion first.
std::vector<Value> ValuesOf(const DataRow& row, DataRowVersion version) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < row.Table()->Columns().Count(); ++i) values.push_back(row.Item(i, version));
    return values;
}

// Compares everything the XML form carries; reports the first difference through gtest.
void ExpectEqualSets(const DataSet& a, const DataSet& b) {
    EXPECT_EQ(a.DataSetName(), b.DataSetName());
    EXPECT_EQ(a.EnforceConstraints(), b.EnforceConstraints());
    EXPECT_EQ(a.EnableCascading(), b.EnableCascading());
    // An ASSERT leaves this function at once but not the calling test. The counts are asserted so
    // that the index loops below never reach past the end of the second set.
    ASSERT_EQ(a.Tables().Count(), b.Tables().Count());
    for (std::size_t t = 0; t < a.Tables().Count(); ++t) {
        const DataTable& x = a.Tables()[t];
        const DataTable& y = b.Tables()[t];
        SCOPED_TRACE(x.TableName());
        EXPECT_EQ(x.TableName(), y.TableName());
        ASSERT_EQ(x.Columns().Count(), y.Columns().Count());
        for (std::size_t c = 0; c < x.Columns().Count(); ++c) {
            const DataColumn& p = x.Columns()[c];
            const DataColumn& q = y.Columns()[c];
            EXPECT_EQ(p.ColumnName(), q.ColumnName());
            // Types are compared by address, which relies on both sets sharing one DataType object
            // for each type.
            EXPECT_EQ(&p.Type(), &q.Type());
            EXPECT_EQ(p.MaxLength(), q.MaxLength());
            EXPECT_EQ(p.AllowDBNull(), q.AllowDBNull());
            EXPECT_EQ(p.ReadOnly(), q.ReadOnly());
            EXPECT_EQ(p.HasCaption(), q.HasCaption());
            EXPECT_EQ(p.Caption(), q.Caption());
            EXPECT_EQ(p.DefaultValue(), q.DefaultValue());
            EXPECT_EQ(p.ExtendedProperties(), q.ExtendedProperties());
        }
        ASSERT_EQ(x.Constraints().Count(), y.Constraints().Count());
        // Constraints are matched by name, so their order in the table does not matter, unlike
        // tables, columns, rows and relations, which are matched by position.
        for (const auto& constraint : x.Constraints()) {
            const Constraint* other = y.Constraints().Find(constraint->ConstraintName());
            ASSERT_NE(other, nullptr) << constraint->ConstraintName();
            if (const auto* unique = dynamic_cast<const UniqueConstraint*>(constraint.get())) {
                const auto* same = dynamic_cast<const UniqueConstraint*>(other);
                ASSERT_NE(same, nullptr);
                EXPECT_EQ(unique->IsPrimaryKey(), same->IsPrimaryKey());
                ASSERT_EQ(unique->Columns().size(), same->Columns().size());
                // The columns belong to different tables, so their ordinals are compared and not
                // their addresses. Going index by index also checks the order of columns within
                // the key.
                for (std::size_t i = 0; i < unique->Columns().size(); ++i)
                    EXPECT_EQ(unique->Columns()[i]->Ordinal(), same->Columns()[i]->Ordinal());
            } else {
                const auto* foreign = dynamic_cast<const ForeignKeyConstraint*>(constraint.get());
                const auto* same = dynamic_cast<const ForeignKeyConstraint*>(other);
                ASSERT_NE(same, nullptr);
                EXPECT_EQ(foreign->RelatedTable()->TableName(), same->RelatedTable()->TableName());
                EXPECT_EQ(foreign->DeleteRule(), same->DeleteRule());
                EXPECT_EQ(foreign->UpdateRule(), same->UpdateRule());
                // The first column pair is compared, which covers the one-column foreign keys that
                // Fill creates.
                EXPECT_EQ(foreign->Columns()[0]->ColumnName(), same->Columns()[0]->ColumnName());
                EXPECT_EQ(foreign->RelatedColumns()[0]->ColumnName(), same->RelatedColumns()[0]->ColumnName());
            }
        }
        ASSERT_EQ(x.Rows().Count(), y.Rows().Count());
        for (std::size_t r = 0; r < x.Rows().Count(); ++r) {
            const DataRow& p = *x.Rows()[r];
            const DataRow& q = *y.Rows()[r];
            ASSERT_EQ(p.RowState(), q.RowState()) << "row " << r;
            // A row need not have both versions, so their presence must agree before any values
            // are read.
            for (DataRowVersion version : {DataRowVersion::Original, DataRowVersion::Current}) {
                ASSERT_EQ(p.HasVersion(version), q.HasVersion(version));
                if (p.HasVersion(version)) {
                    // Fill stores a NaN in some rows, so this relies on Value equality treating
                    // one NaN as equal to another, unlike the built-in comparison of doubles.
                    EXPECT_EQ(ValuesOf(p, version), ValuesOf(q, version)) << "row " << r;
                }
            }
        }
    }
    ASSERT_EQ(a.Relations().Count(), b.Relations().Count());
    for (std::size_t i = 0; i < a.Relations().Count(); ++i) {
        const DataRelation& x = a.Relations()[i];
        const DataRelation& y = b.Relations()[i];
        EXPECT_EQ(x.RelationName(), y.RelationName());
        EXPECT_EQ(x.ParentTable()->TableName(), y.ParentTable()->TableName());
        EXPECT_EQ(x.ChildTable()->TableName(), y.ChildTable()->TableName());
        EXPECT_EQ(x.CreatesConstraints(), y.CreatesConstraints());
    }
}

// A data set with a column of every storable type, awkward names and texts, keys, a relation and
// rows in every state.
void Fill(DataSet& set) {
    // Angle brackets, the ampersand and quotes have a meaning in XML, so this name survives only
    // if the writer escapes it.
    set.SetDataSetName("Project <1> & \"2\"");
    auto& all = *set.Tables().Add("All Types");  // not a valid XML name
    std::vector<std::shared_ptr<DataColumn>> columns;
    // One column per type, in the order of DataType::All(). The positional values below follow
    // that order: 10 is the float, 11 the double, 12 the decimal and 15 the string. A new or moved
    // type means changing those lists and indexes too.
    for (const DataType* type : DataType::All()) {
        std::string name(type->FullName());
        columns.push_back(all.Columns().Add("c " + name, *type));
    }
    // The key is added after the type columns and so is the last one, which is why the rows below
    // set it through back().
    auto id = all.Columns().Add("1d\x01", ValueKind::Int64);  // a control character in a name
    all.SetPrimaryKey({id});
    auto& text = all.Columns()["c System.String"];
    // The limit must admit the 300-character string loaded into row 4.
    text.SetMaxLength(400);
    text.SetCaption("Caption with\ttab");
    text.SetDefaultValue(Value("default"));
    text.ExtendedProperties().Set("ISUNIQUE", Value(true));
    text.ExtendedProperties().Set("COUNT", Value(42));
    // An XML parser turns a plain carriage return and line feed into a single line feed, so the
    // writer has to protect the carriage return.
    text.ExtendedProperties().Set("NOTE", Value("line\r\nbreak"));
    // A database null and a Value built without an argument are separate cases, and each has to
    // survive the trip.
    text.ExtendedProperties().Set("NULL", Value::DbNull());
    text.ExtendedProperties().Set("MISSING", Value());
    // The rows loaded below still fill this column, so being read-only does not block loading.
    all.Columns()["c System.Int32"].SetReadOnly(true);
    all.Columns()["c System.Decimal"].SetAllowDBNull(false);

    const std::uint8_t bytes[] = {0, 1, 2, 0xFF, 0x80};
    // Mostly the limits of each type, where a slip in range or sign would show. The sum 0.1 + 0.2
    // is 0.30000000000000004 as a double and needs 17 digits to come back exactly. The date is a
    // leap day with all seven fractional digits in use, and the text mixes outer spaces, markup
    // characters and a character that takes four bytes in UTF-8.
    std::vector<Value> first = {
        Value(true),
        Value::FromChar(U'\u00e9'),
        Value(std::int8_t{-128}),
        Value(std::uint8_t{255}),
        Value(std::int16_t{-32768}),
        Value(std::uint16_t{65535}),
        Value(std::numeric_limits<std::int32_t>::min()),
        Value(std::numeric_limits<std::uint32_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::uint64_t>::max()),
        Value(0.1f),
        Value(0.1 + 0.2),
        Value(Decimal::Parse("-1234567890123456789.012345678")),
        Value(DateTime::FromParts(2024, 2, 29, 23, 59, 58, 1234567)),
        Value(Guid::Parse("0123ABCD-4567-89ab-cdef-0123456789AB")),
        Value("  spaced, <tagged> & \"quoted\"  \xE2\x82\xAC \xF0\x9F\x98\x80"),
        Value::FromBytes(bytes),
        Value(RowVersionStamp{0xFFFFFFFFFFFFFFFFull}),
        Value(1L),
    };
    all.LoadDataRow(first, LoadOption::OverwriteChanges);
    // All nulls to begin with. The decimal column refuses nulls, so index 12 must be given a value
    // before the row is loaded.
    std::vector<Value> second(first.size(), Value::DbNull());
    second[12] = Value(Decimal::Parse("0.0000000000000000000000000001"));
    second[11] = Value(std::nan(""));
    second[10] = Value(-std::numeric_limits<float>::infinity());
    // XML 1.0 has no way to hold characters such as 0x01 and 0x1F, not even as numeric references,
    // so the writer needs a form of its own for them.
    second[15] = Value("ctl\x01\x1f\r\n\t end");
    second.back() = Value(2L);
    all.LoadDataRow(second, LoadOption::OverwriteChanges);
    std::vector<Value> third = second;
    // An empty string must come back as empty and not as null, and the negative zero below must
    // keep its sign.
    third[15] = Value("");
    third[11] = Value(-0.0);
    third.back() = Value(3L);
    all.LoadDataRow(third, LoadOption::OverwriteChanges);
    third[15] = Value(std::string(300, 'x'));
    third.back() = Value(4L);
    all.LoadDataRow(third, LoadOption::OverwriteChanges);
    // The row now has two different versions, the control-character text as Original and "changed"
    // as Current, and both have to be written.
    all.Rows().Find(2)->SetItem(15, Value("changed"));  // Modified
    all.Rows().Find(3)->Delete();                          // Deleted
    third.back() = Value(5L);
    all.Rows().Add(third);  // Added

    auto& child = *set.Tables().Add("Child");
    child.SetPrimaryKey({child.Columns().Add("Id", ValueKind::Int64)});
    auto parentId = child.Columns().Add("ParentId", ValueKind::Int64);
    auto name = child.Columns().Add("Name", ValueKind::String);
    child.Constraints().Add("UQ_Name", {name}, false);
    set.Relations().Add("All_Child", {id}, {parentId});
    // Deletes cascade unless told otherwise, so a different rule shows whether the rule itself is
    // carried over. The cast to a reference throws if the constraint found is of another kind.
    dynamic_cast<ForeignKeyConstraint&>(*child.Constraints().Find("All_Child")).SetDeleteRule(Rule::SetNull);
    // Needs parent row 1, loaded above. The next row has a null parent, which the foreign key lets
    // through.
    child.LoadDataRow(std::vector<Value>{Value(10L), Value(1L), Value("a")}, LoadOption::OverwriteChanges);
    child.LoadDataRow(std::vector<Value>{Value(11L), Value::DbNull(), Value("b")}, LoadOption::OverwriteChanges);
    // A table with neither rows nor a key, so that the schema has to be written even when there is
    // no data.
    set.Tables().Add("Empty")->Columns().Add("X", ValueKind::Int32);
}

TEST(DataSetXmlTest, RoundTripKeepsSchemaRowsStatesAndEveryValueType) {
    DataSet original;
    Fill(original);
    std::stringstream xml;
    original.WriteXml(xml);
    // Starts with another name, so the comparison also proves that reading replaces it.
    DataSet copy("Other");
    copy.ReadXml(xml);
    ExpectEqualSets(original, copy);

    // The copy works as a data set: keys, relations and constraints are live.
    DataTable& child = copy.Tables()["Child"];
    EXPECT_EQ(copy.Tables()["All Types"].Rows().Find(1)->GetChildRows("All_Child").size(), 1u);
    EXPECT_THROW(child.LoadDataRow(std::vector<Value>{Value(12L), Value(99L), Value("c")}, LoadOption::OverwriteChanges),
                 ConstraintException);
    // Id 12 is new and parent 1 exists, so only UQ_Name can refuse this row: "A" collides with the
    // stored "a" because the comparison ignores case.
    EXPECT_THROW(child.LoadDataRow(std::vector<Value>{Value(12L), Value(1L), Value("A")}, LoadOption::OverwriteChanges),
                 ConstraintException);
    EXPECT_TRUE(copy.HasChanges());

    // Writing the copy gives the same document.
    std::stringstream again;
    copy.WriteXml(again);
    // str() returns the whole buffer even after it has been read, so the first document is still
    // there to compare.
    EXPECT_EQ(xml.str(), again.str());
}

TEST(DataSetXmlTest, WritesInvariantTexts) {
    DataSet set("S");
    auto& table = *set.Tables().Add("T");
    table.Columns().Add("D", ValueKind::Double);
    table.Columns().Add("T", ValueKind::DateTime);
    table.Columns().Add("G", ValueKind::Guid);
    table.LoadDataRow(std::vector<Value>{Value(0.1), Value(DateTime::FromParts(2001, 2, 3, 4, 5, 6, 7)),
                                         Value(Guid::Parse("ABCDEF01-2345-6789-ABCD-EF0123456789"))},
                      LoadOption::OverwriteChanges);
    std::stringstream xml;
    set.WriteXml(xml);
    const std::string text = xml.str();
    // The shortest digits that read back as the same double are expected, not a long expansion
    // such as 0.10000000000000001.
    EXPECT_NE(text.find("<V>0.1</V>"), std::string::npos) << text;
    // The last argument 7 lands in the seventh decimal place, so one unit is 100 nanoseconds and
    // the leading zeros must be kept.
    EXPECT_NE(text.find("<V>2001-02-03T04:05:06.0000007</V>"), std::string::npos) << text;
    EXPECT_NE(text.find("<V>abcdef01-2345-6789-abcd-ef0123456789</V>"), std::string::npos) << text;
}

TEST(DataSetXmlTest, FileRoundTripAndLargeTable) {
    DataSet set("Big");
    auto& table = *set.Tables().Add("T");
    table.SetPrimaryKey({table.Columns().Add("Id", ValueKind::Int64)});
    table.Columns().Add("Name", ValueKind::String);
    table.BeginLoadData();
    for (std::int64_t id = 0; id < 20000; ++id)
        table.LoadDataRow(std::vector<Value>{Value(id), Value("name " + std::to_string(id))}, LoadOption::OverwriteChanges);
    table.EndLoadData();
    KivTest::TempDir temp;
    const std::string file = temp.File("big.xml").string();
    set.WriteXml(file);
    DataSet copy;
    copy.ReadXml(file);
    ExpectEqualSets(set, copy);
    EXPECT_EQ((*copy.Tables()["T"].Rows().Find(19999))[1], Value("name 19999"));

    // The same file cut short on disk: reading it fails and the set keeps what it held.
    fs::resize_file(file, fs::file_size(file) - 100);
    // The missing 100 bytes include the closing tag of the root, so the error appears only after
    // nearly all of the 20000 rows have been parsed. None of them may have reached the copy by
    // then.
    EXPECT_THROW(copy.ReadXml(file), XmlException);
    ExpectEqualSets(set, copy);
}

// Each damaged document fails with XmlException and leaves the data set as it was.
TEST(DataSetXmlTest, DamagedDocumentsFailAndLoadNothing) {
    DataSet source;
    Fill(source);
    std::stringstream good;
    source.WriteXml(good);
    const std::string text = good.str();
    // Changes the first match only. If the text is not found, the expectation reports it and
    // replace then throws out_of_range, so a case cannot pass on an undamaged document.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string copy = text;
        const auto at = copy.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return copy.replace(at, from.size(), to);
    };
    const std::string rootStart = text.substr(0, text.find("<DataSet"));
    // Each case breaks one thing. For example, -129 is one below the smallest 8-bit signed
    // integer, and dropping "a" leaves a child row with two values for three columns. DuplicateKey
    // and Orphan are well-formed but break constraints, and they too must surface as XmlException.
    // Orphan also depends on the line break and three spaces that the writer puts between values.
    struct Case {
        const char* Name;
        std::string Document;
    } cases[] = {
        {"Empty", ""},
        {"NotXml", "this is not xml"},
        {"TruncatedHalfway", text.substr(0, text.size() / 2)},
        {"TruncatedBeforeRootEnd", text.substr(0, text.rfind("</DataSet>"))},
        {"UnclosedElement", replaced("</Rows>", "")},
        {"WrongRoot", "<?xml version=\"1.0\"?><Other/>"},
        {"Doctype", "<?xml version=\"1.0\"?><!DOCTYPE DataSet [<!ENTITY x \"y\">]>" + text.substr(text.find("<DataSet"))},
        {"ExternalEntity",
         "<?xml version=\"1.0\"?><!DOCTYPE DataSet SYSTEM \"http://example.invalid/x.dtd\">" +
             text.substr(text.find("<DataSet"))},
        {"UndeclaredEntity", replaced("<V>changed</V>", "<V>&unknown;</V>")},
        {"BadInteger", replaced("<V>-128</V>", "<V>-129</V>")},
        {"BadGuid", replaced("0123abcd-4567-89ab-cdef-0123456789ab", "not-a-guid")},
        {"BadBase64", replaced("<B>", "<B>@@@")},
        {"UnknownType", replaced("type=\"System.Int16\"", "type=\"System.Int128\"")},
        {"UnknownTable", replaced("<Rows table=\"Child\"", "<Rows table=\"Nope\"")},
        {"UnknownElement", replaced("<Rows table=\"Child\">", "<Rows table=\"Child\"><Surprise/>")},
        {"MissingValue", replaced("<V>a</V>", "")},
        {"UnknownState", replaced("state=\"Added\"", "state=\"Lost\"")},
        {"DuplicateKey", replaced("<V>11</V>", "<V>10</V>")},
        {"Orphan", replaced("<V>10</V>\n   <V>1</V>", "<V>10</V>\n   <V>77</V>")},
        {"TrailingContent", text + "<More/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The target holds a table and a row of its own, so a load that was only partly undone
        // would show up in the checks below.
        DataSet target("Kept");
        target.Tables().Add("Mine")->Columns().Add("X", ValueKind::Int32);
        target.Tables()["Mine"].LoadDataRow(std::vector<Value>{Value(1)}, LoadOption::OverwriteChanges);
        std::istringstream in(c.Document);
        // Written out in place of EXPECT_THROW so that the message can be checked as well. An
        // exception of another type escapes the loop and fails the test.
        try {
            target.ReadXml(in);
            ADD_FAILURE() << "accepted";
        } catch (const XmlException& e) {
            EXPECT_NE(std::string(e.what()).size(), 0u);
        }
        EXPECT_EQ(target.DataSetName(), "Kept");
        ASSERT_EQ(target.Tables().Count(), 1u);
        EXPECT_EQ(target.Tables()[0].TableName(), "Mine");
        EXPECT_EQ(target.Tables()[0].Rows().Count(), 1u);
    }
}

TEST(DataSetXmlTest, MissingFileFailsAndFailedWriteKeepsTheOldFile) {
    DataSet set;
    EXPECT_THROW(set.ReadXml(std::string("/nonexistent/dir/file.xml")), XmlException);
    EXPECT_THROW(set.WriteXml(std::string("/nonexistent/dir/file.xml")), XmlException);
    KivTest::TempDir temp;
    const std::string file = temp.File("kept.xml").string();
    KivTest::TempDir::WriteFile(file, "old");
    DataSet other;
    other.Tables().Add("T")->Columns().Add("X", ValueKind::Int32);
    const fs::path blocker = file + ".partial";  // the file beside it cannot be made
    // A directory under that name stops the writer from creating its side file, so the write must
    // fail before the real file is touched.
    fs::create_directory(blocker);
    EXPECT_THROW(other.WriteXml(file), XmlException);
    fs::remove(blocker);
    std::ostringstream broken;
    // A stream in this state drops output without throwing by default, so WriteXml has to look at
    // the stream state to notice the failure.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(other.WriteXml(broken), XmlException);
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "old");
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
