// The XML export of a stored project database, written to a file and read back by
// Open(name, stream): the same metadata, rows, relationships and row relations; a list of ids
// takes the relationships among them only; progress and trace lines; and documents that are not
// exports, or broken ones, are refused whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/foundation/KivTrace.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "database/KivSourcePlant.h"
#include "database/ProjectDatabaseSupport.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using DO::KivCompletionStatus;
using DO::KivDatabaseAccess;
using IS = DO::KivInformationSchema;

// The live rows of every table of the database's data set as sorted "column=value" lines, by
// table; a table without rows is left out, so that tables kept empty compare equal to absent ones.
std::map<std::string, std::multiset<std::string>> MemoryContent(DO::KivDatabase& db) {
    std::map<std::string, std::multiset<std::string>> content;
    for (const auto& table : KivDatabaseAccess::GetDataSet(db)->Tables()) {
        for (const auto& row : table->Rows()) {
            if (row->RowState() == D::DataRowState::Deleted || row->RowState() == D::DataRowState::Detached) continue;
            std::map<std::string, std::string> fields;
            for (const auto& column : table->Columns()) {
                const Value value = (*row)[column->ColumnName()];
                fields[column->ColumnName()] = value.IsNull() ? "<null>" : value.ToString();
            }
            std::string line;
            for (const auto& [name, value] : fields) line += name + "=" + value + ";";
            content[table->TableName()].insert(line);
        }
    }
    return content;
}

class DatabaseExport : public ::testing::Test {
protected:
    void SetUp() override {
        Db = Files.Create();
        Plant = std::make_unique<KivTest::SourcePlant>(*Db);
        KivTest::Plant plant = KivTest::Plant::Bind(*Db);
        // Text that XML cannot carry as it is, markup characters, and a line end.
        Odd = plant.Add(*plant.Vessel, std::string("<&>\x01\t\r\n\"", 9));
        // Names that are no XML names: a blank, a leading digit, a colon, an escape look-alike,
        // a character beyond the basic plane.
        auto odd = std::make_shared<DO::KivTable>("2nd stage:_x0041_\xF0\x9F\x94\xA7", plant.Vessel, false);
        odd->Columns().Add(KivTest::Column("flow rate", D::ValueKind::Double));
        Db->Tables().Add(odd);
        auto row = odd->NewRow();
        row->SetItem("flow rate", Value(2.5));
        odd->Rows().Add(row);
        Db->AcceptChanges();
        for (const auto& table : Db->Tables()) table->Select();
    }
    void TearDown() override {
        if (Db) Db->Close();
    }

    std::filesystem::path Write(const DO::KivRowIdArray* ids, const std::string& name = "export.xml",
                                const DO::KivProgressCallback& progress = {}) {
        const auto path = Files.File(name);
        std::ofstream out(path, std::ios::binary);
        Db->WriteXml(ids, out, progress);
        return path;
    }
    static std::unique_ptr<DO::KivDatabase> Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return DO::KivDatabase::Open("exported", in);
    }

    KivTest::ProjectFiles Files;
    std::unique_ptr<DO::KivDatabase> Db;
    std::unique_ptr<KivTest::SourcePlant> Plant;
    std::int32_t Odd = 0;
};

TEST_F(DatabaseExport, AnExportReadsBackWithTheSameMetadataRowsRelationshipsAndRowRelations) {
    const auto path = Write(nullptr);
    auto read = Read(path);
    auto expected = MemoryContent(*Db);
    expected.erase(std::string(IS::TOMBSTONE));
    EXPECT_EQ(MemoryContent(*read), expected);

    // The object model is built from it: classes, types, rows, and every row relation mapped.
    KivTest::Plant plant = KivTest::Plant::Bind(*read);
    EXPECT_EQ(plant.Pump->Select().size(), 2u);
    EXPECT_EQ((*read->GetRow(Odd))[read->Tables()["Equipment"].Columns()["Tag"]], Value(std::string("<&>\x01\t\r\n\"", 9)));
    EXPECT_EQ(read->Tables()["Pump"].GetTableAttributeValue("Icon"), "pump.png");
    const auto odd = read->Tables()["2nd stage:_x0041_\xF0\x9F\x94\xA7"].Select();
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ((*odd[0])["flow rate"], Value(2.5));
    std::set<std::int32_t> ofV1;
    for (const auto& relationship : read->SelectRowRelationships(Plant->V1)) ofV1.insert(relationship->RelationshipId());
    EXPECT_EQ(ofV1, (std::set<std::int32_t>{Plant->PipeIn, Plant->PipeOut, Plant->SelfPipe, Plant->Loop}));
    const auto fromP1 = plant.Pipe->GetRelationships("From", Plant->P1);
    ASSERT_EQ(fromP1.size(), 1u);
    EXPECT_EQ(fromP1[0]->PropertyValues()["Medium"], Value("steam"));

    // A database read from an export exports the same document again.
    std::ostringstream again;
    read->WriteXml(nullptr, again);
    std::ifstream first(path, std::ios::binary);
    std::ostringstream firstText;
    firstText << first.rdbuf();
    EXPECT_EQ(again.str(), firstText.str());
}

// The pipe P1 -> V1 and V1's pipe to itself have every role row listed; the pipe to P2 and the
// loop over the sensor do not, and neither do their row relations.
TEST_F(DatabaseExport, AListOfIdsExportsThoseObjectsAndTheRelationshipsAmongThem) {
    const DO::KivRowIdArray ids{Plant->V1, Plant->P1, Plant->V1};
    auto read = Read(Write(&ids));
    EXPECT_TRUE(read->RowExists(Plant->P1));
    EXPECT_TRUE(read->RowExists(Plant->V1));
    EXPECT_FALSE(read->RowExists(Plant->P2));
    EXPECT_FALSE(read->RowExists(Plant->Sensor));
    KivTest::Plant plant = KivTest::Plant::Bind(*read);
    std::set<std::int32_t> pipes;
    for (const auto& pipe : plant.Pipe->Select()) pipes.insert(pipe->RelationshipId());
    EXPECT_EQ(pipes, (std::set<std::int32_t>{Plant->PipeIn, Plant->SelfPipe}));
    EXPECT_TRUE(plant.Control->Select().empty());
    std::set<std::pair<std::int64_t, std::int64_t>> entries;
    for (const auto& row : KivDatabaseAccess::GetDataSet(*read)->Tables().Find(IS::ROWRELATIONS)->Rows())
        entries.emplace((*row)[IS::ROWRELATIONS_TABLE::ROWID].GetInteger(),
                        (*row)[IS::ROWRELATIONS_TABLE::RELATIONID].GetInteger());
    EXPECT_EQ(entries, (std::set<std::pair<std::int64_t, std::int64_t>>{
                           {Plant->P1, Plant->PipeIn}, {Plant->V1, Plant->PipeIn}, {Plant->V1, Plant->SelfPipe}}));
    // Every class level of an exported object comes along.
    EXPECT_EQ(KivDatabaseAccess::GetDataSet(*read)->Tables().Find("Equipment")->Rows().Count(), 2u);
    EXPECT_EQ(KivDatabaseAccess::GetDataSet(*read)->Tables().Find("KivBase")->Rows().Count(), 2u);
}

class KeptLines : public DO::KivTraceSink {
public:
    void WriteLine(std::string_view text) override { Lines.emplace_back(text); }
    void Flush() override {}
    std::vector<std::string> Lines;
};

// Totals are known before a step, done never goes back and reaches the total; the trace names the
// phases; a callback that throws stops the export before anything reaches the stream.
TEST_F(DatabaseExport, ProgressAndTraceFollowTheExportAndAThrowingCallbackStopsItBeforeTheStream) {
    std::vector<std::string> steps;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> last;
    bool ordered = true;
    const auto record = [&](std::string_view step, std::int64_t done, std::int64_t total) {
        if (steps.empty() || steps.back() != step) steps.emplace_back(step);
        auto& [previousDone, previousTotal] = last[std::string(step)];
        ordered = ordered && done >= previousDone && done <= total && (previousTotal == 0 || total == previousTotal);
        previousDone = done;
        previousTotal = total;
    };
    auto sink = std::make_shared<KeptLines>();
    DO::KivTraceSinkRegistry::Register(std::string(DO::KivTrace::ListenerName), sink);
    ::setenv("KIV_TRACE_SWITCHES", "DataObjectsSwitch=1", 1);
    DO::KivTrace::Reset();
    Write(nullptr, "export.xml", record);
    ::unsetenv("KIV_TRACE_SWITCHES");
    DO::KivTrace::Reset();
    DO::KivTraceSinkRegistry::Unregister(DO::KivTrace::ListenerName);

    EXPECT_TRUE(ordered);
    EXPECT_EQ(steps, (std::vector<std::string>{"Export metadata", "Export rows", "Export relationships", "Write document"}));
    for (const auto& [step, state] : last) EXPECT_EQ(state.first, state.second) << step;
    ASSERT_FALSE(sink->Lines.empty());
    EXPECT_EQ(sink->Lines.front(), Db->Name() + ": XML Write");
    EXPECT_EQ(sink->Lines.back().rfind(Db->Name() + ": Total time ", 0), 0u) << sink->Lines.back();
    for (const char* phase : {"Rows  written in ", "Relationships written in ", "Xml stream created in "})
        EXPECT_TRUE(std::any_of(sink->Lines.begin(), sink->Lines.end(),
                                [&](const std::string& line) { return line.find(phase) != std::string::npos; }))
            << phase;

    std::ostringstream untouched;
    const auto stop = [](std::string_view step, std::int64_t, std::int64_t) {
        if (step == "Write document") throw std::runtime_error("stopped by the host");
    };
    EXPECT_THROW(Db->WriteXml(nullptr, untouched, stop), std::runtime_error);
    EXPECT_TRUE(untouched.str().empty());
}

// Each broken document is refused with FailedToOpenDatabase and a reason, and no database comes of
// it; the data set's own form still reads.
TEST_F(DatabaseExport, BrokenDocumentsAreRefusedWithTheirReason) {
    const auto path = Write(nullptr);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string good = text.str();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string document = good;
        const auto at = document.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) document.replace(at, from.size(), to);
        return document;
    };
    const std::size_t rootAt = good.find('<', good.find("?>"));
    const std::string root = good.substr(rootAt + 1, good.find_first_of(" >", rootAt) - rootAt - 1);
    const std::string pump = "<Pump>";
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    const struct {
        const char* Name;
        std::string Document;
        const char* Reason;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), "not well-formed"},
        {"entity", "<!DOCTYPE a [<!ENTITY e \"x\">]>" + good.substr(rootAt), "document type"},
        {"unknown type", replaced("kiv:DataType=\"System.Double\"", "kiv:DataType=\"System.Nothing\""), "System.Nothing"},
        {"unknown column", replaced(pump, pump + "<Nothing>1</Nothing>"), "Nothing"},
        {"bad value", replaced("<KivRevision>", "<KivRevision>many</KivRevision><KivRevision>"), "System.Int16"},
        {"column twice", replaced("<KivID>", "<KivID>1</KivID><KivID>"), "twice"},
        {"unknown table", replaced(pump, "<Nothing/>" + pump), "Nothing"},
        {"duplicate key", replaced("</" + root + ">", good.substr(good.find(pump), good.find("</Pump>") + 7 - good.find(pump)) + "</" + root + ">"), "keys"},
        {"no schema", "<" + root + "><Pump/></" + root + ">", "readable data set"},
    };
    for (const auto& test : cases) {
        std::istringstream in(test.Document);
        const DO::KivException failure = KivTest::Failure([&] { DO::KivDatabase::Open("broken", in); });
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToOpenDatabase) << test.Name;
        EXPECT_NE(std::string(failure.what()).find(test.Reason), std::string::npos) << test.Name << ": " << failure.what();
    }
    EXPECT_EQ(listing(), before);

    std::stringstream dataSet;
    KivDatabaseAccess::GetDataSet(*Db)->WriteXml(dataSet);
    EXPECT_TRUE(DO::KivDatabase::Open("data set", dataSet)->Tables().Contains("Pump"));
}

}  // namespace
