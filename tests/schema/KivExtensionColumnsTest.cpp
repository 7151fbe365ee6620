// Extension columns: columns a cross-database reference contributes to a class at run time.
// The reference here keeps its values in a map by row id, the way a reference keeps the rows it
// read from its external source.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "schema/KivColumnAccess.h"
#include "schema/KivExtensionSource.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::DataRowVersion;
using Veltrane::Oristal::Data::Value;
using Veltrane::Oristal::Data::ValueKind;

namespace {

using KivTest::StatusOf;

// An extension source held in memory. The test steers it through Valid and SetColumns and reads
// back what the database did to it from Storage, Values and Removed.
class VendorCatalog final : public KivExtensionSource {
public:
    VendorCatalog(std::string referencing, std::vector<std::string> columns)
        : m_referencing(std::move(referencing)), m_columns(std::move(columns)) {}

    std::string ReferencingTableName() const override { return m_referencing; }
    KivCompletionStatus Validate() override { return Valid ? KivCompletionStatus::Success : KivCompletionStatus::Failed; }
    // Storage counts creations minus releases: 1 while attached once, 0 after a balanced removal.
    void CreateStorage() override { ++Storage; }
    void ReleaseStorage() override { --Storage; }
    // Makes new column objects on every call, all of text type, so no column is shared between two
    // calls.
    std::vector<std::shared_ptr<KivColumn>> GetColumns() override {
        std::vector<std::shared_ptr<KivColumn>> columns;
        for (const std::string& name : m_columns) columns.push_back(KivTest::Column(name, ValueKind::String));
        return columns;
    }
    // Names are compared the way the database compares identifiers, whereas the keys of Values
    // below match only the exact spelling.
    bool HasColumn(std::string_view name) const override {
        for (const std::string& column : m_columns)
            if (KivDatabase::CompareIdentifiers(column, name) == 0) return true;
        return false;
    }
    // The requested version is ignored, as one value is kept for each row and column. A missing
    // entry reads as DbNull, which is why the unset Model is null later on.
    Value GetValue(KivRow& row, std::string_view column, DataRowVersion) override {
        auto found = Values.find({row.RowId(), std::string(column)});
        return found != Values.end() ? found->second : Value::DbNull();
    }
    void SetValue(KivRow& row, std::string_view column, const Value& value) override {
        Values[{row.RowId(), std::string(column)}] = value;
    }
    void RemoveReferencedRow(std::int32_t rowId) override { Removed.push_back(rowId); }

    // Changes only this list. An attached table takes up the new columns when
    // UpdateExtensionColumns is called.
    void SetColumns(std::vector<std::string> columns) { m_columns = std::move(columns); }

    bool Valid = true;
    int Storage = 0;
    std::map<std::pair<std::int32_t, std::string>, Value> Values;
    std::vector<std::int32_t> Removed;

private:
    std::string m_referencing;
    std::vector<std::string> m_columns;
};

}  // namespace

TEST(KivExtensionColumns, ContributedColumnsJoinTheOrdinalSpaceAndReadThroughTheReference) {
    KivTest::ClassTree tree;
    auto catalog = std::make_shared<VendorCatalog>("Pump", std::vector<std::string>{"Vendor", "Model"});
    KivDatabaseAccess::RegisterExtensionSource(*tree.Db, "Catalog", catalog);
    std::vector<std::string> log;
    tree.Pump->TableChanged().Subscribe([&](KivTable&, KivTableDefinitionChangeEventArgs& e) {
        log.push_back((e.Action() == KivTableAction::ColumnAdded ? "+" : "-") + e.Column()->Name());
    });
    // The source was registered as "Catalog", so the lookup ignores case, and the table keeps the
    // spelling given here.
    tree.Pump->AddRuntimeExtension("catalog");
    tree.Pump->AddRuntimeExtension("Catalog");  // attached already: nothing
    EXPECT_EQ(log, (std::vector<std::string>{"+Vendor", "+Model"}));
    // Still 1 after the second call, so attaching again did not create storage twice.
    EXPECT_EQ(catalog->Storage, 1);
    EXPECT_EQ(tree.Pump->RuntimeExtensions(), std::vector<std::string>{"catalog"});
    ASSERT_EQ(tree.Pump->ExtensionColumns().Count(), 2);
    EXPECT_TRUE(tree.Pump->ExtensionColumns()["vendor"].IsExtensionColumn());
    EXPECT_EQ(KivColumnAccess::ExtensionName(tree.Pump->ExtensionColumns()["Vendor"]), "catalog");
    // Own columns, then the extension columns; the derived class's ordinals move up behind them.
    EXPECT_EQ(tree.Pump->FindColumn(tree.Pump->ColumnsCount() - 1).Name(), "Model");
    // ColumnIndexBase is the ordinal of the derived class's first own column. It must still lead
    // to Stages after two columns were added to Pump.
    EXPECT_EQ(tree.Centrifugal->FindColumn(tree.Centrifugal->ColumnIndexBase()).Name(), "Stages");
    EXPECT_EQ(KivTableAccess::GetSelectColumnOrdinal(*tree.Pump, "Vendor"), -1);  // never asked of storage

    // The row is of the derived class, which shows that columns contributed to Pump are inherited.
    auto row = tree.Add(*tree.Centrifugal);
    tree.Db->AcceptChanges();
    row->SetItem("Vendor", Value("Acme"));
    EXPECT_EQ(row->Item("Vendor"), Value("Acme"));
    EXPECT_EQ(row->GetExtensionColumnValue("Vendor"), Value("Acme"));
    EXPECT_TRUE(row->IsNull("Model"));
    // The value is held by the source, yet the write marks the row as Modified, just as a write to
    // an own column does.
    EXPECT_EQ(row->RowState(), Veltrane::Oristal::Data::DataRowState::Modified);
    row->Delete();
    // The source is told as soon as the row is deleted, without waiting for AcceptChanges.
    EXPECT_EQ(catalog->Removed, std::vector<std::int32_t>{row->RowId()});

    // Vendor is in both lists, Model only in the old one and Rating only in the new one. The
    // update therefore drops Model and adds Rating, whose event comes last.
    catalog->SetColumns({"Vendor", "Rating"});
    tree.Pump->UpdateExtensionColumns("Catalog");
    EXPECT_EQ(log.back(), "+Rating");
    EXPECT_FALSE(tree.Pump->ContainsColumn("Model"));
    // Removing the reference takes its columns away and releases its storage, bringing the count
    // back to 0.
    tree.Pump->RemoveRuntimeExtension("Catalog");
    EXPECT_EQ(tree.Pump->ExtensionColumns().Count(), 0);
    EXPECT_EQ(catalog->Storage, 0);
    EXPECT_TRUE(tree.Pump->RuntimeExtensions().empty());
}

// Each source is refused for a different reason: unknown name, other class, failed validation,
// clashing column. After all four Pump must have neither extension columns nor an attached
// reference.
TEST(KivExtensionColumns, RefusedReferences) {
    KivTest::ClassTree tree;
    auto elsewhere = std::make_shared<VendorCatalog>("Valve", std::vector<std::string>{"Vendor"});
    auto invalid = std::make_shared<VendorCatalog>("Pump", std::vector<std::string>{"Vendor"});
    invalid->Valid = false;
    // Tag is a column Pump inherits from Equipment, so a clash with a base class's column counts
    // too.
    auto clashing = std::make_shared<VendorCatalog>("Pump", std::vector<std::string>{"Tag"});
    KivDatabaseAccess::RegisterExtensionSource(*tree.Db, "Elsewhere", elsewhere);
    KivDatabaseAccess::RegisterExtensionSource(*tree.Db, "Invalid", invalid);
    KivDatabaseAccess::RegisterExtensionSource(*tree.Db, "Clashing", clashing);
    EXPECT_EQ(StatusOf([&] { tree.Pump->AddRuntimeExtension("Unknown"); }), KivCompletionStatus::XReferenceDoesNotExist);
    // StatusOf would give only the status. The exception is caught directly to check its parameter
    // as well, which names the class the source is meant for and not the one being extended.
    try {
        tree.Pump->AddRuntimeExtension("Elsewhere");
        FAIL();
    } catch (const KivException& failure) {
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::WrongReferencingTableName);
        EXPECT_EQ(failure.Parameters()[KivException::PARAM_TABLENAME], "Valve");
    }
    EXPECT_EQ(StatusOf([&] { tree.Pump->AddRuntimeExtension("Invalid"); }), KivCompletionStatus::TableExtendingFailed);
    EXPECT_EQ(StatusOf([&] { tree.Pump->AddRuntimeExtension("Clashing"); }), KivCompletionStatus::ColumnAlreadyExists);
    EXPECT_EQ(tree.Pump->ExtensionColumns().Count(), 0);
    EXPECT_TRUE(tree.Pump->RuntimeExtensions().empty());
    // The collection can be read but not added to directly; columns get there by attaching a
    // reference.
    EXPECT_THROW(tree.Pump->ExtensionColumns().Add(KivTest::Column("X", ValueKind::Int32)),
                 Veltrane::Oristal::Common::NotSupportedException);
}
