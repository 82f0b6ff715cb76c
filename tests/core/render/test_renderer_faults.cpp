// What the renderer refuses or does differently from a naive reading: one renderer at two scales, readers
// kept for a crop of another size, picture files outside the project, formats and scales out of range.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <fstream>

#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Renderer;
using kestrune::RenderError;
using kestrune::RenderOptions;
using namespace kestrune::testing;

namespace {

// GoogleTest builds a new object of this class for each TEST_F, so no test sees another's fx. The
// tests hand fx.folder() to the Renderer as the project folder, which is why pictures named by a
// bare file name are written there first.
class RendererFaults : public ::testing::Test {
protected:
    MediaFixtures fx;

    /// A freeze of a two-coloured still with a marker, and a text block over it, on a 96x160 canvas.
    EditDocument freezeAndText() {
        Bitmap still(120, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 120; ++x) {
                auto* p = still.pixel(x, y);
                // Red splits the still at x = 60 and blue at y = 100, so the four quadrants
                // differ: (0, 0) is (230, 120, 40) and (60, 100) is (20, 120, 200). A shifted or
                // wrongly scaled still therefore changes pixels.
                p[0] = x < 60 ? 230 : 20, p[1] = 120, p[2] = y < 100 ? 40 : 200, p[3] = 255;
            }
        kestrune::ImageFile::writePNG(still, fx.folder() / "still.png");
        EditDocument doc;
        doc.format = {96, 160, 10};
        doc.length = 3;
        // The marker's box runs from x = 30 to 90 and so straddles the colour edge at x = 60.
        doc.freezes = {{.still = {.file = "still.png"}, .from = 0, .to = 3,
                        .highlights = {{.kind = EditDocument::Highlight::Kind::marker, .at = 0.2,
                                        .box = std::vector<double>{30, 60, 90, 90}}}}};
        doc.texts = {{.lines = {"Scale"}, .size = 24, .top = 100, .from = 0, .to = 3}};
        return doc;
    }
};

// Exact equality, with no tolerance. The sizes are compared too because 96x160 and 160x96 hold
// equally many bytes.
bool sameBitmap(const Bitmap& a, const Bitmap& b) { return a.width == b.width && a.height == b.height && a.rgba == b.rgba; }

}  // namespace

TEST_F(RendererFaults, OneRendererAtTwoScalesDrawsEachAsAFreshRendererWould) {
    const EditDocument doc = freezeAndText();
    // The order of the three calls matters: the half-size frame comes after a full-size one, and
    // the last full-size frame after a half-size one, so anything kept from one scale has a chance
    // to leak into the other in both directions.
    Renderer both(doc, {}, fx.folder());
    const Bitmap full = both.frame(1.0, 1.0);
    const Bitmap half = both.frame(1.0, 0.5);
    const Bitmap fullAgain = both.frame(1.0, 1.0);
    // This renderer has drawn nothing at scale 1, so its half-size frame is the reference.
    Renderer fresh(doc, {}, fx.folder());
    const Bitmap halfFresh = fresh.frame(1.0, 0.5);
    EXPECT_EQ(full.width, 96);
    EXPECT_EQ(half.width, 48);
    EXPECT_EQ(half.height, 80);
    EXPECT_TRUE(sameBitmap(half, halfFresh)) << "stills, backdrops and texts of scale 1 reused at scale 0.5";
    EXPECT_TRUE(sameBitmap(full, fullAgain));
}

TEST_F(RendererFaults, AReaderIsNotKeptForACropOfAnotherSize) {
    // Two pieces of one clip running on without a jump, the second cut to the left third at the same
    // corner: a reader kept by the crop's corner alone would go on showing the whole frame squeezed.
    const fs::path thirds = thirdsClip(fx);
    EditDocument doc;
    doc.format = {96, 160, 10};
    // The first piece fills 0 to 1 s of the movie and the second 1 to 2 s, while the clip's own
    // time also runs on from 1 to 2. The second crop ends at x = 100, short of the red third's
    // edge at 320 / 3 = 106.7, so no green enters it.
    doc.pieces = {{.clip = "a", .in = 0, .out = 1, .crop = EditDocument::Rect{0, 0, 320, 180}},
                  {.clip = "a", .in = 1, .out = 2, .crop = EditDocument::Rect{0, 0, 100, 180}}};
    Renderer renderer(doc, {{"a", thirds}}, fx.folder());
    const fs::path movie = fx.folder() / "crops.mp4";
    RenderOptions options;
    // The clip is made without a sound stream, and only pictures are checked here.
    options.audio = false;
    renderer.render(movie, options);
    // Both times lie mid-piece, away from the cut at 1 s.
    const Bitmap squeezed = kestrune::Frames::frame(movie, 0.5, std::nullopt);
    const Bitmap cut = kestrune::Frames::frame(movie, 1.5, std::nullopt);
    // Column 48 of 96 shows source column 160 of 320, inside the green third. The tolerance of 50
    // leaves room for lossy encoding.
    EXPECT_TRUE(near(at(squeezed, 48, 80), {0, 255, 0}, 50)) << "the whole frame: green in the middle";
    EXPECT_TRUE(near(at(cut, 48, 80), {255, 0, 0}, 50)) << "the left third: red everywhere";
    // Near the right edge the two crops differ most: column 90 falls at source column 300, which
    // is blue, in the whole frame, but at about 94, still red, in the cut.
    EXPECT_TRUE(near(at(cut, 90, 80), {255, 0, 0}, 50));
}

TEST_F(RendererFaults, CompositionKeysHoldTheWholeCropAndTheSize) {
    using R = EditDocument::Rect;
    // Pins the exact text of the key: clip, crop to one decimal, then canvas size, parted by bars.
    EXPECT_EQ(Renderer::compositionKey("a", R{0, 0, 320, 180}, 96, 160), "a|0.0,0.0,320.0,180.0|96x160");
    // Same corner, other width: the keys must differ.
    EXPECT_NE(Renderer::compositionKey("a", R{0, 0, 320, 180}, 96, 160),
              Renderer::compositionKey("a", R{0, 0, 100, 180}, 96, 160));
    EXPECT_NE(Renderer::compositionKey("a", std::nullopt, 96, 160), Renderer::compositionKey("a", std::nullopt, 48, 80));
    // A missing crop is written as a word, and the width 96.4 is written as 96.
    EXPECT_EQ(Renderer::compositionKey("a", std::nullopt, 96.4, 160), "a|centre|96x160");
}

namespace {

/// A freeze of the whole 1 s edit whose still names `file` and, unless `clip` is empty, the frame at 0.5 s of
/// that clip; the still is drawn four times its size from the canvas's top-left corner.
EditDocument freezeOf(const std::string& file, const std::string& clip) {
    EditDocument doc;
    doc.format = {96, 160, 10};
    doc.length = 1;
    // Start and end camera are equal, so the picture stands still and a sample does not depend on
    // the frame's time. A 40x40 still becomes 160x160 and covers the whole 96x160 canvas.
    doc.freezes = {{.still = {.file = file}, .from = 0, .to = 1, .cameraFrom = EditDocument::Camera{0, 0, 4},
                    .cameraTo = EditDocument::Camera{0, 0, 4}}};
    if (!clip.empty()) doc.freezes[0].still.clip = clip, doc.freezes[0].still.t = 0.5;
    return doc;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(RendererFaults, FreezeStillFilesMustLieInsideTheProjectFolder) {
    MediaFixtures elsewhere;
    // Red marks files outside the project, blue those inside, and the clip is green, so one
    // sampled pixel tells which source was drawn.
    const fs::path outside = solidPNG(elsewhere.folder() / "secret.png", 40, 40, 255, 0, 0);
    solidPNG(fx.folder() / "inside.png", 40, 40, 0, 0, 255);
    fs::create_directories(fx.folder() / "sub");
    solidPNG(fx.folder() / "sub" / "deeper.png", 40, 40, 0, 0, 255);
    // The link's own path lies inside the project and only its target lies outside, so comparing
    // the written path alone would accept it.
    fs::create_symlink(outside, fx.folder() / "link.png");
    // A folder beside the project whose name starts like the project's.
    const fs::path sibling = fx.folder().string() + "-other";
    // A plain comparison of leading characters would take this folder for part of the project.
    fs::create_directories(sibling);
    solidPNG(sibling / "near.png", 40, 40, 255, 0, 0);
    const Renderer::Media media{{"green", fx.make("green.mp4", {"-f", "lavfi", "-i", "color=c=lime:s=160x90:r=10:d=1",
                                                                "-c:v", "libx264", "-pix_fmt", "yuv420p"})}};

    struct Case {
        std::string file;
        bool accepted;
    };
    // An absolute path and a path with ".." both occur among the accepted cases, so neither form
    // is by itself a reason to refuse; what counts is where the path ends up.
    const Case cases[] = {
        {"inside.png", true},
        {(fx.folder() / "sub" / "deeper.png").string(), true},
        {"sub/../inside.png", true},
        {outside.string(), false},
        {"../" + outside.parent_path().filename().string() + "/secret.png", false},
        {"link.png", false},
        {(sibling / "near.png").string(), false},
    };
    for (const Case& c : cases) {
        // Inside: the file's blue. Outside: never read, the clip's green instead, said once.
        Renderer renderer(freezeOf(c.file, "green"), media, fx.folder());
        ::testing::internal::CaptureStderr();
        // Two frames of one renderer are drawn within a single capture, so a warning repeated for
        // each frame would be counted twice below.
        const Bitmap first = renderer.frame(0.2, 1.0);
        const Bitmap second = renderer.frame(0.7, 1.0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        for (const Bitmap* frame : {&first, &second})
            EXPECT_TRUE(near(at(*frame, 48, 80), c.accepted ? RGB{0, 0, 255} : RGB{0, 255, 0}, 40)) << c.file;
        EXPECT_EQ(count(said, "freeze still file " + c.file + " is outside the project folder; the frame of clip green"),
                  c.accepted ? 0u : 1u)
            << c.file << ": " << said;

        // Without a clip to fall back on, the render fails and names the file.
        if (c.accepted) continue;
        // With no clip named and no media given, the still file is the only source.
        Renderer alone(freezeOf(c.file, ""), {}, fx.folder());
        try {
            alone.frame(0.5, 1.0);
            // Reached only if no exception came. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.file << " was read";
        } catch (const RenderError& e) {
            // The whole text is compared, so the part about the clip's frame must be absent here.
            EXPECT_EQ(std::string(e.what()), "freeze still file " + c.file + " is outside the project folder");
        }
    }
    // The sibling lies beside fx.folder(), not in it, so the test removes it itself.
    fs::remove_all(sibling);
}

TEST_F(RendererFaults, AMissingStillFileInsideTheProjectFallsBackToTheClip) {
    const Renderer::Media media{{"green", fx.make("green.mp4", {"-f", "lavfi", "-i", "color=c=lime:s=160x90:r=10:d=1",
                                                                "-c:v", "libx264", "-pix_fmt", "yuv420p"})}};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a renderer opens it. The file exists but cannot be decoded, whereas missing.png
    // is never created; both must end in the same message.
    std::ofstream(fx.folder() / "broken.png") << "not a picture";
    for (const std::string file : {"missing.png", "broken.png"}) {
        Renderer renderer(freezeOf(file, "green"), media, fx.folder());
        ::testing::internal::CaptureStderr();
        const Bitmap frame = renderer.frame(0.5, 1.0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(near(at(frame, 48, 80), {0, 255, 0}, 40)) << file;
        EXPECT_EQ(count(said, "freeze still file " + file + " cannot be read; the frame of clip green is shown instead"), 1u)
            << said;

        Renderer alone(freezeOf(file, ""), {}, fx.folder());
        try {
            alone.frame(0.5, 1.0);
            ADD_FAILURE() << file << " without a clip was drawn";
        } catch (const RenderError& e) {
            EXPECT_EQ(std::string(e.what()), "freeze still file " + file + " cannot be read");
        }
    }
}

TEST_F(RendererFaults, FormatsAndScalesOutOfRangeAreRefusedBeforeAnythingIsMade) {
    struct Case {
        std::int64_t width, height, fps;
        double scale;
        const char* message;  // part of the error
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row breaks one rule and keeps the other values valid, so the message can be tied to its
    // cause. NaN has its own row because every ordered comparison with it is false, so a test such
    // as scale <= 0 would let it through. The last two rows have positive, finite scales but give
    // canvases of 4.8x8 and 9600x16000.
    const Case cases[] = {
        {0, 160, 10, 1, "format size 0x160"},
        {96, -4, 10, 1, "format size 96x-4"},
        {100000, 100000, 10, 1, "format size 100000x100000"},
        {96, 160, 0, 1, "format frame rate 0"},
        {96, 160, 1000, 1, "format frame rate 1000"},
        {96, 160, 10, 0, "render scale 0"},
        {96, 160, 10, -1, "render scale -1"},
        {96, 160, 10, nan, "render scale nan"},
        {96, 160, 10, std::numeric_limits<double>::infinity(), "render scale inf"},
        {96, 160, 10, 0.05, "gives a canvas outside"},
        {96, 160, 10, 100, "gives a canvas outside"},
    };
    for (const Case& c : cases) {
        EditDocument doc;
        doc.format = {c.width, c.height, c.fps};
        doc.length = 1;
        // Construction stands outside the try block: it must succeed even with a bad format, and
        // the refusal must come from the calls below.
        Renderer renderer(doc, {}, fx.folder());
        const fs::path movie = fx.folder() / "refused.mp4";
        RenderOptions options;
        options.scale = c.scale;
        options.audio = false;
        // Pass 0 takes the scale from the options and writes a movie, pass 1 takes it as an
        // argument and draws one frame; both must refuse with the same message part.
        for (int path = 0; path < 2; ++path) {
            try {
                if (path == 0)
                    renderer.render(movie, options);
                else
                    renderer.frame(0.5, c.scale);
                ADD_FAILURE() << c.message << " was accepted";
            } catch (const RenderError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        // A refused render must not leave even an empty or partial file behind.
        EXPECT_FALSE(fs::exists(movie)) << c.message;
    }
}

TEST_F(RendererFaults, OddSizesAreRenderedAtTheNearestEvenSize) {
    EditDocument doc;
    doc.format = {1081, 1921, 10};
    // At 10 frames a second this is a single frame.
    doc.length = 0.1;
    // There are no pieces, freezes or texts, so the background is all that is drawn.
    doc.background = "#00ff00";
    Renderer renderer(doc, {}, fx.folder());
    const Renderer::Canvas half = renderer.canvas(0.5);
    // The unrounded width is kept beside the pixel width: 1081 * 0.5 = 540.5.
    EXPECT_DOUBLE_EQ(half.width, 540.5);
    EXPECT_EQ(half.pixelWidth, 540);  // 540.5 rounds to 541, the even size below
    // 1921 * 0.5 = 960.5 goes the same way, by 961 down to 960.
    EXPECT_EQ(half.pixelHeight, 960);
    const fs::path movie = fx.folder() / "odd.mp4";
    RenderOptions options;
    options.scale = 0.5;
    options.audio = false;
    renderer.render(movie, options);
    const auto video = streamOf(probeStreams(movie), "video");
    // streamOf gives null when no video stream is found; ASSERT ends the test here, before the
    // null value is indexed.
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["width"], 540);
    EXPECT_EQ(video["height"], 960);
    const Bitmap frame = kestrune::Frames::frame(movie, 0, std::nullopt);
    // (539, 959) is the last pixel of a 540x960 picture.
    EXPECT_TRUE(near(at(frame, 539, 959), {0, 255, 0}, 20)) << "the canvas reaches the last column and row";
}
