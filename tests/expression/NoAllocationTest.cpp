// A prepared condition over numeric and GUID columns allocates nothing per row. This program
// links the counting allocation functions of kiv_test_allocations and counts the allocations made
// while rows are evaluated.
#include <gtest/gtest.h>

#include <kiv/data/Guid.h>

#include "ExpressionTestSupport.h"
#include "support/KivAllocationCounter.h"

namespace {

using namespace KivExpressionTest;

// Rows are built and each condition is prepared outside the counted stretch, so only the
// executeBExpr calls run between StartCounting and StopCounting.
TEST(NoAllocation, NumericAndGuidConditions) {
    const char* const guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::vector<std::unique_ptr<TestRow>> rows;
    for (int i = 0; i < 100; ++i) {
        // Every column starts as DbNull, so a column not assigned below stays null in the row.
        std::vector<Value> values(SampleTable().Columns().Count(), Value::DbNull());
        values[1] = Value(i * 1.5);
        // The multiplication has to be done in 64 bits: from i = 3 on, the product exceeds the
        // range of a 32-bit int.
        values[2] = Value(std::int64_t{i} * 1'000'000'000);
        values[3] = Value(i % 9);
        values[4] = Value(static_cast<std::int16_t>(i % 4));
        values[5] = Value(i % 2 == 0);
        // Rows whose index divides by 3 keep a null here, 34 of the 100, so null values are
        // present in the counted stretch too.
        if (i % 3 != 0) values[6] = Value(Veltrane::Oristal::Data::Guid::Parse(guid));
        if (i % 5 != 0) values[10] = Value(i);
        rows.push_back(std::make_unique<TestRow>(SampleTable(), values));
    }
    const char* const conditions[] = {
        "Weight > 50 AND Count IN (1, 7) OR Big <= 3000000000 AND Status IN (0, 1)",
        "Id = GUID'0f8fad5b-d9cb-469f-a165-70867728950e' AND Id <> GUID'ff8fad5b-d9cb-469f-a165-70867728950e'",
        "Id IN (GUID'0f8fad5b-d9cb-469f-a165-70867728950e', GUID'ff8fad5b-d9cb-469f-a165-70867728950e')",
        "Flag = TRUE OR NOT (Status = Status) OR Status >= 2",
        "-Count < Weight * 2 - Big / 1000000000 AND x IS NOT NULL",
        "Count IN (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) AND Big NOT IN (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)",
        "x BETWEEN 10 AND 90 AND Weight BETWEEN 1.5 AND 99.5 OR Flag IN (0)",
    };
    for (const char* text : conditions) {
        auto condition = PreparedCondition(text);
        long matches = 0;
        KivTest::Allocations::StartCounting();
        for (int pass = 0; pass < 10; ++pass)
            for (const auto& row : rows) matches += condition->executeBExpr(row.get()) ? 1 : 0;
        EXPECT_EQ(KivTest::Allocations::StopCounting(), 0) << text;
        // A zero count proves little for a condition that never holds, so at least one of its 1000
        // evaluations (10 passes over 100 rows) must be true.
        EXPECT_GT(matches, 0) << text;
    }
}

}  // namespace
