#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/LayerFrame.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "tests/core/look/LayerTesting.h"

namespace kestrune {
namespace {

using testing::expectColour;
using testing::motion;
using testing::Pixel;
using testing::rendered;
using testing::solid;
using Rect = EditDocument::Rect;

const ImageRect canvas{0, 0, 64, 64};
const Pixel red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1}, black{0, 0, 0, 1};

// Quadrants in image space (y up): red top left, green top right, blue bottom left, white bottom right.
Image quadrants() {
    return solid(1, 0, 0, {0, 32, 32, 32})
        .composited(solid(0, 1, 0, {32, 32, 32, 32}))
        .composited(solid(0, 0, 1, {0, 0, 32, 32}))
        .composited(solid(1, 1, 1, {32, 0, 32, 32}));
}
const Image grey = solid(0.5, 0.5, 0.5, canvas);
const Image whiteCanvas = solid(1, 1, 1, canvas);
const Image blackCanvas = solid(0, 0, 0, canvas);

EditDocument::Frame frame(Rect box = {16, 16, 32, 32}) {
    EditDocument::Frame f;
    f.from = 0;
    f.to = 10;
    f.box = box;
    return f;
}

struct Drawn {
    Bitmap bitmap;
    Pixel at(int x, int y) const { return testing::at(bitmap, x, y); }
    /// Whole pixels whose red is above `threshold` (bright boxes over a black picture).
    ImageRect brightBounds(double threshold = 0.25) const {
        int x0 = 64, y0 = 64, x1 = -1, y1 = -1;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (at(x, y)[0] > threshold) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        if (x1 < 0) return {};
        return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
    }
};

class LayerFrameTest : public ::testing::Test {
protected:
    Drawn frames(const std::vector<EditDocument::Frame>& list, double t, const Image& picture,
                 const std::optional<Image>& base = std::nullopt) {
        doc.frames = list;
        return {rendered(drawFrames(doc, picture, base, t, canvas, 1, masks, sources), canvas)};
    }
    // One frame drawn layered: white box contents over a black picture, no ground of its own.
    Drawn layered(const EditDocument::Frame& f, double t, const Image& base = whiteCanvas) {
        return {rendered(drawFrame(doc, f, blackCanvas, base, true, t, canvas, 1, masks, sources), canvas)};
    }
    EditDocument doc;
    ShapeMasks masks;
    LayerFrameSources sources;
};

TEST_F(LayerFrameTest, BoxShowsTheWholePictureOnItsGround) {
    // The 32-pixel box shows the canvas-sized picture at 0.5, held so that it covers the box.
    const Drawn d = frames({frame()}, 1, grey, quadrants());
    expectColour(d.at(20, 44), red);
    expectColour(d.at(44, 44), green);
    expectColour(d.at(20, 20), blue);
    expectColour(d.at(44, 20), white);
    // The first frame without a background stands on the black generated ground.
    const Drawn first = frames({frame()}, 1, quadrants());
    expectColour(first.at(4, 4), black);
    expectColour(first.at(60, 60), black);
    expectColour(first.at(20, 44), red);
}

TEST_F(LayerFrameTest, GroundsByRule) {
    struct Case {
        const char* name;
        std::optional<std::string> background;
        bool layered;
        Pixel outside;
    };
    const double g = 0.5;
    const Case cases[] = {
        {"first frame, colour", "#ff0000", false, red},
        {"first frame, none: generated black", std::nullopt, false, black},
        {"first frame, picture: generated (no such colour)", "picture", false, black},
        {"layered, none: the picture beneath", std::nullopt, true, {g, g, g, 1}},
        {"layered, picture: the picture beneath", "picture", true, {g, g, g, 1}},
        {"layered, colour", "#00ff00", true, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDocument::Frame f = frame();
        f.background = c.background;
        const Drawn d{rendered(drawFrame(doc, f, grey, quadrants(), c.layered, 1, canvas, 1, masks, sources), canvas)};
        expectColour(d.at(4, 4), c.outside);
        expectColour(d.at(20, 44), red);
    }
}

TEST_F(LayerFrameTest, StillsAsGrounds) {
    const std::map<std::string, Image> stills{{"beach", solid(0, 0, 1, {0, 0, 100, 200})}};
    sources.frameGrounds = &stills;
    EditDocument::Frame f = frame();
    f.image = "beach";
    f.background = "#ff0000";
    Drawn d = frames({f}, 1, grey);
    expectColour(d.at(2, 2), blue);    // the still, filling the canvas
    expectColour(d.at(61, 61), blue);
    f.image = "gone";  // no still made for that clip: the generated ground stays
    d = frames({f}, 1, grey);
    expectColour(d.at(2, 2), red);
}

TEST_F(LayerFrameTest, OpacityFadesTheFirstSceneAndLaterBoxes) {
    // First frame at 0.5 without a base picture: ground and box together cross-fade with the picture.
    EditDocument::Frame first = frame();
    first.opacity = 0.5;
    Drawn d = frames({first}, 1, grey);
    expectColour(d.at(4, 4), {0.25, 0.25, 0.25, 1});
    expectColour(d.at(32, 32), {0.5, 0.5, 0.5, 1});  // the box shows the grey picture itself
    // A second frame at 0.5 without background fades only its box over the picture so far.
    EditDocument::Frame second = frame({0, 0, 16, 16});
    second.opacity = 0.5;
    d = frames({first, second}, 1, grey);
    expectColour(d.at(32, 32), {0.5, 0.5, 0.5, 1});
    expectColour(d.at(20, 4), {0.25, 0.25, 0.25, 1});
    // The second, top left: the grey picture at 0.5 over the first's faded ground.
    expectColour(d.at(4, 60), {0.375, 0.375, 0.375, 1});
    expectColour(d.at(20, 60), {0.25, 0.25, 0.25, 1});
}

TEST_F(LayerFrameTest, MotionsChangeTheBox) {
    const double back = 1 + 2.70158 * -0.512 + 1.70158 * 0.64;  // the "back" ease at 0.2
    const double pop = 0.6 + 0.4 * back;
    const double popMin = std::round(32 - 16 * pop), popSize = std::round(32 + 16 * pop) - popMin;
    struct Case {
        const char* name;
        std::optional<EditDocument::LayerMotion> enter, exit;
        double t;
        ImageRect bounds;
        double brightness;
        double centre = brightness;
    };
    const Case cases[] = {
        {"scale entrance starts as the whole canvas", motion("scale"), std::nullopt, 0, {0, 0, 64, 64}, 1},
        {"scale entrance half way", motion("scale"), std::nullopt, 0.5, {14, 14, 36, 36}, 1},
        {"scale exit grows back", std::nullopt, motion("scale"), 9.5, {14, 14, 36, 36}, 1},
        {"slide entrance rises from below", motion("slide"), std::nullopt, 0.5, {16, 8, 32, 32}, 1},
        {"slide exit also goes up", std::nullopt, motion("slide"), 9.5, {16, 24, 32, 32}, 1},
        {"slide entrance from the right", motion("slide", 1.0, "left"), std::nullopt, 0.5, {24, 16, 32, 32}, 1},
        {"pop grows from 0.6 and fades in", motion("pop"), std::nullopt, 0.2, {popMin, popMin, popSize, popSize}, 0.5},
        {"other kinds fade", motion("fade"), std::nullopt, 0.5, {16, 16, 32, 32}, 0.875},
        {"opacities multiply", motion("fade", 20.0), motion("fade"), 9.5, {16, 16, 32, 32}, 0.875,
         (1 - 0.525 * 0.525 * 0.525) * 0.875},
        {"zero-duration entrance at its start", motion("fade", 0.0), std::nullopt, 0, {16, 16, 32, 32}, 1},
        {"cut", motion("cut"), std::nullopt, 0, {16, 16, 32, 32}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDocument::Frame f = frame();
        f.enter = c.enter;
        f.exit = c.exit;
        const Drawn d = layered(f, c.t);
        EXPECT_EQ(d.brightBounds(c.brightness / 2), c.bounds);
        EXPECT_NEAR(d.at(int(c.bounds.midX()), int(c.bounds.midY()))[0], c.centre, 0.01);
    }
}

TEST_F(LayerFrameTest, NotDrawnBeforeItsEntrance) {
    EditDocument::Frame f = frame();
    f.enter = motion("fade", 1.0, std::nullopt, 0.5);
    f.background = "#ff0000";
    f.shadow = true;
    doc.frames = {f};
    const Image out = drawFrames(doc, grey, std::nullopt, 0.25, canvas, 1, masks, sources);
    EXPECT_EQ(out.node(), grey.node());
    // A zero-duration entrance with a delay hides the frame just as long.
    doc.frames[0].enter->dur = 0;
    EXPECT_EQ(drawFrames(doc, grey, std::nullopt, 0.25, canvas, 1, masks, sources).node(), grey.node());
    doc.frames[0].shadow.reset();
    expectColour(frames(doc.frames, 0.5, grey).at(2, 2), red);
}

TEST_F(LayerFrameTest, OverFullScreenBRoll) {
    EditDocument::BRoll full;
    full.clip = "b";
    full.from = 0;
    full.to = 5;
    doc.broll = {full};
    EditDocument::Frame shown = frame();
    shown.background = "#ff0000";
    EditDocument::Frame hidden = shown;
    hidden.overBroll = false;
    expectColour(frames({shown}, 1, grey).at(2, 2), red);
    expectColour(frames({hidden}, 1, grey).at(2, 2), {0.5, 0.5, 0.5, 1});
    expectColour(frames({hidden}, 6, grey).at(2, 2), red);  // after the b-roll
    doc.broll[0].layout = "pip";  // a windowed b-roll does not hide it
    expectColour(frames({hidden}, 1, grey).at(2, 2), red);
}

TEST_F(LayerFrameTest, FocusZoomAndCameraMoves) {
    EditDocument::Frame f = frame();
    f.zoom = std::vector<double>{2};  // the picture at full size behind the 32-pixel box
    struct Case {
        const char* name;
        std::optional<std::vector<double>> focus;
        std::vector<EditDocument::Move> moves;
        Pixel topLeft, bottomLeft;
    };
    EditDocument::Move move;
    move.from = 0;
    move.to = 10;
    move.focus = std::vector<double>{0.25, 0.25};
    const Case cases[] = {
        {"focus on the top-left quarter", std::vector<double>{0.25, 0.25}, {}, red, red},
        // One value: y 0.4. x 0.75 pushes the picture to its right half; y 0.4 shows from 0.35 to 0.85 down.
        {"one focus value", std::vector<double>{0.75}, {}, green, white},
        {"the camera move's focus", std::nullopt, {move}, red, red},
        {"an empty focus list counts as none", std::vector<double>{}, {move}, red, red},
        {"the frame's focus wins", std::vector<double>{0.75}, {move}, green, white},
        // No focus: (0.5, 0.4) at the box centre: x from 16 to 48, y from 12.8 to 44.8 of the picture (down).
        {"default focus", std::nullopt, {}, red, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.moves = c.moves;
        f.focus = c.focus;
        const Drawn d = frames({f}, 1, grey, quadrants());
        expectColour(d.at(19, 45), c.topLeft);
        expectColour(d.at(19, 18), c.bottomLeft);
    }
    // Zoom keyframes run over the frame's window.
    doc.moves.clear();
    f.focus.reset();
    f.zoom = std::vector<double>{1, 2};
    const Drawn early = frames({f}, 0, grey, quadrants());
    expectColour(early.at(19, 18), blue);
    expectColour(early.at(45, 45), green);
}

TEST(CameraFocus, LastActiveMove) {
    EditDocument::Move a, b;
    a.from = 0, a.to = 10, a.focus = std::vector<double>{0.1, 0.2};
    b.from = 5, b.to = 8;
    const std::vector<EditDocument::Move> moves{a, b};
    EXPECT_EQ(cameraFocus(moves, 1), (std::pair{0.1, 0.2}));
    EXPECT_EQ(cameraFocus(moves, 6), (std::pair{0.5, 0.4}));  // the later move wins, with its default focus
    EXPECT_EQ(cameraFocus(moves, 10), std::nullopt);
    b.focus = std::vector<double>{0.3};
    EXPECT_EQ(cameraFocus({a, b}, 6), (std::pair{0.3, 0.4}));
}

TEST_F(LayerFrameTest, ShapeBorderShadowAndTilt) {
    {
        SCOPED_TRACE("circle");
        EditDocument::Frame f = frame();
        f.shape = "circle";
        const Drawn d = layered(f, 1);
        expectColour(d.at(17, 17), black);
        expectColour(d.at(32, 32), white);
        expectColour(d.at(17, 32), white);
    }
    {
        SCOPED_TRACE("radius");
        EditDocument::Frame f = frame();
        f.radius = 8;
        const Drawn d = layered(f, 1);
        expectColour(d.at(16, 16), black);
        expectColour(d.at(16, 32), white);
    }
    {
        SCOPED_TRACE("border");
        EditDocument::Frame f = frame();
        f.border = EditDocument::Border{2, std::string("#00ff00")};
        Drawn d = layered(f, 1);
        expectColour(d.at(15, 32), green);
        expectColour(d.at(32, 32), white);
        expectColour(d.at(12, 32), black);
        f.border->color.reset();
        d = layered(f, 1);
        expectColour(d.at(15, 32), white);
    }
    {
        SCOPED_TRACE("shadow falls below the box onto the ground");
        EditDocument::Frame f = frame();
        f.background = "white";
        EXPECT_NEAR(frames({f}, 1, grey, blackCanvas).at(32, 8)[0], 1, 0.01);
        f.shadow = true;
        const double below = frames({f}, 1, grey, blackCanvas).at(32, 8)[0];
        const double above = frames({f}, 1, grey, blackCanvas).at(32, 56)[0];
        EXPECT_LT(below, 0.9);
        EXPECT_GT(below, 0.55);
        EXPECT_GT(above, below);
    }
    {
        SCOPED_TRACE("tilt turns the box, not the ground");
        EditDocument::Frame f = frame({8, 24, 48, 16});
        f.tilt = 90;
        f.background = "#0000ff";
        const Drawn d{rendered(drawFrame(doc, f, blackCanvas, whiteCanvas, true, 1, canvas, 1, masks, sources), canvas)};
        EXPECT_EQ(d.brightBounds(0.5), (ImageRect{24, 8, 16, 48}));
        expectColour(d.at(2, 2), blue);
        expectColour(d.at(10, 32), blue);
    }
}

TEST_F(LayerFrameTest, PhoneCornersFollowTheRadius) {
    EditDocument::Frame f = frame();
    f.device = "phone";
    Drawn d = layered(f, 1);  // radius 70 by default, clamped to the 32-pixel box: a circle-ended box
    EXPECT_LT(d.at(17, 17)[0], 0.05);
    expectColour(d.at(20, 32), white);  // (the island covers the middle of so small a box)
    f.radius = 0;
    d = layered(f, 1);
    expectColour(d.at(16, 16), white);
    EXPECT_LT(d.at(10, 32)[0], 0.05);  // the body around it
}

TEST_F(LayerFrameTest, FullyDressedFramesRenderTogether) {
    // Four frames at once with every decoration, each device, a pattern and a cut-out.
    sources.personMask = [](const Image&) -> std::optional<Image> {
        return Image::roundedRectangle({16, 16, 32, 32}, 16, ImageColour::white());
    };
    std::vector<EditDocument::Frame> list;
    for (const char* device : {"phone", "window", "phone", "window"}) {
        EditDocument::Frame f = frame({8, 8, 40, 40});
        f.device = device;
        f.shape = "torn";
        f.border = EditDocument::Border{2, std::string("#ff0000")};
        f.shadow = true;
        f.tilt = 5;
        f.background = "blur";
        f.pattern = "dots";
        f.zoom = std::vector<double>{1, 1.5};
        f.enter = motion("pop");
        f.cutout = std::string(device) == "window";
        f.opacity = 0.8;
        list.push_back(f);
    }
    EXPECT_NO_THROW(frames(list, 0.5, quadrants()));
    EXPECT_NO_THROW(frames(list, 0.5, quadrants(), grey));
}

TEST_F(LayerFrameTest, CutoutShowsOnlyThePerson) {
    EditDocument::Frame f = frame();
    f.cutout = true;
    // No finder and a finder that finds nobody: the whole picture.
    expectColour(layered(f, 1).at(18, 18), white);
    sources.personMask = [](const Image&) { return std::optional<Image>(); };
    expectColour(layered(f, 1).at(18, 18), white);
    // A person in the middle of the picture (a disc of radius 16), placed like the picture: radius 8 here.
    sources.personMask = [](const Image& picture) -> std::optional<Image> {
        EXPECT_EQ(picture.extent(), canvas);
        return Image::roundedRectangle({16, 16, 32, 32}, 16, ImageColour::white());
    };
    const Drawn d = layered(f, 1);
    expectColour(d.at(32, 32), white);
    expectColour(d.at(18, 18), black);
    expectColour(d.at(32, 44), black);
}

}  // namespace
}  // namespace kestrune
