/*
 * Scores a picture's fine detail at one common scale: the pixels are flattened to grey, resized to
 * a fixed width and run through a Laplacian whose spread is the result.
 */
#include "KestruneCore/analysis/Sharpness.h"

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kestrune {

namespace {

constexpr int copyWidth = 320;

}  // namespace

double sharpness(const Bitmap& picture) {
    if (picture.empty() || picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4)
        return 0;
    // Widened to 64 bits before multiplying; 1920 by 1080 gives 1080 × 320 / 1920 = 180 rows.
    const std::int64_t rows0 = static_cast<std::int64_t>(picture.height) * copyWidth / picture.width;
    // Two rows have no inner row, so n below would be 0 and the divisions meaningless.
    if (rows0 <= 2) return 0;
    const int rows = static_cast<int>(rows0);

    // Grey over black, as the picture drawn into an opaque grey canvas.
    cv::Mat grey(picture.height, picture.width, CV_8UC1);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* out = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            // The cast truncates, so adding 0.5 rounds to the nearest level.
            out[x] = static_cast<std::uint8_t>(luma * p[3] / 255.0 + 0.5);
        }
    }
    cv::Mat copy;
    cv::resize(grey, copy, cv::Size(copyWidth, rows), 0, 0, cv::INTER_AREA);

    double sum = 0;
    double sumSquares = 0;
    for (int y = 1; y < rows - 1; ++y) {
        const std::uint8_t* above = copy.ptr<std::uint8_t>(y - 1);
        const std::uint8_t* row = copy.ptr<std::uint8_t>(y);
        const std::uint8_t* below = copy.ptr<std::uint8_t>(y + 1);
        for (int x = 1; x < copyWidth - 1; ++x) {
            // A pixel 10 levels above flat surroundings gives -40 here and +10 at its four
            // neighbours.
            const double l = double(row[x - 1]) + row[x + 1] + above[x] + below[x] - 4.0 * row[x];
            sum += l;
            sumSquares += l * l;
        }
    }
    const double n = double(copyWidth - 2) * (rows - 2);
    const double mean = sum / n;
    const double variance = sumSquares / n - mean * mean;
    // Rounding can leave a tiny negative difference when the Laplacian hardly varies.
    return variance > 0 ? variance : 0;
}

}  // namespace kestrune
