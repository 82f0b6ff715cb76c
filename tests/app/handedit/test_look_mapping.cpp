// The look of a piece as the timeline page's look controls: filters, the crop as a source transform, and the
// camera moves as one keyframed move.

#include "HandEditFixture.h"
#include "Kestrune/handedit/HandEditLook.h"

namespace kestrune::testing {
namespace {

using HandEditLook::Camera;

TEST(LookMapping, GradeToFilters) {
    const struct {
        json grade;
        json filters;
    } cases[] = {
        {{{"exposure", 0}, {"contrast", 1}, {"saturation", 1}, {"temperature", 0}, {"tint", 0}, {"fade", 0},
          {"vignette", -1}, {"sharpen", 0}, {"blur", 0}},
         json::object()},
        {{{"exposure", 10}, {"temperature", -2}, {"tint", 0.123}}, {{"brightness", 200}, {"warmth", -100}, {"tint", 12.3}}},
        {{{"contrast", 1.234}, {"saturation", 0}, {"vignette", 2}, {"sharpen", 0.25}, {"blur", 30}},
         {{"contrast", 123.4}, {"saturation", 0}, {"vignette", 100}, {"sharpness", 25}, {"imageBlur", 20}}},
        {{{"fade", 0.1}}, {{"fade", 100}}},
        {{{"fade", 0.01}}, {{"fade", 53.3}}},
        {{{"fade", 0.001}}, {{"fade", 1}}},
        {{{"duotone", {"#112233", "#ffeedd"}}},
         {{"filterId", "duo-custom"}, {"filterIntensity", 100}, {"duotoneShadow", "#112233"}, {"duotoneHighlight", "#ffeedd"}}},
        {{{"duotone", {"#112233"}}}, json::object()},
        {{{"duotone", {"#112233", "ffeedd"}}}, json::object()},
        {{{"exposure", true}, {"grain", 0.5}, {"tintColor", "#fff"}, {"bloom", 1}}, json::object()},
    };
    // Neutral values leave no filter. Most others are scaled by 100 and held to a range: tint
    // 0.123 gives 12.3, temperature -2 stops at -100 and blur 30 at 20. Fade is not linear, as
    // 0.01 already gives 53.3. A duotone needs two colours, each with its leading #, and a value
    // of the wrong type or a grade member with no matching filter is passed over.
    for (const auto& c : cases) EXPECT_EQ(HandEditLook::filters(c.grade), c.filters) << c.grade;
}

TEST(LookMapping, ThePieceGradeOverTheDocumentGrade) {
    const json edit = {{"grade", {{"exposure", 1.1}, {"contrast", 1.2}}},
                       {"pieces", {{{"clip", "c"}, {"grade", {{"exposure", nullptr}, {"contrast", 1}}}}}}};
    // The piece's null exposure counts as not set, so the document's 1.1 applies. Its contrast of
    // 1 does replace the document's 1.2 and, being neutral, leaves no entry. The 141.4 is 100
    // times the square root of two.
    const json look = HandEditLook::look(edit["pieces"][0], edit, 0, 5, 1080, 1920, nullptr);
    EXPECT_EQ(look, json({{"brightness", 141.4}}));
}

TEST(LookMapping, CropToSourceTransform) {
    const json crop = {{"x", 480}, {"y", 100}, {"w", 960}, {"h", 900}};
    // The crop is stretched to fill the canvas, each side with its own scale: 1080 / 960 = 1.125
    // and 1920 / 900 = 2.1333. The whole source thus becomes 1920 x 1.125 = 2160 wide and 1080 x
    // 2.1333 = 2304 high, and is moved by -480 x 1.125 = -540 and -100 x 2.1333 = -213.33.
    EXPECT_EQ(HandEditLook::sourceTransform(crop, 1920, 1080, 1080, 1920),
              json({{"version", 1}, {"x", -540}, {"y", -213.33}, {"width", 2160}, {"height", 2304}}));
    // A crop without width, one with a missing side and a source of unknown size give no
    // transform, as no scale can be worked out from them.
    EXPECT_EQ(HandEditLook::sourceTransform({{"x", 0}, {"y", 0}, {"w", 0}, {"h", 5}}, 100, 100, 10, 10), std::nullopt);
    EXPECT_EQ(HandEditLook::sourceTransform({{"x", 0}, {"y", 0}, {"w", 5}}, 100, 100, 10, 10), std::nullopt);
    EXPECT_EQ(HandEditLook::sourceTransform(crop, 0, 1080, 10, 10), std::nullopt);
}

TEST(LookMapping, SlidesGetTheirPiecesLooks) {
    HandEditProject p = project({{"c", "a.mp4"}});
    // The crop needs the clip's pixel size, which the size function below takes from this record.
    analyse(p, "c", 10, 1920, 1080);
    const json edit = {{"format", {{"w", 1080}, {"h", 1080}}},
                       {"grade", {{"saturation", 1.5}}},
                       {"pieces", {{{"clip", "c"}, {"in", 0}, {"out", 2}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1080}, {"h", 1080}}}},
                                   {{"clip", "c"}, {"in", 2}, {"out", 4}}}}};
    const auto size = [&](const std::string& clip) { return HandEdit::clipPixelSize(p, clip); };
    // Only the first slide matches a piece. The others have number 0, no number, a letter, a
    // number beyond the two pieces, or a layer that is not named after its slide.
    json slides = json::parse(R"([
        {"id":"kv-piece-1","durationMs":2000,"layers":[{"id":"kv-piece-1-clip","saturation":1}]},
        {"id":"kv-piece-0","durationMs":1000,"layers":[{"id":"kv-piece-0-clip"}]},
        {"id":"kv-piece-","durationMs":1000,"layers":[{"id":"kv-piece--clip"}]},
        {"id":"kv-piece-x","layers":[{"id":"kv-piece-x-clip"}]},
        {"id":"kv-piece-3","layers":[{"id":"kv-piece-3-clip"}]},
        {"id":"kv-piece-2","durationMs":2000,"layers":[{"id":"other"}]}])");
    const json out = HandEditLook::applyLooks(slides, edit, size);
    const json& first = out[0]["layers"][0];
    // The document's 1.5 replaces the 1 that the layer already had.
    EXPECT_EQ(first["saturation"], 150);
    // A crop of 1080 x 1080 on a canvas of the same size has scale 1, so the source keeps its own
    // size.
    EXPECT_EQ(first["sourceTransform"], json({{"version", 1}, {"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
    // The values are written twice: on the layer itself and again, together, in its look object.
    EXPECT_EQ(first["kestruneLook"], json({{"saturation", 150}, {"sourceTransform", first["sourceTransform"]}}));
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(out[i], slides[i]) << i;

    // A piece without look still gets an empty look object.
    const json plain = HandEditLook::applyLooks(json::parse(R"([{"id":"kv-piece-1","layers":[{"id":"kv-piece-1-clip"}]}])"),
                                                {{"pieces", {{{"clip", "c"}}}}}, size);
    EXPECT_EQ(plain[0]["layers"][0]["kestruneLook"], json::object());
}

TEST(LookMapping, OneMoveOverASlide) {
    const json moves = json::parse(R"([{"from":1,"to":3,"zoom":[1,1.5]}])");
    // The move ends before the 5 s slide does, so a second keyframe at 3000 puts the camera back
    // to neutral at once. The 0.4667 is 0.5 - 0.1 x (1 - 1 / 1.5): the centre shifts more as the
    // zoom grows.
    EXPECT_EQ(HandEditLook::cameraMove(moves, 0, 5), json::parse(R"({"version":1,"easing":"smooth","keyframes":[
        {"atMs":1000,"zoom":1,"centerX":0.5,"centerY":0.5},
        {"atMs":3000,"zoom":1.5,"centerX":0.5,"centerY":0.4667},
        {"atMs":3000,"zoom":1,"centerX":0.5,"centerY":0.5}]})"));
}

TEST(LookMapping, MovesCutToTheSlide) {
    // Starting before the slide and ending after it: keyframes at the slide's start and end.
    const json moves = json::parse(R"([{"from":0,"to":4,"zoom":[1,2],"ease":"linear"}])");
    // The slide starts at 1 s and lasts 2 s. The linear move from 0 to 4 s is a quarter done at
    // its start, zoom 1.25, and three quarters done at its end, zoom 1.75. It runs on past the
    // slide, so no return to neutral is added.
    const json move = *HandEditLook::cameraMove(moves, 1, 2);
    EXPECT_EQ(move["easing"], "linear");
    ASSERT_EQ(move["keyframes"].size(), 2u);
    EXPECT_EQ(move["keyframes"][0]["atMs"], 0);
    EXPECT_EQ(move["keyframes"][0]["zoom"], 1.25);
    EXPECT_EQ(move["keyframes"][1]["atMs"], 2000);
    EXPECT_EQ(move["keyframes"][1]["zoom"], 1.75);

    // A static camera (lists of one value) never sets "smooth"; one keyframe is held to the slide's end.
    const json still = *HandEditLook::cameraMove(json::parse(R"([{"from":0,"to":9,"zoom":[2]}])"), 0, 5);
    EXPECT_EQ(still["easing"], "linear");
    ASSERT_EQ(still["keyframes"].size(), 2u);
    EXPECT_EQ(still["keyframes"][1]["atMs"], 5000);

    // Only the neutral camera: nothing. Moves that do not reach the slide: nothing.
    EXPECT_EQ(HandEditLook::cameraMove(json::parse(R"([{"from":0,"to":2,"zoom":[1,1]}])"), 0, 5), std::nullopt);
    // The second move ends before it starts, so it is dropped as well.
    EXPECT_EQ(HandEditLook::cameraMove(json::parse(R"([{"from":6,"to":7,"zoom":[1,2]},{"from":2,"to":1}])"), 0, 5),
              std::nullopt);

    // Moves that would bring the keyframes above eight are dropped whole, and every later one with them.
    const json many = json::parse(R"([{"from":0,"to":1,"zoom":[1,2,3,2,1.5]},{"from":1.5,"to":2,"zoom":[1,2,3]},
        {"from":3,"to":4,"zoom":[2,2]}])");
    // The first move takes six keyframes, and the three values of the second would make nine.
    const json capped = *HandEditLook::cameraMove(many, 0, 10);
    EXPECT_EQ(capped["keyframes"].size(), 6u);  // the first move's five and its return to neutral
}

TEST(LookMapping, CameraOfAMove) {
    // The zoom is held to 4.
    EXPECT_EQ(HandEditLook::camera(json::parse(R"({"zoom":[8]})"), 0), (Camera{4, 0.5, 0.425}));
    // The text in the focus list is skipped, which leaves 0.9 for x and 0.1 for y. With zoom 2 the
    // vertical centre is 0.5 - 0.4 x 0.5 = 0.3, and the horizontal one is 0.5 + 0.4 x 0.5 - 0.5 /
    // 2 = 0.45.
    EXPECT_EQ(HandEditLook::camera(json::parse(R"({"zoom":[2],"x":[0.5],"focus":[0.9,"a",0.1]})"), 0),
              (Camera{2, 0.45, 0.3}));
    EXPECT_EQ(HandEditLook::camera(json::object(), 0.5), Camera{});
}

TEST(LookMapping, EasingAndSampling) {
    const struct {
        double t;
        std::optional<std::string_view> ease;
        double value;
    } cases[] = {
        {1.3, "in", 1},       {0.5, std::nullopt, 0.5}, {0, "snap", 0},     {0.01, "snap", 1},
        {0.5, "linear", 0.5}, {0.5, "out", 0.875},      {0.25, "inOut", 0.0625}, {0.5, "nonsense", 0.5},
        {-1, "back", 0},      {std::nan(""), "in", 0},
    };
    // Progress is held between 0 and 1 before the curve is applied, and a value that is not a
    // number counts as 0. Snap jumps to the end as soon as progress leaves 0. An unknown name is
    // accepted like a missing one.
    for (const auto& c : cases) EXPECT_NEAR(easedProgress(c.t, c.ease), c.value, 1e-12) << c.t;
    // This comes to about 1.014: the back curve goes past its end value before it settles, so the
    // result must not be capped at 1.
    EXPECT_NEAR(easedProgress(0.9, "back"), 1 + 2.70158 * -0.001 + 1.70158 * 0.01, 1e-12);
    EXPECT_NEAR(easedProgress(0.5, "spring"), 1 - std::exp(-3.5) * std::cos(5.0), 1e-12);

    // The text is skipped, leaving 0, 10 and 20 as two equal segments. Progress 0.25 is the middle
    // of the first, hence 5, and progress beyond 1 stays at the last value.
    const json values = json::parse(R"([0, "x", 10, 20])");
    EXPECT_DOUBLE_EQ(HandEditLook::sample(&values, "linear", 0.25, 7), 5);
    EXPECT_DOUBLE_EQ(HandEditLook::sample(&values, "linear", 2, 7), 20);
    EXPECT_DOUBLE_EQ(HandEditLook::sample(&values, std::nullopt, 0.25, 7), 5);  // the middle of a segment
    // Without a list the last argument is returned, and a list of one number gives that number.
    EXPECT_DOUBLE_EQ(HandEditLook::sample(nullptr, "linear", 0.5, 7), 7);
    const json one = json::array({3});
    EXPECT_DOUBLE_EQ(HandEditLook::sample(&one, "linear", 0.5, 7), 3);
}

TEST(LookMapping, NeutralValues) {
    // These are named variables because isNeutral takes the address of a value, so that an absent
    // member can be passed as a null pointer.
    const json none = "none", empty = "", other = "sepia", hundred = 100, zero = 0, no = false, yes = true,
               list = json::array(), object = json::object(), nothing = nullptr;
    EXPECT_TRUE(HandEditLook::isNeutral(nullptr, "brightness"));
    EXPECT_TRUE(HandEditLook::isNeutral(&nothing, "brightness"));
    EXPECT_TRUE(HandEditLook::isNeutral(&none, "filterId"));
    // Whether a value is neutral depends on the key: "none" counts only for the filter, and 0 is
    // neutral for the rotation but not for the brightness, whose neutral value is 100.
    EXPECT_FALSE(HandEditLook::isNeutral(&none, "other"));
    EXPECT_TRUE(HandEditLook::isNeutral(&empty, "filterId"));
    EXPECT_FALSE(HandEditLook::isNeutral(&other, "filterId"));
    EXPECT_TRUE(HandEditLook::isNeutral(&hundred, "filterIntensity"));
    EXPECT_TRUE(HandEditLook::isNeutral(&zero, "sourceRotation"));
    EXPECT_FALSE(HandEditLook::isNeutral(&zero, "brightness"));
    EXPECT_TRUE(HandEditLook::isNeutral(&no, "flipX"));
    EXPECT_FALSE(HandEditLook::isNeutral(&yes, "flipX"));
    EXPECT_TRUE(HandEditLook::isNeutral(&list, "colorEdits"));
    // An object is not neutral even when it is empty, unlike the empty list above.
    EXPECT_FALSE(HandEditLook::isNeutral(&object, "sourceTransform"));
    EXPECT_EQ(HandEditLook::neutralValues().at("brightness"), 100);
    // The table has no entry for warmth, so code that looks a key up must be ready not to find it.
    EXPECT_EQ(HandEditLook::neutralValues().count("warmth"), 0u);
}

}  // namespace
}  // namespace kestrune::testing
