// The skill's cut-out still: the person kept, the rest the fixed blue, nothing when there is too little
// person, and the real network on the astronaut photograph.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "KestruneCore/look/CutoutPreview.h"
#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/media/PhotoLoader.h"

namespace kestrune {
namespace {

/// An engine that answers every picture with the same mask level over its left half (or throws, or finds no one).
struct FixedMask final : PersonMask {
    int level = 0;
    bool fails = false;
    bool nobody = false;
    std::optional<Mask> mask(const Bitmap& picture) const override {
        if (fails) throw PersonMaskError("no network");
        if (nobody) return std::nullopt;
        Mask m{picture.width, picture.height, std::vector<std::uint8_t>(picture.width * picture.height, 0)};
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width / 2; ++x) m.values[y * picture.width + x] = static_cast<std::uint8_t>(level);
        return m;
    }
};

Bitmap grey(int w, int h) {
    Bitmap b(w, h);
    for (std::size_t i = 0; i < b.rgba.size(); i += 4) b.rgba[i] = b.rgba[i + 1] = b.rgba[i + 2] = b.rgba[i + 3] = 200;
    return b;
}

TEST(CutoutPreview, APersonMustCoverEnoughOfThePicture) {
    // The mask covers the left half, so the mean level is half the level.
    const struct {
        int level;
        bool cutOut;
    } cases[] = {{0, false}, {16, false}, {18, true}, {255, true}};
    for (const auto& c : cases) {
        FixedMask engine;
        engine.level = c.level;
        const int mean = CutoutPreview::meanLevel(*engine.mask(grey(10, 4)));
        EXPECT_EQ(mean > CutoutPreview::presence, c.cutOut) << c.level;
        EXPECT_EQ(CutoutPreview::make(grey(10, 4), engine).has_value(), c.cutOut) << c.level;
    }
    FixedMask nine;
    nine.level = 18;
    EXPECT_EQ(CutoutPreview::meanLevel(*nine.mask(grey(10, 4))), 9);
    FixedMask eight;
    eight.level = 16;
    EXPECT_EQ(CutoutPreview::meanLevel(*eight.mask(grey(10, 4))), 8);
    EXPECT_FALSE(CutoutPreview::make(grey(10, 4), eight));
    FixedMask failing;
    failing.fails = true;
    EXPECT_FALSE(CutoutPreview::make(grey(10, 4), failing));
    FixedMask nobody;
    nobody.nobody = true;
    EXPECT_FALSE(CutoutPreview::make(grey(10, 4), nobody));
}

TEST(CutoutPreview, ThePersonKeepsTheirPixelsAndTheRestTurnsBlue) {
    FixedMask engine;
    engine.level = 255;
    const auto out = CutoutPreview::make(grey(7, 3), engine);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 7);
    EXPECT_EQ(out->height, 3);
    EXPECT_EQ(out->pixel(0, 0)[0], 200);
    EXPECT_EQ(out->pixel(6, 2)[0], 46);
    EXPECT_EQ(out->pixel(6, 2)[1], 107);
    EXPECT_EQ(out->pixel(6, 2)[2], 255);
    EXPECT_EQ(out->pixel(6, 2)[3], 255);
}

TEST(CutoutPreview, CutsTheAstronautOutOfHerPhotograph) {
    const auto picture = PhotoLoader::thumbnail("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 360);
    ASSERT_TRUE(picture);
    const auto out = CutoutPreview::make(*picture, *PersonMaskSelfie::shared());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, picture->width);
    // Top right corner: the flag and the wall, now blue; her face keeps its own colours.
    const std::uint8_t* corner = out->pixel(out->width - 5, 5);
    EXPECT_EQ(corner[0], 46);
    EXPECT_EQ(corner[2], 255);
    const int fx = 227 * out->width / 512, fy = 110 * out->height / 512;
    EXPECT_EQ(out->pixel(fx, fy)[0], picture->pixel(fx, fy)[0]);
    EXPECT_EQ(out->pixel(fx, fy)[2], picture->pixel(fx, fy)[2]);
}

}  // namespace
}  // namespace kestrune
