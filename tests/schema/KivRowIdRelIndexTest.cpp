// The per-role row index against a plain ordered map of sets: random adds and removes over a small
// key range (so that lists grow past the slot, shrink back and rows leave while their neighbours in
// the same probe cluster stay), with the whole content compared after every step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "schema/KivRowIdRelIndex.h"

namespace {

using Veltrane::Oristal::DataObjects::KivRowIdRelIndex;
using Model = std::map<std::int32_t, std::set<std::int32_t>>;

void ExpectSame(const KivRowIdRelIndex& index, const Model& model, std::int32_t lowKey, std::int32_t highKey) {
    ASSERT_EQ(index.Size(), model.size());
    for (std::int32_t key = lowKey; key <= highKey; ++key) {
        const auto listed = index.Find(key);
        const auto found = model.find(key);
        const std::vector<std::int32_t> expected =
            found == model.end() ? std::vector<std::int32_t>{} : std::vector<std::int32_t>(found->second.begin(), found->second.end());
        ASSERT_EQ(std::vector<std::int32_t>(listed.begin(), listed.end()), expected) << "row " << key;
    }
}

TEST(KivRowIdRelIndex, MatchesAnOrderedMapThroughRandomAddsAndRemoves) {
    // Keys include zero, negatives and values whose hashes collide in small tables.
    const std::vector<std::int32_t> keys = {-5, 0, 1, 2, 3, 16, 17, 32, 48, 64, 1000, 1 << 20, (1 << 20) + 16, 2147483647};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pickKey(0, keys.size() - 1);
    std::uniform_int_distribution<std::int32_t> pickId(1, 12);
    std::uniform_int_distribution<int> pickAction(0, 9);
    KivRowIdRelIndex index;
    Model model;
    for (int step = 0; step < 20000; ++step) {
        const std::int32_t key = keys[pickKey(random)];
        const std::int32_t id = pickId(random);
        if (pickAction(random) < 6) {
            ASSERT_EQ(index.Add(key, id), model[key].insert(id).second);
        } else {
            auto found = model.find(key);
            ASSERT_EQ(index.Remove(key, id), found != model.end());
            if (found != model.end()) {
                found->second.erase(id);
                if (found->second.empty()) model.erase(found);
            }
        }
        for (std::int32_t probe : keys) {
            const auto listed = index.Find(probe);
            const auto found = model.find(probe);
            ASSERT_EQ(listed.size(), found == model.end() ? 0u : found->second.size()) << "step " << step << " row " << probe;
            if (found != model.end()) {
                ASSERT_TRUE(std::equal(listed.begin(), listed.end(), found->second.begin())) << "step " << step;
            }
        }
        ASSERT_EQ(index.Size(), model.size());
    }
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_TRUE(index.Find(keys[0]).empty());
    EXPECT_TRUE(index.Add(keys[0], 3));
}

TEST(KivRowIdRelIndex, ManyRowsGrowTheTableAndLeaveItCleanly) {
    KivRowIdRelIndex index;
    Model model;
    for (std::int32_t row = 1; row <= 5000; ++row)
        for (std::int32_t id = row; id < row + row % 7; ++id) {
            ASSERT_TRUE(index.Add(row, id * 3));
            model[row].insert(id * 3);
        }
    ExpectSame(index, model, 0, 5001);
    // Every other row leaves; the rest must still be found behind the holes.
    for (std::int32_t row = 2; row <= 5000; row += 2) {
        const std::set<std::int32_t> ids = model[row];
        for (std::int32_t id : ids) ASSERT_TRUE(index.Remove(row, id));
        model.erase(row);
        ASSERT_FALSE(index.Remove(row, 3)) << row;
    }
    ExpectSame(index, model, 0, 5001);
}

}  // namespace
