// Graphics and captions as motion layers of the slides they start on, and the shared rules of their merge.

#include "HandEditFixture.h"

namespace kestrune::testing {
namespace {

using HandEditMotion::Page;

// The pages cover 0 to 2 s, 2 to 5 s and 5 to 6 s. Each is given by its id, start and duration,
// and has no layers yet.
std::vector<Page> threePages() { return {{"p1", 0, 2, {}}, {"p2", 2, 3, {}}, {"p3", 5, 1, {}}}; }

TEST(MotionLayers, ItemsGoToThePageTheyStartOn) {
    // Items a to e probe the page borders. The last three are left out: one has no id, f has no
    // type and g has its start as a string.
    const json edit = json::parse(R"({"motion":{"items":[
        {"id":"a","type":"graphic","start":1.9996,"duration":0.5},
        {"id":"b","type":"graphic","start":-1,"duration":1},
        {"id":"c","type":"text","start":2.5,"duration":2.5004},
        {"id":"d","type":"text","start":2.5,"duration":2.5006},
        {"id":"e","type":"text","start":5.5,"duration":9},
        {"type":"text","start":1},{"id":"f","start":1},{"id":"g","type":"text","start":"1"}]}})");
    const auto layers = HandEditMotion::layers(edit, threePages());
    // One list per page, in page order, even when a page gets no layers.
    ASSERT_EQ(layers.size(), 3u);
    ASSERT_EQ(layers[0].size(), 1u);
    // An item starting before the video goes to the first page, with its start raised to 0.
    EXPECT_EQ(layers[0][0]["id"], "b");
    EXPECT_EQ(layers[0][0]["startTime"], 0);
    ASSERT_EQ(layers[1].size(), 3u);
    EXPECT_EQ(layers[1][0]["id"], "a");  // 0.4 ms before the page still counts
    EXPECT_EQ(layers[1][0]["startTime"], 0);
    // c ends at 2.5 + 2.5004 = 5.0004 s, 0.4 ms past the page's end at 5 s, which still counts as
    // fitting. d ends at 5.0006 s and so is marked as running on into the next page.
    EXPECT_FALSE(layers[1][1]["motion"].contains("span"));
    EXPECT_EQ(layers[1][2]["motion"]["span"], true);
    ASSERT_EQ(layers[2].size(), 1u);
    EXPECT_FALSE(layers[2][0]["motion"].contains("span"));  // the last page never spans

    // Without motion each page still gets its empty list; without pages there are no lists.
    EXPECT_EQ(HandEditMotion::layers(json::object(), threePages()), std::vector<std::vector<json>>(3));
    EXPECT_TRUE(HandEditMotion::layers(edit, {}).empty());
}

TEST(MotionLayers, LayersByTrackThenByOrder) {
    const json edit = json::parse(R"({"motion":{"items":[
        {"id":"two","type":"graphic","start":0,"track":2},{"id":"one","type":"graphic","start":0,"track":1},
        {"id":"none","type":"graphic","start":0},{"id":"zero","type":"graphic","start":0,"track":0}]}})");
    const auto layers = HandEditMotion::layers(edit, {{"p", 0, 5, {}}});
    std::vector<std::string> ids;
    for (const json& l : layers[0]) ids.push_back(l["id"]);
    // A missing track sorts like track 0, and equal tracks keep the order of the edit, so "none"
    // stays ahead of "zero".
    EXPECT_EQ(ids, (std::vector<std::string>{"none", "zero", "one", "two"}));
}

TEST(MotionLayers, TheLayerOfAnItem) {
    // The first item has no box, a negative duration and nulls for v and track; h has a box
    // without h; s has an opacity that is no number. Each gap needs its own default.
    const json edit = json::parse(R"({"motion":{"items":[
        {"id":"cap:k","type":"caption","start":1,"duration":-2,"auto":true,"key":"k","src":{"caption":"k"},"v":null,
         "track":null,"opacity":0.5},
        {"id":"g","type":"graphic","start":0,"duration":1.23456,"box":{"x":10,"y":20,"w":300,"h":100,"rotation":5},
         "fields":{"template":"lower-third"},"v":3,"track":4},
        {"id":"h","type":"graphic","start":0,"box":{"x":10,"y":20,"w":300},"fields":{"height":401}},
        {"id":"s","type":"sticker","start":0,"opacity":"half"}]}})");
    const auto layers = HandEditMotion::layers(edit, {{"p", 0, 5, {}}});
    ASSERT_EQ(layers[0].size(), 4u);
    const json& caption = layers[0][0];
    // The negative duration becomes 0 and the nulls are left out. Without a box the caption gets a
    // band across the full width, centred on the 1920 stage: (1920 - 218) / 2 = 851.
    EXPECT_EQ(caption, json::parse(R"({"kind":"motion","id":"cap:k","name":"Caption","x":0,"y":851,"width":1080,
        "height":218,"rotation":0,"startTime":1,"duration":0,"opacity":0.5,
        "motion":{"type":"caption","fields":{},"auto":true,"key":"k","src":{"caption":"k"}}})"));
    // By track: the graphic on track 4 comes last.
    const json& graphic = layers[0][3];
    // A graphic is named after its template, and after its type when it has none, as the next item
    // shows.
    EXPECT_EQ(graphic["name"], "lower-third");
    EXPECT_EQ(graphic["rotation"], 5);
    EXPECT_EQ(graphic["x"], 10);
    // Rounded to the millisecond, from 1.23456.
    EXPECT_EQ(graphic["duration"], 1.235);
    EXPECT_EQ(graphic["motion"]["v"], 3);
    EXPECT_EQ(layers[0][1]["name"], "Graphic");
    EXPECT_EQ(layers[0][1]["height"], 401);  // the box lacks h: the band of the field's height
    // Centred like the caption's band: (1920 - 401) / 2 = 759.5, rounded to 760. The incomplete
    // box is ignored as a whole, its y of 20 included.
    EXPECT_EQ(layers[0][1]["y"], 760);
    EXPECT_EQ(layers[0][2]["name"], "Sticker");
    EXPECT_EQ(layers[0][2]["height"], 480);
    EXPECT_FALSE(layers[0][2].contains("opacity"));
}

TEST(MotionLayers, StageSizeAndLibrary) {
    // Width and height are looked up separately: the width comes from the first argument, the
    // missing height from the format of the second. With neither, the stage is 1080 by 1920.
    EXPECT_EQ(HandEditMotion::stageSize({{"width", 720}}, {{"format", {{"w", 1}, {"h", 2}}}}), std::make_pair(720.0, 2.0));
    EXPECT_EQ(HandEditMotion::stageSize(json::object(), json::object()), std::make_pair(1080.0, 1920.0));
    // An empty library counts as no library.
    EXPECT_EQ(HandEditMotion::motionLibrary({{"motion", {{"library", json::object()}}}}), std::nullopt);
    EXPECT_EQ(HandEditMotion::motionLibrary({{"motion", {{"library", {{"a", 1}}}}}}), json({{"a", 1}}));
}

TEST(MotionLayers, PickingTheMotionLayersOfAnEditedSlide) {
    const json layers = json::parse(R"([{"kind":"motion","id":"a"},{"kind":"motion","id":"x__motion_1"},
        {"kind":"motion","id":"b","motionTimelineProjectionOf":"a"},{"kind":"image","id":"c"},{"id":"d"},
        {"kind":"motion","id":7}])");
    std::vector<json> picked = HandEditMotion::motionLayers(layers);
    // Left out are the id containing "__motion_", the layer marked as a projection of another, and
    // layers whose kind is not motion or is missing.
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0]["id"], "a");
    EXPECT_EQ(picked[1]["id"], 7);
    // The ids are taken from layers of any kind, projections included, but the numeric id 7 is
    // skipped because it is no string.
    EXPECT_EQ(HandEditMotion::itemIds(layers), (std::vector<std::string>{"a", "x__motion_1", "b", "c", "d"}));
}

TEST(MotionLayers, CaptionKeysAndCopies) {
    using Key = std::optional<std::pair<std::string, size_t>>;
    // The number in a key counts from 1 and the index returned from 0, so "k+2" is copy 1. The
    // split is at the last plus, which lets a key contain one itself.
    EXPECT_EQ(HandEditMotion::copyKey("k+2"), Key({"k", 1}));
    EXPECT_EQ(HandEditMotion::copyKey("a+b+3"), Key({"a+b", 2}));
    // No number, zero, letters, no plus, and characters after the number: none of these names a
    // copy.
    for (const char* key : {"k+", "k+0", "k+x", "k", "k+1a"}) EXPECT_EQ(HandEditMotion::copyKey(key), std::nullopt) << key;
    const json overrides = json::parse(R"({"k":{"size":3,"copies":[{"style":"a"},{"style":"b"}]}})");
    // A copy's key yields its entry in copies, not the override of the caption it was copied from.
    // An unknown key or a copy past the end yields an empty object.
    EXPECT_EQ(HandEditMotion::captionOverride("k+2", overrides), json({{"style", "b"}}));
    EXPECT_EQ(HandEditMotion::captionOverride("k+3", overrides), json::object());
    EXPECT_EQ(HandEditMotion::captionOverride("j+1", overrides), json::object());
    EXPECT_EQ(HandEditMotion::captionOverride("k", overrides)["size"], 3);
    // A link to a caption is enough by itself. Without one, the type must be caption and auto must
    // be the boolean true; the number 1 does not count.
    EXPECT_TRUE(HandEditMotion::isAutoCaption({{"src", {{"caption", "k"}}}}));
    EXPECT_TRUE(HandEditMotion::isAutoCaption({{"type", "caption"}, {"auto", true}}));
    EXPECT_FALSE(HandEditMotion::isAutoCaption({{"type", "caption"}, {"auto", 1}}));
    const json items = json::parse(R"([{"id":"a","key":"k"},{"id":"g"},{"id":"b","src":{"block":"g"}}])");
    EXPECT_EQ(*HandEditMotion::itemWithKey(items, "k"), items[0]);
    // The match goes by src.block: the second item has the id "g" itself but is not the one
    // returned.
    EXPECT_EQ(*HandEditMotion::itemForBlock("g", items), items[2]);
    EXPECT_EQ(HandEditMotion::itemForBlock("z", items), nullptr);
}

TEST(MotionLayers, JSONEquality) {
    const json null = nullptr;
    // A null pointer stands for a missing value and equals a JSON null.
    EXPECT_TRUE(HandEditMotion::jsonEqual(nullptr, &null));
    // Key order and the difference between 1 and 1.0 don't count, at any depth, but a number never
    // equals a string or a boolean.
    EXPECT_TRUE(HandEditMotion::jsonEqual(json::parse(R"({"a":1,"b":[2.0]})"), json::parse(R"({"b":[2],"a":1.0})")));
    EXPECT_FALSE(HandEditMotion::jsonEqual(json(1), json("1")));
    EXPECT_FALSE(HandEditMotion::jsonEqual(json(1), json(true)));
    EXPECT_TRUE(HandEditMotion::jsonEqual(json(std::nan("")), json(std::nan(""))));  // neither can be written
    EXPECT_FALSE(HandEditMotion::jsonEqual(json(std::nan("")), json(nullptr)));
}

}  // namespace
}  // namespace kestrune::testing
