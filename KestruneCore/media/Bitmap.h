#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrune {

/// A picture in memory for the analysis: 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom
/// with no padding. Frames read from movies, loaded photos and drawn test pictures all come as bitmaps.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    /// Where the pixels lie, when whoever made the bitmap knows it (a graphic read from the frame cache):
    /// one pair a row, and every pixel of row y outside [rowSpans[y].first, rowSpans[y].second) is four
    /// zero bytes, so that readers skip clear rows and margins without looking at them. Empty when not
    /// known. Whoever draws outside a row's span clears the spans (or widens them).
    std::vector<std::pair<int, int>> rowSpans;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

    bool empty() const { return width <= 0 || height <= 0; }
    /// Whether rowSpans holds a span for every row, each inside the row.
    bool knowsRowSpans() const {
        if (empty() || rowSpans.size() != static_cast<std::size_t>(height)) return false;
        for (const auto& [from, to] : rowSpans)
            if (from < 0 || from > to || to > width) return false;
        return true;
    }
    std::uint8_t* pixel(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

}  // namespace kestrune
