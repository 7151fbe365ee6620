/*
 * Checks the case-insensitive dictionary, the positional enumerator and the row version
 * descriptor, each through its public results. The dictionary tests add under one spelling and
 * look up under another, then cover duplicates, missing keys and removal. The enumerator tests
 * walk a small list made for the purpose, both unchanged and while it is being edited. No state is
 * shared between the tests, as each builds its own objects.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/data/DataType.h>
#include <kiv/foundation/KivBaseException.h>
#include <kiv/foundation/KivCIStringDictionary.h>
#include <kiv/foundation/RowVersion.h>

#include "foundation/KivEnumeratorAccess.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Common::InvalidOperationException;

TEST(KivCIStringDictionaryTest, KeysIgnoreCase) {
    KivCIStringDictionary<std::int32_t> map;
    map.Add("NAME", 1);
    EXPECT_TRUE(map.Contains("name"));
    EXPECT_EQ(map["name"], 1);
    EXPECT_EQ(map.Item("Name"), 1);
    EXPECT_EQ(map.begin()->first, "NAME");  // stored as given
    EXPECT_FALSE(map.Contains("names"));
}

TEST(KivCIStringDictionaryTest, DuplicateAddFailsAndLeavesMapUnchanged) {
    KivCIStringDictionary<std::any> map;
    // The value is wrapped as std::string on purpose: any_cast needs the exact type, and a bare
    // literal would be stored as const char*.
    map.Add("NAME", std::string("first"));
    try {
        map.Add("Name", std::string("second"));
        FAIL() << "duplicate key accepted";
    } catch (const KivBaseException& e) {
        EXPECT_STREQ(e.what(), "");
    }
    // The refused Add must neither create a second entry nor replace the value of the first.
    EXPECT_EQ(map.Count(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(map["name"]), "first");
}

TEST(KivCIStringDictionaryTest, MissingKeyIndexerFailsTryGetValueDoesNot) {
    KivCIStringDictionary<std::int32_t> map;
    map.Add("Flow", 7);
    EXPECT_THROW((void)map["Pressure"], KivBaseException);
    // A start value that is not in the map, so the check after the failed lookup shows that the
    // output was left untouched.
    std::int32_t value = -1;
    EXPECT_FALSE(map.TryGetValue("Pressure", value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(map.TryGetValue("FLOW", value));
    EXPECT_EQ(value, 7);
}

TEST(KivCIStringDictionaryTest, RemoveAndClear) {
    int a = 0, b = 0;
    // The values are pointers to locals, so Remove and Clear may drop the entries but must not
    // delete what they point to.
    KivCIStringDictionary<int*> map;
    map.Add("A", &a);
    map.Add("B", &b);
    EXPECT_TRUE(map.Remove("a"));
    EXPECT_FALSE(map.Remove("a"));
    EXPECT_FALSE(map.Contains("A"));
    map.Add("a", &a);  // the key is free again
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_FALSE(map.Contains("b"));
}

TEST(KivCIStringDictionaryTest, NonAsciiKeysIgnoreCase) {
    KivCIStringDictionary<int> map;
    // Ö and ö differ outside ASCII, so folding just A to Z would miss these matches.
    map.Add("Ölpumpe", 1);
    EXPECT_TRUE(map.Contains("ÖLPUMPE"));
    EXPECT_TRUE(map.Contains("ölpumpe"));
    EXPECT_THROW(map.Add("öLPUMPE", 2), KivBaseException);
}

namespace {

// Offers the two members the enumerator is tested with, Count and an indexer. A bad index makes at
// throw std::out_of_range.
struct IntList {
    std::vector<int> Items;
    std::size_t Count() const { return Items.size(); }
    int operator[](std::int32_t index) const { return Items.at(static_cast<std::size_t>(index)); }
};

}  // namespace

TEST(KivEnumeratorTest, WalksByPositionAndFailsOutsideIt) {
    IntList list{{10, 20}};
    auto e = KivEnumeratorAccess::Make<int, const IntList>(list);
    // A new enumerator stands before the first item, so MoveNext has to come before Current. Reset
    // below returns it to that place.
    EXPECT_THROW(e.Current(), InvalidOperationException);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 10);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 20);
    EXPECT_FALSE(e.MoveNext());
    EXPECT_THROW(e.Current(), InvalidOperationException);
    e.Reset();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 10);
}

TEST(KivEnumeratorTest, ReadsCountAndItemAfreshAtEachStep) {
    IntList list{{1, 2, 3}};
    auto e = KivEnumeratorAccess::Make<int>(list);
    ASSERT_TRUE(e.MoveNext());
    list.Items[0] = 100;
    EXPECT_EQ(e.Current(), 100);
    list.Items.erase(list.Items.begin());  // {2, 3}: position 0 now names 2
    EXPECT_EQ(e.Current(), 2);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 3);
    list.Items.push_back(4);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), 4);
    // The enumerator stands at position 2, which no longer exists once the list is empty, so
    // Current fails although it gave 4 just before.
    list.Items.clear();
    EXPECT_THROW(e.Current(), InvalidOperationException);
    EXPECT_FALSE(e.MoveNext());
}

TEST(KivEnumeratorTest, EmptyCollection) {
    IntList list;
    auto e = KivEnumeratorAccess::Make<int>(list);
    EXPECT_FALSE(e.MoveNext());
    EXPECT_THROW(e.Current(), InvalidOperationException);
}

TEST(RowVersionTest, NamesTheRowVersionDescriptor) {
    using Veltrane::Oristal::DataObjects::DataTypes::RowVersion;
    using Veltrane::Oristal::Data::DataType;
    EXPECT_EQ(RowVersion::Type().FullName(), RowVersion::FullName);
    // Compares addresses: the lookup by name must return the very descriptor that Type refers to,
    // not an equal copy.
    EXPECT_EQ(DataType::FromFullName("Veltrane.Oristal.DataObjects.DataTypes.RowVersion"), &RowVersion::Type());
    EXPECT_EQ(RowVersion::Type().Kind(), Veltrane::Oristal::Data::ValueKind::RowVersion);
}
