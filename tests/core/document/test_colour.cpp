/*
 * Fixes which texts Colour::parse accepts, as names, hex digits or rgb lists, and which colour
 * each gives. Accepted texts are compared channel by channel as fractions from 0 to 1; rejected
 * ones must give an empty result, not a fallback colour.
 */
#include <gtest/gtest.h>

#include <optional>

#include "KestruneCore/document/Colour.h"

using kestrune::edit::Colour;

namespace {

Colour bytes(int r, int g, int b, int a = 255) {
    // The divisor is a double because integer division would turn each value below 255 into 0.
    return Colour{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

}  // namespace

TEST(Colour, ReadsEveryAcceptedForm) {
    struct Case {
        const char* text;
        Colour colour;
    };
    // With three hex digits each one is doubled, so fc0 means ff cc 00. In an rgb list the first
    // three numbers run to 255 but the fourth, the alpha, runs to 1, and numbers after it are
    // ignored.
    const Case cases[] = {
        {"white", bytes(255, 255, 255)},
        {"BLACK", bytes(0, 0, 0)},
        {"  Red\n", bytes(0xff, 0x2a, 0x2a)},
        {"#ff2a2a", bytes(0xff, 0x2a, 0x2a)},
        {"FF2A2A", bytes(0xff, 0x2a, 0x2a)},
        {"#1a2B3c", bytes(0x1a, 0x2b, 0x3c)},
        {"#fc0", bytes(0xff, 0xcc, 0x00)},
        {"FC0", bytes(0xff, 0xcc, 0x00)},
        {"#00000080", bytes(0, 0, 0, 0x80)},
        {"##12#3456", bytes(0x12, 0x34, 0x56)},       // every "#" is dropped
        {"1234567", bytes(0x12, 0x34, 0x56)},         // 7 digits: first 6, full alpha
        {"123456789a", bytes(0x12, 0x34, 0x56)},      // only exactly 8 carry an alpha
        {"rgb(255, 128, 0)", bytes(255, 128, 0)},
        {"RGBA(10,20,30,0.5)", Colour{10 / 255.0, 20 / 255.0, 30 / 255.0, 0.5}},
        {"rgb 1.5 / 2 / 3 / 1 / 99", Colour{1.5 / 255.0, 2 / 255.0, 3 / 255.0, 1}},
        {"rgb(-10, 20, 30)", bytes(10, 20, 30)},        // signs only separate the numbers
        {"rgb(. 1 2 3)", bytes(1, 2, 3)},               // a lone dot is no number
        {"rgb(300, 0, 0, 7)", bytes(255, 0, 0, 255)},   // out of range: held at the ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = Colour::parse(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_DOUBLE_EQ(parsed->r, c.colour.r);
        EXPECT_DOUBLE_EQ(parsed->g, c.colour.g);
        EXPECT_DOUBLE_EQ(parsed->b, c.colour.b);
        EXPECT_DOUBLE_EQ(parsed->a, c.colour.a);
    }
    EXPECT_EQ(Colour::parse("#abc"), Colour::parse("#aabbcc"));
    EXPECT_EQ(Colour::parse("#ABCDEF"), Colour::parse("#abcdef"));
    EXPECT_EQ(Colour::parse("red"), Colour::parse("#ff2a2a"));
}

TEST(Colour, RejectsEverythingElse) {
    // Hex texts of 2, 4 or 5 digits fit no accepted length, and inner spaces are not dropped the
    // way "#" is. An rgb list needs three well-formed numbers and must start the text.
    for (const char* text : {"", "   ", "#", "12345", "#1234", "#ff", "blue", "purple", "#12345g", "12 34 56",
                             "rgb(1, 2)", "rgb()", "rgb(1.2.3, 4, 5)", "colour rgb(1,2,3)", "\xff\xfe\xfd"}) {
        EXPECT_FALSE(Colour::parse(text)) << text;
    }
}
