// The order of every class and database event across three class levels below "KivBase", step by
// step through a row's life: add, writes of inherited and own columns, an edit committed and one
// rolled back, deletion, and the rejection that brings the row back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rows/KivRowAccess.h"
#include "support/KivClassTree.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;

namespace {

// The returned words are compared literally with the step table of the test. An action without a
// case still gives a line, as "Other", so an unexpected one shows up as a mismatch instead of
// being lost.
std::string ActionName(KivRowAction action) {
    switch (action) {
        case KivRowAction::Add: return "Add";
        case KivRowAction::Change: return "Change";
        case KivRowAction::Delete: return "Delete";
        case KivRowAction::Commit: return "Commit";
        case KivRowAction::Rollback: return "Rollback";
        default: return "Other";
    }
}

// Four codes are named because the steps expect just these. Another operation raised during a step
// is logged as "db.OperationOccurred Other" and makes that step fail.
std::string OperationName(KivOperationCode code) {
    switch (code) {
        case KivOperationCode::ColumnUpdated: return "ColumnUpdated";
        case KivOperationCode::RowDeleted: return "RowDeleted";
        case KivOperationCode::NewRow: return "NewRow";
        case KivOperationCode::RowUpdated: return "RowUpdated";
        default: return "Other";
    }
}

std::string PersistName(KivDatabasePersistAction action) {
    switch (action) {
        case KivDatabasePersistAction::Accepting: return "Accepting";
        case KivDatabasePersistAction::Accepted: return "Accepted";
        case KivDatabasePersistAction::Rejecting: return "Rejecting";
        case KivDatabasePersistAction::Rejected: return "Rejected";
        default: return "Other";
    }
}

// Subscribes to every event of the classes and the database and writes one line per event:
// "<class>.<event> <detail>@<class of the row object>".
struct EventLog {
    // One list shared by all subscriptions, in order of arrival. That is what lets a step check
    // how class events and database events interleave, not just the order within one source.
    std::vector<std::string> Lines;

    // The handlers keep a pointer to this log, so the log must stay at its address as long as the
    // table can raise events.
    void Watch(KivTable& table) {
        // Copied into a local because the handlers run long after this call has returned and
        // capture it by value.
        const std::string name = table.Name();
        // Gives the class of the row object handed to the handler, which need not be the class
        // raising the event: a write of Flow on a centrifugal pump logs
        // "CentrifugalPump.ColumnChanging Flow@Pump".
        auto level = [](const std::shared_ptr<KivRow>& row) { return "@" + row->Table()->Name(); };
        table.ColumnChanging().Subscribe([=, this](KivTable&, KivColumnChangeEventArgs& e) {
            Lines.push_back(name + ".ColumnChanging " + e.Column()->Name() + level(e.Row()));
        });
        table.ColumnChanged().Subscribe([=, this](KivTable&, KivColumnChangeEventArgs& e) {
            Lines.push_back(name + ".ColumnChanged " + e.Column()->Name() + level(e.Row()));
        });
        table.RowChanging().Subscribe([=, this](KivTable&, KivRowChangeEventArgs& e) {
            Lines.push_back(name + ".RowChanging " + ActionName(e.Action()) + " " + e.TableName() + level(e.Row()));
        });
        table.RowChanged().Subscribe([=, this](KivTable&, KivRowChangeEventArgs& e) {
            Lines.push_back(name + ".RowChanged " + ActionName(e.Action()) + " " + e.TableName() + level(e.Row()));
        });
        // The detail and the part after "@" can differ here. Deleting a centrifugal pump logs
        // "Pump.RowDeleting CentrifugalPump@Pump": the arguments name the class the deletion
        // started from, while the row object belongs to the level raising the event.
        table.RowDeleting().Subscribe([=, this](KivTable&, KivRowChangeEventArgs& e) {
            Lines.push_back(name + ".RowDeleting " + e.TableName() + level(e.Row()));
        });
        table.RowDeleted().Subscribe([=, this](KivTable&, KivRowChangeEventArgs& e) {
            Lines.push_back(name + ".RowDeleted " + e.TableName() + level(e.Row()));
        });
        table.TableNewRow().Subscribe(
            [=, this](KivTable&, KivTableNewRowEventArgs& e) { Lines.push_back(name + ".TableNewRow" + level(e.Row())); });
        // No step expects a line of this event or of TableChanged below. Listening to them makes
        // the test fail if a plain change of a row raises either.
        table.RowCacheStatusChanged().Subscribe(
            [=, this](KivTable&, KivRowCacheStatusChangedEventArgs&) { Lines.push_back(name + ".RowCacheStatusChanged"); });
        table.TableChanged().Subscribe(
            [=, this](KivTable&, KivTableDefinitionChangeEventArgs&) { Lines.push_back(name + ".TableChanged"); });
    }

    void Watch(KivDatabase& db) {
        db.RowConstraintsCheck().Subscribe([this](KivDatabase&, KivRowConstraintsCheckEventArgs& e) {
            Lines.push_back("db.RowConstraintsCheck " + ActionName(e.Action()));
        });
        db.OperationOccurred().Subscribe([this](KivDatabase&, KivOperationOccurredEventArgs& e) {
            Lines.push_back("db.OperationOccurred " + OperationName(e.OperationCode()));
        });
        db.DatabasePersistActionOccurred().Subscribe([this](KivDatabase&, KivDatabasePersistActionEventArgs& e) {
            Lines.push_back("db." + PersistName(e.Action()));
        });
        // As with TableChanged, no step expects this line, so a schema event during the row's life
        // counts as a failure.
        db.SchemaChanged().Subscribe([this](KivDatabase&, KivSchemaChangedEventArgs&) { Lines.push_back("db.SchemaChanged"); });
    }

    // Empties the log while handing it over, so the next step sees just its own events.
    std::vector<std::string> Take() { return std::exchange(Lines, {}); }
};

}  // namespace

// The steps form one sequence on one row, so they can't be reordered or run alone. The expected
// lists show two directions: column events and RowDeleting run from the derived class to the base,
// while TableNewRow, RowChanged Commit and RowDeleted run from the base to the derived class.
TEST(KivEventOrder, ThreeLevelsBelowKivBase) {
    KivTest::ClassTree tree;
    EventLog log;
    // Subscribing starts at the base class, yet column events are expected derived class first.
    // The expected order therefore comes from how the library raises events, not from the order of
    // subscription.
    for (KivTable* table : {tree.Base, tree.Equipment, tree.Pump, tree.Centrifugal}) log.Watch(*table);
    log.Watch(*tree.Db);

    // Filled by the first step and captured by reference in the later ones, so it has to be
    // declared before the step table and outlive the loop.
    std::shared_ptr<KivRow> row;
    const std::string C = "CentrifugalPump", P = "Pump", E = "Equipment", B = "KivBase";
    // Builds one line per class in the given order, all with the same owner after "@". For
    // ("ColumnChanging", "Flow", P, {C, P}) the lines are "CentrifugalPump.ColumnChanging
    // Flow@Pump" and "Pump.ColumnChanging Flow@Pump": the classes from the row's own up to the one
    // that owns the column.
    auto both = [](const std::string& event, const std::string& column, const std::string& owner,
                   std::initializer_list<std::string> tables) {
        std::vector<std::string> lines;
        for (const std::string& table : tables) lines.push_back(table + "." + event + " " + column + "@" + owner);
        return lines;
    };
    // Flattens the parts in order, so that generated lines and literal ones can be mixed in one
    // expected list.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    const struct Step {
        std::string Name;
        std::function<void()> Action;
        // The complete list of lines for the step. An empty list claims that nothing at all is
        // raised; it does not mean that events are ignored.
        std::vector<std::string> Expected;
    } steps[] = {
        {"new row", [&] { row = tree.Centrifugal->NewRow(); }, {}},
        {"add",
         [&] { tree.Centrifugal->Rows().Add(row); },
         {"db.RowConstraintsCheck Add", B + ".TableNewRow@" + B, E + ".TableNewRow@" + E, P + ".TableNewRow@" + P,
          "db.OperationOccurred NewRow", C + ".TableNewRow@" + C}},
        {"write a column of the base class Pump", [&] { row->SetItem("Flow", Value(std::int32_t{12})); },
         join({{"db.OperationOccurred ColumnUpdated"},
               both("ColumnChanging", "Flow", P, {C, P}),
               both("ColumnChanged", "Flow", P, {C, P})})},
        {"write an own column", [&] { row->SetItem("Stages", Value(std::int16_t{2})); },
         join({{"db.OperationOccurred ColumnUpdated"},
               both("ColumnChanging", "Stages", C, {C}),
               both("ColumnChanged", "Stages", C, {C})})},
        {"write a column of Equipment", [&] { row->SetItem("Tag", Value("P-1")); },
         join({{"db.OperationOccurred ColumnUpdated"},
               both("ColumnChanging", "Tag", E, {C, P, E}),
               both("ColumnChanged", "Tag", E, {C, P, E})})},
        {"system setters raise nothing", [&] { KivRowAccess::SetTimestamp(*row, 0); }, {}},
        {"begin an edit", [&] { row->BeginEdit(); }, {C + ".RowChanging Change " + C + "@" + C}},
        {"writes inside the edit raise nothing",
         [&] {
             // Both writes are held back until EndEdit, which reports them in the order written:
             // Stages to its own class, then Flow to two classes, and last KivTimestamp, which
             // belongs to the base class and so reaches all four levels.
             row->SetItem("Stages", Value(std::int16_t{3}));
             row->SetItem("Flow", Value(std::int32_t{13}));
         },
         {}},
        {"end the edit", [&] { row->EndEdit(); },
         join({{"db.RowConstraintsCheck Change"},
               both("ColumnChanging", "Stages", C, {C}),
               both("ColumnChanged", "Stages", C, {C}),
               both("ColumnChanging", "Flow", P, {C, P}),
               both("ColumnChanged", "Flow", P, {C, P}),
               both("ColumnChanging", "KivTimestamp", B, {C, P, E, B}),
               both("ColumnChanged", "KivTimestamp", B, {C, P, E, B}),
               {B + ".RowChanged Commit " + B + "@" + B, E + ".RowChanged Commit " + E + "@" + E,
                P + ".RowChanged Commit " + P + "@" + P, C + ".RowChanged Commit " + C + "@" + C,
                "db.OperationOccurred RowUpdated"}})},
        {"an edit rolled back",
         [&] {
             // The 9 must leave no trace. BeginEdit has already raised RowChanging on the row's
             // class, but the rollback is reported by the base class alone, and no column event
             // appears.
             row->BeginEdit();
             row->SetItem("Stages", Value(std::int16_t{9}));
             row->CancelEdit();
         },
         {C + ".RowChanging Change " + C + "@" + C, B + ".RowChanged Rollback " + B + "@" + B}},
        {"accept", [&] { tree.Db->AcceptChanges(); }, {"db.Accepting", "db.Accepted"}},
        {"delete",
         [&] { row->Delete(); },
         {"db.RowConstraintsCheck Delete", C + ".RowDeleting " + C + "@" + C, P + ".RowDeleting " + C + "@" + P,
          E + ".RowDeleting " + C + "@" + E, B + ".RowDeleting " + C + "@" + B, "db.OperationOccurred RowDeleted",
          B + ".RowDeleted " + C + "@" + B, E + ".RowDeleted " + C + "@" + E, P + ".RowDeleted " + C + "@" + P,
          C + ".RowDeleted " + C + "@" + C}},
        {"reject brings the row back",
         [&] { tree.Db->RejectChanges(); },
         {"db.Rejecting", B + ".TableNewRow@" + B, E + ".TableNewRow@" + E, P + ".TableNewRow@" + P,
          C + ".TableNewRow@" + C, "db.RowConstraintsCheck Add", "db.Accepting", "db.Accepted", "db.Rejected"}},
    };
    for (const Step& step : steps) {
        step.Action();
        // A failed expectation does not stop the loop, and since Take has emptied the log, its
        // lines don't spill into the next step. The step's name tells which one failed.
        EXPECT_EQ(log.Take(), step.Expected) << step.Name;
    }
    // Compares pointers: after the rejection the table must hand out the same row object that was
    // deleted, not a new one with equal values.
    EXPECT_EQ(tree.Centrifugal->Rows().Find(row->RowId()), row);
    // 3 comes from the edit that was ended. The first write of 2 was replaced by it, the 9 was
    // rolled back, and the accept before the deletion made 3 the value a rejection returns to.
    EXPECT_EQ(row->Item("Stages"), Value(std::int16_t{3}));
    EXPECT_EQ(row->RowState(), Veltrane::Oristal::Data::DataRowState::Unchanged);
}
