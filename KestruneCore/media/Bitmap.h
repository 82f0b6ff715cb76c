#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

/// A picture in memory for the analysis: 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom
/// with no padding. Frames read from movies, loaded photos and drawn test pictures all come as bitmaps.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

}  // namespace kestrune
