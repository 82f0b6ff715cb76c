// The document grade of a 1080x1920 frame, on the image engine and on the processor: milliseconds of wall
// time and of processor time (every thread of the process) per frame, for a frame whose look is only the
// grade and its finish, from the decoded picture to the writer's 4:2:0 picture, for a frame the engine
// draws with an effect (for comparison), for frames the processor draws with each of its effects, and for a
// frame under a camera move. BENCH_PART=<line> times one line alone (for perf), BENCH_FRAMES the number of
// frames (20).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/CpuCamera.h"
#include "KestruneCore/look/CpuEffects.h"
#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/RowBands.h"
#include "bench/BenchMachine.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Prints the wall and processor milliseconds per call of `work`, over `n` calls after two to warm up.
void timed(const char* what, int n, const std::function<void()>& work) {
    if (const char* only = std::getenv("BENCH_PART"); only && std::string(only) != what) return;
    work();
    work();
    const Clock::time_point started = Clock::now();
    const double processorStarted = processorSeconds();
    for (int i = 0; i < n; ++i) work();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double processor = processorSeconds() - processorStarted;
    std::printf("%-44s %7.1f ms a frame, %7.1f ms of processor time\n", what, 1000 * wall / n, 1000 * processor / n);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kestrune-bench-grade";
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mp4";
    if (!fs::exists(clip) &&
        std::system(("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=1080x1920:r=30:d=1 -c:v libx264 "
                     "-preset veryfast -crf 20 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 "
                     "-colorspace bt709 '" +
                     clip.string() + "'")
                        .c_str()) != 0)
        return 1;

    EditDocument doc;
    doc.format = {1080, 1920, 30};
    doc.pieces = {{.clip = "c0", .in = 0, .out = 1}};
    EditDocument::Grade grade;
    grade.contrast = 1.1, grade.saturation = 1.15, grade.temperature = 0.2, grade.vignette = 0.3, grade.grain = 0.15;
    doc.grade = grade;
    Renderer renderer(doc, {{"c0", clip}}, folder);
    std::unique_ptr<SequentialReader> reader =
        SequentialReader::open(clip, renderer.composition("c0", std::nullopt, 1080, 1920), 0, 1);
    const std::shared_ptr<const YuvFrame> yuv = reader->yuvFrame(0.5);
    if (!yuv) {
        std::fprintf(stderr, "the reader gave no decoded picture to pass on\n");
        return 1;
    }
    const auto picture = std::make_shared<const Bitmap>(yuv->toBitmap());
    std::printf("%s\n", kestrune::bench::processorLine().c_str());
    std::printf("processor threads for bands: %d\n", RowBands::threads());

    ImageContext& context = ImageContext::forThisThread();
    std::vector<std::uint8_t> pixels(1080 * 1920 * 4);
    const std::shared_ptr<YuvFrame> out = YuvFrame::allocate(1080, 1920);
    const Yuv420Planes planes = out->planes();
    const ImageRect canvas{0, 0, 1080, 1920};
    const double t = 0.5;
    const auto finished = [&](Image image, bool effect) {
        if (effect) image = Effects::apply({.kind = "glow", .from = 0, .to = 1}, image, t, 1, 1080, nullptr);
        image = vignette(image, *grade.vignette);
        image = addGrain(image, *grade.grain, t, 1);
        context.render(image, canvas, pixels.data(), 1080 * 4);
        rgbaToYuv420(pixels.data(), 1080 * 4, false, 1080, 0, 1920, planes);
    };

    const int n = std::getenv("BENCH_FRAMES") ? std::atoi(std::getenv("BENCH_FRAMES")) : 20;
    timed("grade and finish, image engine", n, [&] {
        finished(applyGrade(grade, Image::fromBitmap(picture, ColourSpace::bt709, true), 1), false);
    });
    timed("finish alone, image engine", n,
          [&] { finished(Image::fromBitmap(picture, ColourSpace::bt709, true), false); });
    const CpuGrade cpu = CpuGrade::of(grade)->withFinish(*grade.vignette, *grade.grain, t, 1);
    timed("grade and finish, processor", n, [&] { GradedFrame::draw(*yuv, *out, cpu, {}); });
    // The grade's row loops alone, on this thread, on RGBA rows already in memory.
    yuv->toRgba(0, 1920, pixels.data(), 1080 * 4);
    const std::vector<std::uint8_t> decoded = pixels;
    timed("grade rows alone, processor, one thread", n, [&] {
        pixels = decoded;
        cpu.apply(pixels.data(), 1080 * 4, 1080, 1920, 0, 1920);
    });
    // The same under a camera move zooming in (half way through 1 to 1.15).
    EditDocument moved = doc;
    moved.moves = {{.from = 0, .to = 1, .zoom = std::vector<double>{1, 1.15}}};
    timed("grade, move and finish, image engine", n, [&] {
        const Image graded = applyGrade(grade, Image::fromBitmap(picture, ColourSpace::bt709, true), 1);
        finished(applyCameraMove(moved, graded, t, canvas), false);
    });
    const GradedFrame::Look movedLook{cpu, *CpuEffects::at(moved, t, 1), CpuCamera::of(*cameraMove(moved, t), 1080, 1920)};
    timed("grade, move and finish, processor", n, [&] { GradedFrame::draw(*yuv, *out, movedLook, {}); });
    timed("with glow, image engine", n, [&] {
        finished(applyGrade(grade, Image::fromBitmap(picture, ColourSpace::bt709, true), 1), true);
    });
    // The effects the processor draws over the grade and its finish, one at a time.
    for (const char* kind : {"glow", "rgb", "leak"}) {
        EditDocument withEffect = doc;
        withEffect.effects = {{.kind = kind, .from = 0, .to = 1}};
        const GradedFrame::Look look{cpu, *CpuEffects::at(withEffect, t, 1), std::nullopt};
        timed(("with " + std::string(kind) + ", processor").c_str(), n,
              [&] { GradedFrame::draw(*yuv, *out, look, {}); });
    }
    return 0;
}
