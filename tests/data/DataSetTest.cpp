/*
 * Exercises the rules a data set keeps across its tables: checks switched off and on, cascades
 * from parent to child, lookup by name, removal of tables and undoing of changes. Each test builds
 * its own ThreeLevels, so none depends on what another left behind. Rows go in through Load, and
 * later edits or deletes are judged by row states, exceptions and HasChanges. A failed switch to
 * enforcement leaves it off, so the tests repair the data and then switch it on again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataExceptions.h>
#include <kiv/data/DataSet.h>

namespace Veltrane::Oristal::Data {
namespace {

using RowPtr = std::shared_ptr<DataRow>;

// Values are given in column order, Id then ParentId. The row starts out Unchanged, which lets
// HasChanges report only what a test does afterwards.
RowPtr Load(DataTable& table, std::vector<Value> values) {
    return table.LoadDataRow(values, LoadOption::OverwriteChanges);
}

// Class -> Object -> Property, each a keyed table whose child refers to its parent by id.
struct ThreeLevels {
    DataSet Set{"S"};
    // Plain pointers to tables that Set holds; they own nothing, so Objects is not used again once
    // a test has removed "Object" from the set.
    DataTable* Classes;
    DataTable* Objects;
    DataTable* Properties;

    ThreeLevels() {
        Classes = Set.Tables().Add("Class").get();
        Objects = Set.Tables().Add("Object").get();
        Properties = Set.Tables().Add("Property").get();
        for (DataTable* table : {Classes, Objects, Properties}) {
            // Id is added before ParentId, so ordinal 0 is the key and ordinal 1 the reference.
            // The relations below and the SetItem calls in the tests rely on these numbers.
            table->SetPrimaryKey({table->Columns().Add("Id", ValueKind::Int64)});
            table->Columns().Add("ParentId", ValueKind::Int64);
        }
        // Parent columns come first, child columns second. The relation also puts a foreign key of
        // the same name on the child table, where tests look it up.
        Set.Relations().Add("FK_Object_Class", {Classes->Columns().At(0)}, {Objects->Columns().At(1)});
        Set.Relations().Add("FK_Property_Object", {Objects->Columns().At(0)}, {Properties->Columns().At(1)});
        // Parents must be loaded before children because checks are already on: object 10 would be
        // refused if class 1 were not there yet.
        Load(*Classes, {Value(1L), Value::DbNull()});
        Load(*Classes, {Value(2L), Value::DbNull()});
        Load(*Objects, {Value(10L), Value(1L)});
        Load(*Objects, {Value(11L), Value(1L)});
        Load(*Objects, {Value(20L), Value(2L)});
        Load(*Properties, {Value(100L), Value(10L)});
        Load(*Properties, {Value(101L), Value(11L)});
        Load(*Properties, {Value(200L), Value(20L)});
    }
};

TEST(DataSetTest, ConstraintCycleFailsNamesTheKeyAndRetries) {
    ThreeLevels t;
    t.Set.SetEnforceConstraints(false);
    Load(*t.Objects, {Value(30L), Value(3L)});        // no class 3
    t.Classes->Rows().Find(2)->SetItem(0, Value(1L));  // duplicate class key
    EXPECT_FALSE(t.Set.EnforceConstraints());

    try {
        t.Set.SetEnforceConstraints(true);
        FAIL() << "violations accepted";
    } catch (const ConstraintException& e) {
        // Two violations are present, the orphan reference 3 and the duplicate class key 1. The
        // duplicate is the one reported, so the primary key is checked ahead of the foreign key
        // here.
        EXPECT_EQ(e.ConstraintName(), "PK");
        EXPECT_EQ(e.Key(), "1");
    }
    EXPECT_FALSE(t.Set.EnforceConstraints());
    t.Classes->Rows().Find(1)->SetItem(0, Value(3L));  // class 3 now exists, and key 1 is unique
    // Sound data alone does not switch the checks back on; that takes another call.
    EXPECT_FALSE(t.Set.EnforceConstraints());

    t.Objects->Rows().Find(30)->SetItem(1, Value(4L));
    try {
        t.Set.SetEnforceConstraints(true);
        FAIL() << "orphan accepted";
    } catch (const ConstraintException& e) {
        EXPECT_EQ(e.ConstraintName(), "FK_Object_Class");
        EXPECT_EQ(e.Key(), "4");
    }
    EXPECT_FALSE(t.Set.EnforceConstraints());
    t.Objects->Rows().Find(30)->SetItem(1, Value(3L));
    // This succeeds only if object 20 followed class 2 when its key became 1, since no class 2 is
    // left. Cascading updates therefore run even while checks are off.
    t.Set.SetEnforceConstraints(true);
    EXPECT_TRUE(t.Set.EnforceConstraints());
    EXPECT_THROW(Load(*t.Objects, {Value(31L), Value(9L)}), ConstraintException);
}

TEST(DataSetTest, ParentRemovedWhileOffIsCaughtWhenTurnedOn) {
    ThreeLevels t;
    // Both switches must be off to strand a child: with cascading on the delete would act on
    // object 20 too, and with checks on it would be refused.
    t.Set.SetEnableCascading(false);
    t.Set.SetEnforceConstraints(false);
    t.Classes->Rows().Find(2)->Delete();  // object 20 is stranded
    EXPECT_EQ(t.Objects->Rows().Find(20)->RowState(), DataRowState::Unchanged);
    EXPECT_THROW(t.Set.SetEnforceConstraints(true), ConstraintException);
    t.Objects->Rows().Find(20)->SetItem(1, Value(1L));
    t.Set.SetEnforceConstraints(true);
    EXPECT_TRUE(t.Set.EnforceConstraints());
}

TEST(DataSetTest, NullsAllowedNowhereAreCheckedWhenTurnedOn) {
    ThreeLevels t;
    t.Set.SetEnforceConstraints(false);
    t.Objects->Columns()["ParentId"].SetAllowDBNull(false);
    Load(*t.Objects, {Value(40L), Value::DbNull()});
    EXPECT_THROW(t.Set.SetEnforceConstraints(true), NoNullAllowedException);
    t.Objects->Rows().Find(40)->SetItem(1, Value(2L));
    t.Set.SetEnforceConstraints(true);

    // A null written while off into a column that already refused nulls.
    t.Set.SetEnforceConstraints(false);
    t.Objects->Rows().Find(40)->SetItem(1, Value::DbNull());
    EXPECT_THROW(t.Set.SetEnforceConstraints(true), NoNullAllowedException);
    // A deleted row no longer counts, so removing row 40 clears the violation just as filling in
    // its parent did earlier.
    t.Objects->Rows().Find(40)->Delete();
    t.Set.SetEnforceConstraints(true);
}

TEST(DataSetTest, CascadeDeleteReachesGrandchildren) {
    ThreeLevels t;
    t.Classes->Rows().Find(1)->Delete();
    // Find does not see deleted rows, yet they stay in the table until changes are accepted, so
    // Select with the Deleted state still counts them below.
    for (std::int64_t id : {10, 11}) EXPECT_EQ(t.Objects->Rows().Find(id), nullptr);
    for (std::int64_t id : {100, 101}) EXPECT_EQ(t.Properties->Rows().Find(id), nullptr);
    EXPECT_EQ(t.Objects->Select("", DataRowState::Deleted).size(), 2u);
    EXPECT_EQ(t.Properties->Select("", DataRowState::Deleted).size(), 2u);
    EXPECT_EQ(t.Properties->Rows().Find(200)->RowState(), DataRowState::Unchanged);
    EXPECT_TRUE(t.Set.HasChanges());

    t.Set.RejectChanges();
    EXPECT_FALSE(t.Set.HasChanges());
    EXPECT_EQ(t.Properties->Rows().Find(101)->RowState(), DataRowState::Unchanged);
    EXPECT_EQ(t.Objects->Rows().Find(11)->GetParentRow("FK_Object_Class"), t.Classes->Rows().Find(1));
}

TEST(DataSetTest, CascadeUpdateMovesChildKeys) {
    ThreeLevels t;
    // Changing key 10 to 15 must carry property 100 along, otherwise its reference would point at
    // an object that no longer exists.
    t.Objects->Rows().Find(10)->SetItem(0, Value(15L));
    EXPECT_EQ((*t.Properties->Rows().Find(100))[1], Value(15L));
    EXPECT_EQ(t.Objects->Rows().Find(15)->GetChildRows("FK_Property_Object").size(), 1u);
}

TEST(DataSetTest, WithoutCascadingAParentWithChildrenStays) {
    ThreeLevels t;
    t.Set.SetEnableCascading(false);
    EXPECT_THROW(t.Classes->Rows().Find(1)->Delete(), ConstraintException);
    EXPECT_EQ(t.Classes->Rows().Find(1)->RowState(), DataRowState::Unchanged);
    EXPECT_THROW(t.Classes->Rows().Find(1)->SetItem(0, Value(7L)), ConstraintException);
    EXPECT_NE(t.Classes->Rows().Find(1), nullptr);
    // Both refused operations must leave no trace, not even a row marked as modified.
    EXPECT_FALSE(t.Set.HasChanges());
}

TEST(DataSetTest, DeleteRuleSetNullAndNone) {
    ThreeLevels t;
    auto* foreign = dynamic_cast<ForeignKeyConstraint*>(t.Objects->Constraints().Find("FK_Object_Class"));
    ASSERT_NE(foreign, nullptr);
    // With SetNull the children survive: object 10 loses its parent and becomes Modified instead
    // of Deleted.
    foreign->SetDeleteRule(Rule::SetNull);
    t.Classes->Rows().Find(1)->Delete();
    EXPECT_TRUE(t.Objects->Rows().Find(10)->IsNull(1));
    EXPECT_EQ(t.Objects->Rows().Find(10)->RowState(), DataRowState::Modified);
    foreign->SetDeleteRule(Rule::None);
    EXPECT_THROW(t.Classes->Rows().Find(2)->Delete(), ConstraintException);
}

TEST(DataSetTest, RelationsFindChildrenAndParents) {
    ThreeLevels t;
    // The lower-case name still finds the relation, so lookup ignores case.
    const DataRelation& relation = t.Set.Relations()["fk_object_class"];
    auto children = t.Classes->Rows().Find(1)->GetChildRows(relation);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], t.Objects->Rows().Find(10));
    EXPECT_EQ(children[1], t.Objects->Rows().Find(11));
    EXPECT_EQ(relation.GetParentRow(*t.Objects->Rows().Find(20)), t.Classes->Rows().Find(2));
    EXPECT_EQ(relation.ChildKeyConstraint()->RelatedTable(), t.Classes);
    EXPECT_THROW(t.Set.Relations().Add("FK_Object_Class", {t.Classes->Columns().At(0)}, {t.Objects->Columns().At(1)}),
                 DuplicateNameException);
    // An Object row is on the child side of this relation, so asking for its children is an error
    // and not an empty list.
    EXPECT_THROW((void)relation.GetChildRows(*t.Objects->Rows().Find(10)), Common::ArgumentException);
}

TEST(DataSetTest, TablesAreNamedFoundAndRemoved) {
    ThreeLevels t;
    EXPECT_EQ(t.Set.Tables().Find("OBJECT"), t.Objects);
    EXPECT_THROW(t.Set.Tables().Add("Object"), DuplicateNameException);
    EXPECT_THROW(t.Objects->SetTableName("Class"), DuplicateNameException);
    auto unnamed = std::make_shared<DataTable>();
    t.Set.Tables().Add(unnamed);
    EXPECT_EQ(unnamed->TableName(), "Table1");

    t.Objects->Rows().Find(10)->SetItem(1, Value(2L));
    EXPECT_TRUE(t.Set.HasChanges());
    t.Set.Tables().Remove("Object");  // its relations and cross-table keys go with it
    EXPECT_FALSE(t.Set.HasChanges());
    // Object was the child in one relation and the parent in the other, so removing it takes both
    // away.
    EXPECT_EQ(t.Set.Relations().Count(), 0u);
    EXPECT_EQ(t.Properties->Constraints().Find("FK_Property_Object"), nullptr);
    EXPECT_EQ(t.Set.Tables().Count(), 3u);
    t.Classes->Rows().Find(1)->Delete();  // nothing refers to it any more
    EXPECT_TRUE(t.Set.HasChanges());
    t.Set.AcceptChanges();
    EXPECT_FALSE(t.Set.HasChanges());
    EXPECT_EQ(t.Classes->Rows().Count(), 1u);
}

TEST(DataSetTest, InitialisationDefersChecks) {
    ThreeLevels t;
    t.Set.BeginInit();
    Load(*t.Objects, {Value(50L), Value(5L)});
    // Checks put off by BeginInit are made up for here. Object 50 has no class 5, so the call
    // throws and enforcement stays off until the class is loaded.
    EXPECT_THROW(t.Set.EndInit(), ConstraintException);
    EXPECT_FALSE(t.Set.EnforceConstraints());
    Load(*t.Classes, {Value(5L), Value::DbNull()});
    t.Set.SetEnforceConstraints(true);
    EXPECT_TRUE(t.Set.EnforceConstraints());
}

TEST(DataSetTest, ClearOfAReferencedTableFailsWhileEnforced) {
    ThreeLevels t;
    EXPECT_THROW(t.Classes->Clear(), ConstraintException);
    EXPECT_EQ(t.Classes->Rows().Count(), 2u);
    // Clearing works from the bottom up, so that each table has no rows referring to it when its
    // turn comes.
    t.Properties->Clear();
    t.Objects->Clear();
    t.Classes->Clear();
    EXPECT_EQ(t.Classes->Rows().Count(), 0u);
}

}  // namespace
}  // namespace Veltrane::Oristal::Data
