/*
 * Blends a picture over a flat blue by the soft levels of its person mask, once the mask is known
 * to fit the picture and to be bright enough on average.
 */
#include "KestruneCore/look/CutoutPreview.h"

#include <cmath>
#include <cstdint>

namespace kestrune {

int CutoutPreview::meanLevel(const PersonMask::Mask& mask) {
    // An empty mask counts as level 0, which also avoids dividing by zero below.
    if (mask.values.empty()) return 0;
    std::uint64_t sum = 0;
    for (const std::uint8_t v : mask.values) sum += v;
    return static_cast<int>(std::lround(static_cast<double>(sum) / static_cast<double>(mask.values.size())));
}

std::optional<Bitmap> CutoutPreview::make(const Bitmap& picture, const PersonMask& people) {
    if (picture.empty()) return std::nullopt;
    std::optional<PersonMask::Mask> mask;
    try {
        mask = people.mask(picture);
    } catch (const PersonMaskError&) {
        return std::nullopt;
    }
    // The loop below indexes mask and picture with the same coordinates, so their sizes must
    // agree.
    if (!mask || mask->width != picture.width || mask->height != picture.height) return std::nullopt;
    if (meanLevel(*mask) <= presence) return std::nullopt;
    Bitmap out(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const int m = mask->at(x, y);
            const std::uint8_t* from = picture.pixel(x, y);
            std::uint8_t* to = out.pixel(x, y);
            // Adding 127 rounds the division to nearest: 200 over 46 at level 128 gives 31569 /
            // 255, stored as 123.
            for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>((from[c] * m + backdrop[c] * (255 - m) + 127) / 255);
            to[3] = 255;
        }
    return out;
}

}  // namespace kestrune
