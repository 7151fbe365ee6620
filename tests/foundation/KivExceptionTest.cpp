/*
 * Covers how KivException forms its text and keeps its parameters, and how ResourceMgr turns a
 * status or key into text. A message is the status name or a given text, followed by any
 * parameters in brackets; what() appends the texts of the inner exceptions to it. Parameter names
 * are stored in lower case and found in any case. The resource manager is one shared instance, so
 * a culture set by a test has to be cleared again.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <kiv/common/KivErrors.h>
#include <kiv/foundation/KivException.h>

#include "foundation/KivExceptionAccess.h"
#include "foundation/ResourceMgr.h"

using namespace Veltrane::Oristal::DataObjects;

namespace {

// Uses the protected constructors the way the expression exception does.
class DerivedException : public KivException {
public:
    DerivedException(std::string message, std::exception_ptr inner, const KivExceptionParameters& parameters)
        : KivException(KivCompletionStatus::QueryProcessingError, std::move(message), std::move(inner), parameters) {}
    explicit DerivedException(std::string message) : KivException(KivCompletionStatus::QueryProcessingError, std::move(message)) {
        // The base class is already built with the bare text at this point, so SetParameter has to
        // renew what what() returns. The test expects "Unexpected end [(position=<3>)]".
        SetParameter("Position", "3");
    }
};

// Wraps the error without throwing it, for tests that need some cause to pass on.
std::exception_ptr MakeInner() { return std::make_exception_ptr(std::runtime_error("disk full")); }

}  // namespace

TEST(KivExceptionTest, CreateWithStatusAloneHasBareStatusText) {
    const KivException e = KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist);
    EXPECT_EQ(static_cast<int>(e.ErrorCode()), 7);
    EXPECT_EQ(e.Message(), "KivCompletionStatus.TableDoesNotExist");
    EXPECT_STREQ(e.what(), "KivCompletionStatus.TableDoesNotExist");
    EXPECT_EQ(e.Parameters().Count(), 0u);
    EXPECT_FALSE(e.InnerException());
}

TEST(KivExceptionTest, TableParameterIsShownInLowerCase) {
    const KivException e = KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, "Pump", "");
    EXPECT_EQ(e.Message(), "KivCompletionStatus.TableDoesNotExist [(table_name=<Pump>)]");
    EXPECT_STREQ(e.what(), e.Message().c_str());
    // Lookup ignores case, so both spellings find the value, while iterating shows the name as it
    // is stored. The value "Pump" keeps its capital letter.
    EXPECT_EQ(e.Parameters()["TABLE_NAME"], "Pump");
    EXPECT_EQ(e.Parameters()["table_name"], "Pump");
    EXPECT_EQ(e.Parameters().begin()->first, "table_name");
}

TEST(KivExceptionTest, TableAndColumnParametersDependOnEmptiness) {
    struct Case {
        const char* table;
        const char* column;
        const char* message;
    };
    // An empty name means that the parameter is left out, not stored as an empty value, and with
    // neither name the brackets disappear too. When both are given, column_name is listed first
    // although the table is passed first.
    const Case cases[] = {
        {"", "", "KivCompletionStatus.ColumnDoesNotExist"},
        {"", "Flow", "KivCompletionStatus.ColumnDoesNotExist [(column_name=<Flow>)]"},
        {"Pump", "", "KivCompletionStatus.ColumnDoesNotExist [(table_name=<Pump>)]"},
        {"Pump", "Flow", "KivCompletionStatus.ColumnDoesNotExist [(column_name=<Flow>),(table_name=<Pump>)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const KivException e =
            KivExceptionAccess::Create(KivCompletionStatus::ColumnDoesNotExist, MakeInner(), c.table, c.column);
        // The inner exception is kept but adds nothing to Message(), so the expected texts are the
        // same as they would be without a cause.
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.Parameters().Contains(KivException::PARAM_COLUMNNAME), *c.column != '\0');
        EXPECT_EQ(e.Parameters().Contains(KivException::PARAM_TABLENAME), *c.table != '\0');
        ASSERT_TRUE(e.InnerException());
    }
}

TEST(KivExceptionTest, RowIdParameterHoldsDecimalText) {
    // The integer argument selects the row id form of Create, and null stands for no inner
    // exception. The id is stored as decimal text, so 42 becomes "42" and -1 keeps its sign.
    const KivException e = KivExceptionAccess::Create(KivCompletionStatus::RowHasBeenDeleted, nullptr, 42);
    EXPECT_EQ(e.Parameters()[KivException::PARAM_ROWID], "42");
    EXPECT_EQ(e.Message(), "KivCompletionStatus.RowHasBeenDeleted [(rowid=<42>)]");
    const KivException negative = KivExceptionAccess::Create(KivCompletionStatus::RowNotFound, nullptr, -1);
    EXPECT_EQ(negative.Parameters()["RowId"], "-1");
}

TEST(KivExceptionTest, PlainConstructorsReportFailedOrSuccess) {
    const KivException withMessage("something broke");
    EXPECT_EQ(withMessage.ErrorCode(), KivCompletionStatus::Failed);
    EXPECT_EQ(withMessage.Message(), "something broke");

    const KivException withInner("outer", MakeInner());
    EXPECT_EQ(withInner.ErrorCode(), KivCompletionStatus::Failed);
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr, and the pointer must
        // not be null for it. An exception of a type other than runtime_error would escape the
        // handler below and fail the test.
        std::rethrow_exception(withInner.InnerException());
    } catch (const std::runtime_error& inner) {
        EXPECT_STREQ(inner.what(), "disk full");
    }

    // Without arguments the status is Success rather than Failed, yet there is still a message. A
    // filled message alone therefore does not show that something failed.
    const KivException empty;
    EXPECT_EQ(empty.ErrorCode(), KivCompletionStatus::Success);
    EXPECT_FALSE(empty.Message().empty());
}

TEST(KivExceptionTest, CreateWithParametersCopiesThemInLowerCase) {
    const KivExceptionParameters parameters{{"RELATIONSHIPTYPE_NAME", "Connects"}, {"Role_Name", "From"}};
    const KivException e = KivExceptionAccess::Create(KivCompletionStatus::RoleDoesNotExist, nullptr, parameters);
    EXPECT_EQ(e.Parameters().Count(), 2u);
    // "Role_Name" was stored as role_name, so the constant finds it. Names lose their capitals
    // while values such as "From" keep theirs.
    EXPECT_EQ(e.Parameters()[KivException::PARAM_ROLENAME], "From");
    EXPECT_EQ(e.Message(),
              "KivCompletionStatus.RoleDoesNotExist [(relationshiptype_name=<Connects>),(role_name=<From>)]");
    // The dictionary itself stores its keys in lower case.
    EXPECT_EQ(parameters.begin()->first, "relationshiptype_name");
}

TEST(KivExceptionTest, ParameterDictionaryRefusesDuplicateInAnyCase) {
    KivExceptionParameters parameters;
    parameters.Add("Version", "1");
    // "VERSION" meets the stored "version", so Add throws and leaves the first value, "1", in
    // place.
    EXPECT_THROW(parameters.Add("VERSION", "2"), Veltrane::Oristal::Common::ArgumentException);
    EXPECT_EQ(parameters["version"], "1");
    std::string value;
    // A missing name is an ordinary outcome for TryGetValue, which returns false, but an error for
    // the index operator, which throws. Code that is unsure whether a parameter is present should
    // use the former or Contains.
    EXPECT_FALSE(parameters.TryGetValue("TABLE_NAME", value));
    EXPECT_THROW((void)parameters["TABLE_NAME"], Veltrane::Oristal::Common::ArgumentException);
}

TEST(KivExceptionTest, DerivedClassUsesProtectedConstructors) {
    const DerivedException e("Syntax error", MakeInner(), KivExceptionParameters{{"Token", "AND"}});
    EXPECT_EQ(e.ErrorCode(), KivCompletionStatus::QueryProcessingError);
    // The given text takes the place of the status name in front of the brackets; the status
    // itself can still be read from ErrorCode().
    EXPECT_EQ(e.Message(), "Syntax error [(token=<AND>)]");

    const DerivedException withPosition("Unexpected end");
    EXPECT_STREQ(withPosition.what(), "Unexpected end [(position=<3>)]");
    try {
        // Throwing copies the object, and catching it by reference to the base class avoids
        // slicing, so the parameter set in the derived constructor is still there.
        throw withPosition;
    } catch (const KivException& caught) {
        EXPECT_EQ(caught.Parameters()["POSITION"], "3");
    }
}

TEST(KivExceptionTest, CopiesKeepMessageAndParameters) {
    KivException original = KivExceptionAccess::Create(KivCompletionStatus::TableDoesNotExist, "Pump", "Flow");
    // The copy is taken before the move and must not depend on the original, whose text may be
    // gone afterwards. That is why the copy is compared with moved and not with original.
    const KivException copy = original;
    const KivException moved = std::move(original);
    EXPECT_STREQ(copy.what(), moved.what());
    EXPECT_EQ(copy.Parameters().Count(), 2u);
}

TEST(ResourceMgrTest, StatusTextIsTypeAndMemberName) {
    // The text follows the spelling of the enumerator, so renaming a status also changes what its
    // exceptions say.
    EXPECT_EQ(ResourceMgr::Instance().GetString(KivCompletionStatus::UnregognizedTable),
              "KivCompletionStatus.UnregognizedTable");
    EXPECT_EQ(ResourceMgr::Instance().GetString(KivCompletionStatus::UnrecognizedDatabaseVersion),
              "KivCompletionStatus.UnrecognizedDatabaseVersion");
}

TEST(ResourceMgrTest, TextsAndFallbackToKey) {
    ResourceMgr& resources = ResourceMgr::Instance();
    // Given a string, the manager looks for a stored text and returns the key itself when there is
    // none, as for TableDoesNotExist. The texts are compared letter for letter, so an edit to a
    // resource has to be repeated here.
    EXPECT_EQ(resources.GetString("KivCompletionStatus.Success"), "Success");
    EXPECT_EQ(resources.GetString("KivCompletionStatus.Failed"), "Opearation failed. Reason not specified.");
    EXPECT_EQ(resources.GetString("KivCompletionStatus.DatabaseCreationFailed"), "Failed to create local database.");
    EXPECT_EQ(resources.GetString("KivCompletionStatus.TableDoesNotExist"), "KivCompletionStatus.TableDoesNotExist");
    EXPECT_EQ(resources.GetString(""), "");
}

TEST(ResourceMgrTest, CultureFallsBackToNeutralTexts) {
    ResourceMgr& resources = ResourceMgr::Instance();
    resources.SetCultureInfo("de-CH");
    EXPECT_EQ(resources.CultureInfo(), "de-CH");
    // The culture has no text of its own for this key, so the neutral one is returned; a key
    // unknown there as well still comes back as itself.
    EXPECT_EQ(resources.GetString("KivCompletionStatus.Success"), "Success");
    EXPECT_EQ(resources.GetString("Missing.Key"), "Missing.Key");
    // Other tests use the same instance and would otherwise run their lookups under "de-CH".
    resources.SetCultureInfo("");
}

TEST(ResourceMgrTest, ObjectsAndStreams) {
    ResourceMgr& resources = ResourceMgr::Instance();
    const std::any object = resources.GetObject("KivCompletionStatus.Success");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(std::any_cast<std::string>(object), "Success");
    // Objects and streams report a missing key as an empty any and a null pointer, where GetString
    // would return the key. Callers have to check before they use the result.
    EXPECT_FALSE(resources.GetObject("nothing").has_value());

    auto stream = resources.GetStream("KivCompletionStatus.DatabaseCreationFailed");
    ASSERT_NE(stream, nullptr);
    std::string text(std::istreambuf_iterator<char>(*stream), {});
    EXPECT_EQ(text, "Failed to create local database.");
    EXPECT_EQ(resources.GetStream("nothing"), nullptr);
    EXPECT_EQ(KivResourceManager::BaseName, "Veltrane.Oristal.DataObjects.KivDataObjectsRes");
}

namespace {

TEST(KivExceptionWhat, SaysTheStatusItsParametersAndTheChainOfCauses) {
    using Veltrane::Oristal::DataObjects::KivCompletionStatus;
    using Veltrane::Oristal::DataObjects::KivException;
    const auto driver = std::make_exception_ptr(std::runtime_error("UNIQUE constraint failed: Equipment.Tag"));
    const KivException accept =
        KivExceptionAccess::Create(KivCompletionStatus::FailedToAcceptChanged, driver, "Equipment", "");
    EXPECT_STREQ(accept.what(),
                 "KivCompletionStatus.FailedToAcceptChanged [(table_name=<Equipment>)]: UNIQUE constraint failed: Equipment.Tag");
    // Message() stays the status text with its parameters.
    EXPECT_EQ(accept.Message(), "KivCompletionStatus.FailedToAcceptChanged [(table_name=<Equipment>)]");
    // Nesting accept puts its whole chain behind the new status, so the text runs from the
    // outermost failure to the first cause. This exception has no parameters of its own and
    // therefore no brackets before the colon.
    const KivException outer =
        KivExceptionAccess::Create(KivCompletionStatus::FailedToRejectChanged, std::make_exception_ptr(accept));
    EXPECT_STREQ(outer.what(), "KivCompletionStatus.FailedToRejectChanged: KivCompletionStatus.FailedToAcceptChanged "
                               "[(table_name=<Equipment>)]: UNIQUE constraint failed: Equipment.Tag");
    // An int can be thrown but carries no text, so a fixed phrase stands in for the cause. The
    // status appears by name even though the resources hold a text for Failed.
    const KivException odd = KivExceptionAccess::Create(KivCompletionStatus::Failed, std::make_exception_ptr(42));
    EXPECT_STREQ(odd.what(), "KivCompletionStatus.Failed: an exception of unknown type");
}

}  // namespace
