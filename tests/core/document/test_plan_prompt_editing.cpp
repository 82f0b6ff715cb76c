/*
 * Pins down the text rules of an editor for a plan prompt: which typed changes go through, which
 * text wins when the draft and the stored one differ, when the shown text is replaced, and what
 * trimming removes. The functions are called with plain values and share no state. Text is
 * compared by its Unicode meaning, not by its bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "KestruneCore/document/PlanPromptEditing.h"

namespace PPE = kestrune::PlanPromptEditing;

TEST(PlanPromptEditing, OnlyASingleLineBreakNeedsShift) {
    struct Case {
        const char* replacement;
        bool withoutShift;
    };
    // Only a lone "\n" or "\r" is held back; "\r\n", text around a break and the separator U+2028
    // all pass.
    const Case cases[] = {
        {"\n", false}, {"\r", false}, {"\r\n", true}, {"\n\n", true}, {"two\nlines", true},
        {"a", true},   {"", true},    {" ", true},    {"\u2028", true},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters, so a failing row shows up as "\r\n" and not as
        // a blank line.
        SCOPED_TRACE(testing::PrintToString(std::string(c.replacement)));
        EXPECT_EQ(PPE::allowsChange(c.replacement, false), c.withoutShift);
        EXPECT_TRUE(PPE::allowsChange(c.replacement, true));
    }
}

TEST(PlanPromptEditing, ShiftIsHeldWhenEitherSourceSaysSo) {
    EXPECT_FALSE(PPE::isShiftHeld(false, false));
    EXPECT_TRUE(PPE::isShiftHeld(true, false));
    EXPECT_TRUE(PPE::isShiftHeld(false, true));
    EXPECT_TRUE(PPE::isShiftHeld(true, true));
}

TEST(PlanPromptEditing, KeptTextNeverOverwritesAnEditInProgress) {
    // The flag alone decides here: while it is true the stored text is ignored.
    EXPECT_EQ(PPE::keptText(true, "my draft", "stored"), "my draft");
    EXPECT_EQ(PPE::keptText(false, "my draft", "stored"), "stored");
    EXPECT_EQ(PPE::keptText(false, "same", "same"), "same");
    // Equal as text: the draft keeps its own encoding.
    EXPECT_EQ(PPE::keptText(false, "cafe\u0301", "caf\u00e9"), "cafe\u0301");
    // A missing accent is a real difference, unlike another encoding of the same accent, so the
    // stored text wins.
    EXPECT_EQ(PPE::keptText(false, "cafe", "caf\u00e9"), "caf\u00e9");
}

TEST(PlanPromptEditing, ShownTextIsReplacedOnlyWhenIdleAndDifferent) {
    EXPECT_FALSE(PPE::shouldReplaceText(true, false, "shown", "bound"));
    EXPECT_FALSE(PPE::shouldReplaceText(false, true, "shown", "bound"));
    EXPECT_FALSE(PPE::shouldReplaceText(true, true, "shown", "bound"));
    EXPECT_FALSE(PPE::shouldReplaceText(false, false, "same", "same"));
    // One code point against a letter plus combining ring: both are the same text, so nothing is
    // replaced.
    EXPECT_FALSE(PPE::shouldReplaceText(false, false, "\u00c5", "A\u030a"));
    EXPECT_TRUE(PPE::shouldReplaceText(false, false, "shown", "bound"));
    EXPECT_TRUE(PPE::shouldReplaceText(false, false, "", "bound"));
}

TEST(PlanPromptEditing, TrimmedRemovesWhiteSpaceAndLineBreaksAtTheEnds) {
    struct Case {
        const char* draft;
        const char* trimmed;
    };
    // Trimming goes by Unicode white space, so U+00A0, U+3000 and U+0085 go too, but only at the
    // ends.
    const Case cases[] = {
        {"  a travel video\n\t", "a travel video"},
        {"two\nwords", "two\nwords"},
        {" \t\n\r\v\f", ""},
        {"", ""},
        {"\u00a0\u2003no-break and em spaces\u3000", "no-break and em spaces"},
        {"\u2028\u2029separators\u0085", "separators"},
        {"inner \u2003 space", "inner \u2003 space"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // a format character, not a space
        {"caf\u00e9 ", "caf\u00e9"},
        {" \xff ", "\xff"},  // broken UTF-8 stays as text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPE::trimmed(c.draft), c.trimmed) << testing::PrintToString(std::string(c.draft));
    }
}
