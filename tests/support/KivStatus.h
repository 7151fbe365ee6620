// The status a call fails with, for comparing against the expected one in a test:
//   EXPECT_EQ(KivTest::StatusOf([&] { db.DropIndex("IX_None"); }), KivCompletionStatus::IndexDoesNotExist);
#pragma once

#include <functional>

#include <kiv/foundation/KivCompletionStatus.h>

namespace KivTest {

// The status of the KivException the call throws; Success when it throws none. Any other
// exception passes through, so that a failure of the wrong kind fails the test with its message.
Veltrane::Oristal::DataObjects::KivCompletionStatus StatusOf(const std::function<void()>& call);

}  // namespace KivTest
