// Helpers of the undo tests: the plant model on an in-memory database, a log of the operations a
// database reports, and the entries of a record.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/rows/KivTableRow.h>
#include <kiv/schema/KivTable.h>

#include "database/KivDatabaseAccess.h"
#include "support/KivPlant.h"
#include "undo/KivOperationSerializer.h"

namespace KivTest {

// Every operation the database delivers, in order.
class OperationLog {
public:
    explicit OperationLog(DO::KivDatabase& db) : m_db(db) {
        m_token = db.OperationOccurred().Subscribe(
            [this](DO::KivDatabase&, DO::KivOperationOccurredEventArgs& args) { Operations.push_back(args); });
    }
    // The handler holds this log's address, so it is taken off before the log goes; the database
    // must therefore outlive the log. Copying is deleted for the same reason: a copy would
    // unsubscribe the same token a second time.
    ~OperationLog() { m_db.OperationOccurred().Unsubscribe(m_token); }
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    std::vector<DO::KivOperationCode> Codes() const {
        std::vector<DO::KivOperationCode> codes;
        for (const auto& args : Operations) codes.push_back(args.OperationCode());
        return codes;
    }
    // The span owns nothing, so bytes needed after the log is gone must be copied. Length, not the
    // buffer's size, marks the end of the record. An index past the last operation throws.
    std::span<const std::uint8_t> Record(std::size_t i) const {
        const auto& args = Operations.at(i);
        return {args.Buffer().data(), static_cast<std::size_t>(args.Length())};
    }

    std::vector<DO::KivOperationOccurredEventArgs> Operations;

private:
    DO::KivDatabase& m_db;
    Veltrane::Oristal::Common::KivEventToken m_token;
};

inline std::vector<std::string> EntryNames(std::span<const std::uint8_t> record) {
    std::vector<std::string> names;
    for (const auto& entry : DO::KivOperationSerializer::ReadEntries(record)) names.push_back(entry.Name);
    return names;
}

// The first entry of that name wins. A missing one throws with its name, so a test fails on it
// instead of comparing a null value.
inline D::Value EntryValue(std::span<const std::uint8_t> record, const std::string& name) {
    for (const auto& entry : DO::KivOperationSerializer::ReadEntries(record))
        if (entry.Name == name) return entry.Value;
    throw std::runtime_error("no entry " + name);
}

// The plant on a database in memory, accepted.
struct MemoryPlant {
    // Declared before P because members are initialised in order of declaration and Define needs a
    // live database.
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("undo");
    Plant P = Plant::Define(*Db);

    std::shared_ptr<DO::KivRow> Row(DO::KivTable& table, std::int32_t rowId) const { return table.Rows().Find(rowId); }
};

}  // namespace KivTest
