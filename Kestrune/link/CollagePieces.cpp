/*
 * Opens pictures, clips boxes to them and cuts the boxes out as PNGs. A crop first clips its boxes
 * in the picture's own pixels and works out the scale they need, so that the picture is decoded
 * once, at that scale, for all of them. The boxes are then converted to the decoded pixels, copied
 * out and shrunk if still too long. Opening, clipping and copying also serve the cut of named
 * pieces.
 */
#include "Kestrune/link/CollagePieces.h"
#include "Kestrune/link/CollageHelpers.h"

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kestrune::CollagePieces {

namespace {

/// Larger pictures than this are refused rather than decoded (a decompression bomb).
constexpr int largestSide = 16384;

}  // namespace

// Reads the size before decoding, so an oversized picture is refused without being decoded.
// `maxSide` refuses nothing: it is clamped to 1..largestSide and limits the decoded size.
Bitmap openPicture(const std::filesystem::path& file, int maxSide) {
    const std::optional<PhotoLoader::PixelSize> size = PhotoLoader::pixelSize(file);
    if (!size || size->width < 1 || size->height < 1 || size->width > largestSide ||
        size->height > largestSide)
        throw CollageError("couldn't open the picture");
    std::optional<Bitmap> picture = PhotoLoader::thumbnail(file, std::clamp(maxSide, 1, largestSide));
    if (!picture || picture->empty()) throw CollageError("couldn't open the picture");
    return std::move(*picture);
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

Bitmap cropped(const Bitmap& picture, const PixelRect& r) {
    Bitmap out(r.width, r.height);
    for (int row = 0; row < r.height; ++row)
        std::memcpy(out.pixel(0, row), picture.pixel(r.x, r.y + row), std::size_t(r.width) * 4);
    return out;
}

// In a picture 100 wide, x -3.5 with width 10 spans 0 to 6.5 and gives x 0, width 7.
PixelRect clip(const Rect& box, int width, int height) {
    const double x0 = std::max(box.x, 0.0);
    const double y0 = std::max(box.y, 0.0);
    const double x1 = std::min(box.x + box.width, double(width));
    const double y1 = std::min(box.y + box.height, double(height));
    // Written as !(a < b) rather than a >= b so that a NaN coordinate also ends in the empty
    // rectangle.
    if (!(x0 < x1) || !(y0 < y1)) return {};
    const int left = int(std::floor(x0));
    const int top = int(std::floor(y0));
    return {left, top, int(std::ceil(x1)) - left, int(std::ceil(y1)) - top};
}

std::vector<std::vector<std::uint8_t>> crop(const std::filesystem::path& file, const std::vector<Rect>& boxes,
                                            double maxSide, double maxPixels) {
    const std::optional<PhotoLoader::PixelSize> size = PhotoLoader::pixelSize(file);
    if (!size || size->width < 1 || size->height < 1 || size->width > largestSide || size->height > largestSide)
        throw CollageError("couldn't open the picture");
    // Each box in the picture's pixels, and the scale the largest needs to come out at `maxSide`.
    std::vector<PixelRect> rects;
    // The most demanding box sets the scale: with `maxSide` 1000, a box 2000 long needs 0.5 and
    // one 800 long needs 1, so together they need 1.
    double needed = 0;
    for (const Rect& box : boxes) {
        const PixelRect r = clip(box, size->width, size->height);
        if (r.width < smallestBox || r.height < smallestBox)
            throw CollageError("a box is outside the picture (" + sizeText(size->width, size->height) + ")");
        needed = std::max(needed, std::min(1.0, maxSide / std::max(r.width, r.height)));
        rects.push_back(r);
    }
    if (rects.empty()) return {};
    const double pixels = double(size->width) * double(size->height);
    // A picture of 16000 × 10000 px against 50 million pixels allows about 0.559, a longer side of
    // 8945.
    const double scale = std::min(needed, std::sqrt(std::max(maxPixels, 1.0) / pixels));
    const int longSide = std::max(size->width, size->height);
    const Bitmap picture = openPicture(file, std::max(1, int(std::ceil(longSide * std::min(scale, 1.0)))));
    const double sx = double(picture.width) / size->width;
    const double sy = double(picture.height) / size->height;

    std::vector<std::vector<std::uint8_t>> out;
    for (const PixelRect& box : rects) {
        // The box in the decoded picture's pixels, at least one pixel.
        const int left = std::clamp(int(std::floor(box.x * sx)), 0, picture.width - 1);
        const int top = std::clamp(int(std::floor(box.y * sy)), 0, picture.height - 1);
        const int right = std::clamp(int(std::ceil((box.x + box.width) * sx)), left + 1, picture.width);
        const int bottom = std::clamp(int(std::ceil((box.y + box.height) * sy)), top + 1, picture.height);
        const PixelRect r{left, top, right - left, bottom - top};
        const double fit = std::min(1.0, maxSide / std::max(r.width, r.height));
        Bitmap piece = cropped(picture, r);
        // The decoding scale follows the most demanding box, so the other pieces can still be
        // longer than `maxSide` here.
        if (fit < 1) piece = PhotoLoader::downscaled(piece, int(std::floor(fit * std::max(r.width, r.height))));
        std::vector<std::uint8_t> png = ImageFile::encodePNG(piece);
        if (png.empty()) throw CollageError("couldn't crop the picture");
        out.push_back(std::move(png));
    }
    return out;
}

}  // namespace kestrune::CollagePieces
