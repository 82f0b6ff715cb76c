#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "KestruneCore/look/ShaderTransition.h"
#include "KestruneCore/look/Transition.h"
#include "tests/core/look/TransitionTesting.h"

namespace kestrune {
namespace {

using testing::Pixels;
using testing::solid;

const ImageRect canvas{0, 0, 160, 90};

EditDocument::Transition shader(const std::string& kind, std::optional<std::string> dir = std::nullopt) {
    EditDocument::Transition t;
    t.kind = kind;
    t.dir = std::move(dir);
    return t;
}

// The outgoing picture red, the incoming one blue (linear values that survive the sRGB round trip).
const Image outgoing = solid(0.8, 0.1, 0.05, canvas);
const Image incoming = solid(0.05, 0.1, 0.8, canvas);

TEST(ShaderTransitions, EveryKernelCompiles) {
    for (const auto& [kind, name] : shaderTransitionKernels()) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(shaderKernel(name).has_value());
    }
}

TEST(ShaderTransitions, StartShowsTheOutgoingPictureAndEndTheIncomingOne) {
    for (const auto& [kind, name] : shaderTransitionKernels()) {
        SCOPED_TRACE(kind);
        const Pixels end(applyShaderTransition(shader(kind), outgoing, incoming, 1.0, canvas), canvas);
        for (auto [x, y] : {std::pair{5, 5}, {80, 45}, {150, 80}}) EXPECT_TRUE(end.is(x, y, 0.05, 0.1, 0.8)) << x << "," << y;
        // The warp's glowing front shows at the very start where its noise is low, so only the end is exact.
        if (kind == "domain-warp") continue;
        const Pixels start(applyShaderTransition(shader(kind), outgoing, incoming, 0.0, canvas), canvas);
        for (auto [x, y] : {std::pair{5, 5}, {80, 45}, {150, 80}})
            EXPECT_TRUE(start.is(x, y, 0.8, 0.1, 0.05)) << x << "," << y;
    }
}

TEST(ShaderTransitions, ProgressIsClampedAndEased) {
    // Progress beyond the ends is held to them; midway the quadratic ease gives 0.5, so the chromatic split
    // (which leaves solid pictures unsplit) is the even mix of the two in encoded values.
    const auto transition = shader("chromatic-split");
    const Pixels before(applyShaderTransition(transition, outgoing, incoming, -2.0, canvas), canvas);
    const Pixels after(applyShaderTransition(transition, outgoing, incoming, 7.0, canvas), canvas);
    EXPECT_TRUE(before.is(80, 45, 0.8, 0.1, 0.05));
    EXPECT_TRUE(after.is(80, 45, 0.05, 0.1, 0.8));
    const Pixels middle(applyShaderTransition(transition, outgoing, incoming, 0.5, canvas), canvas);
    const double red = decodeToLinear(ColourSpace::sRGB, (encodeFromLinear(ColourSpace::sRGB, 0.8) +
                                                          encodeFromLinear(ColourSpace::sRGB, 0.05)) / 2);
    EXPECT_NEAR(middle.at(80, 45)[0], red, 0.02);
    EXPECT_NEAR(middle.at(80, 45)[2], red, 0.02);
}

TEST(ShaderTransitions, IrisRadiusGrowsWithProgress) {
    // At eased progress 0.5 the circle's radius is 0.6 of the corner distance in heights: on a 16:9 canvas
    // 90 pixels high that is 54 pixels from the centre.
    const Pixels half(applyShaderTransition(shader("sdf-iris"), outgoing, incoming, 0.5, canvas), canvas);
    auto blue = [&](int x) { return half.at(x, 45)[2] > half.at(x, 45)[0]; };
    EXPECT_TRUE(blue(80));
    EXPECT_TRUE(blue(80 + 50));
    EXPECT_FALSE(blue(80 + 58));
    EXPECT_TRUE(blue(80 - 50));
    EXPECT_FALSE(blue(80 - 58));
    // At the start there is no dot in the middle.
    const Pixels start(applyShaderTransition(shader("sdf-iris"), outgoing, incoming, 0.0, canvas), canvas);
    EXPECT_TRUE(start.is(80, 45, 0.8, 0.1, 0.05));
}

TEST(ShaderTransitions, WhipPanMovesThePicturesTheWayOfItsDirection) {
    // The outgoing picture is white in its bottom quarter and black above. Early in the pan the white moves
    // up for "up" (into the row at 35 % of the height) and away from it for "down".
    const Image bottomWhite = solid(1, 1, 1, {0, 0, 160, 22}).composited(solid(0, 0, 0, canvas));
    const int row = 32;
    const Pixels up(applyShaderTransition(shader("whip-pan", "up"), bottomWhite, incoming, 0.25, canvas), canvas);
    const Pixels down(applyShaderTransition(shader("whip-pan", "down"), bottomWhite, incoming, 0.25, canvas), canvas);
    EXPECT_GT(up.at(80, row)[1], 0.4);
    EXPECT_LT(down.at(80, row)[1], 0.1);
}

TEST(ShaderTransitions, PaletteFollowsTheColour) {
    const ShaderPalette fixed = shaderPalette(std::nullopt);
    EXPECT_EQ(fixed.accent, (std::array<float, 3>{1.0f, 0.6f, 0.2f}));
    EXPECT_EQ(fixed.dark, (std::array<float, 3>{0.4f, 0.15f, 0.0f}));
    EXPECT_EQ(fixed.bright, (std::array<float, 3>{1.0f, 0.85f, 0.5f}));
    const ShaderPalette p = shaderPalette(edit::Colour{0.5, 0.2, 1.0, 1});
    EXPECT_FLOAT_EQ(p.accent[0], 0.5f);
    EXPECT_FLOAT_EQ(p.dark[1], 0.07f);
    EXPECT_FLOAT_EQ(p.bright[0], 0.95f);
    EXPECT_FLOAT_EQ(p.bright[2], 1.0f);
}

TEST(ShaderTransitions, FlashColourComesFromTheTransition) {
    // Midway the flash through colour is the colour itself; an unreadable colour flashes white.
    auto transition = shader("flash-through-white");
    transition.color = "#00ff00";
    const Pixels green(applyShaderTransition(transition, outgoing, incoming, 0.5, canvas), canvas);
    EXPECT_TRUE(green.is(80, 45, 0, 1, 0));
    transition.color = "not a colour";
    const Pixels white(applyShaderTransition(transition, outgoing, incoming, 0.5, canvas), canvas);
    EXPECT_TRUE(white.is(80, 45, 1, 1, 1));
}

/// A kernel folder made in a temporary directory: the real prelude, and kernel files as given.
struct KernelFolder {
    std::filesystem::path path;
    explicit KernelFolder(const std::string& name) {
        path = std::filesystem::temp_directory_path() / ("kestrune-kernels-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(shaderTransitionFolder() / "prelude.glsl", path / "prelude.glsl",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void write(const std::string& file, const std::string& text) const { std::ofstream(path / file) << text; }
    ~KernelFolder() {
        setShaderTransitionFolder({});
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

TEST(ShaderTransitions, BrokenKernelFallsBackToADissolveAndIsReportedOnce) {
    KernelFolder folder("broken");
    folder.write("kv_sdfIris.glsl", "this is not a kernel body;\n");
    setShaderTransitionFolder(folder.path);

    ::testing::internal::CaptureStderr();
    const Image first = applyShaderTransition(shader("sdf-iris"), outgoing, incoming, 0.5, canvas);
    const Image second = applyShaderTransition(shader("sdf-iris"), outgoing, incoming, 0.5, canvas);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("shader transition kv_sdfIris: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(shaderKernel("kv_sdfIris").has_value());

    // The dissolve at eased progress 0.5 is the even linear mix, the same everywhere (no circle).
    for (const Image& image : {first, second}) {
        const Pixels mixed(image, canvas);
        for (auto [x, y] : {std::pair{80, 45}, {2, 2}, {157, 87}}) EXPECT_TRUE(mixed.is(x, y, 0.425, 0.1, 0.425, 0.02));
    }
}

TEST(ShaderTransitions, MissingOrUnreadableSourcesFallBackAreNamedOnceAndAreLookedForAgain) {
    KernelFolder folder("missing");
    std::ifstream real(shaderTransitionFolder() / "kv_glitch.glsl");
    ASSERT_TRUE(real);
    const std::string body(std::istreambuf_iterator<char>(real), {});
    std::filesystem::create_directory(folder.path / "kv_whipPan.glsl");  // there, but not a readable file
    setShaderTransitionFolder(folder.path);
    struct Case {
        std::string kind, name;
    };
    for (const Case& c : {Case{"glitch-blend", "kv_glitch"}, Case{"whip-pan", "kv_whipPan"}}) {
        SCOPED_TRACE(c.kind);
        ::testing::internal::CaptureStderr();
        const Pixels mixed(applyShaderTransition(shader(c.kind), outgoing, incoming, 0.5, canvas), canvas);
        applyShaderTransition(shader(c.kind), outgoing, incoming, 0.5, canvas);
        EXPECT_FALSE(shaderKernel(c.name).has_value());
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const std::string file = (folder.path / (c.name + ".glsl")).string();
        EXPECT_EQ(errors.rfind("shader transition " + c.name + ": cannot read " + file + " (", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_TRUE(mixed.is(80, 45, 0.425, 0.1, 0.425, 0.02));
    }
    // Once the file is there, the next use compiles it.
    folder.write("kv_glitch.glsl", body);
    EXPECT_TRUE(shaderKernel("kv_glitch").has_value());
}

TEST(ShaderTransitions, AMissingPreludeIsNamedOnceForAllKernels) {
    KernelFolder folder("prelude");
    std::filesystem::remove(folder.path / "prelude.glsl");
    setShaderTransitionFolder(folder.path);
    ::testing::internal::CaptureStderr();
    for (const auto& [kind, name] : shaderTransitionKernels()) {
        SCOPED_TRACE(kind);
        const Pixels mixed(applyShaderTransition(shader(kind), outgoing, incoming, 0.5, canvas), canvas);
        EXPECT_TRUE(mixed.is(80, 45, 0.425, 0.1, 0.425, 0.02));
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot read " + (folder.path / "prelude.glsl").string() + " ("), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(ShaderTransitions, ShaderKindsGoThroughTheTransitionDrawing) {
    // "light-leak" starts at its cut and needs the outgoing picture: without one the incoming picture shows.
    std::vector<EditDocument::Transition> list = {shader("light-leak")};
    list[0].at = 1;
    const Image drawn = applyTransition(list, incoming, std::nullopt, false, 1.1, canvas, 1);
    EXPECT_EQ(drawn.node(), incoming.node());
    const Pixels withOutgoing(applyTransition(list, incoming, outgoing, false, 1.0, canvas, 1), canvas);
    EXPECT_TRUE(withOutgoing.is(80, 45, 0.8, 0.1, 0.05));
}

TEST(ShaderTransitions, DomainWarpFromItsKeptFieldDrawsWhatTheNoiseWorkedOutAtEveryPixelDraws) {
    // The reference works the whole noise field out in the kernel at every pixel and ignores the kept one.
    const std::string wholeNoise = R"(
// A warped noise field eats the outgoing picture away: it stays where the noise lies above the progress,
// with a glowing front along the line where the two meet.
vec2 uv = kvsh_uv(p, kvRect);
float pr = kvP;
vec2 s = 3.0 * uv + kvSeed;
vec2 q = vec2(kvsh_fbm(s), kvsh_fbm(s + vec2(5.2, 1.3)));
vec2 w = vec2(kvsh_fbm(s + 4.0 * q + vec2(1.7, 9.2)), kvsh_fbm(s + 4.0 * q + vec2(8.3, 2.8)));
float n = kvsh_fbm(s + 2.0 * w);
vec2 warp = (q - 0.5) * 0.4;
vec3 A = KVSH_A(uv + pr * warp);
vec3 B = KVSH_B(uv - (1.0 - pr) * warp);
float e = kvsh_smooth(pr - 0.08, pr + 0.08, n);
float ed = abs(n - pr);
float em = kvsh_smooth(0.1, 0.0, ed) * (1.0 - step(1.0, pr));
vec3 ec = mix(kvDark, kvBright, kvsh_smooth(0.0, 0.1, ed));
return kvsh_put(mix(B, A, e) + 2.0 * ec * em);
)";
    struct Case {
        ImageRect canvas;
        double progress;
    };
    const Case cases[] = {{{0, 0, 160, 90}, 0.2}, {{0, 0, 160, 90}, 0.5}, {{12, 30, 90, 160}, 0.35}, {{12, 30, 90, 160}, 0.8}};
    // Pictures with detail everywhere, so that a field off by a pixel or a warp off its place shows.
    const auto drawn = [](const Case& c) {
        const ImageRect& r = c.canvas;
        const Image from = Image::linearGradient({r.minX(), r.minY()}, {r.maxX(), r.maxY()},
                                                 ImageColour::linear(0.9, 0.2, 0.05), ImageColour::linear(0.05, 0.6, 0.3))
                               .cropped(r);
        const Image to = Image::radialGradient({r.midX(), r.midY()}, 2, r.width / 3, ImageColour::linear(0.1, 0.1, 0.9),
                                               ImageColour::linear(0.8, 0.8, 0.1))
                             .cropped(r);
        return testing::transitionContext().renderBitmap(applyShaderTransition(shader("domain-warp"), from, to, c.progress, r),
                                                         r);
    };
    std::vector<Bitmap> kept;
    for (const Case& c : cases) kept.push_back(drawn(c));
    KernelFolder folder("warp");
    std::filesystem::copy_file(shaderTransitionFolder() / "kv_domainWarpField.glsl", folder.path / "kv_domainWarpField.glsl");
    folder.write("kv_domainWarp.glsl", wholeNoise);
    setShaderTransitionFolder(folder.path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.progress);
        const Bitmap whole = drawn(c);
        ASSERT_EQ(whole.rgba.size(), kept[i].rgba.size());
        double sum = 0;
        int worst = 0;
        for (std::size_t k = 0; k < whole.rgba.size(); ++k) {
            const int d = std::abs(int(whole.rgba[k]) - int(kept[i].rgba[k]));
            sum += d;
            worst = std::max(worst, d);
        }
        const double mean = sum / double(whole.rgba.size());
        EXPECT_LE(mean, 0.02);
        EXPECT_LE(worst, 1);
    }
}

TEST(ShaderTransitions, AnOutgoingPictureKeptOverItsFramesDrawsAsANewOneWould) {
    // The picture before the cut, the same picture on every frame (kept after the first), against the same
    // pixels as a new recipe each frame (never kept).
    const Image before = testing::transitionContext().renderImage(
        Image::linearGradient({0, 0}, {160, 90}, ImageColour::linear(0.9, 0.3, 0.1), ImageColour::linear(0.1, 0.4, 1.6))
            .cropped(canvas),
        canvas);
    const Image after = Image::radialGradient({80, 45}, 3, 60, ImageColour::linear(0.2, 0.9, 0.2),
                                              ImageColour::linear(0.05, 0.05, 0.3))
                            .cropped(canvas);
    for (const char* kind : {"sdf-iris", "domain-warp", "light-leak"}) {
        SCOPED_TRACE(kind);
        for (const double progress : {0.1, 0.3, 0.5, 0.7}) {
            const Bitmap kept = testing::transitionContext().renderBitmap(
                applyShaderTransition(shader(kind), before, after, progress, canvas), canvas);
            const Bitmap fresh = testing::transitionContext().renderBitmap(
                applyShaderTransition(shader(kind), before.cropped(canvas), after, progress, canvas), canvas);
            EXPECT_EQ(kept.rgba, fresh.rgba) << progress;
        }
    }
}

}  // namespace
}  // namespace kestrune
