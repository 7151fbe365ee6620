// Relationship types, roles and relationship properties over real in-memory databases: building
// detached types, adding them to a database with their metadata rows, dropping them, refusing bad
// input without a trace, the per-role row indexes, and rebuilding types from stored metadata.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataSet.h>
#include <kiv/foundation/KivException.h>
#include <kiv/schema/KivRelationshipType.h>
#include <kiv/schema/KivRelationshipTypes.h>

#include "database/KivDatabaseAccess.h"
#include "database/KivInformationSchema.h"
#include "schema/KivRelationshipPropertyAccess.h"
#include "schema/KivRelationshipTypeAccess.h"
#include "schema/KivRelationshipTypesAccess.h"
#include "schema/KivRoleTypeAccess.h"
#include "support/KivClassTree.h"
#include "support/KivDataSetCopy.h"
#include "support/KivStatus.h"

using namespace Veltrane::Oristal::DataObjects;
namespace D = Veltrane::Oristal::Data;
namespace C = Veltrane::Oristal::Common;
using D::Value;
using D::ValueKind;
using IS = KivInformationSchema;

namespace {

using KivTest::CopyOf;
using KivTest::Failure;
using KivTest::Parameter;
using KivTest::StatusOf;
using KivTest::TypeOf;

// Maps the exception nested inside a failure to a status code, so a test can check the cause as
// well as the outer error. Without a nested exception it returns Success; a nested exception that
// is not a KivException gives Failed.
KivCompletionStatus InnerStatus(const KivException& failure) {
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the
        // handlers below. When it is empty the try block ends normally and control reaches the
        // final return.
        if (failure.InnerException()) std::rethrow_exception(failure.InnerException());
    } catch (const KivException& inner) {
        return inner.ErrorCode();
    } catch (...) {
        return KivCompletionStatus::Failed;
    }
    return KivCompletionStatus::Success;
}

// Keeps the column order of the table, so comparing the result with a literal list checks
// positions as well as names.
std::vector<std::string> ColumnNames(const D::DataTable& table) {
    std::vector<std::string> names;
    for (const auto& column : table.Columns()) names.push_back(column->ColumnName());
    return names;
}

// The cardinality defaults to Many, so tests spell out just the roles that are One.
std::shared_ptr<KivRoleType> Role(const std::string& name, const std::string& table,
                                  RoleCardinality cardinality = RoleCardinality::Many) {
    return std::make_shared<KivRoleType>(name, table, cardinality);
}

// Length 0 means no limit was given; a string property built that way reports -1, as
// PropertyLengths shows.
std::shared_ptr<KivRelationshipProperty> Property(const std::string& name, ValueKind kind, std::int32_t length = 0) {
    return std::make_shared<KivRelationshipProperty>(name, TypeOf(kind), length);
}

// "Connection": From (Equipment, Many), To (Pump, One); Weight (double) and Note (text 30).
std::shared_ptr<KivRelationshipType> ConnectionType() {
    // The order of the Add calls matters: it fixes the column order behind the three built-in
    // columns, and later tests index roles and metadata rows by it. Once attached, the type has
    // five metadata rows: one for the type, two for roles and two for properties.
    auto type = std::make_shared<KivRelationshipType>("Connection");
    type->RoleTypes().Add(Role("From", "Equipment"));
    type->RoleTypes().Add(Role("To", "Pump", RoleCardinality::One));
    type->Properties().Add(Property("Weight", ValueKind::Double));
    type->Properties().Add(Property("Note", ValueKind::String, 30));
    return type;
}

// Live rows of a metadata table (not deleted) whose "RelationshipTypeName" is the name.
std::vector<std::shared_ptr<D::DataRow>> MetadataRows(KivDatabase& db, std::string_view table, std::string_view type) {
    std::vector<std::shared_ptr<D::DataRow>> rows;
    // The column constant comes from the role table but is used for all three metadata tables, so
    // they must share that column name. Passing a table without such a column would not work here.
    for (const auto& row : KivDatabaseAccess::GetDataTable(db, table)->Select())
        if (KivDatabase::CompareIdentifiers((*row)[IS::ROLETYPES_TABLE::RELATIONSHIPTYPENAME].GetString(), type) == 0)
            rows.push_back(row);
    return rows;
}

// Adds up the type row, the role rows and the property rows. "Connection" gives 1 + 2 + 2 = 5 and
// a type without any trace gives 0, which makes one number enough to detect leftovers.
std::size_t MetadataRowCount(KivDatabase& db, std::string_view type) {
    return MetadataRows(db, IS::RELATIONSHIPTYPES, type).size() + MetadataRows(db, IS::ROLETYPES, type).size() +
           MetadataRows(db, IS::RELATIONSHIPPROPERTIES, type).size();
}

// A relationship data row in the type's table: id, then the row id of each role in order.
std::shared_ptr<D::DataRow> AddRelationshipRow(KivRelationshipType& type, std::int64_t id,
                                               std::initializer_list<std::int64_t> rowIds) {
    // The row goes straight into the type's data table and leaves the GUID, the timestamp and the
    // properties unset. Tests that look at the role indexes follow up with EnterRoleIndexes or a
    // fresh Initialize.
    D::DataTable& table = KivRelationshipTypeAccess::AsDataTable(type);
    auto row = table.NewRow();
    row->SetItem(IS::RELATIONSHIP_TABLE::KIVID, Value(id));
    // Ids are matched to roles by position: {10, 20} on "Connection" puts 10 in From and 20 in To.
    // More ids than roles would make the role lookup throw, because an index past the end is
    // refused.
    std::int32_t position = 0;
    for (std::int64_t rowId : rowIds)
        row->SetItem(KivRoleTypeAccess::AsDataColumn(type.RoleTypes()[position++]), Value(rowId));
    table.Rows().Add(row);
    return row;
}

std::vector<std::int32_t> Ids(const KivRoleType& role, std::int32_t rowId) {
    // GetRelationshipIds returns a span over ids it does not own. Copying them gives a value that
    // compares with a literal vector and is unaffected by later index changes.
    const std::span<const std::int32_t> ids = role.GetRelationshipIds(rowId);
    return std::vector<std::int32_t>(ids.begin(), ids.end());
}

}  // namespace

// ---- Detached types ---------------------------------------------------------------------------------------

TEST(KivRelationshipTypeBuilding, TableLayoutRolesAndProperties) {
    auto type = std::make_shared<KivRelationshipType>("Flow");
    type->RoleTypes().Add(Role("From", "Equipment"));
    type->RoleTypes().Add(Role("To", "Pump", RoleCardinality::One));
    type->Properties().Add(Property("Weight", ValueKind::Double));

    // Held by reference, so it is the type's own table and not a snapshot. It exists although the
    // type belongs to no database yet.
    const D::DataTable& table = KivRelationshipTypeAccess::AsDataTable(*type);
    EXPECT_EQ(table.TableName(), "Flow");
    EXPECT_EQ(KivRelationshipTypeAccess::PhysicalName(*type), "Flow");
    // The three built-in columns come first, then the roles, then the property. That puts From at
    // ordinal 3, To at 4 and Weight at 5, the numbers the ordinal checks further down rely on.
    EXPECT_EQ(ColumnNames(table), (std::vector<std::string>{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Weight"}));
    // ASSERT rather than EXPECT, since the next line dereferences the constraint.
    ASSERT_NE(table.PrimaryKeyConstraint(), nullptr);
    EXPECT_EQ(table.PrimaryKeyConstraint()->ConstraintName(), "PK");
    EXPECT_EQ(table.PrimaryKey().front()->ColumnName(), "KivID");
    EXPECT_EQ(table.Columns()["KivGuid"].Kind(), ValueKind::Guid);
    EXPECT_EQ(table.Columns()["KivTimestamp"].Kind(), ValueKind::Int64);
    // Role columns of a type built in code are Int64. A type rebuilt from stored metadata gets
    // Int32 role columns instead, which the loading tests check.
    EXPECT_EQ(table.Columns()["From"].Kind(), ValueKind::Int64);
    EXPECT_TRUE(table.Columns()["Weight"].AllowDBNull());

    // Looked up in lower case on purpose: the lookup ignores case, while Name() still returns the
    // spelling given at construction.
    KivRoleType& to = type->RoleTypes()["to"];
    EXPECT_EQ(to.Name(), "To");
    EXPECT_EQ(to.RelatedTable(), "Pump");
    EXPECT_EQ(to.Cardinality(), RoleCardinality::One);
    EXPECT_EQ(to.RelationshipType(), type.get());
    // The related table is also written to the column's extended properties, so it can be read
    // from the data table without going through the role object.
    EXPECT_EQ(KivRoleTypeAccess::AsDataColumn(to).ExtendedProperties().Get("TableInRole"), Value("Pump"));
    EXPECT_EQ(type->RoleTypes()[0].Cardinality(), RoleCardinality::Many);
    EXPECT_EQ(type->Properties()["WEIGHT"].RelationshipType(), type.get());
    EXPECT_EQ(type->Database(), nullptr);
    EXPECT_FALSE(type->RoleTypes().IsReadOnly());

    EXPECT_EQ(KivRelationshipTypeAccess::SelectListColumns(*type), ColumnNames(table));
    // Ordinals follow the live column list. Weight is at 5 and Rank is appended at 6; after Weight
    // is removed Rank moves down to 5. An ordinal remembered from before the removal would point
    // at the wrong column, and an unknown name gives -1 instead of throwing.
    EXPECT_EQ(KivRelationshipTypeAccess::GetColumnOrdinal(*type, "weight"), 5);
    EXPECT_EQ(KivRelationshipTypeAccess::GetColumnOrdinal(*type, "Missing"), -1);
    type->Properties().Add(Property("Rank", ValueKind::Int32));
    EXPECT_EQ(KivRelationshipTypeAccess::GetColumnOrdinal(*type, "Rank"), 6);
    type->Properties().Remove("Weight");
    EXPECT_EQ(KivRelationshipTypeAccess::GetColumnOrdinal(*type, "Rank"), 5);
    EXPECT_EQ(KivRelationshipTypeAccess::GetColumnOrdinal(*type, "Weight"), -1);
}

// A length is kept just for strings and just when it is positive. String with 30 stays 30, String
// with 0 or -5 becomes -1, and a length given for Int32 or DateTime is dropped to -1 as well.
TEST(KivRelationshipTypeBuilding, PropertyLengths) {
    struct Case {
        ValueKind Kind;
        std::int32_t Given;
        std::int32_t Reported;
    };
    for (const Case& c : {Case{ValueKind::String, 0, -1}, Case{ValueKind::String, -5, -1}, Case{ValueKind::String, 30, 30},
                          Case{ValueKind::Int32, 20, -1}, Case{ValueKind::DateTime, 8, -1}}) {
        auto property = Property("P", c.Kind, c.Given);
        EXPECT_EQ(property->Length(), c.Reported) << static_cast<int>(c.Kind) << " " << c.Given;
        EXPECT_EQ(property->PropertyType().Kind(), c.Kind);
        auto clone = property->Clone();
        EXPECT_EQ(clone->Name(), "P");
        EXPECT_EQ(clone->Length(), c.Reported);
        // Compares addresses: the clone refers to the same type object rather than to an equal
        // copy.
        EXPECT_EQ(&clone->PropertyType(), &property->PropertyType());
    }
    // RowVersion is accepted as a property type, whereas plain Bytes is refused with
    // UnsupportedDataType in the next test.
    EXPECT_NO_THROW(Property("Stamp", ValueKind::RowVersion));
}

TEST(KivRelationshipTypeBuilding, NamesAndTypesRefused) {
    const std::string name64(64, 'n');
    const std::string name65(65, 'n');
    // 64 characters, not bytes: "é" is two bytes.
    std::string accented;
    // Builds 64 characters in 128 bytes. A limit that counted bytes would refuse this name, so
    // accepting it shows that the check counts UTF-8 characters.
    for (int i = 0; i < 64; ++i) accented += "\xC3\xA9";

    EXPECT_NO_THROW(KivRelationshipType{name64});
    EXPECT_NO_THROW(KivRelationshipType{accented});
    // One character over the limit. The same boundary pair, 64 accepted and 65 refused, is
    // repeated for types, roles and properties because each constructor has to enforce it.
    EXPECT_EQ(StatusOf([&] { KivRelationshipType type(name65); }), KivCompletionStatus::NameIsTooLong);
    EXPECT_NO_THROW(Role(name64, "KivBase"));
    EXPECT_EQ(StatusOf([&] { Role(name65, "KivBase"); }), KivCompletionStatus::NameIsTooLong);
    EXPECT_NO_THROW(Property(name64, ValueKind::Int32));
    EXPECT_EQ(StatusOf([&] { Property(name65, ValueKind::Int32); }), KivCompletionStatus::NameIsTooLong);
    EXPECT_EQ(StatusOf([&] { Property("Blob", ValueKind::Bytes); }), KivCompletionStatus::UnsupportedDataType);
    // The cast is well defined for a scoped enum, so the value really reaches the constructor,
    // which must reject it itself.
    EXPECT_THROW(Role("R", "KivBase", static_cast<RoleCardinality>(2)), C::ArgumentOutOfRangeException);
    // An empty name counts as a missing argument, so it raises ArgumentNullException and not a
    // KivException with a status code.
    EXPECT_THROW(Role("", "KivBase"), C::ArgumentNullException);
    EXPECT_THROW(Property("", ValueKind::Int32), C::ArgumentNullException);
}

TEST(KivRelationshipTypeBuilding, BadRolesAndPropertiesLeaveTheTableAsItWas) {
    auto type = std::make_shared<KivRelationshipType>("Flow");
    type->RoleTypes().Add(Role("From", "Equipment"));
    type->Properties().Add(Property("Weight", ValueKind::Double));
    // Taken before the failing calls and compared afterwards, so a column that was added and not
    // taken back would show up.
    const std::vector<std::string> before = ColumnNames(KivRelationshipTypeAccess::AsDataTable(*type));

    // Gives the role an owner. A role can belong to one type at a time, so adding it to "Flow"
    // must fail and must leave its link to "Other" untouched.
    auto other = std::make_shared<KivRelationshipType>("Other");
    auto taken = Role("Taken", "Equipment");
    other->RoleTypes().Add(taken);

    // Roles and properties are columns of one table, so a new role name must differ from the
    // built-in columns, from other roles and from properties. The mixed spellings check that the
    // comparison ignores case.
    for (const std::string name : {"KivID", "kivguid", "KIVTIMESTAMP", "from", "Weight"})
        EXPECT_EQ(StatusOf([&] { type->RoleTypes().Add(Role(name, "Equipment")); }), KivCompletionStatus::FailedToAddRoleType)
            << name;
    EXPECT_EQ(StatusOf([&] { type->RoleTypes().Add(taken); }), KivCompletionStatus::FailedToAddRoleType);
    for (const std::string name : {"KivID", "FROM", "weight"}) {
        // The failure reports the rejected name as the caller spelled it, such as "weight", not
        // the spelling of the existing column it collides with.
        const KivException failure = Failure([&] { type->Properties().Add(Property(name, ValueKind::Int32)); });
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::FailedToAddRelationshipProperty) << name;
        EXPECT_EQ(Parameter(failure, KivException::PARAM_TABLENAME), "Flow");
        EXPECT_EQ(Parameter(failure, KivException::PARAM_COLUMNNAME), name);
    }
    EXPECT_THROW(type->RoleTypes().Add(nullptr), C::ArgumentNullException);
    EXPECT_THROW(type->Properties().Add(nullptr), C::ArgumentNullException);

    EXPECT_EQ(ColumnNames(KivRelationshipTypeAccess::AsDataTable(*type)), before);
    EXPECT_EQ(type->RoleTypes().Count(), 1);
    EXPECT_EQ(type->Properties().Count(), 1);
    EXPECT_EQ(taken->RelationshipType(), other.get());

    // Roles are never taken out of a detached type.
    EXPECT_FALSE(type->RoleTypes().Remove(type->RoleTypes()[0]));
    // Clear on a detached type does nothing and does not throw. Once the type is attached, the
    // same call raises NotSupportedException.
    type->RoleTypes().Clear();
    EXPECT_EQ(type->RoleTypes().Count(), 1);
    EXPECT_EQ(ColumnNames(KivRelationshipTypeAccess::AsDataTable(*type)), before);
}

TEST(KivRelationshipTypeBuilding, CollectionLookups) {
    auto type = ConnectionType();
    const KivException unknownRole = Failure([&] { (void)type->RoleTypes()["Via"]; });
    EXPECT_EQ(unknownRole.ErrorCode(), KivCompletionStatus::RoleDoesNotExist);
    EXPECT_EQ(Parameter(unknownRole, KivException::PARAM_ROLENAME), "Via");
    EXPECT_EQ(Parameter(unknownRole, KivException::PARAM_RELATIONSHIPTYPE), "Connection");
    // With two roles the valid indexes are 0 and 1. The role collection raises
    // ArgumentOutOfRangeException for a bad index, whereas the property collection below raises a
    // KivException with IndexOutOfRange; callers have to handle both.
    EXPECT_THROW((void)type->RoleTypes()[2], C::ArgumentOutOfRangeException);
    EXPECT_THROW((void)type->RoleTypes()[-1], C::ArgumentOutOfRangeException);
    EXPECT_TRUE(type->RoleTypes().Contains("FROM"));
    EXPECT_TRUE(type->RoleTypes().Contains(type->RoleTypes()["From"]));
    // For a role object Contains asks about identity: a new role with the same name and table is
    // not a member. The overload that takes a string goes by name.
    EXPECT_FALSE(type->RoleTypes().Contains(*Role("From", "Equipment")));

    const KivException unknownProperty = Failure([&] { (void)type->Properties()["Length"]; });
    EXPECT_EQ(unknownProperty.ErrorCode(), KivCompletionStatus::ColumnDoesNotExist);
    EXPECT_EQ(Parameter(unknownProperty, KivException::PARAM_TABLENAME), "Connection");
    EXPECT_EQ(Parameter(unknownProperty, KivException::PARAM_COLUMNNAME), "Length");
    EXPECT_EQ(StatusOf([&] { (void)type->Properties()[2]; }), KivCompletionStatus::IndexOutOfRange);
    // Properties behave differently from roles here. An unrelated Int32 property named "note"
    // counts as contained because just the name is compared, without regard to case or data type.
    EXPECT_TRUE(type->Properties().Contains(*Property("note", ValueKind::Int32)));
    // A try block is used instead of EXPECT_THROW because the exact message text is part of the
    // check. ADD_FAILURE reports the case where nothing is thrown.
    try {
        type->Properties().Clear();
        ADD_FAILURE() << "Clear accepted";
    } catch (const C::NotSupportedException& failure) {
        EXPECT_STREQ(failure.what(), "Not supported by KivRelationshipProperties collection");
    }
    EXPECT_EQ(type->Properties().Count(), 2);

    // Three slots for two roles at offset 1 fill slots 1 and 2. At offset 2 there is room for one
    // role, so the copy is refused with ArgumentException.
    std::vector<KivRoleType*> roles(3, nullptr);
    type->RoleTypes().CopyTo(roles, 1);
    EXPECT_EQ(roles[1], &type->RoleTypes()[0]);
    EXPECT_EQ(roles[2], &type->RoleTypes()[1]);
    EXPECT_THROW(type->RoleTypes().CopyTo(roles, 2), C::ArgumentException);
    // An empty span stands for a null array and is reported as a missing argument, not as too
    // little room.
    EXPECT_THROW(type->RoleTypes().CopyTo(std::span<KivRoleType*>(), 0), C::ArgumentNullException);
}

// ---- In a database ------------------------------------------------------------------------------------------

TEST(KivRelationshipTypesDatabase, NewDatabaseHasTheReferenceRelationship) {
    auto db = KivDatabase::CreateInMemory("refs");
    // A new database already has one type of its own, so types added by other tests start at index
    // 1 and their counts start at 2.
    ASSERT_EQ(db->RelationshipTypes().Count(), 1);
    KivRelationshipType& reference = db->RelationshipTypes()["referencerelationship"];
    EXPECT_EQ(reference.Name(), "ReferenceRelationship");
    EXPECT_EQ(reference.Database(), db.get());
    EXPECT_TRUE(reference.RoleTypes().IsReadOnly());
    ASSERT_EQ(reference.RoleTypes().Count(), 2);
    EXPECT_EQ(reference.RoleTypes()[0].Name(), "Referencing");
    EXPECT_EQ(reference.RoleTypes()[1].Name(), "Referenced");
    for (const auto& role : reference.RoleTypes()) {
        EXPECT_EQ(role->RelatedTable(), "KivBase");
        EXPECT_EQ(role->Cardinality(), RoleCardinality::Many);
        // -1 means that no measure has been recorded for a Many role yet; the CardinalityMeasure
        // test shows how it changes.
        EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(*role), -1);
        ASSERT_NE(KivRoleTypeAccess::DefinitionRow(*role), nullptr);
        // The built-in metadata rows are already accepted. If they were still in the Added state,
        // a new database would report unsaved changes.
        EXPECT_EQ(KivRoleTypeAccess::DefinitionRow(*role)->RowState(), D::DataRowState::Unchanged);
    }
    // Compares addresses: the type works on the very table in the data set, not on a copy of it.
    EXPECT_EQ(KivDatabaseAccess::GetDataTable(*db, "ReferenceRelationship"),
              &KivRelationshipTypeAccess::AsDataTable(reference));

    auto definitions = MetadataRows(*db, IS::RELATIONSHIPTYPES, "ReferenceRelationship");
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ((*definitions[0])[IS::RELATIONSHIPTYPES_TABLE::PHYSICALNAME], Value("ReferenceRelationship"));
    EXPECT_EQ(definitions[0]->RowState(), D::DataRowState::Unchanged);
    auto roles = MetadataRows(*db, IS::ROLETYPES, "ReferenceRelationship");
    ASSERT_EQ(roles.size(), 2u);
    for (const auto& row : roles) {
        EXPECT_EQ((*row)[IS::ROLETYPES_TABLE::TABLEINROLE], Value("KivBase"));
        EXPECT_EQ((*row)[IS::ROLETYPES_TABLE::CARDINALITY], Value("Many"));
    }
    EXPECT_TRUE(MetadataRows(*db, IS::RELATIONSHIPPROPERTIES, "ReferenceRelationship").empty());
    EXPECT_FALSE(db->HasChanges());
}

TEST(KivRelationshipTypesDatabase, AddingWritesTheMetadataAndFreezesTheRoles) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    // The arguments are copied into the vector so that they can be checked after Add has returned
    // and the handler's reference is gone.
    std::vector<KivSchemaChangedEventArgs> events;
    db.SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs& args) { events.push_back(args); });
    // Read before the change, because the revision is expected to move when the change is
    // accepted.
    const std::int32_t revision = db.SchemaRevision();

    auto type = ConnectionType();
    db.RelationshipTypes().Add(type);

    EXPECT_EQ(db.RelationshipTypes().Count(), 2);
    // Index 0 is taken by the built-in ReferenceRelationship.
    EXPECT_EQ(&db.RelationshipTypes()[1], type.get());
    EXPECT_EQ(type->Database(), &db);
    EXPECT_EQ(KivDatabaseAccess::GetDataTable(db, "Connection"), &KivRelationshipTypeAccess::AsDataTable(*type));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].DatabaseAction(), KivDatabaseAction::RelationshipTypeAdded);
    EXPECT_EQ(events[0].RelationshipType(), type.get());
    EXPECT_EQ(events[0].Table(), nullptr);

    auto definitions = MetadataRows(db, IS::RELATIONSHIPTYPES, "Connection");
    ASSERT_EQ(definitions.size(), 1u);
    // The type keeps a pointer to its own metadata row, so later changes to the type can reach
    // that row without a search. Roles and properties are checked for the same link below.
    EXPECT_EQ(KivRelationshipTypeAccess::DefinitionRow(*type), definitions[0].get());
    EXPECT_EQ((*definitions[0])[IS::RELATIONSHIPTYPES_TABLE::PHYSICALNAME], Value("Connection"));
    // Adding a type writes its metadata rows as pending changes; they turn Unchanged with
    // AcceptChanges further down.
    EXPECT_EQ(definitions[0]->RowState(), D::DataRowState::Added);

    auto roles = MetadataRows(db, IS::ROLETYPES, "Connection");
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ((*roles[0])[IS::ROLETYPES_TABLE::ROLETYPENAME], Value("From"));
    EXPECT_EQ((*roles[0])[IS::ROLETYPES_TABLE::TABLEINROLE], Value("Equipment"));
    EXPECT_EQ((*roles[0])[IS::ROLETYPES_TABLE::CARDINALITY], Value("Many"));
    EXPECT_EQ((*roles[1])[IS::ROLETYPES_TABLE::ROLETYPENAME], Value("To"));
    EXPECT_EQ((*roles[1])[IS::ROLETYPES_TABLE::CARDINALITY], Value("One"));
    EXPECT_EQ(KivRoleTypeAccess::DefinitionRow(type->RoleTypes()["To"]), roles[1].get());

    auto properties = MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection");
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ((*properties[0])[IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYNAME], Value("Weight"));
    // Property types are stored as text, for example "System.Double", and are parsed back when a
    // type is rebuilt from its metadata.
    EXPECT_EQ((*properties[0])[IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYTYPE], Value("System.Double"));
    EXPECT_EQ((*properties[1])[IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYTYPE], Value("System.String"));
    EXPECT_EQ(KivRelationshipPropertyAccess::DefinitionRow(type->Properties()["Note"]), properties[1].get());

    EXPECT_TRUE(type->RoleTypes().IsReadOnly());
    // Attaching a type freezes its roles. All three ways of changing them throw now, including
    // Remove, which just returns false on a detached type. Properties can still be added and
    // removed.
    EXPECT_THROW(type->RoleTypes().Add(Role("Via", "Pump")), C::NotSupportedException);
    EXPECT_THROW(type->RoleTypes().Remove(type->RoleTypes()[0]), C::NotSupportedException);
    EXPECT_THROW(type->RoleTypes().Clear(), C::NotSupportedException);
    EXPECT_EQ(type->RoleTypes().Count(), 2);

    db.AcceptChanges();
    // The five new metadata rows raise the revision by one in total, because it counts accepted
    // schema changes and not rows. Accepting also raises no second event.
    EXPECT_EQ(db.SchemaRevision(), revision + 1);
    EXPECT_EQ(KivRelationshipTypeAccess::DefinitionRow(*type)->RowState(), D::DataRowState::Unchanged);
    EXPECT_FALSE(db.HasChanges());
    EXPECT_EQ(events.size(), 1u);
}

TEST(KivRelationshipTypesDatabase, RefusedTypesLeaveNothingBehind) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    db.RelationshipTypes().Add(ConnectionType());
    db.AcceptChanges();
    // Taken after "Connection" was added and accepted, so every difference found later comes from
    // a refused type.
    const std::size_t tables = KivDatabaseAccess::GetDataSet(db)->Tables().Count();
    const std::int32_t revision = db.SchemaRevision();
    std::int32_t events = 0;
    db.SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs&) { ++events; });

    // The first role is valid and the second names a class that does not exist. A check that
    // stopped after the first role, or that wrote rows while checking, would leave traces in the
    // counts below.
    auto unknownClass = std::make_shared<KivRelationshipType>("Feeds");
    unknownClass->RoleTypes().Add(Role("Source", "Pump"));
    unknownClass->RoleTypes().Add(Role("Target", "Valve"));
    unknownClass->Properties().Add(Property("Rate", ValueKind::Double));
    const KivException wrongTable = Failure([&] { db.RelationshipTypes().Add(unknownClass); });
    EXPECT_EQ(wrongTable.ErrorCode(), KivCompletionStatus::WrongTableInRole);
    EXPECT_EQ(Parameter(wrongTable, KivException::PARAM_TABLENAME), "Valve");
    EXPECT_EQ(unknownClass->Database(), nullptr);
    EXPECT_EQ(MetadataRowCount(db, "Feeds"), 0u);

    auto missingRelated = std::make_shared<KivRelationshipType>("Loose");
    // An empty related table is accepted while the type is detached; it is refused when the type
    // is added, where the name has to match a class of the database.
    missingRelated->RoleTypes().Add(Role("Any", ""));
    EXPECT_EQ(StatusOf([&] { db.RelationshipTypes().Add(missingRelated); }), KivCompletionStatus::WrongTableInRole);

    // Names a type or a table of the data set already has, in any case.
    for (const std::string name : {"Connection", "CONNECTION", "Pump", "KivTables", "referencerelationship"}) {
        auto duplicate = std::make_shared<KivRelationshipType>(name);
        duplicate->RoleTypes().Add(Role("A", "KivBase"));
        // A name that is taken raises ArgumentException, while a role with an unknown table raises
        // a KivException with WrongTableInRole. The role used here is valid, so the name alone
        // causes the refusal.
        EXPECT_THROW(db.RelationshipTypes().Add(duplicate), C::ArgumentException) << name;
        EXPECT_EQ(duplicate->Database(), nullptr);
    }
    EXPECT_THROW(db.RelationshipTypes().Add(nullptr), C::ArgumentNullException);
    // Share hands out the pointer of a type that is already attached; adding the same object a
    // second time is refused like any duplicate name.
    EXPECT_THROW(db.RelationshipTypes().Add(db.RelationshipTypes().Share("Connection")), C::ArgumentException);

    EXPECT_EQ(db.RelationshipTypes().Count(), 2);
    EXPECT_EQ(KivDatabaseAccess::GetDataSet(db)->Tables().Count(), tables);
    EXPECT_FALSE(db.HasChanges());
    EXPECT_EQ(events, 0);
    // Accepting with nothing pending must not raise the revision, so an unchanged number confirms
    // that the refused types left no hidden schema change.
    db.AcceptChanges();
    EXPECT_EQ(db.SchemaRevision(), revision);

    // The refused type is still detached and can be added once its classes exist.
    auto valve = std::make_shared<KivTable>("Valve", tree.Equipment, false);
    db.Tables().Add(valve);
    db.RelationshipTypes().Add(unknownClass);
    EXPECT_EQ(unknownClass->Database(), &db);
    // One type row, two role rows and one property row make 4. A failed Add therefore leaves the
    // type object fit for another attempt.
    EXPECT_EQ(MetadataRowCount(db, "Feeds"), 4u);
}

TEST(KivRelationshipTypesDatabase, PropertiesOfAnAttachedType) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    auto type = ConnectionType();
    db.RelationshipTypes().Add(type);
    // Created before the Rank column exists, to check that a row already in the table can be read
    // through a column added later.
    auto cached = AddRelationshipRow(*type, 1, {10, 20});
    db.AcceptChanges();
    KivRelationshipTypeAccess::AsDataTable(*type).AcceptChanges();
    std::int32_t events = 0;
    db.SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs&) { ++events; });
    const std::int32_t revision = db.SchemaRevision();

    type->Properties().Add(Property("Rank", ValueKind::Int16));
    auto rows = MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection");
    // Weight, Note and Rank in that order, which puts the new row at index 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ((*rows[2])[IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYTYPE], Value("System.Int16"));
    EXPECT_EQ(rows[2]->RowState(), D::DataRowState::Added);
    EXPECT_EQ(KivRelationshipPropertyAccess::DefinitionRow(type->Properties()["Rank"]), rows[2].get());
    // The existing row gets null for the new property, with no default value made up for it.
    EXPECT_TRUE((*cached)["Rank"].IsNull());

    type->Properties().Remove("Weight");
    EXPECT_FALSE(type->Properties().Contains("Weight"));
    EXPECT_FALSE(KivRelationshipTypeAccess::AsDataTable(*type).Columns().Contains("Weight"));
    // The Weight row was already accepted, so removing the property marks it as deleted and
    // MetadataRows skips it. Note moves up to index 0, with Rank behind it.
    rows = MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ((*rows[0])[IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYNAME], Value("Note"));

    // An unsaved property leaves no row behind when it goes again.
    type->Properties().Remove(type->Properties()["Rank"]);
    EXPECT_EQ(MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection").size(), 1u);

    // Snapshot for the two failing calls below; neither may touch the columns or the single
    // remaining metadata row.
    const std::vector<std::string> columns = ColumnNames(KivRelationshipTypeAccess::AsDataTable(*type));
    const KivException unknown = Failure([&] { type->Properties().Remove("Weight"); });
    EXPECT_EQ(unknown.ErrorCode(), KivCompletionStatus::FailedToRemoveRelationshipProperty);
    // The outer code says which operation failed and the nested exception says why. Here the
    // reason is that Weight is already gone.
    EXPECT_EQ(InnerStatus(unknown), KivCompletionStatus::ColumnDoesNotExist);
    EXPECT_EQ(StatusOf([&] { type->Properties().Add(Property("from", ValueKind::Int32)); }),
              KivCompletionStatus::FailedToAddRelationshipProperty);
    EXPECT_EQ(ColumnNames(KivRelationshipTypeAccess::AsDataTable(*type)), columns);
    EXPECT_EQ(MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection").size(), 1u);

    // Property changes raise no SchemaChanged event, unlike adding or dropping a whole type.
    EXPECT_EQ(events, 0);
    db.AcceptChanges();
    // One property added and two removed, but one AcceptChanges, so the revision rises by one.
    EXPECT_EQ(db.SchemaRevision(), revision + 1);
    EXPECT_EQ(MetadataRows(db, IS::RELATIONSHIPPROPERTIES, "Connection").size(), 1u);
}

TEST(KivRelationshipTypesDatabase, DroppingATypeRemovesItsTableAndMetadata) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    auto type = ConnectionType();
    db.RelationshipTypes().Add(type);
    AddRelationshipRow(*type, 1, {10, 20});
    db.AcceptChanges();
    // The reference stays valid after the drop because the local shared pointer keeps the type,
    // and with it its roles, alive.
    KivRoleType& from = type->RoleTypes()["From"];
    // Fills the role indexes from the stored row, so that the test can show the drop empties them.
    // Without the ASSERT below, the later check for an empty index could pass for the wrong
    // reason.
    KivRelationshipTypeAccess::EnterRoleIndexes(*type, *KivRelationshipTypeAccess::AsDataTable(*type).Rows()[0]);
    ASSERT_TRUE(from.HasRelationships(10));

    std::vector<KivSchemaChangedEventArgs> events;
    db.SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs& args) { events.push_back(args); });
    EXPECT_TRUE(db.RelationshipTypes().Remove("connection"));

    EXPECT_FALSE(db.RelationshipTypes().Contains("Connection"));
    EXPECT_EQ(KivDatabaseAccess::GetDataTable(db, "Connection"), nullptr);
    // The count is 0 because deleted rows are skipped. The deletions themselves are still pending,
    // which is why HasChanges is true below.
    EXPECT_EQ(MetadataRowCount(db, "Connection"), 0u);
    EXPECT_TRUE(type->IsDisposed());
    EXPECT_EQ(type->Database(), nullptr);
    EXPECT_FALSE(from.HasRelationships(10));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].DatabaseAction(), KivDatabaseAction::RelationshipTypeDropped);
    EXPECT_EQ(events[0].RelationshipType(), type.get());
    EXPECT_TRUE(db.HasChanges());
    // Dropping disposes the type for good. The object cannot be attached again and refuses new
    // properties; a new type of the same name has to be built.
    EXPECT_THROW(db.RelationshipTypes().Add(type), C::ArgumentException);
    EXPECT_EQ(StatusOf([&] { type->Properties().Add(Property("Late", ValueKind::Int32)); }),
              KivCompletionStatus::FailedToAddRelationshipProperty);

    // The name is free again before the drop is saved.
    auto again = ConnectionType();
    // The deleted metadata rows of the old type are still pending under the same names, so new
    // rows must be able to stand beside them. The count is 5 both before and after accepting, so
    // saving the deletions does not take the new rows along.
    db.RelationshipTypes().Add(again);
    EXPECT_EQ(MetadataRowCount(db, "Connection"), 5u);
    db.AcceptChanges();
    EXPECT_EQ(MetadataRowCount(db, "Connection"), 5u);
    EXPECT_FALSE(db.HasChanges());

    EXPECT_EQ(StatusOf([&] { db.RelationshipTypes().Remove("Nothing"); }), KivCompletionStatus::RelationshipTypeDoesNotExist);
    // A "Connection" exists again, but it is a different object. Removing by object goes by
    // identity, so the dropped type is reported as missing instead of taking its namesake out.
    EXPECT_EQ(StatusOf([&] { db.RelationshipTypes().Remove(*type); }), KivCompletionStatus::RelationshipTypeDoesNotExist);
    const KivException unknown = Failure([&] { (void)db.RelationshipTypes()["Nothing"]; });
    EXPECT_EQ(unknown.ErrorCode(), KivCompletionStatus::RelationshipTypeDoesNotExist);
    // The name that was not found is reported under the table name parameter, not under a
    // relationship type parameter.
    EXPECT_EQ(Parameter(unknown, KivException::PARAM_TABLENAME), "Nothing");
    EXPECT_THROW((void)db.RelationshipTypes()[5], C::ArgumentOutOfRangeException);
    try {
        db.RelationshipTypes().Clear();
        ADD_FAILURE() << "Clear accepted";
    } catch (const C::NotSupportedException& failure) {
        EXPECT_STREQ(failure.what(), "Not supported by the RelationshipTypes collection");
    }
}

TEST(KivRelationshipTypesDatabase, DroppingWhileSynchingAcceptsTheDeletionsAtOnce) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    auto type = ConnectionType();
    db.RelationshipTypes().Add(type);
    db.AcceptChanges();

    // The last argument selects the synching mode. The drop and the removal from the collection
    // are separate steps here, whereas Remove on the collection does both for ordinary callers.
    KivDatabaseAccess::DropRelationshipType(db, *type, true);
    KivRelationshipTypesAccess::RemoveItem(db.RelationshipTypes(), *type);
    EXPECT_EQ(MetadataRowCount(db, "Connection"), 0u);
    // An ordinary drop leaves pending deletions in these tables. In this mode each table must be
    // without changes at once, so that a later save does not write the deletions out again.
    for (std::string_view table : {IS::RELATIONSHIPTYPES, IS::ROLETYPES, IS::RELATIONSHIPPROPERTIES})
        EXPECT_FALSE(KivDatabaseAccess::GetDataTable(db, table)->HasChanges()) << table;
    EXPECT_EQ(KivDatabaseAccess::GetDataTable(db, "Connection"), nullptr);
}

TEST(KivRelationshipTypesDatabase, ClosingDisposesTypesAndReleasesBackReferences) {
    auto db = KivDatabase::CreateInMemory("closing");
    auto type = std::make_shared<KivRelationshipType>("Link");
    // The role and the property are held in their own pointers so that they outlive the type and
    // their back references can be read after it is destroyed.
    auto role = Role("Left", "KivBase");
    auto property = Property("Weight", ValueKind::Double);
    type->RoleTypes().Add(role);
    type->Properties().Add(property);
    db->RelationshipTypes().Add(type);
    // Puts one entry into the index, so the check after Close can tell a cleared index from one
    // that was never filled.
    KivRoleTypeAccess::AddRowIdRelEntry(*role, 5, 1);

    db->Close();
    EXPECT_TRUE(type->IsDisposed());
    EXPECT_EQ(type->Database(), nullptr);
    EXPECT_EQ(db->RelationshipTypes().Count(), 0);
    EXPECT_FALSE(role->HasRelationships(5));
    EXPECT_EQ(StatusOf([&] { type->Properties().Remove("Weight"); }), KivCompletionStatus::FailedToRemoveRelationshipProperty);
    // Closing cuts the link from the type to the database, but not the link from the role to its
    // type, because the type is still alive here.
    EXPECT_EQ(role->RelationshipType(), type.get());
    // Closing emptied the collection, so this releases the last owner and destroys the type. The
    // role and the property do not own it; their back references must turn null instead of
    // pointing at freed memory.
    type.reset();
    EXPECT_EQ(role->RelationshipType(), nullptr);
    EXPECT_EQ(property->RelationshipType(), nullptr);
}

// ---- Role indexes ---------------------------------------------------------------------------------------------

TEST(KivRoleTypeIndex, EntriesStayOrderedAndUnique) {
    // The index belongs to the role itself, so it can be used without a type or a database.
    KivRoleType role("From", "KivBase", RoleCardinality::Many);
    EXPECT_TRUE(role.GetRelationshipIds(7).empty());
    // Inserted as 30, 10, 20 and expected as 10, 20, 30: entries are put in their sorted place,
    // not appended. Adding 20 again returns false and changes nothing, while the same id under row
    // 8 is a separate list.
    EXPECT_TRUE(KivRoleTypeAccess::AddRowIdRelEntry(role, 7, 30));
    EXPECT_TRUE(KivRoleTypeAccess::AddRowIdRelEntry(role, 7, 10));
    EXPECT_TRUE(KivRoleTypeAccess::AddRowIdRelEntry(role, 7, 20));
    EXPECT_FALSE(KivRoleTypeAccess::AddRowIdRelEntry(role, 7, 20));
    EXPECT_TRUE(KivRoleTypeAccess::AddRowIdRelEntry(role, 8, 20));
    EXPECT_EQ(Ids(role, 7), (std::vector<std::int32_t>{10, 20, 30}));
    EXPECT_EQ(Ids(role, 8), (std::vector<std::int32_t>{20}));

    EXPECT_TRUE(KivRoleTypeAccess::RemoveRowIdRelEntry(role, 7, 20));
    EXPECT_TRUE(KivRoleTypeAccess::RemoveRowIdRelEntry(role, 7, 99));  // the row has a list, the id was not on it
    EXPECT_EQ(Ids(role, 7), (std::vector<std::int32_t>{10, 30}));
    // Taking the last id off a row's list removes the list as well. That is why the second removal
    // returns false, and why one indexed row, number 7, is left at the end.
    EXPECT_TRUE(KivRoleTypeAccess::RemoveRowIdRelEntry(role, 8, 20));
    EXPECT_TRUE(role.GetRelationshipIds(8).empty());
    EXPECT_FALSE(role.HasRelationships(8));
    EXPECT_FALSE(KivRoleTypeAccess::RemoveRowIdRelEntry(role, 8, 20));
    EXPECT_EQ(KivRoleTypeAccess::IndexedRowCount(role), 1u);
}

TEST(KivRoleTypeIndex, CardinalityMeasure) {
    KivRoleType one("To", "KivBase", RoleCardinality::One);
    // A role with cardinality One keeps the largest int32 as its measure, whatever value is
    // reported.
    KivRoleTypeAccess::AdjustMeasure(one, 5);
    EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(one), std::numeric_limits<std::int32_t>::max());

    KivRoleType many("From", "KivBase", RoleCardinality::Many);
    EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(many), -1);
    // Zero and negative values are ignored, so the measure stays at -1 until something positive
    // arrives. The first positive value is taken as it is and not averaged with the -1; later ones
    // are averaged with the current measure, rounding down.
    KivRoleTypeAccess::AdjustMeasure(many, 0);
    KivRoleTypeAccess::AdjustMeasure(many, -3);
    EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(many), -1);
    KivRoleTypeAccess::AdjustMeasure(many, 3);
    EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(many), 3);
    KivRoleTypeAccess::AdjustMeasure(many, 2);
    EXPECT_EQ(KivRoleTypeAccess::CardinalityMeasure(many), 2);  // (3 + 2) / 2
    // Averaging 2 with the int32 maximum needs the sum 2147483649, which is above the limit of
    // 2147483647. A sum kept in 32 bits could wrap to a negative measure, so the result must stay
    // positive through repeated large values.
    for (int i = 0; i < 4; ++i) KivRoleTypeAccess::AdjustMeasure(many, std::numeric_limits<std::int32_t>::max());
    EXPECT_GT(KivRoleTypeAccess::CardinalityMeasure(many), 0);
}

TEST(KivRoleTypeIndex, RelationshipRowsEnterAndLeaveEveryRole) {
    KivTest::ClassTree tree;
    auto type = ConnectionType();
    tree.Db->RelationshipTypes().Add(type);
    KivRoleType& from = type->RoleTypes()["From"];
    KivRoleType& to = type->RoleTypes()["To"];

    // Three rows cover the cases: rows 1 and 2 share From 10, and row 3 has 21 in both roles. From
    // 10 therefore lists {1, 2} and To 21 lists {2, 3}, while row 3 must appear once in each
    // role's own index.
    auto first = AddRelationshipRow(*type, 1, {10, 20});
    auto second = AddRelationshipRow(*type, 2, {10, 21});
    auto loop = AddRelationshipRow(*type, 3, {21, 21});
    for (const auto& row : {first, second, loop}) KivRelationshipTypeAccess::EnterRoleIndexes(*type, *row);
    EXPECT_EQ(Ids(from, 10), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Ids(from, 21), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(Ids(to, 20), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Ids(to, 21), (std::vector<std::int32_t>{2, 3}));

    // A deleted row leaves through its original values.
    second->AcceptChanges();
    second->Delete();
    KivRelationshipTypeAccess::LeaveRoleIndexes(*type, *second);
    EXPECT_EQ(Ids(from, 10), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Ids(to, 21), (std::vector<std::int32_t>{3}));
    // This row was not deleted, so it leaves by its current values. It was the last entry under 21
    // in both roles, so both lists disappear.
    KivRelationshipTypeAccess::LeaveRoleIndexes(*type, *loop);
    EXPECT_FALSE(from.HasRelationships(21));
    EXPECT_FALSE(to.HasRelationships(21));

    // A relationship without a row in a role enters only the roles it has.
    auto partial = KivRelationshipTypeAccess::AsDataTable(*type).NewRow();
    partial->SetItem("KivID", Value(std::int64_t{4}));
    partial->SetItem("From", Value(std::int64_t{30}));
    KivRelationshipTypeAccess::AsDataTable(*type).Rows().Add(partial);
    KivRelationshipTypeAccess::EnterRoleIndexes(*type, *partial);
    EXPECT_EQ(Ids(from, 30), (std::vector<std::int32_t>{4}));
    // The null To adds nothing to that index. Row 20 with relationship 1 is all that is left in
    // it, since relationships 2 and 3 under 21 have already gone.
    EXPECT_EQ(KivRoleTypeAccess::IndexedRowCount(to), 1u);
}

// ---- Types built from stored metadata -----------------------------------------------------------------------------

TEST(KivRelationshipTypesLoading, StoredTypesAreRebuiltFromTheMetadata) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    db.RelationshipTypes().Add(ConnectionType());
    db.AcceptChanges();
    // Stored cardinalities read as One exactly for "One" in any case.
    auto roles = MetadataRows(db, IS::ROLETYPES, "Connection");
    // "Single" is not a known spelling, and it must read as Many instead of stopping the load.
    // "ONE" checks that the comparison ignores case.
    roles[0]->SetItem(IS::ROLETYPES_TABLE::CARDINALITY, Value("Single"));
    roles[1]->SetItem(IS::ROLETYPES_TABLE::CARDINALITY, Value("ONE"));
    db.AcceptChanges();

    // As after opening: the metadata rows are there, the type tables are not.
    for (const auto& type : db.RelationshipTypes())
        KivDatabaseAccess::GetDataSet(db)->Tables().Remove(KivRelationshipTypeAccess::AsDataTable(*type));
    // The tables have to be built from the metadata before Initialize runs, because the type
    // objects sit on top of existing tables.
    KivDatabaseAccess::CreateRelationshipTypeTables(db);
    KivRelationshipTypesAccess::Initialize(db.RelationshipTypes(), true, false);

    ASSERT_EQ(db.RelationshipTypes().Count(), 2);
    EXPECT_EQ(db.RelationshipTypes()[0].Name(), "ReferenceRelationship");
    KivRelationshipType& type = db.RelationshipTypes()["Connection"];
    EXPECT_EQ(type.Database(), &db);
    // The rebuilt table must have the same column order as the type built in code: built-in
    // columns, then roles, then properties in their metadata order.
    EXPECT_EQ(ColumnNames(KivRelationshipTypeAccess::AsDataTable(type)),
              (std::vector<std::string>{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Weight", "Note"}));
    EXPECT_EQ(KivRelationshipTypeAccess::AsDataTable(type).PrimaryKey().front()->ColumnName(), "KivID");
    ASSERT_EQ(type.RoleTypes().Count(), 2);
    EXPECT_EQ(KivRoleTypeAccess::AsDataColumn(type.RoleTypes()["From"]).Kind(), ValueKind::Int32);
    EXPECT_EQ(type.RoleTypes()["From"].RelatedTable(), "Equipment");
    EXPECT_EQ(type.RoleTypes()["From"].Cardinality(), RoleCardinality::Many);
    EXPECT_EQ(type.RoleTypes()["To"].Cardinality(), RoleCardinality::One);
    // The rebuilt role is linked to the stored metadata row itself, the same object that was
    // fetched above.
    EXPECT_EQ(KivRoleTypeAccess::DefinitionRow(type.RoleTypes()["To"]), roles[1].get());
    EXPECT_TRUE(type.RoleTypes().IsReadOnly());
    ASSERT_EQ(type.Properties().Count(), 2);
    EXPECT_EQ(type.Properties()["Weight"].PropertyType().Kind(), ValueKind::Double);
    EXPECT_EQ(type.Properties()["Note"].PropertyType().Kind(), ValueKind::String);
    EXPECT_EQ(type.Properties()["Note"].RelationshipType(), &type);

    // A stored property of an unknown type stops the build.
    auto definition =
        KivDatabaseAccess::GetDataTable(db, IS::RELATIONSHIPPROPERTIES)->Rows().Find("Connection", "Weight");
    definition->SetItem(IS::RELATIONSHIPPROPERTIES_TABLE::PROPERTYTYPE, Value("System.Widget"));
    // The table is removed so that the next call has to build it again and reads the altered
    // property type on the way.
    KivDatabaseAccess::GetDataSet(db)->Tables().Remove(KivRelationshipTypeAccess::AsDataTable(type));
    EXPECT_EQ(StatusOf([&] { KivDatabaseAccess::CreateRelationshipTypeTables(db); }),
              KivCompletionStatus::UnregognizedPropertyType);
}

TEST(KivRelationshipTypesLoading, ReadingAgainKeepsObjectsAndRebuildsTheIndexes) {
    KivTest::ClassTree tree;
    KivDatabase& db = *tree.Db;
    auto type = ConnectionType();
    db.RelationshipTypes().Add(type);
    // Relationships 1, 2 and 3 have different From rows but share To 20, so a wrongly indexed row
    // would show in the To list as well.
    AddRelationshipRow(*type, 1, {10, 20});
    AddRelationshipRow(*type, 2, {11, 20});
    auto gone = AddRelationshipRow(*type, 3, {12, 20});
    db.AcceptChanges();
    KivRelationshipTypeAccess::AsDataTable(*type).AcceptChanges();
    // Deleted after accepting, so the row stays in the table as a pending deletion. Rebuilding the
    // indexes must skip it: From 12 stays empty and To 20 lists {1, 2}.
    gone->Delete();
    // Address of the role object before the reading; the comparison afterwards shows that existing
    // objects are kept and not replaced, so references held by callers stay valid.
    KivRoleType* from = &type->RoleTypes()["From"];
    std::int32_t events = 0;
    // The handler also checks what it is told: the one type that is new is reported, and types
    // known before raise no event.
    db.SchemaChanged().Subscribe([&](KivDatabase&, KivSchemaChangedEventArgs& args) {
        ++events;
        EXPECT_EQ(args.DatabaseAction(), KivDatabaseAction::RelationshipTypeAdded);
        EXPECT_EQ(args.RelationshipType()->Name(), "Later");
    });

    // Another type appears in the metadata, as metadata synchronization finds it.
    {
        // The rows are written by hand instead of through the collection, so that no type object
        // exists for "Later". One type row and one role row are enough; the type has no
        // properties.
        auto row = KivDatabaseAccess::GetDataTable(db, IS::RELATIONSHIPTYPES)->NewRow();
        row->SetItem(IS::RELATIONSHIPTYPES_TABLE::RELATIONSHIPTYPENAME, Value("Later"));
        row->SetItem(IS::RELATIONSHIPTYPES_TABLE::PHYSICALNAME, Value("Later"));
        KivDatabaseAccess::GetDataTable(db, IS::RELATIONSHIPTYPES)->Rows().Add(row);
        auto role = KivDatabaseAccess::GetDataTable(db, IS::ROLETYPES)->NewRow();
        role->SetItem(IS::ROLETYPES_TABLE::RELATIONSHIPTYPENAME, Value("Later"));
        role->SetItem(IS::ROLETYPES_TABLE::ROLETYPENAME, Value("Left"));
        role->SetItem(IS::ROLETYPES_TABLE::TABLEINROLE, Value("KivBase"));
        role->SetItem(IS::ROLETYPES_TABLE::CARDINALITY, Value("Many"));
        KivDatabaseAccess::GetDataTable(db, IS::ROLETYPES)->Rows().Add(role);
    }
    KivDatabaseAccess::CreateRelationshipTypeTables(db);
    // Runs over the types already in the collection as well as the new one. Nothing has called
    // EnterRoleIndexes in this test, so the ids checked below come from this call.
    KivRelationshipTypesAccess::Initialize(db.RelationshipTypes(), false, true);

    EXPECT_EQ(db.RelationshipTypes().Count(), 3);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(db.RelationshipTypes().Find("Connection"), type.get());
    EXPECT_EQ(&type->RoleTypes()["From"], from);
    EXPECT_EQ(Ids(*from, 10), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Ids(*from, 11), (std::vector<std::int32_t>{2}));
    EXPECT_FALSE(from->HasRelationships(12));
    EXPECT_EQ(Ids(type->RoleTypes()["To"], 20), (std::vector<std::int32_t>{1, 2}));
    // Int32, not Int64, because this role's table was built from metadata. It also confirms that
    // the new type got its table.
    EXPECT_EQ(KivRoleTypeAccess::AsDataColumn(db.RelationshipTypes()["Later"].RoleTypes()["Left"]).Kind(),
              ValueKind::Int32);
}

TEST(KivRelationshipTypesLoading, ADatabaseBuiltFromItsDataSetHasEveryType) {
    KivTest::ClassTree tree;
    auto type = ConnectionType();
    tree.Db->RelationshipTypes().Add(type);
    AddRelationshipRow(*type, 1, {10, 20});
    AddRelationshipRow(*type, 2, {10, 21});
    tree.Db->AcceptChanges();
    // Accepts the whole data set, relationship rows included, so that the copy starts without
    // pending changes and HasChanges can be false at the end.
    KivDatabaseAccess::GetDataSet(*tree.Db)->AcceptChanges();

    const std::unique_ptr<KivDatabase> reopenedDatabase = KivDatabaseAccess::MakeEmpty();
    KivDatabase& reopened = *reopenedDatabase;
    // A copy is handed over so that the two databases do not share tables, and closing one leaves
    // the other's data alone.
    KivDatabaseAccess::AdoptDataSet(reopened, CopyOf(*KivDatabaseAccess::GetDataSet(*tree.Db)), "again");
    ASSERT_EQ(reopened.RelationshipTypes().Count(), 2);
    EXPECT_EQ(reopened.RelationshipTypes()[0].Name(), "ReferenceRelationship");
    EXPECT_EQ(reopened.RelationshipTypes()[0].RoleTypes().Count(), 2);
    KivRelationshipType& loaded = reopened.RelationshipTypes()["Connection"];
    EXPECT_EQ(loaded.Database(), &reopened);
    // The loaded type must use the adopted table, since a separate one would lose the relationship
    // rows that came with the data set.
    EXPECT_EQ(&KivRelationshipTypeAccess::AsDataTable(loaded), KivDatabaseAccess::GetDataTable(reopened, "Connection"));
    ASSERT_EQ(loaded.RoleTypes().Count(), 2);
    EXPECT_EQ(loaded.RoleTypes()["To"].RelatedTable(), "Pump");
    EXPECT_EQ(loaded.RoleTypes()["To"].Cardinality(), RoleCardinality::One);
    ASSERT_EQ(loaded.Properties().Count(), 2);
    EXPECT_EQ(loaded.Properties()["Note"].Length(), 30);
    // No row was entered by hand here, so the index content shows that adopting a data set also
    // fills the role indexes. From 10 has relationships 1 and 2, and To 21 has relationship 2.
    EXPECT_EQ(Ids(loaded.RoleTypes()["From"], 10), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Ids(loaded.RoleTypes()["To"], 21), (std::vector<std::int32_t>{2}));
    EXPECT_FALSE(reopened.HasChanges());

    reopened.Close();
    EXPECT_EQ(reopened.RelationshipTypes().Count(), 0);
}

TEST(KivRelationshipTypesLoading, AnOlderStorageRefusesTypeChanges) {
    KivTest::ClassTree tree;
    tree.Db->RelationshipTypes().Add(ConnectionType());
    tree.Db->AcceptChanges();
    auto data = CopyOf(*KivDatabaseAccess::GetDataSet(*tree.Db));
    // The stored version is lowered before the data set is adopted, and the edit is accepted so
    // that it does not count as a change of the older database.
    data->Tables()[IS::DATABASE].Rows()[0]->SetItem(IS::DATABASE_TABLE::VERSION, Value(std::int32_t{1}));
    data->AcceptChanges();
    const std::unique_ptr<KivDatabase> olderDatabase = KivDatabaseAccess::MakeEmpty();
    KivDatabase& older = *olderDatabase;
    KivDatabaseAccess::AdoptDataSet(older, std::move(data), "older");
    // Reading still works on an older storage: the type is loaded as usual, and just changes to it
    // are refused.
    KivRelationshipType& type = older.RelationshipTypes()["Connection"];

    // Each action would succeed on a current database, so the version is the one reason for a
    // refusal. The lambdas capture by reference and run while the database and the type are still
    // in scope.
    const std::vector<std::function<void()>> changes = {
        [&] {
            auto fresh = std::make_shared<KivRelationshipType>("Fresh");
            fresh->RoleTypes().Add(Role("A", "KivBase"));
            older.RelationshipTypes().Add(fresh);
        },
        [&] { older.RelationshipTypes().Remove(type); },
        [&] { type.Properties().Add(Property("Rank", ValueKind::Int32)); },
        [&] { type.Properties().Remove("Weight"); },
    };
    // The index is printed with a failure to tell which of the four actions went wrong. Each must
    // report the stored version, "1", as a parameter.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const KivException failure = Failure(changes[i]);
        EXPECT_EQ(failure.ErrorCode(), KivCompletionStatus::OlderDatabaseVersion) << i;
        EXPECT_EQ(Parameter(failure, KivException::PARAM_VERSION), "1") << i;
    }
    EXPECT_EQ(older.RelationshipTypes().Count(), 2);
    // Adding Rank and removing Weight were both refused, so the column list is still the full
    // original one. The refusal has to come before the table is touched.
    EXPECT_EQ(ColumnNames(KivRelationshipTypeAccess::AsDataTable(type)),
              (std::vector<std::string>{"KivID", "KivGuid", "KivTimestamp", "From", "To", "Weight", "Note"}));
    EXPECT_FALSE(older.HasChanges());
}
