// Frames of the cut transitions drawn on the processor against the frames the image engine composes, and
// which frames of a render take that way.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/TransitionFrame.h"
#include "tests/core/render/test_renderer_fixtures.h"
#include "tests/core/render/LookTesting.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Renderer;
using namespace kestrune::testing;
namespace TransitionFrame = kestrune::TransitionFrame;

namespace {

/// Two clips of `width` × `height`: "a" a test card, "b" colour bars, one second each.
struct Clips {
    fs::path a, b;
};

// Width and height must be even, because the yuv420p format used here stores colour at half the
// size in both directions.
Clips clips(MediaFixtures& fx, int width, int height, int fps) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate = std::to_string(fps);
    const auto clip = [&](const char* name, const std::string& source) {
        // The colour tags are written out so that a reader of the clip need not guess which matrix
        // to decode it with.
        return fx.make(name, {"-f", "lavfi", "-i", source + "=s=" + size + ":r=" + rate + ":d=1", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                              "-color_primaries", "bt709", "-color_trc", "bt709"});
    };
    return {clip("a.mp4", "testsrc2"), clip("b.mp4", "smptehdbars")};
}

/// Clip a, then clip b from the cut at 1 s, with `transition` at the cut, under a grade that pushes the
/// test card's colours beyond 0 … 1.
EditDocument crossingEdit(const EditDocument::Transition& transition) {
    EditDocument doc;
    // At 10 frames a second, a transition of 0.5 s covers five frames, from 1.0 to 1.4 s; the
    // tests sample these times and count these frames.
    doc.format = {1080, 1920, 10};
    doc.length = 2;
    // The first piece lasts 1 s, which puts the cut at 1 s, where the callers place their
    // transition.
    doc.pieces = {{.clip = "a", .in = 0, .out = 1}, {.clip = "b", .in = 0, .out = 1}};
    doc.transitions = {transition};
    EditDocument::Grade g;
    g.contrast = 1.1;
    g.saturation = 1.15;
    g.temperature = 0.2;
    doc.grade = g;
    return doc;
}

EditDocument::Effect effect(const char* kind, std::optional<double> amount = std::nullopt) {
    // The effect spans the whole 2 s edit, so it is in force at whichever frame a test looks at.
    EditDocument::Effect e{.kind = kind, .from = 0, .to = 2};
    e.amount = amount;
    return e;
}

// Takes the document by value and returns the changed copy, so one base edit can serve many cases.
EditDocument with(EditDocument doc, const std::function<void(EditDocument&)>& change) {
    change(doc);
    return doc;
}

}  // namespace

// Draws the same moments in both ways from one renderer and compares the pixels, over two kinds of
// transition with varying colour, length, grade and effects.
TEST(TransitionFrame, FramesDrawnOnTheProcessorMatchTheImageEngine) {
    // A fifth of the size: 216 × 384, wide enough for the glow's pyramid.
    constexpr double scale = 0.2;
    // These are the 1080 by 1920 canvas times 0.2, so the clips already have the output's size and
    // no scaling enters the comparison.
    constexpr int width = 216, height = 384;
    MediaFixtures fx;
    const Clips media = clips(fx, width, height, 10);
    struct Case {
        const char* what;
        EditDocument doc;
    };
    // Replaces the usual grade in one case, to exercise exposure and tint, which the grade of
    // crossingEdit does not set.
    EditDocument::Grade exposed;
    exposed.exposure = -0.3;
    exposed.tint = 0.4;
    const Case cases[] = {
        {"an iris", crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5})},
        {"an iris in a colour under a leak",
         with(crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5, .color = "#30c0ff"}),
              [](EditDocument& d) { d.effects = {effect("leak", 1.3)}; })},
        {"a domain warp", crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.5})},
        {"a domain warp in a colour, exposed and tinted, under a split between pixels",
         with(crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.5, .color = "#ff3366"}),
              [&](EditDocument& d) {
                  d.grade = exposed;
                  d.effects = {effect("rgb", 0.63)};
              })},
        {"a shorter domain warp without a grade",
         with(crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.42}), [](EditDocument& d) { d.grade.reset(); })},
        // The document grade's finish lies over the transition's light above 1 before the 8-bit output,
        // and a glow blurs the finished frame.
        {"an iris under the document grade's vignette and grain",
         with(crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5}),
              [](EditDocument& d) { d.grade = documentGrade(); })},
        {"an iris in a colour under a glow",
         with(crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5, .color = "#30c0ff"}),
              [](EditDocument& d) { d.effects = {effect("glow")}; })},
        {"an iris under a vignette, grain and a strong glow",
         with(crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5}),
              [](EditDocument& d) {
                  d.grade = documentGrade();
                  d.effects = {effect("glow", 1.5)};
              })},
        {"a domain warp under the document grade's vignette and grain",
         with(crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.5}),
              [](EditDocument& d) { d.grade = documentGrade(); })},
        {"a domain warp under grain, a glow, then a split between pixels",
         with(crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.5}),
              [](EditDocument& d) {
                  d.grade->grain = 0.25;
                  d.effects = {effect("glow"), effect("rgb", 0.63)};
              })},
        {"a domain warp in a colour under a strong vignette, a leak, then a glow",
         with(crossingEdit({.at = 1, .kind = "domain-warp", .dur = 0.5, .color = "#ff3366"}),
              [](EditDocument& d) {
                  d.grade->vignette = 0.7;
                  d.effects = {effect("leak"), effect("glow", 0.8)};
              })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new renderer for each case, as the document is handed over on construction.
        Renderer renderer(c.doc, {{"a", media.a}, {"b", media.b}}, fx.folder());
        // These are the frames inside the window. The shorter warp of 0.42 s ends at 1.42, so 1.4
        // still lies within it.
        for (const double t : {1.0, 1.1, 1.2, 1.3, 1.4}) {
            SCOPED_TRACE(t);
            // Preparation comes before the calls for this time, with a span of one millisecond
            // that takes in no other frame.
            renderer.prepare(t, t + 0.001, scale);
            const std::optional<TransitionFrame::Look> look = TransitionFrame::at(renderer, t, scale);
            // A missing look would mean that this frame is left to the engine; it must stop the
            // test, as the look is read through below.
            ASSERT_TRUE(look);
            const auto source = renderer.source(t);
            ASSERT_TRUE(source);
            // The picture handed to draw is that of the incoming clip: from the cut on the source
            // is clip b, for instance at 0.1 s into it when t is 1.1.
            const Renderer::Picture incoming = renderer.stillImage(source->clip, source->time);
            // draw is given bare pointers and the two sizes, so the bitmap must really measure 216
            // by 384 before its pixels are read.
            ASSERT_EQ(incoming.bitmap.width, width);
            ASSERT_EQ(incoming.bitmap.height, height);
            // Four bytes a pixel: 216 * 384 * 4 = 331776.
            std::vector<std::uint8_t> drawn(width * height * 4);
            TransitionFrame::draw(incoming.bitmap.rgba.data(), drawn.data(), width, height, *look);
            const Bitmap want = renderer.frame(t, scale);
            const Difference d = difference(drawn, want);
            // Here they lie within 0.19 on average and one code at most.
            EXPECT_LE(d.mean, 0.5);
            // The mean could hide a few badly wrong pixels, so the largest single difference is
            // limited as well.
            EXPECT_LE(d.most, 3);
        }
    }
}

// Draws the line between frames the processor takes and those it must leave alone. Each case
// departs from the same iris edit, which is accepted unchanged, so a refusal comes from the one
// thing added.
TEST(TransitionFrame, FramesTheProcessorDoesNotDrawAreLeftToTheEngine) {
    MediaFixtures fx;
    const Clips media = clips(fx, 108, 192, 10);
    const EditDocument iris = crossingEdit({.at = 1, .kind = "sdf-iris", .dur = 0.5});
    // Copies the edit's grade and adds to it, while the grain case below replaces the grade with
    // one holding grain alone.
    EditDocument::Grade vignette = *iris.grade;
    vignette.vignette = 0.3;
    EditDocument::Grade grain;
    grain.grain = 0.2;
    EditDocument::Effect under = effect("leak");
    // The same leak is accepted when it lies over the picture, so this flag alone decides the
    // case.
    under.under = true;
    struct Case {
        const char* what;
        EditDocument doc;
        bool drawn;
    };
    // The glow is refused because of the size: at 0.1 the frame is 108 pixels wide, while the test
    // above accepts a glow at 0.2, where it is 216.
    const Case cases[] = {
        {"an iris", iris, true},
        {"a leak and a split over it", with(iris, [](EditDocument& d) { d.effects = {effect("leak"), effect("rgb")}; }),
         true},
        {"a vignette", with(iris, [&](EditDocument& d) { d.grade = vignette; }), true},
        {"grain", with(iris, [&](EditDocument& d) { d.grade = grain; }), true},
        {"a glow too narrow at this scale for the engine's pyramid",
         with(iris, [](EditDocument& d) { d.effects = {effect("glow")}; }), false},
        {"a leak under the cards", with(iris, [&](EditDocument& d) { d.effects = {under}; }), false},
        {"another shader kind",
         with(iris, [](EditDocument& d) { d.transitions[0].kind = "whip-pan"; }), false},
        {"over the finished frame", with(iris, [](EditDocument& d) { d.transitions[0].over = true; }), false},
        {"a camera move",
         with(iris, [](EditDocument& d) { d.moves = {{.from = 0.5, .to = 1.5, .zoom = std::vector<double>{1, 1.2}}}; }),
         false},
        {"a windowed b-roll",
         with(iris, [](EditDocument& d) {
             d.broll = {{.clip = "a", .from = 1, .to = 1.5, .box = EditDocument::Rect{100, 100, 400, 300}}};
         }),
         false},
        {"a cut-out", with(iris, [](EditDocument& d) { d.cutouts = {{.from = 1, .to = 1.5}}; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer renderer(c.doc, {{"a", media.a}, {"b", media.b}}, fx.folder());
        // 1.2 s lies inside the window from 1.0 to 1.5 s, and also inside the spans of the camera
        // move, the b-roll and the cut-out, so these are active at the moment tested.
        renderer.prepare(1.2, 1.201, 0.1);
        EXPECT_EQ(TransitionFrame::at(renderer, 1.2, 0.1).has_value(), c.drawn);
        // Outside the transition's window the frame is not one of these.
        EXPECT_FALSE(TransitionFrame::at(renderer, 0.9, 0.1).has_value());
    }
}

// Renders whole movies, where the tests above look at single frames: it shows that a render really
// takes the processor's way and that captions are still laid over such frames.
TEST(TransitionFrame, TransitionFramesAreDrawnOnTheProcessorWithTheirCaptions) {
    struct Case {
        const char* what;
        const char* kind;
        std::function<void(EditDocument&)> look;
        double scale;  // a fifth of the size for the glow's pyramid
    };
    // Combines the document grade's finish with two effects; it contains a glow and therefore goes
    // with the larger scale in the table.
    const auto finished = [](EditDocument& d) {
        d.grade = documentGrade();
        d.effects = {effect("glow"), effect("rgb", 0.4)};
    };
    const Case cases[] = {
        {"an iris", "sdf-iris", [](EditDocument&) {}, 0.1},
        {"a domain warp", "domain-warp", [](EditDocument&) {}, 0.1},
        {"an iris under a vignette, grain, a glow and a split", "sdf-iris", finished, 0.2},
        {"a domain warp under a vignette, grain, a glow and a split", "domain-warp", finished, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clips keep their names but change size with the scale, so each case makes its own.
        // The fixture is declared before the renderers and so outlives them.
        MediaFixtures fx;
        // Rounded instead of cut off, because a product with 0.1 or 0.2 may fall just short of the
        // whole number.
        const Clips media = clips(fx, static_cast<int>(std::lround(1080 * c.scale)),
                                  static_cast<int>(std::lround(1920 * c.scale)), 10);
        const std::map<std::string, fs::path> paths{{"a", media.a}, {"b", media.b}};
        EditDocument doc = with(crossingEdit({.at = 1, .kind = c.kind, .dur = 0.5}), c.look);
        // The caption runs from 0.5 to 2 s, so it is on screen before, during and after the
        // transition.
        doc.texts = {{.lines = {"Look here"}, .size = 90, .top = 1400, .from = 0.5, .to = 2}};
        const fs::path movie = fx.folder() / "crossing.mp4";
        Renderer renderer(doc, paths, fx.folder());
        const std::string trace = rendered(renderer, movie, 20, c.scale);
        // Half a second at 10 frames a second makes five. Without this check the comparison below
        // could pass with both movies made by the engine.
        EXPECT_NE(trace.find("[render] 5 transition frames drawn on the processor\n"), std::string::npos) << trace;

        // The reference: the same edit composed by the image engine alone.
        const fs::path reference = fx.folder() / "engine.mp4";
        // The extra argument is what differs from the first renderer; the trace must then count no
        // frame drawn on the processor, or the reference would not be independent.
        Renderer engine(doc, paths, fx.folder(), std::make_shared<EngineLook>());
        const std::string engineTrace = rendered(engine, reference, 20, c.scale);
        EXPECT_NE(engineTrace.find("[render] 0 transition frames drawn on the processor\n"), std::string::npos)
            << engineTrace;

        // 0.9 and 1.5 lie just outside the window, so the frames on both sides of the change
        // between the two ways are compared too.
        for (const double t : {0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5}) {
            SCOPED_TRACE(t);
            const Bitmap want = kestrune::Frames::frame(reference, t, std::nullopt);
            const Bitmap got = kestrune::Frames::frame(movie, t, std::nullopt);
            // Equal sizes are required first, since the differences are taken pixel by pixel.
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            // Both went through the same encoder, which spreads a code's difference over the frames around it
            // (here up to 1.3 on average, 8.3 in a block's mean). A caption left out differs by 160 in its
            // blocks.
            EXPECT_LE(difference(got.rgba, want).mean, 2.0);
            // A caption covers a small part of the frame, so its loss could vanish in the overall
            // mean; the mean of single blocks shows it. The limit of 12 sits above the encoder's
            // 8.3 and far below 160.
            EXPECT_LE(largestBlockDifference(got, want), 12);
        }
    }
}
