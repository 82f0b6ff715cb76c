/*
 * Reduces a clockwise rotation to one of four orientations and turns bitmaps accordingly, with
 * swapsSides and turnedUpright sharing one mapping so that a size computed from the first fits the
 * bitmap from the second.
 */
#include "KestruneCore/analysis/ImageOrientation.h"

#include <cstring>

namespace kestrune {

int normalizedDegrees(std::int64_t degrees) {
    std::int64_t d = degrees % 360;
    // The remainder takes the sign of the dividend: -90 stays -90 and becomes 270 here, while -360
    // gives 0.
    if (d < 0) d += 360;
    return static_cast<int>(d);
}

ImageOrientation imageOrientation(std::int64_t degrees) {
    switch (normalizedDegrees(degrees)) {
    case 90: return ImageOrientation::right;
    case 180: return ImageOrientation::down;
    case 270: return ImageOrientation::left;
    default: return ImageOrientation::up;
    }
}

bool swapsSides(std::int64_t degrees) {
    const ImageOrientation orientation = imageOrientation(degrees);
    return orientation == ImageOrientation::right || orientation == ImageOrientation::left;
}

Bitmap turnedUpright(const Bitmap& picture, std::int64_t degrees) {
    const ImageOrientation orientation = imageOrientation(degrees);
    if (orientation == ImageOrientation::up || picture.empty()) return picture;
    const int w = picture.width;
    const int h = picture.height;
    const bool quarter = orientation != ImageOrientation::down;
    // A quarter turn either way swaps the sides. With w = 3 and h = 2 turned right, the result is
    // 2 wide and 3 high, and pixel (0, 0) lands at (1, 0), the top right corner.
    Bitmap out(quarter ? h : w, quarter ? w : h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = 0;
            int ty = 0;
            switch (orientation) {
            case ImageOrientation::right: tx = h - 1 - y; ty = x; break;          // a quarter clockwise
            case ImageOrientation::down: tx = w - 1 - x; ty = h - 1 - y; break;   // a half turn
            case ImageOrientation::left: tx = y; ty = w - 1 - x; break;           // a quarter counter-clockwise
            case ImageOrientation::up: break;
            }
            // Four bytes are one whole pixel, so the channel order does not matter here.
            std::memcpy(out.pixel(tx, ty), picture.pixel(x, y), 4);
        }
    }
    return out;
}

}  // namespace kestrune
