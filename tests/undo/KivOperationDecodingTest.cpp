// Records come back from the host: a buffer that is not a well-formed record changes nothing and
// reverts as NoOp. Truncated, bit-flipped, reordered, oversized and random buffers.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "undo/UndoTestSupport.h"

namespace DO = Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
using DO::KivOperationCode;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of each layout, over one pump and one pipe whose values the checks compare.
struct OperationDecoding : ::testing::Test {
    KivTest::MemoryPlant Plant;
    DO::KivDatabase& Db = *Plant.Db;
    KivTest::Plant& P = Plant.P;
    std::int32_t Pump = P.Add(*P.Pump, "P-1");
    std::int32_t Vessel = P.Add(*P.Vessel, "V-1");

    void SetUp() override {
        P.Connect(Pump, Vessel);
        Db.AcceptChanges();
    }

    // The records one change reports.
    std::vector<Bytes> Records(const std::function<void()>& change) {
        KivTest::OperationLog log(Db);
        change();
        std::vector<Bytes> records;
        for (std::size_t i = 0; i < log.Operations.size(); ++i) records.emplace_back(log.Record(i).begin(), log.Record(i).end());
        Db.RejectChanges();
        return records;
    }

    // Every record layout: a column update, a row update, a new row, a deleted row, a new and a
    // deleted relationship.
    std::vector<Bytes> AllLayouts() {
        std::vector<Bytes> all;
        auto add = [&](std::vector<Bytes> records) { all.insert(all.end(), records.begin(), records.end()); };
        add(Records([&] { P.Pump->Rows().Find(Pump)->SetItem("Flow", D::Value(std::int32_t{5})); }));
        add(Records([&] {
            auto row = P.Pump->Rows().Find(Pump);
            row->BeginEdit();
            row->SetItem("Tag", D::Value("P-2"));
            row->EndEdit();
        }));
        add(Records([&] { P.Add(*P.Instrument); }));
        add(Records([&] { P.Pump->Rows().Find(Pump)->Delete(); }));
        add(Records([&] { P.Connect(Vessel, Pump); }));
        add(Records([&] { (*P.Pipe->Relationships().begin())->Delete(); }));
        return all;
    }

    // What a revert could change: the rows, their values and states, the relationships.
    std::string Snapshot() {
        std::string text;
        for (DO::KivTable* table : {P.Pump, P.Vessel, P.Instrument})
            for (const auto& row : table->Rows()) {
                text += table->Name() + ":" + std::to_string(row->RowId()) + ":" +
                        std::to_string(static_cast<int>(row->RowState()));
                for (DO::KivColumn& column : table->AllColumns())
                    if (!column.IsExpression()) text += "|" + row->Item(column).ToString();
                text += "\n";
            }
        for (const auto& pipe : P.Pipe->Relationships())
            text += "pipe:" + std::to_string(pipe->RelationshipId()) + ":" + std::to_string(pipe->Item("From")) + "\n";
        return text;
    }

    // Reverts a buffer that must be refused: NoOp, no data, nothing changed, nothing reported.
    void ExpectRefused(const Bytes& buffer, const std::string& what) {
        const std::string before = Snapshot();
        KivTest::OperationLog log(Db);
        const auto result = Db.RevertOperation(buffer);
        EXPECT_EQ(result.OperationCode(), KivOperationCode::NoOp) << what;
        EXPECT_FALSE(result.OperationData().has_value()) << what;
        EXPECT_TRUE(log.Operations.empty()) << what;
        EXPECT_EQ(Snapshot(), before) << what;
    }
};

// The byte ranges of the entries of a well-formed record (after the format byte).
std::vector<std::pair<std::size_t, std::size_t>> EntrySpans(const Bytes& record) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t pos = 5;
    while (pos < record.size()) {
        const std::size_t start = pos;
        const std::size_t nameLength = record[pos] | (record[pos + 1] << 8);
        pos += 2 + nameLength + 1;
        const std::size_t valueLength = record[pos] | (record[pos + 1] << 8) | (record[pos + 2] << 16) |
                                        (static_cast<std::size_t>(record[pos + 3]) << 24);
        pos += 4 + valueLength;
        spans.emplace_back(start, pos);
    }
    return spans;
}

TEST_F(OperationDecoding, EveryTruncationIsRefused) {
    for (const Bytes& record : AllLayouts())
        for (std::size_t length = 0; length < record.size(); ++length)
            ExpectRefused(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length)),
                          "truncated to " + std::to_string(length));
}

TEST_F(OperationDecoding, ValidEntriesOutOfOrderAreRefused) {
    for (const Bytes& record : AllLayouts()) {
        const auto spans = EntrySpans(record);
        for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
            Bytes swapped(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(spans[i].first));
            swapped.insert(swapped.end(), record.begin() + static_cast<std::ptrdiff_t>(spans[i + 1].first),
                           record.begin() + static_cast<std::ptrdiff_t>(spans[i + 1].second));
            swapped.insert(swapped.end(), record.begin() + static_cast<std::ptrdiff_t>(spans[i].first),
                           record.begin() + static_cast<std::ptrdiff_t>(spans[i].second));
            swapped.insert(swapped.end(), record.begin() + static_cast<std::ptrdiff_t>(spans[i + 1].second), record.end());
            ExpectRefused(swapped, "entries " + std::to_string(i) + " and " + std::to_string(i + 1) + " swapped");
        }
        // An entry repeated at the end, with the count raised to match.
        Bytes repeated = record;
        repeated.insert(repeated.end(), record.begin() + static_cast<std::ptrdiff_t>(spans.back().first), record.end());
        ++repeated[1];
        ExpectRefused(repeated, "last entry repeated");
    }
}

TEST_F(OperationDecoding, LengthsBeyondTheBufferAndUnknownTagsAreRefused) {
    const Bytes record = AllLayouts().front();
    const auto spans = EntrySpans(record);
    for (const auto& [start, end] : spans) {
        const std::size_t nameLength = record[start] | (record[start + 1] << 8);
        const std::size_t tag = start + 2 + nameLength;
        Bytes huge = record;
        for (std::size_t i = 1; i <= 4; ++i) huge[tag + i] = 0xFF;  // a value of 4 GiB
        ExpectRefused(huge, "value length 4 GiB");
        Bytes longName = record;
        longName[start] = 0xFF;
        longName[start + 1] = 0xFF;
        ExpectRefused(longName, "name length 65535");
        for (std::uint8_t unknown : {std::uint8_t{1}, std::uint8_t{20}, std::uint8_t{0xFF}}) {
            Bytes badTag = record;
            badTag[tag] = unknown;
            ExpectRefused(badTag, "tag " + std::to_string(unknown));
        }
    }
    Bytes format = record;
    format[0] ^= 0x01;
    ExpectRefused(format, "format byte");
}

// A flipped bit either breaks the record (refused) or changes one value into another valid one;
// either way decoding stays within the buffer and the revert leaves a consistent database.
TEST_F(OperationDecoding, BitFlipsAreRefusedOrRevertCleanly) {
    const auto spans = [](const Bytes& record) { return EntrySpans(record); };
    for (const Bytes& record : AllLayouts()) {
        const auto structure = spans(record);
        for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
            Bytes flipped = record;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            const std::size_t byte = bit / 8;
            // The format byte, the lengths and tags, and the record's own names (compared exactly;
            // column, role and property names compare without regard to case).
            bool structural = byte < 5;
            for (const auto& [start, end] : structure) {
                const std::size_t nameLength = record[start] | (record[start + 1] << 8);
                const std::size_t tag = start + 2 + nameLength;
                const std::string name(record.begin() + static_cast<std::ptrdiff_t>(start + 2),
                                       record.begin() + static_cast<std::ptrdiff_t>(tag));
                // "KivGuid" and "KivTimestamp" are the record's own only in a deleted relationship's.
                const bool relationship = record[20] == static_cast<std::uint8_t>(KivOperationCode::RelationshipDeleted);
                const bool ownName =
                    name.starts_with("$$") || (relationship && (name == "KivGuid" || name == "KivTimestamp"));
                // A value of any type is allowed where a column's value is recorded.
                const bool anyType = !ownName || name == "$$Value" || name.starts_with("$$v");
                if (byte >= start && byte < start + 2) structural = true;
                if (byte > tag && byte < tag + 5) structural = true;
                if (byte == tag && !anyType) structural = true;
                if (ownName && byte >= start + 2 && byte < tag) structural = true;
            }
            if (structural) {
                ExpectRefused(flipped, "bit " + std::to_string(bit));
                continue;
            }
            Db.RevertOperation(flipped);
            Db.RejectChanges();
        }
    }
}

TEST_F(OperationDecoding, RandomBuffersAreRefused) {
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> size(0, 200);
    for (int i = 0; i < 2000; ++i) {
        Bytes buffer(size(random));
        for (auto& b : buffer) b = static_cast<std::uint8_t>(byte(random));
        if (!buffer.empty() && i % 2 == 0) buffer[0] = DO::KivOperationSerializer::RecordFormat;
        ExpectRefused(buffer, "random buffer " + std::to_string(i));
    }
}

TEST_F(OperationDecoding, TheRecordsThemselvesAreAccepted) {
    for (const Bytes& record : AllLayouts()) {
        EXPECT_NO_THROW(DO::KivOperationSerializer::ReadEntries(record));
        EXPECT_NE(Db.RevertOperation(record).OperationCode(), KivOperationCode::NoOp);
        Db.RejectChanges();
    }
}

}  // namespace
