// Freeze frames drawn on the processor against the frames the image engine composes from the same scene,
// and which frames of a render take that way.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/FreezeFrame.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"
#include "tests/core/render/LookTesting.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Image;
using kestrune::ImageRect;
using kestrune::Renderer;
using namespace kestrune::testing;
namespace FreezeFrame = kestrune::FreezeFrame;

namespace {

using K = EditDocument::Highlight::Kind;

/// The frame as the image engine composes the scene, over the canvas colour.
Bitmap engineFrame(const FreezeFrame::Scene& scene, const ImageRect& canvas) {
    const Image picture = scene.composed().composited(Image::colour(scene.background).cropped(canvas));
    return kestrune::ImageContext::forThisThread().renderBitmap(picture, canvas);
}

/// A picture file of `w` × `h` pixels with detail at every scale (bands, edges, a fine check), of opacity
/// `alpha` (255: opaque); not `fine`: ramps and large squares only.
fs::path patternPNG(const fs::path& file, int w, int h, int alpha = 255, bool fine = true) {
    Bitmap picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = picture.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(fine ? ((x / 7 + y / 5) % 2 ? 230 : 20) : 255 * y / std::max(h - 1, 1));
            p[2] = static_cast<std::uint8_t>(fine ? ((x * 37) ^ (y * 91)) & 255 : ((x / 60 + y / 60) % 2 ? 200 : 60));
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    kestrune::ImageFile::writePNG(picture, file);
    return file;
}

}  // namespace

TEST(FreezeFrame, FramesDrawnOnTheProcessorMatchTheImageEngine) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=96x160:r=10:d=1", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    patternPNG(fx.folder() / "slide.png", 400, 300);
    patternPNG(fx.folder() / "tiny.png", 40, 30);
    patternPNG(fx.folder() / "wide.png", 1600, 1200);
    patternPNG(fx.folder() / "clear.png", 600, 450, 140);
    struct Case {
        const char* what;
        EditDocument::Freeze freeze;
        std::optional<std::string> background;
    };
    const Case cases[] = {
        // A clip's frame a seventh of an output pixel a still pixel: far smaller than the canvas.
        {"a clip's frame, pushed in", {.still = {.clip = "a", .t = 0.4}, .from = 0, .to = 1}, std::nullopt},
        {"a photo enlarged", {.still = {.file = "tiny.png"}, .from = 0, .to = 1, .photo = true}, std::nullopt},
        {"a photo reduced", {.still = {.file = "wide.png"}, .from = 0, .to = 1, .photo = true}, std::nullopt},
        {"a moving camera",
         {.still = {.file = "slide.png"},
          .from = 0,
          .to = 1,
          .cameraFrom = EditDocument::Camera{-120.3, 310.7, 1.9},
          .cameraTo = EditDocument::Camera{-905.1, -120.2, 6.3}},
         std::nullopt},
        {"marker and oval entering",
         {.still = {.file = "slide.png"},
          .from = 0,
          .to = 1,
          .highlights = {{.kind = K::marker, .box = std::vector<double>{40, 60, 180, 95}},
                         {.kind = K::oval, .at = 0.2, .box = std::vector<double>{220, 150, 330, 230}}}},
         std::nullopt},
        {"see-through photo over a coloured canvas",
         {.still = {.file = "clear.png"},
          .from = 0,
          .to = 1,
          .highlights = {{.kind = K::oval, .at = 0.1, .box = std::vector<double>{100, 100, 350, 300}}}},
         std::string("#2a6f3c")},
    };
    const ImageRect canvas{0, 0, 108, 192};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {1080, 1920, 10};
        doc.length = 1;
        doc.freezes = {c.freeze};
        doc.background = c.background;
        Renderer renderer(doc, {{"a", clip}}, fx.folder());
        renderer.prepare(0, 1, 0.1);
        for (const double t : {0.0, 0.33, 0.45, 0.62, 0.97}) {
            SCOPED_TRACE(t);
            const FreezeFrame::Scene scene = renderer.freezeScene(0, t, 0.1);
            ASSERT_FALSE(scene.still.isEmpty());
            ASSERT_TRUE(FreezeFrame::drawable(scene, 108, 192));
            std::vector<std::uint8_t> drawn(108 * 192 * 4);
            FreezeFrame::draw(scene, drawn.data(), 108, 192, 108 * 4);
            const Bitmap want = engineFrame(scene, canvas);
            const Difference d = difference(drawn, want);
            // On llvmpipe the bytes agree; other drivers may round a value a step the other way.
            EXPECT_LE(d.mean, 0.02);
            EXPECT_LE(d.most, 1);
            // The still and its marks show: the frame is not its backdrop alone.
            FreezeFrame::Scene bare = scene;
            bare.still = Image();
            bare.marks.clear();
            EXPECT_GT(difference(drawn, engineFrame(bare, canvas)).changed, 0.01);
        }
    }
}

TEST(FreezeFrame, FreezeFramesWithoutALookAreDrawnOnTheProcessorWithTheirCaptions) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=108x192:r=10:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    patternPNG(fx.folder() / "slide.png", 400, 300, 255, false);
    const auto render = [&](const EditDocument& doc, const fs::path& movie) {
        Renderer renderer(doc, {{"a", clip}}, fx.folder());
        kestrune::RenderOptions options;
        options.audio = false;
        options.scale = 0.1;
        // What was drawn, not what an encoder made of it: a lossy encoder's choices, which rest on how many
        // threads it runs (so on the processors), would widen every small difference past any fair bound.
        options.lossless = true;
        ::setenv("KV_TRACE", "", 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(renderer.render(movie, options).frames, 20);
        const std::string trace = ::testing::internal::GetCapturedStderr();
        ::unsetenv("KV_TRACE");
        return trace;
    };
    EditDocument base;
    base.format = {1080, 1920, 10};
    base.pieces = {{.clip = "a", .in = 0, .out = 2}};
    base.freezes = {{.still = {.file = "slide.png"},
                     .from = 1,
                     .to = 2,
                     .highlights = {{.kind = K::marker, .box = std::vector<double>{40, 60, 180, 95}},
                                    {.kind = K::oval, .at = 1.2, .box = std::vector<double>{220, 150, 330, 230}}}}};
    base.texts = {{.lines = {"Look here"}, .size = 90, .top = 1400, .from = 1.1, .to = 2}};

    // The reference: a grade that changes nothing puts every freeze frame through the image engine.
    EditDocument graded = base;
    graded.grade = EditDocument::Grade{};
    const fs::path reference = fx.folder() / "engine.mp4";
    const std::string engineTrace = render(graded, reference);
    EXPECT_NE(engineTrace.find("[render] 0 freeze frames drawn on the processor\n"), std::string::npos) << engineTrace;

    struct Case {
        const char* what;
        void (*change)(EditDocument&);
        int onProcessor;
    };
    const Case cases[] = {
        {"plain", [](EditDocument&) {}, 10},
        // A cut-out over part of the freeze: those frames are the engine's.
        {"a cut-out", [](EditDocument& doc) { doc.cutouts = {{.from = 1.5, .to = 1.8}}; }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc = base;
        c.change(doc);
        const fs::path movie = fx.folder() / "freeze.mp4";
        const std::string trace = render(doc, movie);
        EXPECT_NE(trace.find("[render] " + std::to_string(c.onProcessor) + " freeze frames drawn on the processor\n"),
                  std::string::npos)
            << trace;
        // The caption still rising at 1.2 s, in place at 1.45 s; the marker half drawn at 1.45 s; the oval
        // coming in at 1.3 s.
        for (const double t : {1.0, 1.2, 1.3, 1.45, 1.9}) {
            const Bitmap want = kestrune::Frames::frame(reference, t, std::nullopt);
            const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            // Both movies hold their frames as drawn (less the 4:2:0 round trip). The caption is laid over the
            // frame's 8-bit colours here and over its linear light in the engine: its edges may differ by a
            // few steps.
            const Difference d = difference(got.rgba, want);
            EXPECT_LE(d.mean, 0.05) << t;
            EXPECT_LE(d.most, 8) << t;
        }
    }
}

namespace {

/// A freeze of a slide with a marker and an oval coming in over its second half, over `background`.
EditDocument lookedFreezeEdit(const EditDocument::Grade& grade, std::vector<EditDocument::Effect> effects = {}) {
    EditDocument doc;
    doc.format = {1080, 1920, 10};
    doc.length = 1;
    doc.freezes = {{.still = {.file = "slide.png"},
                    .from = 0,
                    .to = 1,
                    .highlights = {{.kind = K::marker, .at = 0.4, .box = std::vector<double>{40, 60, 180, 95}},
                                   {.kind = K::oval, .at = 0.5, .box = std::vector<double>{220, 150, 330, 230}}}}};
    doc.grade = grade;
    doc.effects = std::move(effects);
    return doc;
}

EditDocument::Effect timedEffect(const char* kind, std::optional<double> amount = std::nullopt) {
    EditDocument::Effect e{.kind = kind, .from = 0, .to = 1};
    e.amount = amount;
    return e;
}

}  // namespace

TEST(FreezeFrame, FramesUnderALookDrawnOnTheProcessorMatchTheImageEngine) {
    MediaFixtures fx;
    patternPNG(fx.folder() / "slide.png", 400, 300);
    EditDocument::Grade exposed;
    exposed.exposure = 0.4;
    exposed.tint = -0.3;
    EditDocument::Grade grainy;
    grainy.grain = 0.6;
    grainy.vignette = 0.8;
    struct Case {
        const char* what;
        EditDocument doc;
    };
    const Case cases[] = {
        {"a grade with vignette and grain", lookedFreezeEdit(documentGrade())},
        {"exposure and tint without a finish", lookedFreezeEdit(exposed)},
        {"strong grain and vignette alone", lookedFreezeEdit(grainy)},
        {"a leak over the finished frame", lookedFreezeEdit(documentGrade(), {timedEffect("leak", 1.3)})},
        {"a glow, then a split between pixels",
         lookedFreezeEdit(exposed, {timedEffect("glow", 1.5), timedEffect("rgb", 0.63)})},
    };
    // A fifth of the size: 216 × 384, wide enough for the glow's pyramid.
    constexpr double scale = 0.2;
    constexpr int width = 216, height = 384;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer renderer(c.doc, {}, fx.folder());
        renderer.prepare(0, 1, scale);
        for (const double t : {0.0, 0.45, 0.62, 0.93}) {
            SCOPED_TRACE(t);
            const std::optional<FreezeFrame::Scene> scene = renderer.lookedFreeze(t, scale);
            ASSERT_TRUE(scene);
            const std::optional<kestrune::GradedFrame::Look> look =
                kestrune::GradedFrame::freezeLook(renderer, t, scale);
            ASSERT_TRUE(look);
            std::vector<std::uint8_t> drawn(width * height * 4);
            FreezeFrame::draw(*scene, drawn.data(), width, height, width * 4, *look);
            const Bitmap want = renderer.frame(t, scale);
            ASSERT_EQ(want.width, width);
            ASSERT_EQ(want.height, height);
            // The freeze reaches the grade in 8-bit codes here, in floats in the engine: they lie within 0.33
            // on average and 2 codes at most.
            const Difference d = difference(drawn, want);
            EXPECT_LE(d.mean, 0.5);
            EXPECT_LE(d.most, 3);
            // The look showed: the freeze drawn without it is another picture.
            std::vector<std::uint8_t> bare(width * height * 4);
            FreezeFrame::draw(*scene, bare.data(), width, height, width * 4);
            EXPECT_GT(difference(bare, want).mean, 1.0);
        }
    }
}

TEST(FreezeFrame, FreezeFramesUnderWhatTheProcessorDoesNotDrawAreLeftToTheEngine) {
    MediaFixtures fx;
    patternPNG(fx.folder() / "slide.png", 400, 300);
    EditDocument::Grade faded = documentGrade();
    faded.fade = 0.2;
    EditDocument::Effect under = timedEffect("leak");
    under.under = true;
    struct Case {
        const char* what;
        EditDocument doc;
        bool drawn;
    };
    const Case cases[] = {
        {"a grade with its finish", lookedFreezeEdit(documentGrade()), true},
        {"a grade that changes nothing", lookedFreezeEdit(EditDocument::Grade{}), false},
        {"a knob the processor does not draw", lookedFreezeEdit(faded), false},
        {"a leak under the cards", lookedFreezeEdit(documentGrade(), {under}), false},
        {"an effect of the engine alone", lookedFreezeEdit(documentGrade(), {timedEffect("shake")}), false},
        {"an effect the processor draws", lookedFreezeEdit(EditDocument::Grade{}, {timedEffect("rgb")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer renderer(c.doc, {}, fx.folder());
        renderer.prepare(0, 1, 0.1);
        EXPECT_EQ(renderer.lookedFreeze(0.5, 0.1).has_value(), c.drawn);
    }
    // What else shows over part of the freeze keeps those frames on the engine.
    EditDocument doc = lookedFreezeEdit(documentGrade());
    doc.cutouts = {{.from = 0.2, .to = 0.3}};
    doc.broll = {{.clip = "b", .from = 0.4, .to = 0.5, .box = EditDocument::Rect{100, 100, 400, 300}}};
    doc.transitions = {{.at = 0.8, .kind = "sdf-iris", .dur = 0.2}};  // drawn from the cut on
    Renderer renderer(doc, {}, fx.folder());
    renderer.prepare(0, 1, 0.1);
    for (const auto& [t, drawn] : std::vector<std::pair<double, bool>>{
             {0.1, true}, {0.25, false}, {0.35, true}, {0.45, false}, {0.6, true}, {0.75, true}, {0.85, false}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(renderer.lookedFreeze(t, 0.1).has_value(), drawn);
    }
}

TEST(FreezeFrame, FreezeFramesUnderALookAreDrawnOnTheProcessorWithTheirCaptions) {
    MediaFixtures fx;
    const fs::path clip = fx.make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=108x192:r=10:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                               "-color_primaries", "bt709", "-color_trc", "bt709"});
    patternPNG(fx.folder() / "slide.png", 400, 300, 255, false);
    EditDocument doc = lookedFreezeEdit(documentGrade(), {timedEffect("leak")});
    doc.length = 2;
    doc.pieces = {{.clip = "a", .in = 0, .out = 2}};
    doc.freezes[0].from = 1, doc.freezes[0].to = 2;
    for (auto& h : doc.freezes[0].highlights) *h.at += 1;
    doc.effects[0].from = 1.5, doc.effects[0].to = 2;
    doc.texts = {{.lines = {"Look here"}, .size = 90, .top = 1400, .from = 1.1, .to = 2}};

    Renderer renderer(doc, {{"a", clip}}, fx.folder());
    kestrune::RenderOptions options;
    options.audio = false;
    options.scale = 0.1;
    const fs::path movie = fx.folder() / "looked.mp4";
    ::setenv("KV_TRACE", "", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(renderer.render(movie, options).frames, 20);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("KV_TRACE");
    EXPECT_NE(trace.find("[render] 10 freeze frames drawn on the processor\n"), std::string::npos) << trace;

    // Against the engine's frames before encoding: what the encoder loses at this size, no more. The
    // caption is still rising at 1.2 s; the leak comes in from 1.5 s.
    for (const double t : {1.0, 1.2, 1.4, 1.5, 1.9}) {
        SCOPED_TRACE(t);
        const Bitmap want = renderer.frame(t, 0.1);
        const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        // Here at most 8.5 codes; a caption left out gives 160 and more, a grade without its vignette and
        // contrast 18, the leak left out 80.
        EXPECT_LE(largestBlockDifference(got, want), 12);
    }
}
