#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/media/Bitmap.h"
#include "KestruneCore/media/FrameGenerator.h"

/// Many frames laid out as one grid picture, each with its time printed on it, so that a set of moments
/// reaches the AI as a single image.
namespace kestrune::ContactSheet {

/// Bounds of what a sheet accepts.
inline constexpr int maxColumns = 100;
inline constexpr int maxCellWidth = 4096;
inline constexpr std::size_t maxFrames = 2000;
/// Largest side of a sheet, and most pixels in all, so that a sheet takes at most about 160 MB.
inline constexpr int maxSide = 16384;
inline constexpr std::int64_t maxPixels = 40'000'000;

/// The shape of a sheet: cells `cellWidth` × `cellHeight` in `columns` × `rows`, 4 pixels apart and 4
/// from the edges.
struct Layout {
    int columns = 0;
    int rows = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Layout&) const = default;
};

/// The layout of `count` frames in `columns` columns of cells `width` pixels wide, shaped like the first
/// frame (`firstWidth` × `firstHeight`): cell height = whole part of width × firstHeight ÷ firstWidth, at
/// least 1; rows = count ÷ columns rounded up; sheet width = columns × width + (columns + 1) × 4, height
/// likewise with the rows. std::invalid_argument when count, columns or width lie outside 1 to their
/// bounds above, the first frame has no pixels, or the sheet would be larger than maxSide on a side or
/// than maxPixels in all.
Layout layout(std::size_t count, int columns, int width, int firstWidth, int firstHeight);

/// The tag printed on a frame at `seconds`: one decimal and "s" ("12.5s").
std::string timeText(double seconds);

/// The sheet of `frames` in their order, left to right and top to bottom from the top left: opaque, grey
/// 0.1 between the cells; each picture stretched into its cell; at each cell's lower left a tag of black
/// at 60 % opacity, w ÷ 7 high and as wide as the time's text plus 10 pixels, with the time in white
/// DejaVu Sans Bold of size w ÷ 9 on a baseline w ÷ 30 above the cell's bottom, 5 pixels in. None when
/// there are no frames or the drawing surface cannot be made. std::invalid_argument as layout() says, and
/// for a frame whose picture is empty or whose pixels do not match its size, or whose time is not a
/// finite number.
std::optional<Bitmap> make(const std::vector<FrameGenerator::Image>& frames, int columns, int width);

}  // namespace kestrune::ContactSheet
