/*
 * Checks one comparer in its two roles, equality with two arguments and hash with one, which must
 * agree for it to key a map.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/StringCollectionEqualityComparer.h"

using namespace Veltrane::Oristal::Common;
using Names = std::vector<std::string>;

TEST(StringCollectionEqualityComparerTest, EqualityIgnoresCaseAndKeepsOrder) {
    const StringCollectionEqualityComparer comparer;
    EXPECT_TRUE(comparer(Names{"Pump", "Flow"}, Names{"PUMP", "flow"}));
    EXPECT_FALSE(comparer(Names{"Pump", "Flow"}, Names{"Flow", "Pump"}));
    EXPECT_FALSE(comparer(Names{"Pump"}, Names{"Pump", ""}));
    EXPECT_TRUE(comparer(Names{}, Names{}));
    // Both lists join to "abc", so comparing or hashing joined text would confuse them.
    EXPECT_FALSE(comparer(Names{"ab", "c"}, Names{"a", "bc"}));
    EXPECT_EQ(comparer(Names{"Pump", "Flow"}), comparer(Names{"pUMP", "FLOW"}));
    EXPECT_NE(comparer(Names{"ab", "c"}), comparer(Names{"a", "bc"}));
}

TEST(StringCollectionEqualityComparerTest, KeysAMap) {
    std::unordered_map<Names, int, StringCollectionEqualityComparer, StringCollectionEqualityComparer> map;
    map[{"Pump", "Flow"}] = 1;
    // Equal to the first key apart from case, so it overwrites 1 with 2 and adds no entry.
    map[{"PUMP", "FLOW"}] = 2;
    map[{"Valve", "Flow"}] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at({"pump", "flow"}), 2);
}
