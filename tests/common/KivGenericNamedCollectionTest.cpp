/*
 * Checks a collection that holds shared items in insertion order and finds them by position or by
 * name, ignoring case. The fixture fills it with three items and keeps its own pointers to them,
 * so a test can still look at an item after it was removed or its collection destroyed. A held
 * item points back to its collection, and names must stay unique on adding as well as on renaming.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivGenericNamedCollection.h>

using namespace Veltrane::Oristal::Common;

namespace {

class Parameter : public KivCollectionItem {
public:
    Parameter(std::string name, int value) : KivCollectionItem(std::move(name)), Value(value) {}
    int Value;
};

using Parameters = KivGenericNamedCollection<Parameter>;

std::vector<std::string> Names(const Parameters& collection) {
    std::vector<std::string> names;
    for (const auto& item : collection) names.push_back(item->Name());
    return names;
}

class NamedCollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_a = std::make_shared<Parameter>("Alpha", 1);
        m_b = std::make_shared<Parameter>("Beta", 2);
        m_c = std::make_shared<Parameter>("Gamma", 3);
        m_items.Add(m_a);
        m_items.Add(m_b);
        m_items.Add(m_c);
    }
    std::shared_ptr<Parameter> m_a, m_b, m_c;
    Parameters m_items;
};

}  // namespace

TEST_F(NamedCollectionTest, KeepsInsertionOrderAndLooksUpIgnoringCase) {
    EXPECT_EQ(Names(m_items), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(m_items.Count(), 3u);
    EXPECT_EQ(m_items["BETA"], m_b);
    EXPECT_EQ(m_items.Item("gamma")->Value, 3);
    // A bare 0 is also a null pointer constant, so the size_t type makes this clearly the lookup
    // by position.
    EXPECT_EQ(m_items[std::size_t{0}], m_a);
    EXPECT_EQ(m_items[2], m_c);
    EXPECT_TRUE(m_items.Contains("alpha"));
    EXPECT_TRUE(m_items.Contains(*m_a));
    EXPECT_FALSE(m_items.Contains(Parameter("Alpha", 1)));  // a different item of the same name
    EXPECT_EQ(m_items.Find("delta"), nullptr);
}

TEST_F(NamedCollectionTest, MissingNameAndBadPositionFail) {
    EXPECT_THROW((void)m_items["Delta"], ArgumentException);
    EXPECT_THROW((void)m_items[3], ArgumentOutOfRangeException);
    EXPECT_THROW(m_items.Add(nullptr), ArgumentNullException);
}

TEST_F(NamedCollectionTest, SecondItemOfAHeldNameIsRefused) {
    EXPECT_THROW(m_items.Add(std::make_shared<Parameter>("ALPHA", 9)), ArgumentException);
    EXPECT_THROW(m_items.Add(m_a), ArgumentException);
    // Both refusals leave the collection as it was: three items, and the value 1 rather than 9
    // under this name.
    EXPECT_EQ(m_items.Count(), 3u);
    EXPECT_EQ(m_items["alpha"]->Value, 1);
}

TEST_F(NamedCollectionTest, RenamingFollowsTheSameRule) {
    EXPECT_THROW(m_b->SetName("gamma"), ArgumentException);
    EXPECT_EQ(m_b->Name(), "Beta");
    // The clash check has to skip the item itself, or a mere change of case would be refused.
    m_b->SetName("BETA");  // its own name in another case
    m_b->SetName("Delta");
    EXPECT_TRUE(m_items.Contains("delta"));
    EXPECT_FALSE(m_items.Contains("beta"));
}

TEST_F(NamedCollectionTest, OwnerIsSetWhileHeld) {
    EXPECT_EQ(m_a->Owner(), &m_items);
    EXPECT_TRUE(m_items.Remove("ALPHA"));
    EXPECT_EQ(m_a->Owner(), nullptr);
    EXPECT_FALSE(m_items.Remove("Alpha"));
    EXPECT_TRUE(m_items.Remove(m_b));
    EXPECT_FALSE(m_items.Remove(*m_b));
    EXPECT_EQ(Names(m_items), std::vector<std::string>{"Gamma"});
    // m_c still holds this name in the collection, so the rename would throw if m_a had kept its
    // owner.
    m_a->SetName("Gamma");  // no longer held, so no rule applies
    m_items.Clear();
    EXPECT_EQ(m_c->Owner(), nullptr);
    EXPECT_EQ(m_items.Count(), 0u);
}

TEST_F(NamedCollectionTest, MovedCollectionOwnsItsItems) {
    Parameters moved(std::move(m_items));
    EXPECT_EQ(m_a->Owner(), &moved);
    EXPECT_EQ(Names(moved), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_THROW(m_a->SetName("beta"), ArgumentException);
    {
        Parameters target;
        target = std::move(moved);
        EXPECT_EQ(m_c->Owner(), &target);
    }
    // The collection is gone; the items live on without an owner.
    EXPECT_EQ(m_c->Owner(), nullptr);
    // m_a is called "Alpha" too, but neither item has an owner now, so nothing compares their
    // names.
    m_c->SetName("Alpha");
}
