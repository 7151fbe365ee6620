/*
 * Checks that Trim cuts the characters of a given set from both ends and returns a view into the
 * text it was given.
 */
#include <gtest/gtest.h>

#include <string_view>

#include <kiv/common/KivText.h>

using namespace Veltrane::Oristal::Common;

TEST(KivTextTest, TrimCutsOnlyTheNamedBlanksAtBothEnds) {
    struct Case {
        std::string_view Text;
        std::string_view Blanks;
        std::string_view Trimmed;
    };
    const Case cases[] = {
        {"  a b \t", SpaceAndTab, "a b"},
        {"x", SpaceAndTab, "x"},
        {"", SpaceAndTab, ""},
        {" \t \t", SpaceAndTab, ""},
        {"\r\n v w\f\v", AsciiWhiteSpace, "v w"},
        {"\rv\r", SpaceAndTab, "\rv\r"},
        {" \tv\t ", " ", "\tv\t"},
        {"\n\t true \r", XmlWhiteSpace, "true"},
        {"\ftrue", XmlWhiteSpace, "\ftrue"},
    };
    for (const Case& c : cases) EXPECT_EQ(Trim(c.Text, c.Blanks), c.Trimmed) << '"' << c.Text << '"';
}

TEST(KivTextTest, ABlankTextTrimsToAnEmptyViewAtItsEnd) {
    constexpr std::string_view text = "   ";
    const std::string_view trimmed = Trim(text);
    EXPECT_TRUE(trimmed.empty());
    // The table above compares content only, where one empty view equals another. This pins the
    // position: three blanks give a view at offset 3.
    EXPECT_EQ(trimmed.data(), text.data() + text.size());
}
