// Milliseconds per frame of every transition kind on a 1080 × 1920 canvas: each kind is drawn at six
// points of its window between two photo-like pictures and rendered to BGRA pixels, after one frame that
// compiles its passes (reported apart).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/look/Transition.h"
#include "KestruneCore/look/TransitionTiming.h"

using namespace kestrune;

namespace {

/// A picture with detail everywhere: colour ramps with a checker of soft squares.
Bitmap picture(int w, int h, int seed) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            // Squares are 60 pixels wide, and the seed shifts their parity, so seeds 0 and 1 give
            // opposite checkers: the top left square has green 200 in one and 60 in the other.
            const bool check = ((x / 60) + (y / 60) + seed) % 2 == 0;
            // The ramp runs from 0 to 254 across the width, and the seed offsets it modulo 256.
            // With seed 1 and a width of 1080 it starts at 90, reaches 255 at x = 703 and wraps to
            // 0 at x = 704, which adds a hard vertical edge.
            p[0] = static_cast<std::uint8_t>((x * 255 / w + seed * 90) % 256);
            p[1] = static_cast<std::uint8_t>(check ? 200 : 60);
            p[2] = static_cast<std::uint8_t>((y * 255 / h + seed * 40) % 256);
            p[3] = 255;
        }
    return b;
}

// The floating-point count keeps the fractions of a millisecond that a whole-number duration would
// drop.
double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    const int w = 1080, h = 1920;
    const ImageRect canvas{0, 0, double(w), double(h)};
    ImageContext& context = ImageContext::forThisThread();
    const Image incoming = Image::fromBitmap(picture(w, h, 0), ColourSpace::bt709);
    const Image outgoing = Image::fromBitmap(picture(w, h, 1), ColourSpace::bt709);
    // One buffer serves every frame, so its allocation stays out of the timings.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    auto render = [&](const Image& image) { context.render(image, canvas, pixels.data(), std::size_t(w) * 4); };

    const char* kinds[] = {"fade", "slide", "push", "whip", "wipe", "iris", "scale", "tear", "flip", "mosaic",
                           "dust", "bubbles", "flash-through-white", "light-leak", "whip-pan", "cinematic-zoom",
                           "chromatic-split", "glitch-blend", "sdf-iris", "domain-warp", "flash", "dip", "zoomIn",
                           "zoomOut", "blur", "spin", "glitch", "kaleido", "sweep", "sweepHatch", "sweepThrough",
                           "sweepHatchThrough", "swirl", "paperSweep", "prism", "leak"};
    std::printf("renderer: %s\n", context.rendererName().c_str());
    std::printf("%-20s %12s %12s\n", "kind", "first (ms)", "ms/frame");

    // The picture alone, as the baseline every transition adds to.
    render(incoming);
    // The clock starts after one untimed render of the same picture, so the baseline, like the
    // kinds below, leaves out its first frame.
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) render(incoming);
    std::printf("%-20s %12s %12.1f\n", "(no transition)", "-", milliseconds(std::chrono::steady_clock::now() - begin) / 6);

    const int samples = 6;
    for (const char* kind : kinds) {
        EditDocument::Transition transition;
        transition.kind = kind;
        transition.at = 1;
        transition.dur = 0.6;
        const TransitionTiming window = TransitionTiming::of(transition);
        auto frame = [&](int i) {
            // Divides the window into samples + 1 equal slots and takes the middle of slot i. With
            // six samples, i = 0 to 5 falls at 0.07 to 0.79 of the window, and i = 6 at 0.93,
            // still inside it.
            const double t = window.start + window.duration * (i + 0.5) / (samples + 1);
            render(applyTransition({transition}, incoming, outgoing, false, t, canvas, 1));
        };
        auto start = std::chrono::steady_clock::now();
        // Index 6 is the slot the timed loop never draws, so the first frame repeats none of the
        // measured times.
        frame(samples);
        const double first = milliseconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < samples; ++i) frame(i);
        const double each = milliseconds(std::chrono::steady_clock::now() - start) / samples;
        std::printf("%-20s %12.1f %12.1f\n", kind, first, each);
        // Shows each row as soon as it is measured, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}
