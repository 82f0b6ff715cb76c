// Person masks: the segmentation network on real photographs, the frame-sized masks the renderer asks for,
// and the cut-outs and sticker outlines made from them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CutOut.h"
#include "KestruneCore/look/PersonMaskModel.h"
#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/look/PersonMasker.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

const std::filesystem::path skimageData = "/usr/lib/python3/dist-packages/skimage/data";

Bitmap photo(const std::string& name) {
    auto b = PhotoLoader::thumbnail(skimageData / name, 4096);
    if (!b) throw std::runtime_error("cannot load " + name);
    return *b;
}

/// The astronaut photograph (512 × 512, rows from the top) by hand: her head is an ellipse around
/// (227, 100), 144 wide and 176 tall, from the hair to the chin; her suit fills a polygon from the collar
/// ring (y 150) widening to the shoulders and arms (x 20 to 365) down to the bottom edge; the helmet she
/// holds is an ellipse around (395, 430), 236 wide and 180 tall (a cut-out keeps what a person holds).
/// The flag on the left and the shuttle model on the right are outside.
bool astronautPerson(double x, double y) {
    const auto inEllipse = [&](double cx, double cy, double rx, double ry) {
        const double ex = (x - cx) / rx, ey = (y - cy) / ry;
        return ex * ex + ey * ey <= 1;
    };
    if (inEllipse(227, 100, 72, 88) || inEllipse(395, 430, 118, 90)) return true;
    static const std::vector<std::pair<double, double>> body = {{120, 150}, {305, 150}, {345, 260},
                                                                {362, 330}, {365, 512}, {20, 512},
                                                                {22, 330},  {40, 270},  {110, 200}};
    bool inside = false;
    for (std::size_t i = 0, j = body.size() - 1; i < body.size(); j = i++) {
        const auto [xi, yi] = body[i];
        const auto [xj, yj] = body[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

/// Intersection over union of coverage ≥ 0.5 (`covered(x, y)`, rows from the top) and the hand-made region
/// scaled from 512 × 512 to w × h.
template <typename Covered>
double iou(int w, int h, Covered covered) {
    long both = 0, either = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool m = covered(x, y);
            const bool r = astronautPerson((x + 0.5) * 512.0 / w, (y + 0.5) * 512.0 / h);
            both += m && r;
            either += m || r;
        }
    return either ? double(both) / double(either) : 0;
}

double share(const PersonMask::Mask& mask) {
    long n = 0;
    for (const auto v : mask.values) n += v >= 128;
    return double(n) / double(mask.values.size());
}

std::shared_ptr<const PersonMaskSelfie> model() {
    return PersonMaskSelfie::shared();
}

/// An engine that records the size of the pictures it is given and answers with a fixed mask: the top
/// `rows` rows of the picture white (none when rows is 0), or throws when `error` is set.
class FakeEngine final : public PersonMask {
public:
    int rows = 0;
    std::string error;
    mutable int width = 0, height = 0, calls = 0;

    std::optional<Mask> mask(const Bitmap& picture) const override {
        width = picture.width;
        height = picture.height;
        ++calls;
        if (!error.empty()) throw PersonMaskError(error);
        if (rows == 0) return std::nullopt;
        Mask m{picture.width, picture.height,
               std::vector<std::uint8_t>(std::size_t(picture.width) * picture.height, 0)};
        for (int y = 0; y < std::min(rows, picture.height); ++y)
            for (int x = 0; x < picture.width; ++x) m.values[std::size_t(y) * picture.width + x] = 255;
        return m;
    }
};

/// A subject engine that answers with a disc of `radius` mask pixels around the picture's centre.
class DiscSubject final : public SubjectMask {
public:
    double radius = 0;
    std::optional<Mask> mask(const Bitmap& picture) const override {
        if (radius <= 0) return std::nullopt;
        Mask m{picture.width, picture.height,
               std::vector<std::uint8_t>(std::size_t(picture.width) * picture.height, 0)};
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (std::hypot(x + 0.5 - picture.width / 2.0, y + 0.5 - picture.height / 2.0) <= radius)
                    m.values[std::size_t(y) * picture.width + x] = 255;
        return m;
    }
};

Image solid(double w, double h, double r, double g, double b) {
    return Image::colour(ImageColour::linear(r, g, b)).cropped({0, 0, w, h});
}

/// Runs `body` with standard error captured and returns what it wrote.
template <typename Body>
std::string stderrOf(Body body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

// ---- The network ------------------------------------------------------------------------------------------

TEST(PersonMaskModel, FindsTheAstronaut) {
    const auto mask = model()->mask(photo("astronaut.png"));
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width, 512);
    ASSERT_EQ(mask->height, 512);
    const double quality = iou(512, 512, [&](int x, int y) { return mask->at(x, y) >= 128; });
    std::printf(
        "astronaut 512x512: IoU %.3f against the hand-made region; %.1f %% of the picture is person\n",
        quality, 100 * share(*mask));
    EXPECT_GT(quality, 0.85);
    // Her face is person, the flag at the left edge and the wall above the shuttle model are not.
    EXPECT_GE(mask->at(227, 110), 250);
    EXPECT_LE(mask->at(10, 60), 20);
    EXPECT_LE(mask->at(470, 20), 20);
}

TEST(PersonMaskModel, FindsNoPersonWhereThereIsNone) {
    // A rocket on its launch pad, and a generated colour gradient.
    Bitmap gradient(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            auto* p = gradient.pixel(x, y);
            p[0] = std::uint8_t(x * 255 / 319), p[1] = std::uint8_t(y * 255 / 239), p[2] = 128, p[3] = 255;
        }
    for (const auto& [name, picture] :
         {std::pair{"rocket.jpg", photo("rocket.jpg")}, std::pair{"gradient", gradient}}) {
        const auto mask = model()->mask(picture);
        if (mask) {
            EXPECT_LT(share(*mask), 0.01) << name;
        }
    }
    // The network marks the salient foreground of a close-up even without a person; recorded, not checked.
    const auto coffee = model()->mask(photo("coffee.png"));
    std::printf("coffee.png (no person): %s\n",
                coffee ? ("mask over " + std::to_string(100 * share(*coffee)) + " % of the picture").c_str()
                       : "no mask");
}

TEST(PersonMaskModel, GivesTheSameMaskOnSeveralThreadsAtOnce) {
    const Bitmap picture = photo("astronaut.png");
    const auto alone = model()->mask(picture);
    ASSERT_TRUE(alone);
    std::vector<std::optional<PersonMask::Mask>> results(3);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = model()->mask(picture); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->values, alone->values);
    }
}

TEST(PersonMaskModel, RefusesFilesItCannotRun) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrune-person-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ifstream in(PersonMaskModel::defaultFolder() / PersonMaskModel::generalFile, std::ios::binary);
    const std::string real((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(real.size(), 1000u);
    std::string flipped = real;
    flipped[2] = char(0x7f);  // the root table's offset sent past the end of the file
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not a model", "this is a text file, not a network"},
        {"cut short", real.substr(0, real.size() / 2)},
        {"only the header", real.substr(0, 16)},
        {"broken offsets", flipped},
    };
    for (const auto& [name, bytes] : cases) {
        const auto file = dir / "model.tflite";
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_THROW(PersonMaskModel::load(file), PersonMaskError) << name;
    }
    EXPECT_THROW(PersonMaskModel::load(dir / "missing.tflite"), PersonMaskError);
    std::filesystem::remove_all(dir);
}

// ---- The renderer's person mask ---------------------------------------------------------------------------

TEST(PersonMasker, SegmentsAtMostSevenHundredTwentyPixelsAndTraces) {
    struct Case {
        double w, h;
        int segmentedW, segmentedH;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 720, 405, "person mask 720x405 from (0.0, 0.0, 720.0, 405.0)\n"},
        {1080, 1920, 405, 720, "person mask 405x720 from (0.0, 0.0, 405.0, 720.0)\n"},
        {640, 360, 640, 360, "person mask 640x360 from (0.0, 0.0, 640.0, 360.0)\n"},
    };
    auto engine = std::make_shared<FakeEngine>();
    engine->rows = 10;
    const PersonMasker masker(engine);
    ::setenv("KV_TRACE", "", 1);
    for (const auto& c : cases) {
        std::optional<Image> mask;
        const auto err =
            stderrOf([&] { mask = masker.personMask(solid(c.w, c.h, 0.5, 0.5, 0.5), imageContext()); });
        EXPECT_EQ(engine->width, c.segmentedW);
        EXPECT_EQ(engine->height, c.segmentedH);
        EXPECT_EQ(err, c.trace);
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->extent(), (ImageRect{0, 0, c.w, c.h}));
    }
    ::unsetenv("KV_TRACE");
    const auto quiet = stderrOf([&] { masker.personMask(solid(64, 64, 0.5, 0.5, 0.5), imageContext()); });
    EXPECT_EQ(quiet, "");
}

TEST(PersonMasker, StretchesTheMaskOverTheFrameTheRightWayUp) {
    // The engine marks the top quarter of what it sees; the mask must cover the top quarter of a frame that
    // does not start at the origin, feathered only at the boundary.
    auto engine = std::make_shared<FakeEngine>();
    const PersonMasker masker(engine);
    engine->rows = 180;  // a quarter of the 720 rows the frame is segmented at
    const Image frame = solid(1440, 2880, 0.2, 0.4, 0.6).translated(100, 50);
    const auto mask = masker.personMask(frame, imageContext());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->extent(), (ImageRect{100, 50, 1440, 2880}));
    const Bitmap b = imageContext().renderBitmap(*mask, {100, 50, 1440, 2880}, ColourSpace::linear);
    EXPECT_EQ(pixelAt(b, 700, 2870)[3], 255);  // near the top: person
    EXPECT_EQ(pixelAt(b, 700, 2200)[3], 255);
    EXPECT_EQ(pixelAt(b, 700, 2100)[3], 0);  // below the top quarter (2160): none
    EXPECT_EQ(pixelAt(b, 700, 10)[3], 0);
    const int edge = pixelAt(b, 700, 2160)[3];
    EXPECT_GT(edge, 40);  // soft over a few pixels at the boundary
    EXPECT_LT(edge, 215);
}

TEST(PersonMasker, GivesNoMaskAndSaysWhyWhenSegmentationFails) {
    auto engine = std::make_shared<FakeEngine>();
    const PersonMasker masker(engine);
    std::optional<Image> mask = Image();

    engine->rows = 0;  // finds nobody: nothing said
    EXPECT_EQ(stderrOf([&] { mask = masker.personMask(solid(64, 48, 1, 1, 1), imageContext()); }), "");
    EXPECT_FALSE(mask);

    engine->error = "the network broke";
    EXPECT_EQ(stderrOf([&] { mask = masker.personMask(solid(64, 48, 1, 1, 1), imageContext()); }),
              "person segmentation: the network broke\n");
    EXPECT_FALSE(mask);

    // Frames with nothing to segment never reach the engine.
    const int calls = engine->calls;
    EXPECT_FALSE(masker.personMask(Image(), imageContext()));
    EXPECT_FALSE(masker.personMask(Image::colour(ImageColour::white()), imageContext()));
    EXPECT_EQ(engine->calls, calls);

    // Without an engine the reason is written once, not on every frame.
    const PersonMasker none(nullptr);
    const auto err = stderrOf([&] {
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(none.personMask(solid(64, 48, 1, 1, 1), imageContext()));
    });
    EXPECT_EQ(err, "person segmentation: no person segmentation engine\n");
}

// ---- Cut-outs ---------------------------------------------------------------------------------------------

TEST(CutOut, PutsTheAstronautOverAnotherBackground) {
    const Image frame = Image::fromBitmap(photo("astronaut.png"), ColourSpace::sRGB);
    const auto mask = PersonMasker::shared().personMask(frame, imageContext());
    ASSERT_TRUE(mask);
    const Image green = Image::colour(ImageColour::linear(0, 1, 0)).cropped(frame.extent());
    const Bitmap out =
        imageContext().renderBitmap(personInFront(frame, *mask, green), frame.extent(), ColourSpace::sRGB);
    const Bitmap original = imageContext().renderBitmap(frame, frame.extent(), ColourSpace::sRGB);
    // Image space rows count from the bottom: her face at (227, 512 − 110), the wall at (470, 512 − 20).
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixelAt(out, 227, 402)[c], pixelAt(original, 227, 402)[c], 3) << c;
    EXPECT_NEAR(pixelAt(out, 470, 492)[0], 0, 12);
    EXPECT_NEAR(pixelAt(out, 470, 492)[1], 255, 12);
    EXPECT_NEAR(pixelAt(out, 10, 450)[1], 255, 12);  // the flag is gone too
    // The cut-out alone is clear where the background was.
    const Bitmap alone =
        imageContext().renderBitmap(personCutOut(frame, *mask), frame.extent(), ColourSpace::sRGB);
    EXPECT_LE(pixelAt(alone, 470, 492)[3], 10);
    EXPECT_EQ(pixelAt(alone, 227, 402)[3], 255);
}

TEST(CutOut, StickerOutlineBordersTheSubjectAndCastsAShadow) {
    // A 200 × 200 red picture whose subject is a disc of radius 40 around its centre; scale 1.
    DiscSubject subject;
    subject.radius = 40;
    const Image picture = solid(200, 200, 1, 0, 0);
    const Image sticker = stickerOutline(picture, 1, &subject, imageContext());
    // The border and the shadow reach past the picture, within 30 of it.
    EXPECT_TRUE((ImageRect{-30, -30, 260, 260}).contains(sticker.extent()));
    EXPECT_LT(sticker.extent().minY(), -20);
    EXPECT_GT(sticker.extent().maxX(), 220);
    const Bitmap b = imageContext().renderBitmap(sticker, {0, 0, 200, 200}, ColourSpace::linear);
    const auto at = [&](int x, int y) { return pixelAt(b, x, y); };
    EXPECT_EQ(at(100, 100)[0], 255);  // the subject
    EXPECT_EQ(at(100, 100)[1], 0);
    for (const auto& [x, y] :
         {std::pair{100 + 45, 100}, std::pair{100 - 45, 100}, std::pair{100, 100 + 45}}) {
        EXPECT_EQ(at(x, y)[1], 255) << x << "," << y;  // the white border, 10 wide
        EXPECT_EQ(at(x, y)[3], 255);
    }
    EXPECT_EQ(at(100, 100 + 70)[3], 0);  // well above: clear (the shadow falls down and to the right)
    const int shadow = at(100 + 20, 100 - 55)[3];  // below right of the border: the shadow's soft grey
    EXPECT_GT(shadow, 10);
    EXPECT_LT(shadow, 110);
    EXPECT_EQ(at(100 + 20, 100 - 55)[0], 0);
    EXPECT_EQ(at(5, 195)[3], 0);  // the picture's own background is dropped

    // No subject, or no engine: the picture itself.
    subject.radius = 0;
    EXPECT_EQ(stickerOutline(picture, 1, &subject, imageContext()).node(), picture.node());
    EXPECT_EQ(stickerOutline(picture, 1, nullptr, imageContext()).node(), picture.node());
}

// ---- Measured quality and speed ---------------------------------------------------------------------------

TEST(PersonMasker, MeasuresQualityAndSpeedAtFullFrameSizes) {
    // Frames of 1080 × 1920 and 1920 × 1080: the astronaut at her own aspect, 1080 pixels tall, standing on
    // the bottom edge (centred across the landscape frame) before a wall of her backdrop's colour.
    struct Case {
        const char* name;
        double w, h, x;  // frame size, left edge of the photograph
        int segmentedW, segmentedH;
        double minimumIoU;
    };
    const std::vector<Case> cases = {
        {"1080x1920", 1080, 1920, 0, 405, 720, 0.7},
        {"1920x1080", 1920, 1080, 420, 720, 405, 0.75},
    };
    const auto engine = model();
    // The landscape network serves the wide frame, the general one the tall frame.
    EXPECT_NE(&engine->networkFor(Bitmap(405, 720)), &engine->networkFor(Bitmap(720, 405)));
    EXPECT_EQ(engine->networkFor(Bitmap(720, 405)).inputHeight(), 144);
    const Image astronaut =
        Image::fromBitmap(photo("astronaut.png"), ColourSpace::sRGB).scaled(1080.0 / 512, 1080.0 / 512);
    const auto& masker = PersonMasker::shared();
    for (const auto& c : cases) {
        const Image wall = Image::colour(ImageColour::encoded(196 / 255.0, 190 / 255.0, 186 / 255.0))
                               .cropped({0, 0, c.w, c.h});
        const Image frame = astronaut.translated(c.x, 0).composited(wall);
        ASSERT_TRUE(masker.personMask(frame, imageContext()));  // once to compile the passes
        const int runs = 3;
        std::optional<Image> mask;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) mask = masker.personMask(frame, imageContext());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
            runs;
        ASSERT_TRUE(mask);
        const Bitmap b = imageContext().renderBitmap(*mask, {0, 0, c.w, c.h}, ColourSpace::linear);
        long both = 0, either = 0;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                const double px = (x + 0.5 - c.x) * 512 / 1080, py = (y + 0.5 - (c.h - 1080)) * 512 / 1080;
                const bool r = px >= 0 && px < 512 && py >= 0 && astronautPerson(px, py);
                const bool m = b.pixel(x, y)[3] >= 128;
                both += m && r;
                either += m || r;
            }
        const double quality = double(both) / double(either);
        // The engine alone on the picture it is given.
        const Bitmap small = imageContext().renderBitmap(frame.scaled(c.segmentedW / c.w, c.segmentedH / c.h),
                                                         {0, 0, double(c.segmentedW), double(c.segmentedH)},
                                                         ColourSpace::sRGB);
        const auto netStart = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) ASSERT_TRUE(engine->mask(small));
        const double netMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - netStart).count() /
            runs;
        std::printf("%s frame: %.1f ms per mask (segmented at %dx%d; the network alone %.1f ms), IoU %.3f\n",
                    c.name, ms, c.segmentedW, c.segmentedH, netMs, quality);
        EXPECT_GT(quality, c.minimumIoU) << c.name;
        EXPECT_EQ(b.pixel(b.width / 2, 20)[3], 0) << c.name;  // the wall high above her
    }
}

}  // namespace kestrune
