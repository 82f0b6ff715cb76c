// Frames with windowed b-roll cards drawn on the processor against the same frames composed by the image
// engine, as the renderer composes them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/render/BRollLayout.h"
#include "KestruneCore/render/CardFrame.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/render/DocumentLook.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/image/ImageTesting.h"
#include "tests/core/render/test_renderer_fixtures.h"
#include "tests/core/render/LookTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using namespace testing;
using Active = TimelineLookups::ActiveBRoll;
namespace fs = std::filesystem;

// An opaque BT.709 picture: ramps, a hard-edged block and fine noise, so that resampling and edges show.
Bitmap testPicture(int width, int height, unsigned seed) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            // The running index over the picture is offset by the seed, so the frame's picture
            // (seed 0) and the card's (seed 77) carry different noise.
            const unsigned i = static_cast<unsigned>(y * width + x) + seed;
            // The divisor is the last column, so the ramp reaches 255 there: at width 120, x = 119
            // gives 119 * 255 / 119. The lower bound of 1 keeps a picture one pixel wide from
            // dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
            // The mask limits the seed to 0 to 63, so the exclusive or disturbs just the low six
            // bits and the value still fits a byte. Seed 0 leaves a clean ramp; seed 77 gives 77 &
            // 63 = 13.
            p[1] = static_cast<std::uint8_t>((y * 255 / std::max(height - 1, 1)) ^ (seed & 0x3f));
            // The unsigned product wraps modulo 2^32 and the shift keeps its top six bits, so blue
            // is noise between 0 and 63.
            p[2] = static_cast<std::uint8_t>((i * 2654435761u) >> 26);
            // Both bounds are exclusive: at 120 by 200 the block covers columns 41 to 59 and rows
            // 51 to 99.
            if (x > width / 3 && x < width / 2 && y > height / 4 && y < height / 2) p[0] = p[1] = p[2] = 250;
            p[3] = 255;
        }
    return b;
}

EditDocument::BRoll card(EditDocument::Rect box) {
    // The card lasts from 0 to 10 s, which holds the times the still-frame cases ask for; an exit
    // is therefore timed back from 10 s.
    EditDocument::BRoll b{.clip = "c1", .from = 0, .to = 10};
    b.box = box;
    return b;
}

EditDocument::LayerMotion fade(double dur, double delay = 0) {
    EditDocument::LayerMotion m{.kind = "fade", .dur = dur};
    if (delay > 0) m.delay = delay;
    return m;
}

// The frame as the renderer composes it on the engine: the graded picture, the card over it, the finish
// and the effects over the finished frame.
Bitmap engineFrame(const EditDocument& doc, const Bitmap& picture, const Active& active, const Image& source, double t,
                   double scale) {
    // The canvas is in output pixels while the card's rect is in document units, which is why the
    // scale goes along with both. At scale 0.5 a 120 by 200 canvas belongs to a 240 by 400
    // document.
    const ImageRect canvas{0, 0, static_cast<double>(picture.width), static_cast<double>(picture.height)};
    const EditDocument::Grade g = doc.grade.value_or(EditDocument::Grade{});
    // The document's grade goes on the picture before the card is laid over it. Vignette, grain
    // and effects follow the card and so cover it too; another order would give another picture.
    Image frame = applyGrade(g, Image::fromBitmap(picture, ColourSpace::bt709), scale);
    const Image live = DocumentLook::shared()->drawBRoll(doc, active.index, active.broll, source, active.rect, t, canvas,
                                                         scale, false);
    // A card or its shadow can reach past the frame, so the composite is cut back to the canvas
    // before the finish and the effects work on it.
    frame = live.composited(frame).cropped(canvas);
    if (g.vignette) frame = vignette(frame, *g.vignette);
    if (g.grain) frame = addGrain(frame, *g.grain, t, scale);
    frame = applyEffects(doc, frame, t, scale, false);
    return imageContext().renderBitmap(frame, canvas, ColourSpace::bt709);
}

// Each case builds a document with one card and draws its frame by both ways from the same picture
// and source. A third drawing without the card shows that the card is really visible, so two
// frames that both lack it cannot pass as a match.
TEST(CardFrame, CardsDrawnOnTheProcessorMatchTheImageEngine) {
    constexpr int width = 120, height = 200;
    struct Case {
        const char* what;
        EditDocument::BRoll broll;
        double t = 3;
        int sourceWidth = 0, sourceHeight = 0;  // 0: the box's size at the render scale, rounded
        double scale = 1;
        std::vector<EditDocument::Effect> effects = {};
        bool graded = true;  // with the document's grade
    };
    // Fractional edges, here 10.4 to 111.2 across, put the card's sides between pixels, where
    // partial coverage has to agree with the engine's.
    EditDocument::BRoll benchLike = card({10.4, 40.2, 100.8, 100.8});
    benchLike.radius = 14, benchLike.border = EditDocument::Border{.width = 4}, benchLike.shadow = true;
    EditDocument::BRoll square = card({20, 30, 60, 50});
    EditDocument::BRoll coloured = card({7.5, 22.25, 90.5, 70.75});
    coloured.radius = 20, coloured.border = EditDocument::Border{.width = 2.5, .color = "#ff3366"};
    EditDocument::BRoll fadingIn = benchLike;
    fadingIn.enter = fade(0.5);
    EditDocument::BRoll fadingOut = coloured;
    // The exit takes the last 0.4 s before 10 s, so it starts at 9.6 s and the case at 9.87 s is
    // 0.27 s into it.
    fadingOut.exit = fade(0.4), fadingOut.shadow = true;
    EditDocument::BRoll delayed = benchLike;
    // With a delay of 1 s the entrance is still to come at 0.6 s, the time its case uses. This
    // serves the branch at the end of the test for a card of zero opacity.
    delayed.enter = fade(0.3, 1.0);
    // The card spans -25.3 to 54.7 across and 150.6 to 220.6 down, so the left and bottom edges of
    // the 120 by 200 frame both cut it.
    EditDocument::BRoll outside = card({-25.3, 150.6, 80, 70});
    outside.radius = 10, outside.border = EditDocument::Border{.width = 3}, outside.shadow = true;
    EditDocument::BRoll zoomed = square;
    zoomed.zoom = std::vector<double>{1, 1.4};
    zoomed.radius = 6;
    EditDocument::BRoll circle = card({0, 0, 0, 0});
    // The box is dropped, so the rect has to come from the layout's name through
    // BRollLayout::rect.
    circle.box.reset(), circle.layout = "circle", circle.border = EditDocument::Border{.width = 3};
    EditDocument::BRoll ownGrade = benchLike;
    ownGrade.grade = EditDocument::Grade{};
    ownGrade.grade->exposure = 0.4, ownGrade.grade->saturation = 0.6;
    EditDocument::BRoll backed = square;
    backed.backing = std::vector<EditDocument::Backing>{{.color = "#3355ff"}};
    backed.radius = 8;
    // Fields left out take the defaults of Case. The 37 by 90 source meets a 60 by 50 box, so its
    // tall picture has to be cropped to cover a wide one.
    const Case cases[] = {
        {"a rounded card with a border and a shadow between pixels", benchLike},
        {"a plain rectangle on whole pixels", square},
        {"a coloured border, no shadow", coloured, 4.2},
        {"a fade in part way", fadingIn, 0.23},
        {"a fade out part way, with a shadow", fadingOut, 9.87},
        {"an entrance not yet begun", delayed, 0.6},
        {"a card partly outside the frame", outside, 5},
        {"an ungraded rectangle between pixels, partly outside", card({-25.3, 150.6, 80, 70}), 5, 0, 0, 1, {}, false},
        {"a graded rectangle between pixels", card({5.3, 120.6, 80, 70}), 5},
        {"zoomed by its keyframes", zoomed, 6.1},
        {"the circle layout", circle, 2},
        {"a picture of another shape, covered", square, 1.5, 37, 90},
        {"the card's own grade over the document's", ownGrade, 7},
        {"a backing card", backed, 2.5},
        {"at half scale", benchLike, 3.3, 0, 0, 0.5},
        {"under an RGB split", benchLike, 5, 0, 0, 1, {{.kind = "rgb", .from = 0, .to = 10}}},
    };
    const Bitmap picture = testPicture(width, height, 0);
    const DocumentLook& look = *DocumentLook::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        // Dividing by the scale keeps the drawn frame at 120 by 200 in each case: half scale makes
        // the document 240 by 400.
        doc.format = {static_cast<int>(std::lround(width / c.scale)), static_cast<int>(std::lround(height / c.scale)),
                      30};
        if (c.graded) doc.grade = documentGrade();
        doc.effects = c.effects;
        EditDocument::BRoll broll = c.broll;
        const auto rect = BRollLayout::rect(broll, doc.format.width, doc.format.height);
        ASSERT_TRUE(rect);
        doc.broll = {broll};
        // The index 0 must name the card's place in doc.broll, set just above, since the card is
        // passed both by index and by value.
        const Active active{0, broll, *rect};
        // The source is sized to about one pixel per output pixel: a side of 100.8 gives 101 at
        // full scale and 50 at half scale.
        const int sw = c.sourceWidth > 0 ? c.sourceWidth : static_cast<int>(std::lround(rect->w * c.scale));
        const int sh = c.sourceHeight > 0 ? c.sourceHeight : static_cast<int>(std::lround(rect->h * c.scale));
        const Image source = Image::fromBitmap(std::make_shared<const Bitmap>(testPicture(sw, sh, 77)), ColourSpace::bt709, true);

        const Bitmap drawn = engineFrame(doc, picture, active, source, c.t, c.scale);

        // An empty scene means that the processor does not take the frame, as with the glow in the
        // next test, so it has to be ruled out before the scene is read.
        std::optional<CardFrame::Scene> scene =
            CardFrame::Scene::of(doc.grade.value_or(EditDocument::Grade{}), doc, c.t, c.scale);
        ASSERT_TRUE(scene);
        const ImageRect canvas{0, 0, width, height};
        std::optional<CardFrame::Card> made = CardFrame::card(doc, look, active, source, c.t, canvas, c.scale);
        ASSERT_TRUE(made);
        // This must be drawn before the card is added to the scene. Drawing works in place, hence
        // the copy of the picture; the last argument is the length of a row in bytes, four to a
        // pixel.
        const Bitmap without = [&] {
            Bitmap b = picture;
            CardFrame::draw(*scene, b.rgba.data(), width, height, static_cast<std::size_t>(width) * 4);
            return b;
        }();
        scene->cards.push_back(*made);
        Bitmap processor = picture;
        CardFrame::draw(*scene, processor.rgba.data(), width, height, static_cast<std::size_t>(width) * 4);

        // Here they lie within 0.03 on average and one code at most.
        const Difference d = compared(processor, drawn);
        EXPECT_LE(d.mean, 0.1);
        EXPECT_LE(d.most, 2);
        // The card showed (but where it is not yet there): without it the frame is another picture.
        const Difference shown = compared(without, drawn);
        // A card with some opacity must shift the mean of at least one colour by more than one
        // code over the whole frame. At zero opacity the frame without it must instead equal the
        // engine's to within one code.
        if (made->opacity > 0) EXPECT_GT(shown.mean, 1.0);
        else EXPECT_LE(shown.most, 1);
    }
}

// Whether the processor takes a card depends on the time as well as on its settings: the same
// popping card is refused at 0.2 s and taken at 0.7 s.
TEST(CardFrame, CardsTheProcessorDoesNotDrawAreLeftToTheEngine) {
    struct Case {
        const char* what;
        EditDocument::BRoll broll;
        double t;
        bool drawn;
    };
    // Hands a fresh plain card to the change, so that a row differs from the still card by the one
    // feature it names.
    const auto with = [](auto change) {
        EditDocument::BRoll b = card({10, 20, 60, 60});
        change(b);
        return b;
    };
    // Half a second puts an entrance at 0 to 0.5 s and an exit at 9.5 to 10 s, so 0.2 s and 9.8 s
    // fall inside the motion and 0.7 s after it.
    const auto motion = [](const char* kind) { return EditDocument::LayerMotion{.kind = kind, .dur = 0.5}; };
    const Case cases[] = {
        {"a still card", with([](auto&) {}), 3, true},
        {"tilted", with([](auto& b) { b.tilt = 4; }), 3, false},
        {"popping in", with([&](auto& b) { b.enter = motion("pop"); }), 0.2, false},
        {"once it has popped in", with([&](auto& b) { b.enter = motion("pop"); }), 0.7, true},
        {"sliding out", with([&](auto& b) { b.exit = motion("slide"); }), 9.8, false},
        {"cut in", with([&](auto& b) { b.enter = motion("cut"); }), 0.01, true},
        {"a sticker", with([](auto& b) { b.sticker = true; }), 3, false},
        {"a glass panel", with([](auto& b) { b.glass = true; }), 3, false},
        {"with a trail", with([](auto& b) { b.trail = 3; }), 3, false},
        {"a dim under it", with([](auto& b) { b.under = "dim"; }), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CardFrame::covers(c.broll, c.t), c.drawn);
    }
    // A card grade the processor does not draw, and a glow over the frame, leave the frame to the engine.
    EditDocument doc;
    doc.format = {120, 200, 30};
    EditDocument::BRoll blurred = with([](auto& b) {
        b.grade = EditDocument::Grade{};
        b.grade->blur = 2.0;
    });
    const Image source = Image::fromBitmap(std::make_shared<const Bitmap>(testPicture(60, 60, 3)), ColourSpace::bt709, true);
    // The grade is judged when the card is made, not by covers, so a caller has to handle an empty
    // result here as well. The card's box serves directly as its rect.
    EXPECT_FALSE(CardFrame::card(doc, *DocumentLook::shared(), {0, blurred, *blurred.box}, source, 3, {0, 0, 120, 200}, 1));
    doc.effects = {{.kind = "glow", .from = 0, .to = 10}};
    // The effect is refused for the whole scene, before a card comes into it; the RGB split in the
    // test above is accepted.
    EXPECT_FALSE(CardFrame::Scene::of(EditDocument::Grade{}, doc, 3, 1));
}

// Renders the same document twice, with the default look and with EngineLook, checks in the traces
// which way the cards were drawn, then compares frames read back from the two movies.
TEST(CardFrame, MoviesWithCardsDrawnOnTheProcessorMatchTheImageEngine) {
    kestrune::testing::MediaFixtures fx;
    // The clips are generated by ffmpeg's lavfi sources, so no media files are needed. Their sides
    // are even, as yuv420p with its halved colour planes requires.
    const auto clip = [&](const char* name, const char* source) {
        return fx.make(name, {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                              "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    };
    const fs::path mainClip = clip("main.mp4", "testsrc2=s=96x160:r=10:d=1");
    const fs::path other = clip("card.mp4", "smptebars=s=64x48:r=10:d=2");
    struct Case {
        const char* what;
        void (*change)(EditDocument&);
        int drawn;  // frames with a card drawn on the processor
    };
    // At 10 frames a second the card is on from 0.2 to 0.7 s, six frames. The pop ends at 0.45 s,
    // which leaves 0.5, 0.6 and 0.7 s, three frames. The camera move takes 0.6 and 0.7 s away,
    // which leaves four.
    const Case cases[] = {
        // The card fades in over its first 0.3 s, from 0.2 s to 0.8 s, its picture covering its rect.
        {"a rounded card with a border, a shadow and a caption", [](EditDocument& doc) {
             doc.texts = {{.lines = {"Hi there"}, .size = 16, .top = 120, .from = 0.5, .to = 1}};
         }, 6},
        // A card that pops in leaves its first frames to the engine, and a split comes over the rest.
        {"popping in under a split", [](EditDocument& doc) {
             doc.broll[0].enter = EditDocument::LayerMotion{.kind = "pop", .dur = 0.25};
             doc.effects = {{.kind = "rgb", .from = 0.4, .to = 1}};
         }, 3},
        // The frames under a camera move keep the engine, cards and all (at 0.5 s the move has not begun).
        {"a camera move over the card's last frames", [](EditDocument& doc) {
             doc.moves = {{.from = 0.5, .to = 1, .zoom = std::vector<double>{1, 1.2}}};
         }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {96, 160, 10};
        // One second at 10 frames a second gives the 10 frames that rendered expects by default.
        doc.pieces = {{.clip = "a", .in = 0, .out = 1}};
        doc.grade = documentGrade();
        // The box is 4:3 like the 64 by 48 clip, so the picture fills it at 1.1 times its size
        // without cropping.
        EditDocument::BRoll b = card({12.3, 30.6, 70.4, 52.8});
        b.clip = "b", b.from = 0.2, b.to = 0.8, b.radius = 9;
        b.border = EditDocument::Border{.width = 2.5}, b.shadow = true;
        b.enter = fade(0.3);
        doc.broll = {b};
        // The change comes after the card is in place, because a case edits doc.broll[0], and
        // before either renderer is given the document.
        c.change(doc);
        const std::map<std::string, fs::path> media{{"a", mainClip}, {"b", other}};
        Renderer renderer(doc, media, fx.folder());
        const fs::path movie = fx.folder() / "cards.mp4";
        std::string trace = rendered(renderer, movie);
        // The prefix and the line end are part of the search, so that a count of 6 is not found
        // inside 16.
        EXPECT_NE(trace.find("[render] " + std::to_string(c.drawn) + " frames with cards drawn on the processor\n"),
                  std::string::npos)
            << trace;
        Renderer engine(doc, media, fx.folder(), std::make_shared<EngineLook>());
        const fs::path reference = fx.folder() / "engine.mp4";
        trace = rendered(engine, reference);
        // A count of zero proves that the reference movie owes none of its cards to the code under
        // test.
        EXPECT_NE(trace.find("[render] 0 frames with cards drawn on the processor\n"), std::string::npos) << trace;
        // These times fall while the card is on and mix both ways of drawing: in the pop case 0.3
        // s comes from the engine and the later two from the processor.
        for (const double t : {0.3, 0.5, 0.7}) {
            const Bitmap want = Frames::frame(reference, t, std::nullopt);
            const Bitmap got = Frames::frame(movie, t, std::nullopt);
            // The comparison takes its pixel count from the first picture alone, so a size
            // mismatch has to stop the test before it.
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            // Both went through the same encoder: the frames lie within a step but where a caption's edges are.
            const Difference d = compared(got, want);
            EXPECT_LE(d.mean, 0.5) << t;
            EXPECT_LE(d.most, 32) << t;
        }
    }
}

}  // namespace
}  // namespace kestrune
