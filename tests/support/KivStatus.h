// The failure a call ends with, for comparing against the expected one in a test:
//   EXPECT_EQ(KivTest::StatusOf([&] { db.DropIndex("IX_None"); }), KivCompletionStatus::IndexDoesNotExist);
//   EXPECT_EQ(KivTest::Parameter(KivTest::Failure([&] { ... }), "RoleName"), "From");
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <kiv/foundation/KivCompletionStatus.h>
#include <kiv/foundation/KivException.h>

namespace KivTest {

// The status of the KivException the call throws; Success when it throws none. Any other
// exception passes through, so that a failure of the wrong kind fails the test with its message.
Veltrane::Oristal::DataObjects::KivCompletionStatus StatusOf(const std::function<void()>& call);

// The KivException of a call that must throw one; a test failure (and an empty exception) when
// it throws none.
Veltrane::Oristal::DataObjects::KivException Failure(const std::function<void()>& call);

// The value of the failure's parameter of that name; empty when it has none.
std::string Parameter(const Veltrane::Oristal::DataObjects::KivException& failure, std::string_view name);

}  // namespace KivTest
