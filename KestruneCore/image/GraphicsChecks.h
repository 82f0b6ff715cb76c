#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::Graphics {

// Checks of the numbers that reach the rasters from the edit document and the renderer. Each throws a
// RenderError naming what is wrong.

/// A number as error messages write it: up to six significant digits, "NaN", "infinity".
std::string describeNumber(double value);

/// A font size in pixels: finite, above 0 and at most maxRasterSide.
void checkFontSize(double size);

/// One line of text: at most maxLineCharacters code points.
void checkLine(std::string_view text);

/// A highlight box: four finite numbers x0, y0, x1, y1 with x0 ≤ x1 and y0 ≤ y1, each within ±1,000,000.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Box checkedBox(const std::vector<double>& box, std::string_view what);

/// Where a still lies on the design canvas and how it is scaled: x, y finite; zoom and scale finite and > 0.
void checkPlacement(double x, double y, double zoom, double scale, std::string_view what);

/// A raster's pixel size before it is made: both sides at least 1 and at most maxRasterSide, and at most
/// maxRasterPixels in all. `width` and `height` may be any double (NaN and infinities are refused).
void checkRasterSize(double width, double height, std::string_view what);

}  // namespace kestrune::Graphics
