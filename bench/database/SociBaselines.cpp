/*
 * Writes and reads the Pump objects through SOCI, moving whole columns as vectors. SociSession
 * fills one vector per column and inserts them into the three class tables in one transaction;
 * ReadRecordsWithSoci fetches the view in batches and regroups the columns into PumpRecords. Both
 * take their SQL heads or column list from PumpPlant.h, so the order of the bound vectors has to
 * follow those texts.
 */
#include "database/SociBaselines.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <kiv/data/DateTime.h>
#include <kiv/data/Guid.h>

namespace PumpPlant {

namespace D = Veltrane::Oristal::Data;

// Defined here so that the header needs no SOCI type.
struct SociSession::State {
    soci::session Session;
    // The columns of the objects made; kept until Close, so that freeing them is not timed.
    std::vector<long long> Ids, Timestamps;
    std::vector<std::string> ClassNames, Guids, Tags, Areas, Models;
    std::vector<int> Statuses, Revisions, Levels, Actives, Flows, Speeds, Rateds;
    std::vector<double> Weights, Heads;

    explicit State(const std::string& file) : Session(soci::sqlite3, "db=" + file) {}
};

SociSession::SociSession(const std::string& file) : m_state(std::make_unique<State>(file)) {}

// Defaulted here and not in the header, because unique_ptr can only delete State where the type is
// complete.
SociSession::~SociSession() = default;

// The values follow the formulas of Plant::AddObjects. The vectors are appended to and not
// cleared, so a second call on one session would insert the earlier rows again.
void SociSession::BuildAndInsert(std::int32_t count) {
    State& s = *m_state;
    for (std::int32_t i = 1; i <= count; ++i) {
        s.Ids.push_back(i);
        s.ClassNames.emplace_back("Pump");
        s.Statuses.push_back(0);
        s.Revisions.push_back(0);
        s.Guids.push_back(D::Guid::NewGuid().ToString());
        s.Timestamps.push_back(D::DateTime::UtcNow().Ticks());
        s.Tags.push_back(TagOf(i));
        s.Weights.push_back(i * 0.5);
        s.Levels.push_back(i % 7);
        s.Actives.push_back(i % 2 == 0);
        s.Areas.push_back(AreaOf(i));
        s.Flows.push_back(i);
        s.Heads.push_back(i * 0.25);
        s.Speeds.push_back(1450 + i % 3);
        s.Rateds.push_back(i % 3 == 0);
        s.Models.push_back(ModelOf(i));
    }
    // The names carry no meaning: the vectors are bound by position, six for each head.
    const std::string values = "(:a,:b,:c,:d,:e,:f)";
    // Rolls back on destruction unless committed, so a failing insert leaves no object in only
    // some of its tables. The same Ids go into all three tables and tie an object's rows together.
    soci::transaction transaction(s.Session);
    s.Session << kBaseHead + values, soci::use(s.Ids), soci::use(s.ClassNames), soci::use(s.Statuses),
        soci::use(s.Revisions), soci::use(s.Guids), soci::use(s.Timestamps);
    s.Session << kEquipmentHead + values, soci::use(s.Ids), soci::use(s.Tags), soci::use(s.Weights),
        soci::use(s.Levels), soci::use(s.Actives), soci::use(s.Areas);
    s.Session << kPumpHead + values, soci::use(s.Ids), soci::use(s.Flows), soci::use(s.Heads), soci::use(s.Speeds),
        soci::use(s.Rateds), soci::use(s.Models);
    transaction.commit();
}

// Frees the column vectors and ends the session; BuildAndInsert must not be called afterwards, as
// m_state is then null.
void SociSession::Close() { m_state.reset(); }

std::vector<PumpRecord> ReadRecordsWithSoci(const std::string& file) {
    constexpr std::size_t kFetch = 10'000;
    soci::session session(soci::sqlite3, "db=" + file);
    std::vector<long long> ids(kFetch), timestamps(kFetch);
    std::vector<std::string> classNames(kFetch), guids(kFetch), tags(kFetch), areas(kFetch), models(kFetch);
    std::vector<int> statuses(kFetch), revisions(kFetch), levels(kFetch), actives(kFetch), flows(kFetch),
        speeds(kFetch), rateds(kFetch);
    std::vector<double> weights(kFetch), heads(kFetch);
    // SOCI binds variables by reference, so this one and the vectors must outlive the statement.
    int least = 1;
    soci::statement select =
        (session.prepare << std::string("select ") + kRecordColumns + " from \"Pump_KIV\" where \"Flow\" >= :least",
         soci::into(ids), soci::into(classNames), soci::into(statuses), soci::into(revisions), soci::into(guids),
         soci::into(timestamps), soci::into(tags), soci::into(weights), soci::into(levels), soci::into(actives),
         soci::into(areas), soci::into(flows), soci::into(heads), soci::into(speeds), soci::into(rateds),
         soci::into(models), soci::use(least));
    std::vector<PumpRecord> records;
    // Only runs the select; the rows arrive with the fetch calls.
    select.execute();
    while (select.fetch()) {
        // The vectors' size sets the batch, and SOCI shrinks them when fewer rows are left, so the
        // loop must not run to kFetch. With 25,000 rows the batches are 10,000, 10,000 and 5,000.
        for (std::size_t r = 0; r < ids.size(); ++r) {
            PumpRecord& record = records.emplace_back();
            record.Id = ids[r];
            // The strings can be moved out because the next fetch assigns them again.
            record.ClassName = std::move(classNames[r]);
            record.Status = static_cast<std::int16_t>(statuses[r]);
            record.Revision = static_cast<std::int16_t>(revisions[r]);
            record.Guid = ParseGuid(reinterpret_cast<const unsigned char*>(guids[r].c_str()));
            record.Timestamp = timestamps[r];
            record.Tag = std::move(tags[r]);
            record.Weight = weights[r];
            record.Level = levels[r];
            record.Active = actives[r] != 0;
            record.Area = std::move(areas[r]);
            record.Flow = flows[r];
            record.Head = heads[r];
            record.Speed = speeds[r];
            record.Rated = rateds[r] != 0;
            record.Model = std::move(models[r]);
        }
    }
    return records;
}

}  // namespace PumpPlant
