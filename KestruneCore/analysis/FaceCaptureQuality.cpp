/*
 * Scores how well a face is captured from its size, its sharpness and the detector's confidence.
 * grey() turns a picture into one byte per pixel, and of() can then score any number of faces on
 * that result.
 */
#include "KestruneCore/analysis/FaceCaptureQuality.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrune {

namespace {

constexpr double qualityFaceWidth = 96;  // pixels of the face whose sharpness counts for the quality
constexpr double sharpnessHalf = 100;    // Laplacian variance at which the sharpness term is 0.5

}  // namespace

// Transparent pixels turn black; adding 0.5 rounds to the nearest level.
std::vector<std::uint8_t> FaceCaptureQuality::grey(const Bitmap& picture) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(picture.width, 0)) *
                                  std::max(picture.height, 0));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            out[static_cast<std::size_t>(y) * picture.width + x] =
                static_cast<std::uint8_t>((0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * p[3] / 255.0 + 0.5);
        }
    return out;
}

double FaceCaptureQuality::of(const std::vector<std::uint8_t>& grey, int width, int height, double x,
                              double y, double w, double h, double confidence) {
    // Written as !(w > 0) so that a NaN width is refused too.
    if (width <= 0 || height <= 0 || grey.size() < static_cast<std::size_t>(width) * height || !(w > 0))
        return 0;
    // On 1920 × 1080 the full width is 270 pixels, so a face 135 wide gets 0.5.
    const double sizeTerm = std::min(1.0, w / (0.25 * std::min(width, height)));
    // Wraps the caller's bytes without copying; they are only read, so the const_cast changes
    // nothing.
    const cv::Mat picture(height, width, CV_8UC1, const_cast<std::uint8_t*>(grey.data()));
    cv::Rect crop(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                  static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
    // Boxes may reach past the picture; only the part inside is measured.
    crop &= cv::Rect(0, 0, width, height);
    if (crop.width < 3 || crop.height < 3) return 0;
    cv::Mat scaled;
    // One common face width makes sharpness comparable between small and large faces.
    const double scale = qualityFaceWidth / crop.width;
    cv::resize(picture(crop), scaled, cv::Size(), scale, scale,
               scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Mat laplacian;
    cv::Laplacian(scaled, laplacian, CV_64F, 1);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    const double variance = deviation[0] * deviation[0];
    // A variance of 300 gives a sharpness term of 0.75.
    return confidence * sizeTerm * variance / (variance + sharpnessHalf);
}

}  // namespace kestrune
