// Runs every example of docs/expressions.md through the public operations a host calls: each line
// of a `kiv` block is a condition given to PrepareFilter and executed against the documented row,
// with what the document says it does (match, no match, refused with a code); each line of a
// `kiv-value` block is the expression of an expression column, read from that row.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <kiv/kiv.h>

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using D::Value;
using D::ValueKind;

// Expected is compared as plain text with what Outcome or ValueOf returns, so the document has to
// use exactly their wording. Line counts from 1 and only serves to point at the example that
// failed.
struct Example {
    std::string Block;  // "kiv" or "kiv-value"
    std::string Text;
    std::string Expected;
    int Line = 0;
};

// Removes spaces only; tabs stay. Text made of spaces alone returns early, because substr with
// npos as its start would throw.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<Example> ReadExamples() {
    std::ifstream file(KIV_EXPRESSIONS_DOC);
    // An unreadable file is recorded as a failure and gives an empty list. ASSERT cannot be used
    // here because it returns without a value.
    EXPECT_TRUE(file) << KIV_EXPRESSIONS_DOC;
    std::vector<Example> examples;
    std::string line, block;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // Searching backwards from position 0 can match only at the start of the line, so an
        // indented fence is not seen as one.
        if (line.rfind("```", 0) == 0) {
            // A fence closes the open block, or opens one named by the text after the three
            // backticks. Blocks of other kinds are tracked too, so that their closing fence is not
            // taken for an opening one.
            block = block.empty() ? line.substr(3) : std::string();
            if (block != "kiv" && block != "kiv-value" && !block.empty()) block = "other";
            continue;
        }
        if (block != "kiv" && block != "kiv-value") continue;
        // The last separator counts, so the example itself may hold one: "Tag = 'a # b' # no
        // match" splits before "no match".
        const auto hash = line.rfind(" # ");
        // A blank line inside one of the two kinds of block fails here as well, since it has no
        // result.
        EXPECT_NE(hash, std::string::npos) << "line " << number << " has no '# result': " << line;
        if (hash == std::string::npos) continue;
        examples.push_back({block, Trim(line.substr(0, hash)), Trim(line.substr(hash + 3)), number});
    }
    return examples;
}

// Shared by the row's Id and the pump parameter, so that comparing the two gives a match.
const Value kPumpId = Value(D::Guid::Parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"));

class ExpressionsDoc : public ::testing::Test {
protected:
    void SetUp() override {
        Db = DO::KivDatabase::CreateInMemory("doc");
        auto pump = std::make_shared<DO::KivTable>("Pump", &Db->Tables()["KivBase"], false);
        const auto add = [&](const char* name, ValueKind kind, std::int32_t length) {
            pump->Columns().Add(std::make_shared<DO::KivColumn>(name, D::DataType::Of(kind), length));
        };
        add("Tag", ValueKind::String, 20);
        add("Service", ValueKind::String, 60);
        add("Flow", ValueKind::Double, 0);
        add("Stages", ValueKind::Int16, 0);
        add("Running", ValueKind::Boolean, 0);
        add("Installed", ValueKind::DateTime, 0);
        add("Id", ValueKind::Guid, 0);
        add("Note", ValueKind::String, 40);
        Db->Tables().Add(pump);
        // The local shared pointer ends with SetUp, so this raw pointer is good only while Db
        // keeps the table.
        Pump = pump.get();
        auto row = Pump->NewRow();
        row->SetItem("Tag", Value("P-101"));
        row->SetItem("Service", Value("Cooling water"));
        row->SetItem("Flow", Value(120.5));
        row->SetItem("Stages", Value(std::int16_t{2}));
        row->SetItem("Running", Value(true));
        row->SetItem("Installed", Value(D::DateTime::FromParts(2021, 3, 15)));
        row->SetItem("Id", kPumpId);
        Pump->Rows().Add(row);
        Db->AcceptChanges();
    }

    // What the condition does with the row: "match", "no match" or "refused <code>".
    std::string Outcome(const std::string& condition) {
        try {
            auto filter = Pump->PrepareFilter(condition);
            // Only since, pump and tag get a type and a value here. An example in the document
            // with another parameter name needs its own branch.
            for (std::size_t i = 0; i < filter->Parameters().Count(); ++i) {
                const auto& parameter = filter->Parameters()[i];
                const std::string name = parameter->ParamName().Body();
                if (name == "since") {
                    parameter->SetParamType(&D::DataType::Of(ValueKind::DateTime));
                    // Lies before the row's Installed date of 2021-03-15, so a condition asking
                    // for a later date than since matches.
                    parameter->SetValue(Value(D::DateTime::FromParts(2020, 1, 1)));
                } else if (name == "pump") {
                    parameter->SetParamType(&D::DataType::Of(ValueKind::Guid));
                    parameter->SetValue(kPumpId);
                } else if (name == "tag") {
                    parameter->SetParamType(&D::DataType::Of(ValueKind::String));
                    parameter->SetValue(Value("P-101"));
                }
            }
            // Preparing and executing share one try block, so a refusal counts at either stage. An
            // exception of another type is not turned into text and fails the test.
            return filter->Execute().empty() ? "no match" : "match";
        } catch (const DO::Expression::KivExpressionException& failure) {
            return "refused " + std::string(DO::Expression::ToString(failure.ExpressionErrorCode()));
        }
    }

    // The value an expression column with that expression reads from the row, as text.
    std::string ValueOf(const std::string& expression) {
        // Columns pile up on the one table while the examples run, so each expression gets a fresh
        // name: X1, X2 and so on.
        const std::string name = "X" + std::to_string(++m_columns);
        Pump->Columns().Add(std::make_shared<DO::KivColumn>(name, D::DataType::Of(ValueKind::String), 100, expression));
        const auto rows = Pump->Select();
        return rows.size() == 1 ? rows.front()->Item(name).ToString() : "(no row)";
    }

    std::unique_ptr<DO::KivDatabase> Db;
    DO::KivTable* Pump = nullptr;

private:
    int m_columns = 0;
};

TEST_F(ExpressionsDoc, EveryExampleDoesWhatTheDocumentSays) {
    const std::vector<Example> examples = ReadExamples();
    // Guards against a loop that passes because it found few or no examples, for instance after
    // the fence names changed.
    EXPECT_GT(examples.size(), 40u);
    for (const Example& example : examples) {
        SCOPED_TRACE("docs/expressions.md:" + std::to_string(example.Line) + ": " + example.Text);
        if (example.Block == "kiv")
            EXPECT_EQ(Outcome(example.Text), example.Expected);
        else
            EXPECT_EQ(ValueOf(example.Text), example.Expected);
    }
}

}  // namespace
