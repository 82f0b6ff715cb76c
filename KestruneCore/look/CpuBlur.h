#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

/// A wide Gaussian blur of a picture of three float channels (linear light, opaque, edges clamped) worked on
/// the processor as the image engine's pyramid works it: the picture halved k times (the first halving a
/// 2 × 2 box for wide blurs, the others the [1 3 3 1]/8 filter), the smallest copy blurred by the variance
/// that is left, and read back with a bilinear enlargement. Levels lie on the engine's grid (texels of
/// 2^k pixels counted from the picture's bottom-left corner), so both give the same picture to within
/// rounding. Steps: halve() for rows of the first level (any number at once on different threads), then
/// finish() on one thread, then row() for any rows on any threads.
class CpuBlur {
public:
    /// The blur of `sigma` pixels for a picture of `width` × `height` pixels; none when the engine would
    /// blur it without its pyramid (sigma under 2.5 or not finite) or the picture is empty.
    static std::optional<CpuBlur> of(double sigma, int width, int height);

    /// Rows of the picture: channel c of pixel x of row `row` (0 the top one) at planes[c][row × width + x].
    struct Planes {
        const float* r;
        const float* g;
        const float* b;
    };

    /// How many rows the first level has (see halve()).
    int firstLevelRows() const;
    /// Rows [from, to) of the first level (0 its bottom row, beyond the picture by the level's margin
    /// included: from −margin) worked out from `picture`.
    void halve(const Planes& picture, int from, int to);
    /// The first level's lowest row index (its margin below the picture, as a negative number).
    int firstLevelFrom() const;
    /// The first level's rows [from, to) (numbered as for halve()) that read only the picture's rows
    /// [top, bottom) (0 the top one) and none of them held to its top or bottom edge: those halve() can
    /// work out once these rows are there. `to` is `from` when there are none.
    std::pair<int, int> firstLevelRowsWithin(int top, int bottom) const;
    /// The other levels and the blur of the smallest, once every row of the first level is there.
    void finish();
    /// The blurred row `row` (0 the top one) of the picture, `width` values in each of r, g and b.
    void row(int row, float* r, float* g, float* b) const;

private:
    struct Level {
        int grid = 1;       // pixels a texel
        int margin = 0;     // texels kept beyond each side of the picture
        int columns = 0;    // texels across, margins included
        int rows = 0;
        std::array<std::vector<float>, 3> c;  // texel (i, j) at (j + margin) × columns + i + margin; j from the bottom
        float* rowOf(int k, int j);
    };
    CpuBlur() = default;

    int width_ = 0, height_ = 0;
    bool box_ = false;
    std::vector<Level> levels_;   // levels 1 … k (the first one's texels kept only when it is the last)
    std::array<std::vector<float>, 3> across_;  // with two levels or more: the first's rows halved across
    std::vector<float> weights_;  // the small blur's weights from its centre out
    std::array<std::vector<float>, 3> blurred_;  // the smallest level blurred (its layout)
    // For each column of the picture: the last level's texels it lies between and the weight of the second.
    std::vector<int> columnLow_, columnHigh_;
    std::vector<float> columnWeight_;
    // The same for every 16 columns from the first of them: the lowest texel, and each column's two texels
    // counted from it (all under 16, or the vectors are empty and the columns are read one by one).
    std::vector<int> blockBase_, blockLow_, blockHigh_;
};

}  // namespace kestrune
