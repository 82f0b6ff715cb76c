#include <gtest/gtest.h>

#include "KestruneCore/document/ExploreSearch.h"

#include <string>
#include <vector>

using kestrune::ExploreSearch::characters;
using kestrune::ExploreSearch::editDistance;
using kestrune::ExploreSearch::exploreMatches;

namespace {

struct Case {
    const char* query;
    std::vector<std::string> item;
    bool matches;
};

}  // namespace

TEST(ExploreSearch, MatchesByPrefixOneErrorAndRelatedWords) {
    const std::string longText(500, 'a');
    const Case cases[] = {
        // No query words: everything matches, even an item with no words.
        {"", {}, true},
        {"   \t\n", {}, true},
        {"\u3000\u2028", {"Chart"}, true},
        {"chart", {}, false},
        {"chart", {"", "  ", "!?"}, false},
        // Case on both sides, prefixes only at the start of a word.
        {"CHART", {"Chart"}, true},
        {"cha", {"Chart"}, true},
        {"hart", {"chart"}, false},
        // One error in query words of five or more, against item words of four or more.
        {"grapj", {"Graph"}, true},
        {"musicc", {"Music"}, true},
        {"animaton", {"animation"}, true},
        {"stats", {"Statistics"}, true},
        {"grpah", {"graph"}, false},
        {"karoake", {"karaoke"}, false},
        {"chrt", {"chart"}, false},
        {"boxes", {"Box"}, false},
        // Related words: exact keys only; phrases in the joined text.
        {"money", {"Cash rain"}, true},
        {"neon", {"glow"}, true},
        {"neon", {"glowing"}, false},
        {"minimal", {"Simple"}, true},
        {"cha", {"message"}, false},
        {"music", {"Now", "Playing"}, true},
        {"music", {"Now-Playing"}, false},
        {"bold", {"Heavy"}, true},
        {"retro", {"8-bit"}, false},
        // Every query word must be satisfied.
        {"bar music", {"Bar", "Now playing"}, true},
        {"bar jazz", {"Bar", "Now playing"}, false},
        // Numbers are words; punctuation stays in query words.
        {"4", {"Quick (4 s or less)"}, true},
        {"chart,", {"chart"}, true},
        {"pie,", {"pie"}, false},
        // Accents are not folded; characters are grapheme clusters under canonical equivalence.
        {"resume", {"Résumé"}, false},
        {"creme", {"Crème"}, true},
        {"cre\u0300me", {"Cr\u00e8me"}, true},
        {"cr\u00e8", {"CRE\u0300ME"}, true},
        {"\u00c9T\u00c9", {"e\u0301te\u0301"}, true},
        // Full lower-case mapping, whatever the locale: "İ" lowers to "i" and a combining dot.
        {"i\u0307stanbul", {"\u0130STANBUL"}, true},
        {"STRASSE", {"strasse"}, true},
        // Emoji separate item words and count as one character in a query word.
        {"fire", {"🔥fire🔥"}, true},
        {"🔥", {"🔥 fire"}, false},
        {"party🎉", {"party"}, true},
        {"👨‍👩‍👧x", {"👨‍👩‍👧"}, false},
        // Letters of other scripts are words.
        {"東京", {"東京タワー"}, true},
        {"привет", {"Привет, мир"}, true},
        // Long input neither crashes nor matches what it should not.
        {longText.c_str(), {"a"}, false},
        {"aaaa", {longText}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exploreMatches(c.query, c.item), c.matches) << "query '" << c.query << "' against '"
                                                             << (c.item.empty() ? "" : c.item[0]) << "'";
}

TEST(ExploreSearch, EditDistanceCountsGraphemesWithoutTransposition) {
    struct Distance {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Distance cases[] = {
        {"", "abc", 3},       {"abc", "", 3},     {"", "", 0},
        {"pixel", "pixle", 2}, {"kitten", "sitting", 3},
        {"cre\u0300me", "cr\u00e8me", 0},  // composed and decomposed are the same character
        {"👍🏽", "👍", 1},      // a modified emoji is one character
        {"résumé", "resume", 2},
    };
    for (const Distance& d : cases)
        EXPECT_EQ(editDistance(characters(d.a), characters(d.b)), d.distance) << d.a << " / " << d.b;
    EXPECT_EQ(characters("e\u0301x").size(), 2u);
}
