#pragma once

#include <cstdint>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// How a picture is read: the rotation convention of the analysis. A rotation is a whole number of degrees
/// clockwise, brought into 0...359; 90 means the picture must be turned a quarter clockwise to stand upright
/// (orientation right), 180 upside down (down), 270 a quarter counter-clockwise (left), and every other
/// value is read as it stands (up). The values are those of the EXIF orientation tag.
enum class ImageOrientation : std::uint32_t {
    up = 1,
    down = 3,
    right = 6,
    left = 8,
};

/// `degrees` brought into 0...359 (remainder of division by 360, plus 360 when negative).
int normalizedDegrees(std::int64_t degrees);

/// The orientation that reads a picture turned by `degrees`: 90 right, 180 down, 270 left, else up.
ImageOrientation imageOrientation(std::int64_t degrees);

/// Whether reading with `degrees` swaps the picture's width and height: true for the orientations right
/// and left. A rotation that is no multiple of 90 reads the picture up and keeps its sides.
bool swapsSides(std::int64_t degrees);

/// The picture turned clockwise as `imageOrientation(degrees)` says: a quarter, a half or three quarters
/// turn, pixel for pixel; an unchanged copy for orientation up.
Bitmap turnedUpright(const Bitmap& picture, std::int64_t degrees);

}  // namespace kestrune
