#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>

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

TEST(KivCaseInsensitiveTest, ToUpperInvariant) {
    EXPECT_EQ(ToUpperInvariant("table_name"), "TABLE_NAME");
    EXPECT_EQ(ToUpperInvariant("ölpumpe ä"), "ÖLPUMPE Ä");
    EXPECT_EQ(ToUpperInvariant("straße"), "STRAßE");  // one-to-one mappings only
    // Ill-formed bytes stay as they are, an overlong form of a character too.
    EXPECT_EQ(ToUpperInvariant("ab\xFF" "c"), "AB\xFF" "C");
    EXPECT_EQ(ToUpperInvariant("a\xC0\x80" "b"), "A\xC0\x80" "B");
    EXPECT_EQ(ToUpperInvariant(""), "");
}

TEST(KivCaseInsensitiveTest, CaseKeyTable) {
    struct Case {
        std::string text;
        std::string key;
    };
    const Case cases[] = {
        {"KivID", "kivid"},
        {"my_param 2", "my_param 2"},
        {"ÖLPUMPE", "ölpumpe"},
        {"Größe", "größe"},
        {"\xE2\x84\xAA", "\xE2\x84\xAA"},  // the Kelvin sign, which compares unequal to "k"
        {"\xC4\xB1", "i"},              // dotless i, whose upper-case mapping is "I"
        {"a\xFF" "B", "a\xFF" "b"},
        {"\xC3" "A", "\xC3" "a"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CaseKey(c.text), c.key) << c.text;
}

namespace {

std::string Utf8(std::uint32_t c) {
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

}  // namespace

// Over every code point of the planes that hold cased letters (0 and 1): two characters have the
// same key exactly when EqualsIgnoreCase finds them equal. Characters it finds equal hash alike,
// so comparing within each hash bucket finds every equal pair with different keys; comparing with
// the first character of each key finds every unequal pair with the same key.
TEST(KivCaseInsensitiveTest, CaseKeysAreEqualExactlyForEqualTexts) {
    std::unordered_map<std::size_t, std::vector<std::string>> byHash;
    std::unordered_map<std::string, std::string> byKey;
    std::size_t failures = 0;
    const auto fail = [&](const std::string& a, const std::string& b) {
        ADD_FAILURE() << testing::PrintToString(a) << " and " << testing::PrintToString(b);
        ++failures;
    };
    for (std::uint32_t c = 0; c <= 0x1FFFF && failures < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string text = Utf8(c);
        const auto [first, fresh] = byKey.emplace(CaseKey(text), text);
        if (!fresh && !EqualsIgnoreCase(first->second, text)) fail(first->second, text);
        byHash[HashIgnoreCase(text)].push_back(std::move(text));
    }
    for (const auto& [hash, texts] : byHash) {
        for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                if (EqualsIgnoreCase(texts[i], texts[j]) && CaseKey(texts[i]) != CaseKey(texts[j]))
                    fail(texts[i], texts[j]);
            }
        }
    }
}
