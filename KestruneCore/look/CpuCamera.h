#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "KestruneCore/look/CameraMove.h"

namespace kestrune {

/// A camera move drawn on the processor for an opaque 8-bit BT.709 picture that fills the canvas: each
/// frame pixel reads the picture where the move's map takes it back to, held inside the picture's edge
/// pixels, between the four pixels around that point in linear light, as the image engine's passes read a
/// moved 8-bit picture. Moves that zoom in (1 and more) without a rotation are drawn here; the rest (zooming
/// out over the ground, a rotation) are the engine's. Rows are worked on in vectorised loops, any number of
/// bands at once on different threads.
class CpuCamera {
public:
    /// The move `move` of a picture of `width` × `height` pixels (the canvas), or none when this code does
    /// not draw it (see above) or it moves nothing.
    static std::optional<CpuCamera> of(const CameraMove& move, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    /// The picture's rows [first, last) (counted from the top, both even or at the picture's edge) that
    /// frame rows [top, bottom) read.
    struct Rows {
        int first = 0, last = 0;
    };
    Rows sourceRows(int top, int bottom) const;

    /// Frame rows [top, bottom) in linear light, not yet graded: `rows` holds the picture's rows
    /// [source.first, source.last) as RGBA, `stride` bytes apart (as sourceRows() gives them, or more);
    /// frame row `top + k` goes to r, g and b from `k · width()` on.
    void sample(const std::uint8_t* rows, std::size_t stride, Rows source, int top, int bottom, float* r, float* g,
                float* b) const;

private:
    CpuCamera() = default;

    int width_ = 0, height_ = 0;
    // Frame point (x, y) (image space, y up) reads the picture at (a·x + tx, d·y + ty).
    float a_ = 1, d_ = 1, tx_ = 0, ty_ = 0;
    // For each frame column, the two picture columns it lies between and the weight of the second.
    std::vector<int> column0_, column1_;
    std::vector<float> columnWeight_;
    int firstColumn_ = 0, lastColumn_ = 0;  // the picture columns [first, last) read
    // On processors with AVX-512, the first column read by each whole group of 16 frame columns, when each
    // group's columns lie within 32 of it; otherwise empty.
    std::vector<int> groupBase_;

    struct Row {
        int below = 0, above = 0;  // picture rows counted from the top
        float weight = 0;          // of the row above
    };
    Row rowOf(int row) const;
};

}  // namespace kestrune
