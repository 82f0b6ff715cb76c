// Frames composed by the renderer and read back as pixels: background, fitted and cropped sources, rotated
// clips, photos, freezes with highlights and text blocks. Canvas 96x160 (a portrait format) at scale 1.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <future>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/render/BeforeAfterRender.h"
#include "KestruneCore/render/Renderer.h"
#include "tests/core/render/test_renderer_fixtures.h"

using kestrune::Bitmap;
using kestrune::EditDocument;
using kestrune::Renderer;
using kestrune::RenderError;
using namespace kestrune::testing;

namespace {

constexpr int W = 96;
constexpr int H = 160;

EditDocument portrait() {
    EditDocument doc;
    doc.format = {W, H, 10};
    return doc;
}

/// The 8-bit BT.709 code of a linear value.
int code709(double linear) {
    return static_cast<int>(std::lround(std::clamp(kestrune::encodeFromLinear(kestrune::ColourSpace::bt709, linear), 0.0, 1.0) * 255));
}

class RendererCompose : public ::testing::Test {
protected:
    /// Decoded frames that count their reads of footage in `reads`.
    static std::shared_ptr<kestrune::DecodedFrames> countedFrames(int& reads) {
        return std::make_shared<kestrune::DecodedFrames>(
            32u << 20, [&reads](const fs::path& file, const kestrune::SDRComposition& composition, double time) {
                ++reads;
                return kestrune::oneFrame(file, composition, time);
            });
    }
    /// A portrait edit of one piece of the clip "a".
    static EditDocument onePiece() {
        EditDocument doc = portrait();
        doc.pieces = {{.clip = "a", .in = 0.2, .out = 0.8}};
        return doc;
    }

    MediaFixtures fx;
};

}  // namespace

TEST_F(RendererCompose, BackgroundFillsTheCanvasWhenNothingCoversIt) {
    struct Case {
        std::optional<std::string> background;
        RGB want;
    };
    const Case cases[] = {{"#ff0000", {255, 0, 0}}, {"rgb(0, 0, 255)", {0, 0, 255}}, {"not a colour", {0, 0, 0}},
                          {std::nullopt, {0, 0, 0}}};
    for (const Case& c : cases) {
        EditDocument doc = portrait();
        doc.length = 1;
        doc.background = c.background;
        Renderer renderer(doc, {}, fx.folder());
        const Bitmap frame = renderer.frame(0.5, 1.0);
        ASSERT_EQ(frame.width, W);
        ASSERT_EQ(frame.height, H);
        EXPECT_TRUE(allNear(frame, 0, 0, W, H, c.want, 1)) << c.background.value_or("(none)");
    }
}

TEST_F(RendererCompose, SourcesAreTurnedCutAndStretchedOverTheCanvas) {
    const fs::path thirds = thirdsClip(fx);
    const fs::path turned = fx.halvesClip(90);  // red left half, blue right half, turned a quarter clockwise
    const RGB red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    struct Case {
        const char* name;
        fs::path file;
        std::optional<EditDocument::Rect> crop;
        int rotate;
        // Expected colours of the left edge, the middle and the right edge of the row a quarter down, and of
        // the top and bottom of the middle column.
        RGB left, middle, right, top, bottom;
    };
    const Case cases[] = {
        {"centred crop of a wide clip", thirds, std::nullopt, 0, green, green, green, green, green},
        {"crop of the left third", thirds, EditDocument::Rect{0, 0, 100, 180}, 0, red, red, red, red, red},
        {"crop of the right third", thirds, EditDocument::Rect{220, 0, 100, 180}, 0, blue, blue, blue, blue, blue},
        {"whole frame squeezed", thirds, EditDocument::Rect{0, 0, 320, 180}, 0, red, green, blue, green, green},
        // The left half goes to the top.
        {"clip turned by its display matrix", turned, std::nullopt, 0, red, red, red, red, blue},
        // The clip's extra turn of 180 on top of its own 90: red ends at the bottom.
        {"clip turned again by the edit", turned, std::nullopt, 180, blue, blue, blue, blue, red},
    };
    for (const Case& c : cases) {
        EditDocument doc = portrait();
        doc.pieces = {{.clip = "a", .in = 0.2, .out = 0.8, .crop = c.crop}};
        if (c.rotate) doc.clips["a"].rotate = c.rotate;
        Renderer renderer(doc, {{"a", c.file}}, fx.folder());
        const Bitmap frame = renderer.frame(0.2, 1.0);
        EXPECT_TRUE(near(at(frame, 3, H / 4), c.left, 40)) << c.name << ": left";
        EXPECT_TRUE(near(at(frame, W / 2, H / 4), c.middle, 40)) << c.name << ": middle";
        EXPECT_TRUE(near(at(frame, W - 4, H / 4), c.right, 40)) << c.name << ": right";
        EXPECT_TRUE(near(at(frame, W / 2, 4), c.top, 40)) << c.name << ": top";
        EXPECT_TRUE(near(at(frame, W / 2, H - 5), c.bottom, 40)) << c.name << ": bottom";
    }
}

TEST_F(RendererCompose, PhotoPieceBecomesAFreezeThatFillsTheCanvas) {
    const fs::path photo = solidPNG(fx.folder() / "magenta.png", 60, 100, 255, 0, 255);  // the canvas's aspect
    EditDocument doc = portrait();
    doc.pieces = {{.clip = "p", .in = 0, .out = 2}};
    Renderer renderer(doc, {{"p", photo}}, fx.folder());
    ASSERT_EQ(renderer.doc().freezes.size(), 1u);
    EXPECT_TRUE(renderer.doc().freezes[0].photo.value_or(false));
    // The still's outermost pixels fade into the darker backdrop; everything inside is the photo.
    for (double t : {0.0, 1.9}) EXPECT_TRUE(allNear(renderer.frame(t, 1.0), 2, 2, W - 2, H - 2, {255, 0, 255}, 2)) << t;
}

TEST_F(RendererCompose, FreezeHoldsItsStillAndGrowsItsMarker) {
    // A white still of the canvas's size held with a fixed camera at the canvas's corner, zoom 1, and a
    // marker over the box (20, 40)..(60, 60) from 1.0 s: the marker covers x 2..78 and y 30..70 once grown.
    solidPNG(fx.folder() / "white.png", W, H, 255, 255, 255);
    EditDocument doc = portrait();
    doc.length = 3;
    EditDocument::Freeze freeze{.still = {.file = "white.png"}, .from = 0.5, .to = 2.5};
    freeze.cameraFrom = freeze.cameraTo = EditDocument::Camera{0, 0, 1};
    freeze.highlights = {{.kind = EditDocument::Highlight::Kind::marker, .at = 1.0,
                          .box = std::vector<double>{20, 40, 60, 60}}};
    doc.freezes = {freeze};
    Renderer renderer(doc, {}, fx.folder());

    // White multiplied by the marker's yellow at alpha 0.6: 0.4 + 0.6 × yellow, in linear light.
    const auto lin = [](double v) { return kestrune::decodeToLinear(kestrune::ColourSpace::sRGB, v); };
    const RGB yellow{code709(0.4 + 0.6 * lin(0.6)), code709(0.4 + 0.6 * lin(134.4 / 255)),
                     code709(0.4 + 0.6 * lin(45.0 / 255))};
    const RGB white{255, 255, 255};

    const Bitmap before = renderer.frame(0.99, 1.0);
    EXPECT_TRUE(allNear(before, 0, 0, W, H, white, 1)) << "no marker before its start";

    const Bitmap half = renderer.frame(1.15, 1.0);  // grown to half its width: x 2..40
    EXPECT_TRUE(near(at(half, 20, 50), yellow, 3));
    EXPECT_TRUE(near(at(half, 60, 50), white, 1));

    const Bitmap grown = renderer.frame(2.0, 1.0);
    EXPECT_TRUE(allNear(grown, 4, 32, 76, 68, yellow, 3));
    EXPECT_TRUE(near(at(grown, 40, 80), white, 1));
    EXPECT_TRUE(near(at(grown, 85, 50), white, 1));

    // After the freeze nothing covers the canvas: black.
    EXPECT_TRUE(allNear(renderer.frame(2.6, 1.0), 0, 0, W, H, {0, 0, 0}, 1));
}

TEST_F(RendererCompose, HighlightStartingBeforeItsFreezeIsCompleteFromTheFirstFrame) {
    solidPNG(fx.folder() / "white.png", W, H, 255, 255, 255);
    EditDocument doc = portrait();
    doc.length = 2;
    EditDocument::Freeze freeze{.still = {.file = "white.png"}, .from = 0.5, .to = 1.5};
    freeze.cameraFrom = freeze.cameraTo = EditDocument::Camera{0, 0, 1};
    freeze.highlights = {{.kind = EditDocument::Highlight::Kind::marker, .at = 0.1,
                          .box = std::vector<double>{20, 40, 60, 60}}};
    doc.freezes = {freeze};
    Renderer renderer(doc, {}, fx.folder());
    const Bitmap first = renderer.frame(0.5, 1.0);
    EXPECT_LT(at(first, 74, 50)[2], 200) << "the right end of the marker is drawn at once";
}

TEST_F(RendererCompose, FreezeWithoutAPreparedStillFails) {
    solidPNG(fx.folder() / "white.png", W, H, 255, 255, 255);
    EditDocument doc = portrait();
    doc.length = 2;
    doc.freezes = {{.still = {.file = "white.png"}, .from = 0, .to = 1}};
    Renderer renderer(doc, {}, fx.folder());
    try {
        renderer.compose(std::nullopt, std::nullopt, {}, 0.5, 0, 0, 1.0);
        FAIL() << "composed without the still";
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "freeze 0 still not loaded");
    }
    renderer.prepare(0.4, 0.5, 1.0);
    EXPECT_NO_THROW(renderer.compose(std::nullopt, std::nullopt, {}, 0.5, 0, 0, 1.0));
}

TEST_F(RendererCompose, TextBlockFadesInRisesAndFadesOut) {
    // A block from 2 s with a 0.5 s delay until 4 s over black: its white boxes show at the block's opacity.
    EditDocument doc = portrait();
    doc.length = 5;
    doc.texts = {{.lines = {"HELLO"}, .size = 20, .top = 60, .from = 2, .to = 4, .delay = 0.5}};
    Renderer renderer(doc, {}, fx.folder());
    const auto brightest = [&](double t) {
        const Bitmap frame = renderer.frame(t, 1.0);
        int best = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) best = std::max(best, at(frame, x, y)[0]);
        return best;
    };
    // The topmost row with white in it: the block's box rises into place.
    const auto topRow = [&](double t) {
        const Bitmap frame = renderer.frame(t, 1.0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (at(frame, x, y)[0] > 20) return y;
        return -1;
    };
    EXPECT_EQ(brightest(2.4), 0) << "hidden during the delay";
    EXPECT_EQ(brightest(2.5), 0) << "opacity 0 at its start";
    const double k = std::pow(1 - 0.15 / 0.3, 3);  // at 2.65
    EXPECT_NEAR(brightest(2.65), code709(1 - k), 3);
    EXPECT_EQ(brightest(2.8), 255) << "fully in after 0.3 s";
    EXPECT_EQ(brightest(3.5), 255);
    EXPECT_NEAR(brightest(3.94), code709(0.5), 3) << "half way through the fade-out";
    EXPECT_EQ(brightest(4.0), 0) << "gone at its end";
    const int settled = topRow(3.0);
    ASSERT_GE(settled, 0);
    EXPECT_NEAR(topRow(2.6), settled + std::lround(28 * std::pow(1 - 0.1 / 0.3, 3)), 1) << "still rising";
}

TEST_F(RendererCompose, LastCardsHoldTheTimeOfTheLatestComposition) {
    EditDocument doc = portrait();
    doc.length = 1;
    Renderer renderer(doc, {}, fx.folder());
    EXPECT_EQ(renderer.lastCards().t, -1);
    EXPECT_FALSE(renderer.lastCards().img);
    renderer.compose(std::nullopt, std::nullopt, {}, 0.25, 0, 0, 1.0);
    EXPECT_EQ(renderer.lastCards().t, 0.25);
    EXPECT_FALSE(renderer.lastCards().img);
}

TEST_F(RendererCompose, RenderersSharingDecodedFramesReadTheFootageOnce) {
    // A before-and-after still: the same moment of one clip drawn plain and over another background.
    int reads = 0;
    const auto frames = countedFrames(reads);
    EditDocument doc = onePiece();
    EditDocument other = doc;
    other.background = "#00ff00";
    const Renderer::Media media{{"a", fx.halvesClip(0)}};
    Renderer plain(doc, media, fx.folder());
    const Bitmap alone = plain.frame(0.3, 1.0);
    for (const EditDocument& d : {doc, other, doc}) {
        Renderer renderer(d, media, fx.folder());
        renderer.setDecodedFrames(frames);
        EXPECT_EQ(renderer.frame(0.3, 1.0).rgba, alone.rgba) << "the same picture as read on its own";
        EXPECT_EQ(renderer.frame(0.3, 0.5).width, W / 2);
    }
    EXPECT_EQ(reads, 2) << "once at each size";
}

TEST_F(RendererCompose, PicturesReadAheadAreTheOnesAFrameDraws) {
    int reads = 0;
    const auto frames = countedFrames(reads);
    EditDocument doc = onePiece();
    const Renderer::Media media{{"a", fx.halvesClip(0)}};
    Renderer ahead(doc, media, fx.folder());
    ahead.readPictures(0.3, 0.5);  // without decoded frames: nothing to read into
    ahead.setDecodedFrames(frames);
    ahead.readPictures(0.3, 0.5);
    EXPECT_EQ(reads, 1);
    Renderer renderer(doc, media, fx.folder());
    renderer.setDecodedFrames(frames);
    EXPECT_EQ(renderer.frame(0.3, 0.5).rgba, Renderer(doc, media, fx.folder()).frame(0.3, 0.5).rgba);
    EXPECT_EQ(reads, 1) << "the frame took the picture read ahead";
}

TEST_F(RendererCompose, ABeforeAndAfterPairIsTheTwoFramesEachRenderedAlone) {
    EditDocument doc = onePiece();
    EditDocument other = doc;
    other.pieces[0].in = 0.5;  // a later picture of the numbered clip
    const Renderer::Media media{{"a", fx.numberedFramesClip()}};
    const Bitmap before = Renderer(doc, media, fx.folder()).frame(0.3, 0.5);
    const Bitmap after = Renderer(other, media, fx.folder()).frame(0.3, 0.5);
    ASSERT_NE(before.rgba, after.rgba);
    kestrune::BeforeAfterRender pairs;
    const auto request = [&](const Renderer::Media& m, std::shared_ptr<const Bitmap> known = nullptr) {
        return kestrune::BeforeAfterRender::Request{{doc, other, m, fx.folder(), 0.3, 0.5},
                                                    std::make_shared<kestrune::DecodedFrames>(), std::move(known)};
    };
    // Pairs from two threads at once: one gets the helper, the other renders both frames itself.
    auto elsewhere = std::async(std::launch::async, [&] { return pairs.render(request(media)); });
    const auto pair = pairs.render(request(media));
    for (const auto& p : {pair, elsewhere.get()}) {
        EXPECT_EQ(p.before->rgba, before.rgba);
        EXPECT_EQ(p.after.rgba, after.rgba);
    }
    // The unchanged frame known already is handed back as it is.
    const auto known = std::make_shared<const Bitmap>(Bitmap(4, 4));
    EXPECT_EQ(pairs.render(request(media, known)).before, known);
    // The first error is the unchanged frame's, as if it had been rendered first.
    EditDocument missing = doc;
    missing.pieces[0].clip = "gone";
    auto failing = request(media);
    failing.still.before = missing;
    try {
        pairs.render(failing);
        ADD_FAILURE() << "no error";
    } catch (const RenderError& e) {
        EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos) << e.what();
    }
}
