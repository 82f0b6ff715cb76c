#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageKernel.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::filled;
using testing::imageContext;
using testing::pixelAt;

// A chain like a frame of the renderer: a source fitted to the canvas, a blurred clamped copy behind it,
// a dimmed card and a masked panel on top.
Image frameChain(const Image& source, int w, int h, double t) {
    const ImageRect canvas{0, 0, double(w), double(h)};
    const Image fitted = source.scaled(w / source.extent().width, h / source.extent().height);
    const Image backdrop = fitted.clampedToExtent().gaussianBlurred(0.04 * h).cropped(canvas);
    const Image card = fitted.scaled(0.5, 0.5).translated(w * (0.2 + 0.1 * t), h * 0.25);
    const Image panel = Image::colour(ImageColour::linear(1, 1, 1, 0.22))
                            .blendedWithMask(Image::roundedRectangle({w * 0.1, h * 0.1, w * 0.8, h * 0.3}, 6,
                                                                     ImageColour::white()));
    return panel
        .composited(card.composited(
            backdrop.withOpacity(0.55).composited(Image::colour(ImageColour::black()).cropped(canvas))))
        .cropped(canvas);
}

Image testSource() {
    Bitmap b(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            auto* p = b.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 16), p[1] = static_cast<std::uint8_t>(y * 16), p[2] = 90,
            p[3] = 255;
        }
    return Image::fromBitmap(b, ColourSpace::bt709);
}

// Largest difference between two renders of the same size, in 8-bit codes.
int largestDifference(const Bitmap& a, const Bitmap& b) {
    int worst = a.rgba.size() == b.rgba.size() ? 0 : 255;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

TEST(ImageContextTest, RepeatedRendersReuseTargetsProgramsAndSources) {
    ImageContext context;
    const Image source = testSource();
    Bitmap first;
    for (int i = 0; i < 3; ++i)
        first = context.renderBitmap(frameChain(source, 48, 64, 0.1 * i), {0, 0, 48, 64});
    const auto warm = context.statistics();
    EXPECT_GT(warm.lastPasses, 1);
    for (int i = 0; i < 10; ++i)
        context.renderBitmap(frameChain(source, 48, 64, 0.1 * (i % 3)), {0, 0, 48, 64});
    const auto after = context.statistics();
    EXPECT_EQ(after.texturesCreated, warm.texturesCreated);
    EXPECT_LE(after.texturesHeld, warm.texturesHeld);
    EXPECT_LE(after.bytesHeld, warm.bytesHeld);
    EXPECT_EQ(after.programsCompiled, warm.programsCompiled);
    EXPECT_EQ(after.sourcesHeld, 1);
    EXPECT_EQ(context.renderBitmap(frameChain(source, 48, 64, 0.2), {0, 0, 48, 64}).rgba, first.rgba);
}

// Video frames arrive as a new source each time: the texture of the last one is reused for the next.
TEST(ImageContextTest, EachNewVideoFrameReusesTheTexturesOfTheLast) {
    ImageContext context;
    std::vector<long long> created;
    for (int i = 0; i < 6; ++i) {
        const Image frame =
            Image::fromBitmap(filled(40, 24, std::uint8_t(20 * i), 100, 50), ColourSpace::bt709);
        const Bitmap out = context.renderBitmap(frame.scaled(0.5, 0.5).composited(frame), {0, 0, 40, 24});
        EXPECT_EQ(out.pixel(0, 0)[0], 20 * i);
        created.push_back(context.statistics().texturesCreated);
    }
    EXPECT_EQ(created[5], created[2]);
}

// Renders begun one after the other and finished later, in any order, give what render gives; one dropped
// unfinished gives back what it held, so that doing it all again needs no new textures.
TEST(ImageContextTest, BegunRendersFinishInAnyOrderOrAreDropped) {
    ImageContext context;
    const Image source = testSource();
    const ImageRect area{0, 0, 48, 64};
    const ImageContext::Output output{PixelFormat::rgba8, ColourSpace::bt709, false};
    std::vector<Bitmap> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(context.renderBitmap(frameChain(source, 48, 64, 0.3 * i), area));

    std::vector<long long> created;
    for (int round = 0; round < 2; ++round) {
        std::vector<ImageContext::Pending> pending;
        for (int i = 0; i < 3; ++i)
            pending.push_back(context.begin(frameChain(source, 48, 64, 0.3 * i), area, output));
        for (int i : {2, 0}) {
            Bitmap out(48, 64);
            context.finish(pending[static_cast<std::size_t>(i)], out.rgba.data(), 48 * 4);
            EXPECT_TRUE(pending[static_cast<std::size_t>(i)].isEmpty());
            EXPECT_EQ(out.rgba, expected[static_cast<std::size_t>(i)].rgba) << "render " << i;
        }
        Bitmap out(48, 64);
        EXPECT_THROW(context.finish(pending[0], out.rgba.data(), 48 * 4), ImageError);  // finished already
        if (round == 0) {
            EXPECT_THROW(context.finish(pending[1], out.rgba.data(), 10), ImageError);  // rows too short
            EXPECT_TRUE(pending[1].isEmpty());
        }
        pending.clear();  // the second time round, render 1 is dropped unfinished
        created.push_back(context.statistics().texturesCreated);
    }
    EXPECT_EQ(created[1], created[0]);
}

// A render finished while the ones begun after it are still being drawn reads its own pixels, all drawn.
TEST(ImageContextTest, AFinishedRenderIsReadWhileLaterOnesDraw) {
    const ImageRect area{0, 0, 720, 720};
    // A last pass slow enough to be still drawing when the render is finished.
    static const ImageKernel slow("test_slow", ImageKernel::Kind::point, 1, {}, R"(vec4 c = s0;
for (int i = 0; i < 300; ++i) c = fract(c * 1.618 + 0.1);
return vec4(s0.rgb * 0.5 + c.rgb * 0.1, s0.a);)");
    const auto heavy = [&](double t) { return slow.apply(area, {frameChain(testSource(), 720, 720, t)}, {}); };
    Bitmap expected;
    {
        ImageContext other;  // elsewhere, so that no texture of this context holds these pixels already
        expected = other.renderBitmap(heavy(0.5), area);
    }
    ImageContext context;
    const ImageContext::Output output{PixelFormat::rgba8, ColourSpace::bt709, false};
    Bitmap out(720, 720);
    // Finished at once, and finished with another render begun after it.
    ImageContext::Pending first = context.begin(heavy(0.5), area, output);
    context.finish(first, out.rgba.data(), 720 * 4);
    EXPECT_EQ(largestDifference(out, expected), 0);
    first = context.begin(heavy(0.5), area, output);
    ImageContext::Pending second = context.begin(heavy(1.5), area, output);
    std::fill(out.rgba.begin(), out.rgba.end(), 0);
    context.finish(first, out.rgba.data(), 720 * 4);
    EXPECT_EQ(largestDifference(out, expected), 0);
    context.finish(second, out.rgba.data(), 720 * 4);
}

TEST(ImageContextTest, UploadedSourcesAreDroppedWithTheirRecipes) {
    ImageContext context;
    {
        // Half transparent, so that the picture under it is read too.
        const Image a = Image::fromBitmap(filled(8, 8, 10, 20, 30, 128), ColourSpace::sRGB);
        const Image b = Image::fromBitmap(filled(8, 8, 30, 20, 10), ColourSpace::sRGB);
        context.renderBitmap(a.composited(b), {0, 0, 8, 8});
        EXPECT_EQ(context.statistics().sourcesHeld, 2);
    }
    context.renderBitmap(Image::colour(ImageColour::white()), {0, 0, 4, 4});
    EXPECT_EQ(context.statistics().sourcesHeld, 0);
}

TEST(ImageContextTest, TargetsUnusedForSomeRendersAreFreed) {
    ImageContext context;
    context.renderBitmap(Image::colour(ImageColour::white()).gaussianBlurred(2).cropped({0, 0, 200, 100}),
                         {0, 0, 200, 100});
    const auto big = context.statistics();
    for (int i = 0; i < 6; ++i) context.renderBitmap(Image::colour(ImageColour::white()), {0, 0, 8, 8});
    EXPECT_LT(context.statistics().bytesHeld, big.bytesHeld);
}

TEST(ImageContextTest, TwoThreadsRenderAtOnceWithTheirOwnContexts) {
    const Image source = testSource();
    const Bitmap expected = imageContext().renderBitmap(frameChain(source, 64, 64, 0.3), {0, 0, 64, 64});
    std::vector<std::string> failures(2);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            try {
                for (int i = 0; i < 8; ++i) {
                    const Bitmap b = ImageContext::forThisThread().renderBitmap(
                        frameChain(source, 64, 64, 0.3), {0, 0, 64, 64});
                    if (b.rgba != expected.rgba)
                        failures[k] = "different pixels on render " + std::to_string(i);
                }
            } catch (const std::exception& e) {
                failures[k] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
}

TEST(ImageContextTest, OneContextServesSeveralThreadsInTurn) {
    ImageContext shared;
    const Image image = Image::colour(ImageColour::linear(0.25, 0.5, 1));
    std::vector<std::thread> threads;
    std::vector<int> reds(3, -1);
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&, k] { reds[k] = shared.renderBitmap(image, {0, 0, 8, 8}).rgba[0]; });
    for (auto& t : threads) t.join();
    for (int red : reds) EXPECT_EQ(red, testing::code(0.25));
}

// Kept pictures hold the working space's half floats, so encoding them again may round one code off.
TEST(ImageContextTest, KeptRendersAreThePicturePlacedAtTheirRectangle) {
    const Image chain = frameChain(testSource(), 32, 32, 0.5);
    const Image kept = imageContext().renderImage(chain, {0, 0, 32, 32});
    EXPECT_EQ(kept.extent(), (ImageRect{0, 0, 32, 32}));
    EXPECT_LE(largestDifference(imageContext().renderBitmap(kept, {0, 0, 32, 32}),
                                imageContext().renderBitmap(chain, {0, 0, 32, 32})),
              1);
    const Image part = imageContext().renderImage(chain, {8, 4, 8, 8});
    EXPECT_EQ(part.extent(), (ImageRect{8, 4, 8, 8}));
    EXPECT_LE(largestDifference(imageContext().renderBitmap(part, {8, 4, 8, 8}),
                                imageContext().renderBitmap(chain, {8, 4, 8, 8})),
              1);
    EXPECT_EQ(imageContext().renderBitmap(part, {0, 0, 8, 4}).rgba, std::vector<std::uint8_t>(8 * 4 * 4, 0));
}

// A picture that two consumers read over different areas (a blurred strip of it, and all of it) is drawn
// once over both areas; the result equals the same recipe built from two separate copies.
TEST(ImageContextTest, PicturesReadByTwoPassesGiveWhatSeparateCopiesGive) {
    const Image source = testSource().scaled(4, 4);
    auto under = [&] {
        return Image::colour(ImageColour::linear(0.2, 0.1, 0.6, 0.5))
            .cropped({8, 8, 40, 20})
            .composited(source.withOpacity(0.8));
    };
    auto build = [&](const Image& a, const Image& b) {
        const Image frost = a.clampedToExtent().gaussianBlurred(5).cropped({0, 32, 64, 16});
        return frost.composited(b).cropped({0, 0, 64, 64});
    };
    const Image shared = under();
    const Bitmap once = imageContext().renderBitmap(build(shared, shared), {0, 0, 64, 64});
    const auto sharedPasses = imageContext().statistics().lastPasses;
    const Bitmap copies = imageContext().renderBitmap(build(under(), under()), {0, 0, 64, 64});
    // Equal up to the rounding of the shared picture's half floats.
    EXPECT_LE(largestDifference(once, copies), 1);
    // Shared: the picture, the blur's passes, the result; copies fuse the second copy into the last pass.
    EXPECT_LE(sharedPasses, imageContext().statistics().lastPasses + 1);
}

// A filter added from outside the engine, as the look code does: a sampler kernel that shifts its input
// and a point kernel that inverts colour, with their regions of interest.
TEST(ImageContextTest, KernelsAddedFromOutsideRunInTheirPasses) {
    static const ImageKernel shift("test_shift", ImageKernel::Kind::sampler, 1, {{"offset", "vec2"}},
                                   "return src0(p - offset);");
    static const ImageKernel invert("test_invert", ImageKernel::Kind::point, 1, {},
                                    "return vec4(s0.a - s0.rgb, s0.a);");
    const Image square = Image::colour(ImageColour::white()).cropped({0, 0, 4, 4});
    ImageKernel::Options options;
    options.regionOfInterest = [](int, const ImageRect& r) {
        return ImageRect{r.x - 3, r.y - 1, r.width, r.height};
    };
    const Image moved = shift.apply(square.extent().unionWith({3, 1, 4, 4}), {square}, {{3, 1}}, options);
    const Image inverted = invert.apply(
        moved.extent(),
        {moved.composited(Image::colour(ImageColour::linear(0.5, 0.5, 0.5)).cropped(moved.extent()))}, {});
    const Bitmap out = imageContext().renderBitmap(inverted, {0, 0, 8, 6}, ColourSpace::linear);
    EXPECT_EQ(pixelAt(out, 3, 1)[0], 0);  // white moved here, inverted to black
    EXPECT_EQ(pixelAt(out, 6, 4)[0], 0);
    EXPECT_NEAR(pixelAt(out, 0, 0)[0], 128, 1);  // grey inverted stays grey
    EXPECT_EQ(pixelAt(out, 7, 5)[3], 0);         // outside the extent
    EXPECT_NO_THROW(imageContext().check(shift));
    EXPECT_NO_THROW(imageContext().check(invert));
}

// Values of every type reach each kernel of a long chain drawn in one pass: more of them than a pass can
// take in any one way, every kernel with its own. Each kernel adds 20 codes of red when all its values are
// the ones it was given (multiples of its own number k), so twelve of them make 240.
TEST(ImageContextTest, EveryKernelOfALongChainGetsItsOwnValues) {
    using P = std::vector<ImageKernel::Parameter>;
    static const ImageKernel tally(
        "test_tally", ImageKernel::Kind::point, 1,
        P{{"f", "float"},
          {"i", "int"},
          {"v2", "vec2"},
          {"v3", "vec3"},
          {"v4", "vec4"},
          {"m3", "mat3"},
          {"m4", "mat4"},
          {"a", "float[3]"}},
        R"(bool ok = f > 0.0 && i == int(round(2.0 * f)) && v2 == f * vec2(3.0, 4.0) &&
    v3 == f * vec3(5.0, 6.0, 7.0) && v4 == f * vec4(8.0, 9.0, 10.0, 11.0) && m3[0].x == f &&
    m3[2] == f * vec3(12.0, 13.0, 14.0) && m4[1].y == 2.0 * f && m4[3] == f * vec4(15.0, 16.0, 17.0, 18.0) &&
    a[2] == 19.0 * f;
return s0 + vec4(ok ? 20.0 / 255.0 : 0.0, 0.0, 0.0, 0.0);)");
    Image chain = Image::colour(ImageColour::black()).cropped({0, 0, 2, 2});
    for (int k = 1; k <= 12; ++k) {
        const float f = float(k);
        chain = tally.apply(chain.extent(), {chain},
                            {{f},
                             {2 * f},
                             {3 * f, 4 * f},
                             {5 * f, 6 * f, 7 * f},
                             {8 * f, 9 * f, 10 * f, 11 * f},
                             {f, 0, 0, 0, 0, 0, 12 * f, 13 * f, 14 * f},
                             {0, 0, 0, 0, 0, 2 * f, 0, 0, 0, 0, 0, 0, 15 * f, 16 * f, 17 * f, 18 * f},
                             {0, 0, 19 * f}});
    }
    const Bitmap out = imageContext().renderBitmap(chain, {0, 0, 2, 2}, ColourSpace::linear);
    EXPECT_EQ(int(pixelAt(out, 0, 0)[0]), 240);
    EXPECT_EQ(int(pixelAt(out, 1, 1)[0]), 240);
    EXPECT_EQ(imageContext().statistics().lastPasses, 1);
}

// A frame cut into bands around a half-clear layer, whose passes all read one texture: a picture shifted by
// a sampler kernel from a graded copy of a source. The band with the layer draws the shifted picture into a
// texture of its own; the graded copy it read is still there for the band above, drawn once for the frame.
TEST(ImageContextTest, RegionsOfAFrameReadTheirSharedTextureDrawnOnce) {
    static const ImageKernel shift("test_shift_right", ImageKernel::Kind::sampler, 1, {},
                                   "return src0(p - vec2(1.0, 0.0));");
    static const ImageKernel grade("test_grade", ImageKernel::Kind::point, 1, {},
                                   "return vec4(s0.rgb * 0.5, s0.a);");
    const ImageRect canvas{0, 0, 64, 64};
    const Image graded = grade.apply(canvas, {testSource().scaled(4, 4)}, {});
    ImageKernel::Options options;
    options.regionOfInterest = [](int, const ImageRect& r) { return r.insetBy(-1, 0); };
    const Image shifted = shift.apply(canvas, {graded}, {}, options);
    const Image layer = Image::colour(ImageColour::linear(1, 1, 1, 0.5)).cropped({0, 28, 64, 8});
    const Image frame = layer.composited(shifted).cropped(canvas);

    const Bitmap drawn = imageContext().renderBitmap(frame, canvas);
    const long long passes = imageContext().statistics().lastPasses;
    imageContext().drawWholePasses(true);
    const Bitmap whole = imageContext().renderBitmap(frame, canvas);
    imageContext().drawWholePasses(false);
    EXPECT_EQ(largestDifference(drawn, whole), 0);
    // The graded copy, the bands below and above the layer, and in the layer's band the shifted picture's
    // texture and the pass over it.
    EXPECT_EQ(passes, 5);
}

TEST(ImageContextTest, KernelsThatDoNotCompileGiveTheCompilersLog) {
    static const ImageKernel broken("test_broken", ImageKernel::Kind::point, 1, {},
                                    "return vec4(s0.rgb, undefinedThing);");
    try {
        imageContext().check(broken);
        FAIL() << "compiled";
    } catch (const ImageError& e) {
        EXPECT_NE(e.description().find("\"test_broken\""), std::string::npos) << e.description();
        EXPECT_NE(e.log().find("undefinedThing"), std::string::npos) << e.log();
    }
    // A render that uses it fails the same way, and the context stays usable.
    EXPECT_THROW(imageContext().renderBitmap(
                     broken.apply({0, 0, 2, 2}, {Image::colour(ImageColour::white())}, {}), {0, 0, 2, 2}),
                 ImageError);
    EXPECT_EQ(imageContext().renderBitmap(Image::colour(ImageColour::white()), {0, 0, 2, 2}).rgba[0], 255);
}

TEST(ImageContextTest, MalformedKernelDeclarationsAndApplicationsAreRefused) {
    using P = std::vector<ImageKernel::Parameter>;
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 1, P{{"x", "double"}}, "return s0;"), ImageError);
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 1, P{{"s0", "float"}}, "return s0;"), ImageError);
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 1, P{{"kv_x", "float"}}, "return s0;"),
                 ImageError);
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 1, P{{"a b", "float"}}, "return s0;"),
                 ImageError);
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 1, P{{"w", "float[0]"}}, "return s0;"),
                 ImageError);
    EXPECT_THROW(ImageKernel("k", ImageKernel::Kind::point, 9, P{}, "return s0;"), ImageError);
    const ImageKernel k("k", ImageKernel::Kind::point, 1, P{{"w", "vec2"}}, "return s0 * w.x;");
    const Image white = Image::colour(ImageColour::white());
    EXPECT_THROW(k.apply({0, 0, 1, 1}, {}, {{1, 2}}), ImageError);          // inputs
    EXPECT_THROW(k.apply({0, 0, 1, 1}, {white}, {}), ImageError);           // values
    EXPECT_THROW(k.apply({0, 0, 1, 1}, {white}, {{1, 2, 3}}), ImageError);  // too many floats
    EXPECT_NO_THROW(k.apply({0, 0, 1, 1}, {white}, {{1, 2}}));
}

// Without any EGL vendor, making a context fails with a clear error rather than a crash. The process-wide
// display is opened once, so this runs in a child process of its own.
TEST(ImageContextDeathTest, NoEGLGivesAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/none.json", 1);
            try {
                ImageContext context;
            } catch (const ImageError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "no EGL display for off-screen rendering: .+");
}

}  // namespace
}  // namespace kestrune
