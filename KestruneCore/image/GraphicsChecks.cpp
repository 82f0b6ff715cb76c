/*
 * Turns down numbers and text that the rasters cannot work with, by throwing a RenderError that
 * names the thing and the value. The checks keep no state; checkedBox() also returns its four
 * numbers as a Box. describeNumber() writes offending values into the messages. Finiteness is
 * tested by name or through a negated comparison, because ordinary comparisons with NaN are false
 * and would let it through.
 */
#include "KestruneCore/image/GraphicsChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::Graphics {

namespace {

constexpr double maxCoordinate = 1e6;

}  // namespace

std::string describeNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void checkFontSize(double size) {
    if (!std::isfinite(size) || size <= 0 || size > maxRasterSide)
        throw RenderError("text size must be a positive number of at most " + std::to_string(maxRasterSide) +
                          " pixels, not " + describeNumber(size));
}

void checkLine(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 of
    // é count as one character. Malformed text is not refused here.
    const auto n = std::count_if(text.begin(), text.end(),
                                 [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (n > maxLineCharacters)
        throw RenderError("text line too long to draw: " + std::to_string(n) + " characters, at most " +
                          std::to_string(maxLineCharacters));
}

Box checkedBox(const std::vector<double>& box, std::string_view what) {
    const std::string name(what);
    // The count comes first because the corners are read by index below.
    if (box.size() != 4)
        throw RenderError(name + " box must be four numbers x0, y0, x1, y1, not " +
                          std::to_string(box.size()));
    for (double v : box)
        if (!std::isfinite(v) || std::abs(v) > maxCoordinate)
            throw RenderError(name + " box holds " + describeNumber(v) +
                              ", outside the still picture's coordinates");
    const Box b{box[0], box[1], box[2], box[3]};
    // Equal corners pass, so a box may have no width or no height.
    if (b.x0 > b.x1 || b.y0 > b.y1)
        throw RenderError(name + " box must have x0 <= x1 and y0 <= y1, not " + describeNumber(b.x0) + ", " +
                          describeNumber(b.y0) + ", " + describeNumber(b.x1) + ", " + describeNumber(b.y1));
    return b;
}

void checkPlacement(double x, double y, double zoom, double scale, std::string_view what) {
    const std::string name(what);
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > maxCoordinate || std::abs(y) > maxCoordinate)
        throw RenderError(name + " placement " + describeNumber(x) + ", " + describeNumber(y) +
                          " is outside the canvas");
    if (!std::isfinite(zoom) || zoom <= 0 || zoom > maxCoordinate)
        throw RenderError(name + " zoom must be a positive number, not " + describeNumber(zoom));
    if (!std::isfinite(scale) || scale <= 0 || scale > maxCoordinate)
        throw RenderError(name + " scale must be a positive number, not " + describeNumber(scale));
}

void checkRasterSize(double width, double height, std::string_view what) {
    const std::string name(what);
    // NaN fails width >= 1, so the negation refuses it. The area is multiplied in double, which
    // does not overflow as int could. The message rounds as Canvas::make() does: 100.7 by 50.2 is
    // reported as 100 x 51.
    if (!(width >= 1) || !(height >= 1) || width > maxRasterSide || height > maxRasterSide ||
        width * height > static_cast<double>(maxRasterPixels))
        throw RenderError(name + " would be " + describeNumber(std::floor(width)) + " x " +
                          describeNumber(std::ceil(height)) + " pixels, beyond " +
                          std::to_string(maxRasterSide) + " pixels a side or " +
                          std::to_string(maxRasterPixels / (1 << 20)) + " megapixels");
}

}  // namespace kestrune::Graphics
