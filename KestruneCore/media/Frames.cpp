/*
 * Free functions over FrameGenerator and ImageFile, plus two calculations of their own. The
 * reading functions fill in generator options or pass a call straight on, and the one-picture read
 * opens a generator that lives only for that call. Writing is handed to ImageFile. The sharpness
 * measure shrinks a picture to a small grey copy and returns the variance of an edge filter over
 * it, and the time sampler spaces moments evenly over a half-open range. No state is kept between
 * calls.
 */
#include "KestruneCore/media/Frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::Frames {

// The file is opened here, not at the first picture, so a MediaError for an unreadable file or a
// bad option comes from this call.
FrameGenerator generator(const std::filesystem::path& file, double tolerance, std::optional<int> maxSize,
                         int rotation) {
    FrameGenerator::Options options;
    options.tolerance = tolerance;
    options.maxSize = maxSize;
    options.rotation = rotation;
    return FrameGenerator(file, options);
}

// The result can be shorter than `times` and is in time order, so match pictures by their `time`,
// not by index.
std::vector<FrameGenerator::Image> images(FrameGenerator& generator, const std::vector<double>& times) {
    return generator.images(times);
}

void forEachImage(FrameGenerator& generator, const std::vector<double>& times,
                  const std::function<void(double time, Bitmap&& picture)>& body) {
    generator.forEachImage(times, body);
}

// The tolerance stays at 0. Opening happens outside the try, so its failures arrive as MediaError,
// while a failure to decode the picture arrives as RenderError.
Bitmap frame(const std::filesystem::path& file, double time, std::optional<int> maxSize, int rotation) {
    FrameGenerator::Options options;
    options.maxSize = maxSize;
    options.rotation = rotation;
    FrameGenerator generator(file, options);
    Bitmap picture;
    try {
        picture = generator.frame(time);
    } catch (const MediaError&) {
        throw RenderError("frame render failed");
    }
    if (picture.empty()) throw RenderError("frame render failed");
    return picture;
}

void writePNG(const Bitmap& picture, const std::filesystem::path& file) { ImageFile::writePNG(picture, file); }

void writeJPEG(const Bitmap& picture, const std::filesystem::path& file, double quality) {
    ImageFile::writeJPEG(picture, file, quality);
}

void saveJPEG(const Bitmap& picture, const std::filesystem::path& file, double quality) {
    writeJPEG(picture, file, quality);
}

namespace {

// Width of the grey copy that sharpness measures. Its results depend on this scale, so values
// taken with different widths don't compare.
constexpr int copyWidth = 320;

/// The share of each source sample in each destination sample when `from` samples are averaged into
/// `to` by area: destination i covers the source interval [i·from/to, (i+1)·from/to).
struct AreaWeights {
    struct Tap {
        int first = 0;
        std::vector<double> weights;
    };
    std::vector<Tap> taps;

    // Example: from 3 to 2 gives a scale of 1.5. Destination 0 covers [0, 1.5) with weights 2/3
    // and 1/3 from sample 0; destination 1 covers [1.5, 3) with 1/3 and 2/3 from sample 1.
    AreaWeights(int from, int to) : taps(static_cast<std::size_t>(to)) {
        const double scale = double(from) / to;
        for (int i = 0; i < to; ++i) {
            const double a = i * scale;
            const double b = (i + 1) * scale;
            Tap& tap = taps[static_cast<std::size_t>(i)];
            // Both ends are held to the last sample, since rounding in `i * scale` could otherwise
            // point past the row.
            tap.first = std::min(static_cast<int>(std::floor(a)), from - 1);
            const int last = std::min(static_cast<int>(std::ceil(b)) - 1, from - 1);
            for (int s = tap.first; s <= std::max(last, tap.first); ++s) {
                const double overlap = std::min(b, double(s + 1)) - std::max(a, double(s));
                // Dividing by the interval's length makes the weights add up to 1, so a flat area
                // keeps its grey level.
                tap.weights.push_back(std::max(overlap, 0.0) / scale);
            }
        }
    }
};

}  // namespace

double sharpness(const Bitmap& picture) {
    if (picture.empty() || picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return 0;
    // Keeps the proportions, rounded down: 1080 x 1920 gives 1920 * 320 / 1080 = 568 rows. The
    // product is taken in 64 bits so that it can't overflow an int.
    const std::int64_t rows0 = static_cast<std::int64_t>(picture.height) * copyWidth / picture.width;
    // The filter below needs a row above and below, so two rows or fewer leave nothing to measure
    // and would make `n` zero.
    if (rows0 <= 2) return 0;
    const int rows = static_cast<int>(rows0);

    // Grey over black, as the picture drawn into an opaque grey canvas.
    std::vector<double> grey(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            grey[static_cast<std::size_t>(y) * picture.width + x] = luma * p[3] / 255.0;
        }

    // Area averaging, columns first, then rows; the copy holds whole grey levels as an 8-bit one would.
    const AreaWeights across(picture.width, copyWidth);
    const AreaWeights down(picture.height, rows);
    // Kept as unrounded doubles, so that rounding happens once, after both passes.
    std::vector<double> narrow(static_cast<std::size_t>(copyWidth) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const double* row = grey.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < copyWidth; ++x) {
            const auto& tap = across.taps[static_cast<std::size_t>(x)];
            double v = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) v += tap.weights[k] * row[tap.first + k];
            narrow[static_cast<std::size_t>(y) * copyWidth + x] = v;
        }
    }
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(copyWidth) * rows);
    for (int y = 0; y < rows; ++y) {
        const auto& tap = down.taps[static_cast<std::size_t>(y)];
        for (int x = 0; x < copyWidth; ++x) {
            double v = 0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k)
                v += tap.weights[k] * narrow[(tap.first + k) * copyWidth + x];
            copy[static_cast<std::size_t>(y) * copyWidth + x] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }

    double sum = 0;
    double sumSquares = 0;
    for (int y = 1; y < rows - 1; ++y) {
        const std::uint8_t* above = copy.data() + static_cast<std::size_t>(y - 1) * copyWidth;
        const std::uint8_t* row = above + copyWidth;
        const std::uint8_t* below = row + copyWidth;
        for (int x = 1; x < copyWidth - 1; ++x) {
            // Four neighbours minus four times the centre: zero on flat areas and even ramps,
            // large at edges. A lone 255 on black gives -1020 there and 255 at each direct
            // neighbour. The outermost pixels lack a neighbour and are left out.
            const double l = double(row[x - 1]) + row[x + 1] + above[x] + below[x] - 4.0 * row[x];
            sum += l;
            sumSquares += l * l;
        }
    }
    const double n = double(copyWidth - 2) * (rows - 2);
    const double mean = sum / n;
    const double variance = sumSquares / n - mean * mean;
    // Rounding can bring the difference slightly below zero for a nearly flat picture; that counts
    // as 0.
    return variance > 0 ? variance : 0;
}

// Times from `from` up to but not including `to`. `minStep` wins over the even spacing when
// larger, giving fewer times: 0 to 10 with count 4 has an even step of 2.5, but a `minStep` of 3
// yields 0, 3, 6, 9. A count below 1 acts as 1, and a non-finite `minStep` is ignored.
std::vector<double> sampleTimes(double from, double to, int count, double minStep) {
    std::vector<double> times;
    if (!std::isfinite(from) || !std::isfinite(to) || !(from < to)) return times;
    const double even = (to - from) / std::max(count, 1);
    const double step = std::isfinite(minStep) ? std::max(minStep, even) : even;
    if (!(step > 0)) return times;
    for (std::int64_t i = 0;; ++i) {
        // Computed from the index instead of adding up steps, so rounding errors don't accumulate.
        const double t = from + static_cast<double>(i) * step;
        if (!(t < to)) break;
        times.push_back(t);
    }
    return times;
}

}  // namespace kestrune::Frames
