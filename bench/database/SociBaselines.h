// The baselines written with SOCI, the plain mapping library (its SQLite backend). They sit apart
// because SOCI's backend header declares SQLite's C API inside a namespace of its own, which does
// not mix with <sqlite3.h> in one translation unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/PumpPlant.h"

namespace PumpPlant {

// A SOCI session on a file that holds the class tables.
class SociSession {
public:
    explicit SociSession(const std::string& file);
    ~SociSession();
    SociSession(const SociSession&) = delete;
    SociSession& operator=(const SociSession&) = delete;

    // Makes objects 1 to count in one vector per column and inserts each table's rows with SOCI's
    // bulk binding of those vectors, in one transaction.
    void BuildAndInsert(std::int32_t count);
    void Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Opens a session on the file and fetches the filtered select on the class's view in bulk into
// one vector per column, 10,000 rows at a time, keeping every object's values in the vector.
std::vector<PumpRecord> ReadRecordsWithSoci(const std::string& file);

}  // namespace PumpPlant
