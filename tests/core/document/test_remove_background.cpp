// The rules of removing the background behind a person: the kinds, the description sent to the server, the
// layer item the preview draws, the range of the removal and the preview's moment, the removals an edit
// already has, and the two edits the preview renders.
#include <gtest/gtest.h>

#include "KestruneCore/document/RemoveBackgroundChoice.h"
#include "KestruneCore/document/RemoveBackgroundEdit.h"
#include "KestruneCore/document/RemoveBackgroundRange.h"

using namespace kestrune;
using json = nlohmann::json;
using Kind = RemoveBackgroundChoice::Kind;

// Names and kinds must map both ways without loss, as the name is also what the description
// carries under "kind".
TEST(RemoveBackgroundChoice, KindsAreMadeFromTheirTextsOnly) {
    for (const char* text : {"color", "blur", "gradient", "pattern", "photo"}) {
        const auto kind = RemoveBackgroundChoice::kindNamed(text);
        // Fatal, as the next line dereferences the result.
        ASSERT_TRUE(kind) << text;
        EXPECT_EQ(RemoveBackgroundChoice::kindName(*kind), text);
    }
    // The match is exact: another case, another spelling or a trailing space gives no kind.
    for (const char* text : {"", "Color", "colour", "photo "}) EXPECT_FALSE(RemoveBackgroundChoice::kindNamed(text)) << text;
}

// Each component is multiplied by 255 and cut, not rounded: 0.18 gives 45.9, so 45 or 2d, where
// rounding would give 2e. The row with 128 / 255.0 checks that a component made from a whole byte
// comes back as that byte.
TEST(RemoveBackgroundChoice, ColoursAreHexWithTruncatedComponents) {
    const struct {
        RemoveBackgroundChoice::RGB colour;
        const char* hex;
    } cases[] = {
        {{0.18, 0.42, 1.0}, "#2d6bff"}, {{1.0, 0.48, 0.35}, "#ff7a59"}, {{0.48, 0.36, 1.0}, "#7a5bff"},
        {{0.96, 0.94, 0.90}, "#f4efe5"}, {{0, 0, 0}, "#000000"},         {{1, 1, 1}, "#ffffff"},
        {{128 / 255.0, 128 / 255.0, 128 / 255.0}, "#808080"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveBackgroundChoice::hexString(c.colour), c.hex);
}

// The ground's brightness picks the marks, and middle grey still counts as dark. A ground that
// cannot be read as a colour gets the light marks too.
TEST(RemoveBackgroundChoice, PatternMarksAreDarkOnLightGroundsAndLightOnDarkOnes) {
    const struct {
        const char* ground;
        const char* marks;
    } cases[] = {
        {"#f4efe5", "rgba(0,0,0,0.28)"},       {"#ffffff", "rgba(0,0,0,0.28)"},
        {"#000000", "rgba(255,255,255,0.32)"}, {"#808080", "rgba(255,255,255,0.32)"},
        {"", "rgba(255,255,255,0.32)"},        {"#zz", "rgba(255,255,255,0.32)"},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoveBackgroundChoice::patternColor(c.ground), c.marks) << c.ground;
}

// Two outputs are made from one choice. The description names the kind and its settings; the item
// holds what is drawn. They differ for paper, whose colour is only in the description, and for a
// photo, whose description is the same whether or not a file is picked.
TEST(RemoveBackgroundChoice, DescriptionsAndLayerItemsFollowTheKind) {
    const struct {
        const char* name;
        Kind kind;
        // Set to "grid" for the other kinds as well, to show that a pattern left over from before
        // stays out of their output.
        std::string pattern;
        bool photoFile;
        json description;
        json background;  // the item's background keys
    } cases[] = {
        {"colour", Kind::color, "grid", false, {{"kind", "color"}, {"color", "#2d6bff"}}, {{"background", "#2d6bff"}}},
        {"blur", Kind::blur, "grid", false, {{"kind", "blur"}}, {{"background", "blur"}}},
        {"gradient keeps top then bottom", Kind::gradient, "grid", false,
         {{"kind", "gradient"}, {"colors", {"#ff7a59", "#7a5bff"}}},
         {{"background", "gradient:#ff7a59,#7a5bff@180"}}},
        {"pattern", Kind::pattern, "dots", false, {{"kind", "pattern"}, {"pattern", "dots"}, {"color", "#f4efe5"}},
         {{"background", "#f4efe5"}, {"pattern", "dots"}, {"patternColor", "rgba(0,0,0,0.28)"}}},
        {"paper has no marks of its own", Kind::pattern, "paper", false,
         {{"kind", "pattern"}, {"pattern", "paper"}, {"color", "#f4efe5"}}, {{"background", "paper"}}},
        {"photo not picked", Kind::photo, "grid", false, {{"kind", "photo"}}, {{"background", "#000000"}}},
        {"photo picked", Kind::photo, "grid", true, {{"kind", "photo"}},
         {{"background", "#000000"}, {"image", "bg-preview"}}},
    };
    for (const auto& c : cases) {
        // The colours are not set here, so the hex values in the table are the defaults of a new
        // choice.
        RemoveBackgroundChoice choice;
        choice.kind = c.kind;
        choice.pattern = c.pattern;
        choice.hasPhotoFile = c.photoFile;
        choice.duration = 12.5;
        EXPECT_EQ(choice.backgroundDescription(), c.description) << c.name;
        // The keys common to all kinds. The end is 12.5 plus one second. JSON equality compares
        // numbers by value, so 0 and 0.0 are equal here.
        json expected = {{"role", "removeBackground"},
                         {"from", 0},
                         {"to", 13.5},
                         {"box", {{"x", 0.0}, {"y", 0.0}, {"w", 1080.0}, {"h", 1920.0}}},
                         {"cutout", true},
                         {"overBroll", false}};
        // Adds the keys of this kind. As the whole item is compared, a key too many fails just
        // like a missing one.
        expected.update(c.background);
        EXPECT_EQ(choice.frameItem(), expected) << c.name;
    }
}

// The item ends one second after the video, with the duration counted as at least 0.1: lengths of
// 0 and 0.03 both give 1.1, and 60 gives 61.
TEST(RemoveBackgroundChoice, TheItemCoversTheWholeVideoAndFrame) {
    const struct {
        double duration;
        double width;
        double height;
        double to;
    } cases[] = {{0, 1080, 1920, 1.1}, {0.03, 1080, 1920, 1.1}, {12.5, 1920, 1080, 13.5}, {60, 720, 1280, 61}};
    for (const auto& c : cases) {
        RemoveBackgroundChoice choice;
        choice.duration = c.duration;
        choice.frameWidth = c.width;
        choice.frameHeight = c.height;
        const json item = choice.frameItem();
        // The number type needs its own check, since comparing values would accept 0.0. It matters
        // because the item's text is part of the preview key.
        EXPECT_TRUE(item["from"].is_number_integer());
        EXPECT_DOUBLE_EQ(item["to"].get<double>(), c.to);
        EXPECT_EQ(item["box"], (json{{"x", 0.0}, {"y", 0.0}, {"w", c.width}, {"h", c.height}}));
    }
}

// The moment is 1.2 seconds in, or the middle for videos up to 2 seconds: 1.5 gives 0.75 and 2
// gives 1. It is not the smaller of the two, as 2.1 gives 1.2 and not 1.05.
TEST(RemoveBackgroundRange, LoadingAVideoPutsThePreviewIntoIt) {
    const struct {
        double duration;
        double at;
    } cases[] = {{1.5, 0.75}, {10, 1.2}, {0, 0}, {2, 1}, {2.1, 1.2}};
    for (const auto& c : cases) {
        RemoveBackgroundRange range;
        // Set away from what load() should leave, so the checks show that the bounds are reset and
        // the choice is not.
        range.whole = false;
        range.from = 3;
        range.load(c.duration);
        EXPECT_DOUBLE_EQ(range.at, c.at) << c.duration;
        EXPECT_EQ(range.from, 0);
        EXPECT_EQ(range.to, c.duration);
        EXPECT_FALSE(range.whole) << "the whole-video choice is kept";
    }
}

// The end being moved gives way and the other stays put: with To at 5, a From of 4.9 is pulled
// back to 4.8, and the preview goes to 4.9, halfway. The video's own bounds come before the
// minimum: with From at 2.9 in a video of 3 seconds, To stops at 3.0 and not at 3.1.
TEST(RemoveBackgroundRange, APartStaysAtLeastAFifthOfASecondWithThePreviewInItsMiddle) {
    const struct {
        const char* name;
        double duration, from, to;
        bool moveFrom;
        double v;
        double newFrom, newTo, at;
    } cases[] = {
        {"From up to the end", 10, 0, 5, true, 4.9, 4.8, 5, 4.9},
        {"From below zero", 10, 2, 5, true, -1, -1, 5, 2},
        {"To below the start", 10, 3, 10, false, 1, 3, 3.2, 3.1},
        {"To at the end of a short video", 3, 2.9, 3, false, 0, 2.9, 3.0, 2.95},
        {"To within the part", 10, 2, 5, false, 8, 2, 8, 5},
        {"From on a tiny video", 0.1, 0, 0.1, true, 0.2, 0, 0.1, 0.05},
    };
    for (const auto& c : cases) {
        RemoveBackgroundRange range;
        // Fields are set directly and not through load(), which would reset the part to the whole
        // video.
        range.duration = c.duration;
        range.from = c.from;
        range.to = c.to;
        if (c.moveFrom)
            range.setFrom(c.v);
        else
            range.setTo(c.v);
        // Sums such as 3 + 0.2 are not exact in binary, hence the tolerance.
        EXPECT_NEAR(range.from, c.newFrom, 1e-9) << c.name;
        EXPECT_NEAR(range.to, c.newTo, 1e-9) << c.name;
        EXPECT_NEAR(range.at, c.at, 1e-9) << c.name;
    }
}

TEST(RemoveBackgroundRange, ThePreviewShowsAMomentInsideThePartAndBeforeTheEnd) {
    RemoveBackgroundRange range;
    range.load(10);
    range.at = 10;
    // The preview stays 0.05 seconds before the end, so 10 becomes 9.95.
    EXPECT_DOUBLE_EQ(range.previewTime(10), 9.95);
    // Here 0.03 less 0.05 would be negative, so the time stops at 0.
    EXPECT_DOUBLE_EQ(range.previewTime(0.03), 0);
    range.whole = false;
    range.from = 2;
    range.to = 5;
    range.at = 8;
    // Outside the part 2 to 5, the moment 8 is shown as 5. The field itself keeps 8, which is why
    // shownAt() gives 8 again once the whole video is chosen.
    EXPECT_DOUBLE_EQ(range.previewTime(10), 5);
    EXPECT_DOUBLE_EQ(range.shownAt(), 5);
    range.whole = true;
    EXPECT_DOUBLE_EQ(range.shownAt(), 8) << "switching back widens the bounds and keeps the moment";
    RemoveBackgroundRange tiny;
    tiny.load(0.1);
    // The upper bound does not fall below 0.2, the shortest part, even for a video of 0.1 seconds.
    EXPECT_DOUBLE_EQ(tiny.sliderUpper(), 0.2);
    RemoveBackgroundRange none;
    none.load(0);
    // Stays above zero without a video, so the bounds never meet.
    EXPECT_DOUBLE_EQ(none.timeUpper(), 0.01);
}

// The scale is the smaller of one half and 900 over the height: 900 / 1920 is 0.46875, which makes
// 1080 wide 506.25, rounded to 506. A height of 1080 would allow more than half, so one half
// holds.
TEST(RemoveBackgroundRange, PreviewsAreAtMostHalfSizeAndNineHundredPixelsHigh) {
    const struct {
        double width, height;
        int pixelsW, pixelsH;
    } cases[] = {{1080, 1920, 506, 900}, {1920, 1080, 960, 540}, {720, 1280, 360, 640}, {1080, 1080, 540, 540}};
    for (const auto& c : cases) {
        const double s = RemoveBackgroundRange::previewScale(c.height);
        EXPECT_EQ(std::lround(c.width * s), c.pixelsW);
        EXPECT_EQ(std::lround(c.height * s), c.pixelsH);
    }
    // A height of zero gives one half.
    EXPECT_EQ(RemoveBackgroundRange::previewScale(0), 0.5);
}

// Entries with another role are skipped, but one entry that is not an object discards the whole
// list. Inside a removal the reading is lenient: a time that is missing or not a number counts as
// 0, and whole needs a real true, so 1 does not count.
TEST(RemoveBackgroundEdit, EarlierRemovalsAreReadBackAndSaid) {
    const struct {
        const char* name;
        const char* edit;
        std::vector<RemoveBackgroundEdit::Removal> removals;
        // Null where no removals are expected; the status text is then not checked.
        const char* status;
    } cases[] = {
        {"whole and a part",
         R"({"frames":[{"role":"removeBackground","whole":true},{"role":"other"},{"role":"removeBackground","from":2,"to":4.5}]})",
         {{0, 0, true}, {2, 4.5, false}}, "Background removed: the whole video, 2.0 s to 4.5 s"},
        {"no times", R"({"frames":[{"role":"removeBackground"}]})", {{0, 0, false}},
         "Background removed: 0.0 s to 0.0 s"},
        {"times that are not numbers", R"({"frames":[{"role":"removeBackground","from":"2","whole":1}]})",
         {{0, 0, false}}, "Background removed: 0.0 s to 0.0 s"},
        {"an entry that is no object", R"({"frames":[{"role":"removeBackground"},3]})", {}, nullptr},
        {"frames no list", R"({"frames":{"role":"removeBackground"}})", {}, nullptr},
        {"no JSON", "not json", {}, nullptr},
        {"top level a list", "[]", {}, nullptr},
    };
    for (const auto& c : cases) {
        const auto removals = RemoveBackgroundEdit::removals(c.edit);
        EXPECT_EQ(removals, c.removals) << c.name;
        if (c.status) {
            EXPECT_EQ(RemoveBackgroundEdit::statusText(removals), c.status) << c.name;
        }
    }
}

// Both edits come from the same stripped document and differ only in the new item, so before and
// after show nothing but the removal.
TEST(RemoveBackgroundEdit, ThePreviewEditsLoseGraphicsMotionAndEarlierRemovals) {
    const json item = {{"role", "removeBackground"}, {"background", "#1ab866"}};
    const auto preview = RemoveBackgroundEdit::preview(
        R"({"pieces":[{"clip":"a"}],"graphics":[{"x":1}],"motion":{"m":1},
            "frames":[{"role":"removeBackground","background":"blur"},{"shape":"circle"},{"role":3}]})",
        item);
    ASSERT_TRUE(preview);
    // Only entries whose role is the text removeBackground are dropped. One without a role or with
    // a number as its role stays, in its old order.
    const json kept = json::array({{{"shape", "circle"}}, {{"role", 3}}});
    EXPECT_EQ(preview->before, (json{{"pieces", {{{"clip", "a"}}}}, {"frames", kept}}));
    json after = kept;
    // The new item goes in front of the kept frames.
    after.insert(after.begin(), item);
    EXPECT_EQ(preview->after, (json{{"pieces", {{{"clip", "a"}}}}, {"frames", after}}));

    const auto bare = RemoveBackgroundEdit::preview(R"({"pieces":[],"frames":"x"})", item);
    ASSERT_TRUE(bare);
    // Frames that are not a list are replaced by an empty one and do not fail the preview.
    EXPECT_EQ(bare->before["frames"], json::array());
    EXPECT_EQ(bare->after["frames"], json::array({item}));
    // No preview at all when the text is not valid JSON or its top level is not an object.
    EXPECT_FALSE(RemoveBackgroundEdit::preview("[1]", item));
    EXPECT_FALSE(RemoveBackgroundEdit::preview("{", item));
}

TEST(RemoveBackgroundEdit, ThePreviewKeyChangesWithWhatThePreviewShows) {
    RemoveBackgroundChoice choice;
    choice.duration = 10;
    // The time goes in with one decimal, so 1.24 and 1.16 share the key with 1.2 while 1.26
    // becomes 1.3. Small moves of the moment therefore do not change the key.
    const std::string key = RemoveBackgroundEdit::previewKey("p1", true, 1.24, choice.frameItem(), "");
    EXPECT_EQ(key, "p1|true|1.2|{\"background\":\"#2d6bff\",\"box\":{\"h\":1920.0,\"w\":1080.0,\"x\":0.0,\"y\":0.0},"
                   "\"cutout\":true,\"from\":0,\"overBroll\":false,\"role\":\"removeBackground\",\"to\":11.0}|");
    EXPECT_EQ(RemoveBackgroundEdit::previewKey("p1", true, 1.16, choice.frameItem(), ""), key) << "same tenth";
    EXPECT_NE(RemoveBackgroundEdit::previewKey("p1", true, 1.26, choice.frameItem(), ""), key);
    EXPECT_NE(RemoveBackgroundEdit::previewKey("p1", false, 1.24, choice.frameItem(), ""), key);
    // The item refers to a picked photo by the fixed name bg-preview, so the last argument is what
    // tells two photos apart.
    EXPECT_NE(RemoveBackgroundEdit::previewKey("p1", true, 1.24, choice.frameItem(), "bg-preview-A.jpg"), key);
    // The colour reaches the key through the item's background text.
    choice.color = {0.1, 0.72, 0.4};
    EXPECT_NE(RemoveBackgroundEdit::previewKey("p1", true, 1.24, choice.frameItem(), ""), key);
}
