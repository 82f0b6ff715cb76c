#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

/// The failure of the picture cut-outs: one plain sentence for the AI.
class CollageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Boxes cut out of a picture file, in pixels of the upright picture (its orientation tag applied), origin
/// at the top left. Synchronous; runs on any thread.
namespace CollagePieces {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// Whole-pixel rectangle: the box clipped to a W × H picture, rounded outward.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

/// The box clipped to (0, 0, W, H) and rounded outward to whole pixels; empty when they do not meet.
PixelRect clip(const Rect& box, int width, int height);

/// One PNG per box, scaled down so that its longer side is at most `maxSide` (never enlarged). Throws
/// "couldn't open the picture", "a box is outside the picture (W×H)" for a clipped box narrower or lower
/// than 8 pixels, and "couldn't crop the picture".
std::vector<std::vector<std::uint8_t>> crop(const std::filesystem::path& picture,
                                            const std::vector<Rect>& boxes, double maxSide);

}  // namespace CollagePieces

}  // namespace kestrune
