// Time of the image engine on a portrait 1080x1920 frame: a blurred backdrop, a dimmed picture, a card with
// a glass panel and a text-like overlay composited and read back as BGRA8 in BT.709, as the renderer does for
// every frame with a windowed b-roll.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"

using namespace kestrune;

namespace {

// Makes an opaque test picture: a ramp across, a ramp down and noise in the third channel. The
// same seed gives the same pixels, so runs can be compared.
Bitmap videoFrame(int w, int h, int seed) {
    Bitmap b(w, h);
    std::uint32_t state = 12345u + seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The unsigned state wraps on overflow, which the generator relies on. Its top six
            // bits give 0 to 63, so the noise byte stays between 96 and 159.
            state = state * 1664525u + 1013904223u;
            auto* p = b.pixel(x, y);
            p[0] = static_cast<std::uint8_t>((x * 255) / w);
            p[1] = static_cast<std::uint8_t>((y * 255) / h);
            p[2] = static_cast<std::uint8_t>(96 + (state >> 26));
            p[3] = 255;
        }
    return b;
}

// Describes one composited frame from back to front: dimmed backdrop, glass, card, overlay. t
// shifts the card by 2 % of the height per unit, so frames with different t differ.
Image frame(const Image& main, const Image& broll, const Image& overlay, int w, int h, double t) {
    const double s = 1;
    const ImageRect canvas{0, 0, double(w), double(h)};
    const Image black = Image::colour(ImageColour::black()).cropped(canvas);
    // Under the card: the picture blurred (sigma 22·s) and dimmed.
    const Image under =
        main.clampedToExtent().gaussianBlurred(22 * s).cropped(canvas).withOpacity(0.55).composited(black);
    // The card with a frosted glass panel: the picture blurred by the margin inside a rounded mask.
    const ImageRect card{w * 0.1, h * (0.3 + 0.02 * t), w * 0.8, h * 0.35};
    // Scaling comes before the move; the other way round the card's offset would be scaled too.
    // The two factors differ, 0.8 and 0.35 for a full-size b-roll, so the picture is squeezed to
    // fill the card.
    const Image placed = broll.scaled(card.width / broll.extent().width, card.height / broll.extent().height)
                             .translated(card.x, card.y);
    // The negative inset grows the card by 28 on each side, to 920x728, which leaves a rim of
    // glass around it.
    const Image mask = Image::roundedRectangle(card.insetBy(-28, -28), 44, ImageColour::white());
    // White at 22 % lies over a second blur of the already blurred backdrop, so each frame pays
    // for two large blurs.
    const Image frost = Image::colour(ImageColour::linear(1, 1, 1, 0.22))
                            .cropped(canvas)
                            .composited(under.clampedToExtent().gaussianBlurred(28 * s).cropped(canvas));
    const Image glass = frost.blendedWithMask(mask).composited(under);
    const Image cards =
        placed.blendedWithMask(Image::roundedRectangle(card, 24, ImageColour::white())).composited(glass);
    return overlay.translated(0, h * 0.75).composited(cards).cropped(canvas);
}

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    const int w = 1080, h = 1920;
    ImageContext context;
    std::printf("image engine on %s\n", context.rendererName().c_str());
    const Image main = Image::fromBitmap(videoFrame(w, h, 1), ColourSpace::bt709);
    const Image broll = Image::fromBitmap(videoFrame(w, h, 2), ColourSpace::bt709);
    // A strip 200 rows high that is fully transparent except for columns 101 to 979, where all
    // four bytes are 230, a nearly opaque white.
    std::vector<std::uint8_t> text(static_cast<std::size_t>(w) * 200 * 4, 0);
    for (std::size_t i = 0; i < text.size(); i += 4)
        if ((i / 4) % w > 100 && (i / 4) % w < 980) text[i] = text[i + 1] = text[i + 2] = text[i + 3] = 230;
    const Image overlay =
        Image::fromBGRA(w, 200, text.data(), static_cast<std::size_t>(w) * 4, true, ColourSpace::sRGB);

    // One output buffer serves all renders, with rows of 1080 * 4 = 4320 bytes and no padding.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    const ImageRect canvas{0, 0, double(w), double(h)};
    // Times only the render call: make(i) builds the image before the clock starts. Two untimed
    // renders come first so that one-off work stays out of the figures. The pass count printed is
    // that of the last render.
    auto timeRuns = [&](const char* name, auto&& make, int runs) {
        for (int i = 0; i < 2; ++i)
            context.render(make(i), canvas, out.data(), static_cast<std::size_t>(w) * 4);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const Image image = make(i);
            const auto start = std::chrono::steady_clock::now();
            context.render(image, canvas, out.data(), static_cast<std::size_t>(w) * 4);
            times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        std::printf("%-44s median %7.1f ms  mean %7.1f ms  (%lld passes)\n", name, times[times.size() / 2],
                    sum / times.size(), context.statistics().lastPasses);
    };
    timeRuns(
        "source read back as BGRA8 BT.709", [&](int) { return main; }, 10);
    timeRuns(
        "blur sigma 22 (pyramid) + crop",
        [&](int) { return main.clampedToExtent().gaussianBlurred(22).cropped(canvas); }, 10);
    timeRuns(
        "blur sigma 10 (direct) + crop",
        [&](int) { return main.clampedToExtent().gaussianBlurred(10, BlurMethod::direct).cropped(canvas); },
        5);
    // The mask moves one pixel per run, so the composite is not the same from one run to the next.
    timeRuns(
        "over + mask composite, no blur",
        [&](int i) {
            const Image mask =
                Image::roundedRectangle({100, 500 + double(i), 880, 700}, 44, ImageColour::white());
            return overlay.translated(0, 1400).composited(
                broll.scaled(0.8, 0.4).translated(108, 520).blendedWithMask(mask).composited(main));
        },
        10);
    // Each run raises t by 0.1, which moves the card by 0.02 * 0.1 * 1920 = 3.84 pixels.
    timeRuns(
        "frame: blurs + glass + card + overlay",
        [&](int i) { return frame(main, broll, overlay, w, h, 0.1 * i); }, 20);
    // As in a render: every frame brings newly decoded pictures (moved in, so no copy is timed).
    {
        const Bitmap mainPixels = videoFrame(w, h, 3), brollPixels = videoFrame(w, h, 4);
        std::vector<double> times;
        for (int i = 0; i < 12; ++i) {
            // The copies are made before the clock starts, since the moves below empty them and
            // the next run needs the pixels again. Unlike timeRuns, the time here also covers
            // making the images and describing the frame.
            Bitmap a = mainPixels, b = brollPixels;
            const auto start = std::chrono::steady_clock::now();
            const Image m = Image::fromBitmap(std::move(a), ColourSpace::bt709);
            const Image r = Image::fromBitmap(std::move(b), ColourSpace::bt709);
            context.render(frame(m, r, overlay, w, h, 0.1 * (i % 3)), canvas, out.data(),
                           static_cast<std::size_t>(w) * 4);
            // The first two of the twelve runs are warm-up and are dropped, leaving ten times.
            if (i >= 2) times.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        std::printf("%-44s median %7.1f ms\n", "frame with two new decoded pictures",
                    times[times.size() / 2]);
    }
    // Read last, from the one context used throughout, so the figures reflect every measurement
    // above.
    const auto st = context.statistics();
    std::printf("targets held %lld (%.1f MB), programs %lld\n", st.texturesHeld, st.bytesHeld / 1048576.0,
                st.programsCompiled);
    return 0;
}
