// Class and column attributes: inheritance along the base chain, display names, limits, the
// revision they raise and the caches they keep.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "schema/KivTableAccess.h"
#include "support/KivClassTree.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;
using IS = KivInformationSchema;

namespace {

using KivTest::StatusOf;

}  // namespace

// Follows one attribute along Equipment, Pump and CentrifugalPump. The plain getters answer from
// the nearest class up the chain that has the attribute, while the Local getters look only at the
// class's own rows, so CentrifugalPump reads "gear" and at the same time has an empty local value.
TEST(KivTableAttributes, InheritedOverriddenAndShownThroughAgain) {
    KivTest::ClassTree tree;
    tree.Equipment->SetTableAttribute("Icon", "gear", "text");
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeValue("Icon"), "gear");
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeType("Icon"), "text");
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeValueLocal("Icon"), "");

    // CentrifugalPump has already been read as "gear", so this override in the middle of the chain
    // also proves that an earlier answer does not outlive a change made in a base class.
    tree.Pump->SetTableAttribute("Icon", "impeller", "text");
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeValue("Icon"), "impeller");  // caches cleared downwards
    EXPECT_EQ(tree.Pump->GetTableAttributeNamesLocal(), std::vector<std::string>{"Icon"});
    tree.Pump->SetTableAttribute("Color", "blue", "text");
    // Icon is set on both Equipment and Pump but is listed once, and Color, set on Pump, comes
    // after it.
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeNames(), (std::vector<std::string>{"Icon", "Color"}));

    tree.Pump->SetTableAttribute("Icon", "", "text");  // empty over an inherited value: the own row goes
    EXPECT_EQ(tree.Pump->GetTableAttributeValue("Icon"), "gear");
    // The own row may be missing altogether or still be in the table marked Deleted; both count as
    // gone. The first Find guards the second against a null row.
    EXPECT_FALSE(
        KivDatabaseAccess::GetDataTable(*tree.Db, IS::TABLEATTRIBUTES)->Rows().Find("Pump", "Icon") &&
        KivDatabaseAccess::GetDataTable(*tree.Db, IS::TABLEATTRIBUTES)->Rows().Find("Pump", "Icon")->RowState() !=
            Veltrane::Oristal::Data::DataRowState::Deleted);

    tree.Equipment->SetTableAttribute("Icon", std::nullopt, "text");  // null on an own row: emptied
    EXPECT_EQ(tree.Equipment->GetTableAttributeValue("Icon"), "");
    // Pump lost its own row above, so this is the last Icon in the chain. With it gone the leaf
    // reads an empty type and not an error.
    tree.Equipment->DeleteTableAttribute("Icon");
    EXPECT_EQ(tree.Centrifugal->GetTableAttributeType("Icon"), "");
}

// Without a stored attribute and without a name source, the display name is the class or column
// name itself. The attribute name is matched in any case.
TEST(KivTableAttributes, DisplayNamesComeFromTheSourceOrTheName) {
    KivTest::ClassTree tree;
    EXPECT_EQ(tree.Pump->GetTableAttributeValue("displayname"), "Pump");
    EXPECT_EQ(tree.Pump->GetColumnAttribute("Flow", "DisplayName"), "Flow");
    // The source is asked with the class name, or with class and column joined by an underscore,
    // as in "Pump_Flow". The lambda covers its three outcomes: a text, an exception and no answer.
    tree.Db->SetDisplayNamesResourceManager([](std::string_view id) -> std::optional<std::string> {
        if (id == "Pump") return std::string("Pompe");
        if (id == "Pump_Flow") return std::string("Debit");
        if (id == "Equipment_Tag") throw std::runtime_error("broken resource");
        return std::nullopt;
    });
    // Pump was asked for both names before the source was set, so its attributes are invalidated
    // before it is asked again.
    tree.Pump->InvalidateAttributes();
    EXPECT_EQ(tree.Pump->GetTableAttributeValue("DisplayName"), "Pompe");
    EXPECT_EQ(tree.Pump->GetColumnAttribute("Flow", "DisplayName"), "Debit");
    EXPECT_EQ(tree.Pump->GetColumnAttribute("Tag", "DisplayName"), "Tag");
    // The source throws for this id. The exception must not reach the caller; the column name is
    // returned, just as when the source has no answer.
    EXPECT_EQ(tree.Equipment->GetColumnAttribute("Tag", "DisplayName"), "Tag");
    // A stored attribute wins over the source: "Flow rate" replaces "Debit".
    tree.Pump->SetColumnAttribute("Flow", "DisplayName", "Flow rate");
    EXPECT_EQ(tree.Pump->GetColumnAttribute("Flow", "displayname"), "Flow rate");
}

// Names go in as "Unit", are kept as "UNIT" and can be asked for in any case, both on the class
// that holds the row and on the classes below it.
TEST(KivTableAttributes, ColumnAttributesAreStoredUnderUpperCaseNamesAndInherited) {
    KivTest::ClassTree tree;
    tree.Equipment->SetColumnAttribute("Tag", "Unit", "none");
    auto row = KivDatabaseAccess::GetColumnAttributesTable(*tree.Db)->Rows().Find("Equipment", "Tag", "UNIT");
    ASSERT_TRUE(row);
    // The stored text itself is compared, so the check does not depend on how Find treats case.
    EXPECT_EQ((*row)["AttributeName"], Value("UNIT"));
    EXPECT_EQ(tree.Centrifugal->GetColumnAttribute("Tag", "unit"), "none");
    EXPECT_EQ(tree.Pump->GetColumnAttributeNames("Tag"), std::vector<std::string>{"UNIT"});
    tree.Pump->SetColumnAttribute("Tag", "Unit", "mm");
    EXPECT_EQ(tree.Centrifugal->GetColumnAttribute("Tag", "Unit"), "mm");
    tree.Pump->SetColumnAttribute("Tag", "Unit", "");  // the base lists it: the own row goes
    EXPECT_EQ(tree.Pump->GetColumnAttribute("Tag", "Unit"), "none");
    tree.Pump->SetColumnAttribute("Flow", "Unit", "");  // nothing to inherit, no own row: nothing added
    EXPECT_EQ(tree.Pump->GetColumnAttributeNamesLocal("Flow").size(), 0u);
}

// The revision goes up with the first change after an accept and then stays, however many
// attributes follow and whether they belong to the class or to a column. Three settings therefore
// add 1, not 3.
TEST(KivTableAttributes, SettingTwiceRaisesTheRevisionOnce) {
    KivTest::ClassTree tree;
    const std::int32_t revision = KivTableAccess::SchemaRevision(*tree.Pump);
    tree.Pump->SetTableAttribute("Icon", "a", "text");
    tree.Pump->SetTableAttribute("Icon", "b", "text");
    tree.Pump->SetColumnAttribute("Flow", "Unit", "m3/h");
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Pump), revision + 1);
    // Accepting the schema changes ends that round, so the next setting raises the revision again,
    // to 2 above the start.
    tree.Db->AcceptSchemaChanges();
    tree.Pump->SetTableAttribute("Icon", "c", "text");
    EXPECT_EQ(KivTableAccess::SchemaRevision(*tree.Pump), revision + 2);
}

TEST(KivTableAttributes, BadNamesAndValuesChangeNothing) {
    KivTest::ClassTree tree;
    tree.Pump->SetTableAttribute("Icon", "a", "text");
    // Accepts the Icon row set up above; otherwise it would still be pending and the HasChanges
    // check after the cases would fail on it.
    tree.Db->AcceptChanges();
    const std::string tooLongName(129, 'n');
    const std::string tooLongValue(256, 'v');
    // Pairs each refused call with the status it must report. Stages is declared on
    // CentrifugalPump, so from Pump it does not exist: columns are inherited downwards only. The
    // last case expects Success because its overlong type is not reported through a KivException.
    const struct {
        std::function<void()> Action;
        KivCompletionStatus Status;
    } cases[] = {
        {[&] { tree.Pump->SetTableAttribute(tooLongName, "a", "t"); }, KivCompletionStatus::NameIsTooLong},
        {[&] { tree.Pump->SetTableAttribute("Icon", tooLongValue, "t"); }, KivCompletionStatus::StringValueIsTooLong},
        {[&] { tree.Pump->SetColumnAttribute("Flow", tooLongName, "a"); }, KivCompletionStatus::NameIsTooLong},
        {[&] { tree.Pump->SetColumnAttribute("Flow", "Unit", tooLongValue); }, KivCompletionStatus::StringValueIsTooLong},
        {[&] { tree.Pump->SetColumnAttribute("Stages", "Unit", "a"); }, KivCompletionStatus::ColumnDoesNotExist},
        {[&] { tree.Pump->GetColumnAttribute("NoSuch", "Unit"); }, KivCompletionStatus::ColumnDoesNotExist},
        {[&] { tree.Pump->SetTableAttribute("Icon", "a", std::string(256, 't')); }, KivCompletionStatus::Success},
    };
    // The status is taken from a KivException only; any other standard exception leaves it at
    // Success.
    for (const auto& c : cases) {
        KivCompletionStatus status = KivCompletionStatus::Success;
        try {
            c.Action();
        } catch (const KivException& failure) {
            status = failure.ErrorCode();
        } catch (const std::exception&) {
            status = KivCompletionStatus::Success;  // the store's own refusal
        }
        EXPECT_EQ(status, c.Status);
    }
    // The last case passes the same value "a" with a different type, so the unchanged type is what
    // shows that it was not half applied.
    EXPECT_EQ(tree.Pump->GetTableAttributeValue("Icon"), "a");
    EXPECT_EQ(tree.Pump->GetTableAttributeType("Icon"), "text");
    EXPECT_FALSE(tree.Db->HasChanges());

    // Empty names are reported as ArgumentNullException, which has no completion status, so they
    // are checked apart from the table.
    EXPECT_THROW(tree.Pump->SetTableAttribute("", "a", "t"), Veltrane::Oristal::Common::ArgumentNullException);
    EXPECT_THROW(tree.Pump->GetColumnAttribute("Flow", ""), Veltrane::Oristal::Common::ArgumentNullException);
    KivTable detached("Loose");
    EXPECT_EQ(StatusOf([&] { detached.GetTableAttributeValue("Icon"); }), KivCompletionStatus::TableIsNotPartOfDatabase);
}
