// The flat id set of an accept against a plain set: ids in runs, ids that differ only in their high
// bits, negative ids and the smallest id, inserted twice and in growing numbers (an insert tells
// whether the id is new), with every id of the range asked for after each round.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "database/KivRowIdFlatSet.h"

namespace {

using Veltrane::Oristal::DataObjects::KivRowIdFlatSet;

TEST(KivRowIdFlatSet, HoldsWhatAPlainSetHoldsWhileItGrows) {
    constexpr std::int32_t kSmallest = std::numeric_limits<std::int32_t>::min();
    std::vector<std::int32_t> candidates{0, -1, 1, kSmallest, kSmallest + 1, std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t id = 1; id <= 3000; ++id) candidates.push_back(id);
    for (std::int32_t high = 1; high <= 64; ++high) candidates.push_back(high << 16);
    std::mt19937 random(7);
    std::shuffle(candidates.begin() + 6, candidates.end(), random);

    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved);
        KivRowIdFlatSet set;
        std::set<std::int32_t> model;
        if (reserved) set.Reserve(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            ASSERT_EQ(set.Insert(candidates[i]), model.insert(candidates[i]).second) << candidates[i];
            ASSERT_EQ(set.Insert(candidates[i / 2]), model.insert(candidates[i / 2]).second) << candidates[i / 2];
            if (i % 500 != 0 && i + 1 != candidates.size()) continue;
            ASSERT_EQ(set.Size(), model.size()) << "after " << i;
            for (const std::int32_t id : candidates) ASSERT_EQ(set.Contains(id), model.contains(id)) << id;
            for (const std::int32_t absent : {-2, 3001, 65 << 16, kSmallest + 2}) ASSERT_FALSE(set.Contains(absent));
        }
    }
    EXPECT_TRUE(KivRowIdFlatSet().Empty());
    EXPECT_FALSE(KivRowIdFlatSet().Contains(kSmallest));
}

}  // namespace
