#include <gtest/gtest.h>

#include <string>

#include "common/KivCaseInsensitive.h"

using namespace Veltrane::Oristal::Common;

TEST(KivCaseInsensitiveTest, EqualityTable) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"Pump", "PUMP", true},
        {"pump", "pumps", false},
        {"", "", true},
        {"@", "`", false},  // differ only in bit 0x20 but are no letters
        {"[", "{", false},
        {"Ölpumpe", "ÖLPUMPE", true},
        {"ölpumpe", "ÖLPUMPE", true},
        {"Σίσυφος", "ΣΊΣΥΦΟΣ", true},
        {"straße", "STRASSE", false},  // one-to-one mappings only
        {"a\xFF", "A\xFF", true},
        {"a\xFF", "a\xFE", false},
        {"\xC3", "\xC3\xA4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
        EXPECT_EQ(CompareIgnoreCase(c.a, c.b) == 0, c.equal);
        if (c.equal) {
            EXPECT_EQ(HashIgnoreCase(c.a), HashIgnoreCase(c.b));
        }
    }
}

TEST(KivCaseInsensitiveTest, CompareOrdersByUpperCase) {
    EXPECT_LT(CompareIgnoreCase("apple", "BANANA"), 0);
    EXPECT_GT(CompareIgnoreCase("Pumps", "PUMP"), 0);
    EXPECT_LT(CompareIgnoreCase("PUMP", "pumps"), 0);
    // '_' (0x5F) lies between upper and lower case letters: ordering by upper case puts it after.
    EXPECT_GT(CompareIgnoreCase("a_", "AB"), 0);
}

TEST(KivCaseInsensitiveTest, ToLowerInvariant) {
    EXPECT_EQ(ToLowerInvariant("TABLE_NAME"), "table_name");
    EXPECT_EQ(ToLowerInvariant("ÖLPUMPE Ä"), "ölpumpe ä");
    EXPECT_EQ(ToLowerInvariant("ab\xFF" "C"), "ab\xFF" "c");
    EXPECT_EQ(ToLowerInvariant(""), "");
}
