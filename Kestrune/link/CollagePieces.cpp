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

PixelRect clip(const Rect& box, int width, int height) {
    const double x0 = std::max(box.x, 0.0);
    const double y0 = std::max(box.y, 0.0);
    const double x1 = std::min(box.x + box.width, double(width));
    const double y1 = std::min(box.y + box.height, double(height));
    if (!(x0 < x1) || !(y0 < y1)) return {};
    const int left = int(std::floor(x0));
    const int top = int(std::floor(y0));
    return {left, top, int(std::ceil(x1)) - left, int(std::ceil(y1)) - top};
}

std::vector<std::vector<std::uint8_t>> crop(const std::filesystem::path& file, const std::vector<Rect>& boxes,
                                            double maxSide) {
    const std::optional<Bitmap> picture = openPicture(file);

    std::vector<std::vector<std::uint8_t>> out;
    for (const Rect& box : boxes) {
        const PixelRect r = clip(box, picture->width, picture->height);
        if (r.width < smallestBox || r.height < smallestBox)
            throw CollageError("a box is outside the picture (" + sizeText(picture->width, picture->height) +
                               ")");
        const double scale = std::min(1.0, maxSide / std::max(r.width, r.height));
        Bitmap piece = cropped(*picture, r);
        if (scale < 1)
            piece = PhotoLoader::downscaled(piece, int(std::floor(scale * std::max(r.width, r.height))));
        std::vector<std::uint8_t> png = ImageFile::encodePNG(piece);
        if (png.empty()) throw CollageError("couldn't crop the picture");
        out.push_back(std::move(png));
    }
    return out;
}

}  // namespace kestrune::CollagePieces
