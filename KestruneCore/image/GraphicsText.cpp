/*
 * Measures single lines of text and draws blocks of them as a card: dark letters on a white shape
 * that follows the rows. Sizes and lines are checked before a FontLibrary session is opened, which
 * locks the fonts for its lifetime. detail::textCard() draws the row boxes and the letters on two
 * canvases of the same size, blurs and cuts the boxes into the smooth shape, and lays the letters
 * over it pixel by pixel. Blur and blending run after the session has ended, so other threads can
 * use the fonts meanwhile.
 */
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/GraphicsCanvas.h"
#include "KestruneCore/image/GraphicsChecks.h"
#include "KestruneCore/image/GraphicsFontLibrary.h"
#include "KestruneCore/image/GraphicsTextCard.h"
#include "KestruneCore/image/RasterBlur.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/platform/DataFolder.h"

namespace kestrune::Graphics {

namespace {

constexpr int cardWeight = 700;
constexpr double textGrey = 0.067;

struct LayoutFree {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

// The line's typographic box (x and width) and ink box, in pixels, relative to its start on the baseline.
struct Extents {
    double logicalX = 0;
    double width = 0;
    Rect ink;
};

Extents extents(PangoLayout* layout) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    PangoRectangle ink{}, logical{};
    if (line) pango_layout_line_get_extents(line, &ink, &logical);
    const auto px = [](int units) { return static_cast<double>(units) / PANGO_SCALE; };
    return Extents{px(logical.x), px(logical.width),
                   Rect{px(ink.x), px(ink.y), px(ink.width), px(ink.height)}};
}

}  // namespace

std::vector<std::filesystem::path> defaultFontFolders() {
    // The order matters: the first folder that holds the file is used, so a font in the data
    // folder wins over the system's.
    return {DataFolder::file("fonts"), "/usr/share/fonts/truetype/inter-vf", "/usr/share/fonts/truetype/dejavu"};
}

void setFontFolders(std::vector<std::filesystem::path> folders) {
    FontLibrary::shared().setFolders(std::move(folders));
}

std::optional<std::filesystem::path> fontPath() {
    // Looks for the file without opening it, so a path here does not mean that the font loads.
    return FontLibrary::shared().find(fontFileName);
}

Font font(double size) {
    checkFontSize(size);
    // The Font is returned as a copy, which outlives the temporary session.
    return FontLibrary::shared().open(size, cardWeight).font();
}

Font font(double size, std::string_view family) {
    checkFontSize(size);
    return FontLibrary::shared().open(size, cardWeight, family).font();
}

LineMetrics measureLine(std::string_view text, double size) {
    return measureLine(text, size, {});
}

LineMetrics measureLine(std::string_view text, double size, std::string_view family) {
    checkFontSize(size);
    checkLine(text);
    auto session = FontLibrary::shared().open(size, cardWeight, family);
    const Layout layout(session.layout(text));
    const Extents e = extents(layout.get());
    // Shifts the ink box so that x counts from the left of the logical box: logical x 2 and ink x
    // 3 give 1.
    return LineMetrics{e.width, session.ascent(), session.descent(),
                       Rect{e.ink.x - e.logicalX, e.ink.y, e.ink.width, e.ink.height}};
}

std::optional<Raster> textRaster(const std::vector<std::string>& lines, int width, double size, double top,
                                 double scale) {
    return detail::textCard(lines, width, size, top, scale, cardWeight);
}

std::optional<Raster> textRaster(const edit::TextBlock& block, int width, double scale) {
    return textRaster(block.lines, width, block.size, block.top, scale);
}

std::optional<Raster> detail::textCard(const std::vector<std::string>& lines, int width, double size,
                                       double top, double scale, int weight) {
    if (width < 1 || width > maxRasterSide)
        throw RenderError("canvas width for text must be 1 to " + std::to_string(maxRasterSide) +
                          " pixels, not " + std::to_string(width));
    if (!std::isfinite(scale) || scale <= 0)
        throw RenderError("text scale must be a positive number, not " + describeNumber(scale));
    if (!std::isfinite(top) || std::abs(top) > 1e6)
        throw RenderError("text top is outside the canvas: " + describeNumber(top));
    if (lines.size() > static_cast<std::size_t>(maxTextLines))
        throw RenderError("text block has " + std::to_string(lines.size()) + " lines, at most " +
                          std::to_string(maxTextLines));
    for (const auto& line : lines) checkLine(line);
    const double p = size * scale;
    // A bad size is reported with the caller's own number. The upper limit applies to the scaled
    // size, so a large size with a small scale can pass.
    if (!std::isfinite(size) || size <= 0) checkFontSize(size);
    checkFontSize(p);
    // With size 20, scale 2 and two lines, p is 40, h is 52.8 and m is 80, so the height is 160 +
    // 105.6 = 265.6, made as 266 rows.
    const double h = 1.32 * p;
    const double m = 40 * scale;
    const double rasterHeight = 2 * m + static_cast<double>(lines.size()) * h;
    checkRasterSize(width, std::ceil(rasterHeight), "the text block");

    auto boxes = Canvas::make(width, rasterHeight);
    auto text = Canvas::make(width, rasterHeight);
    if (!boxes || !text) return std::nullopt;
    // The position takes off the margin above the first row: with top 100 and scale 2 the raster
    // starts at 120, and its first box at 120 + 80 = 200.
    Raster raster{Bitmap(text->width(), text->height()), Point{0, (top - 40) * scale}};
    // No font is opened for an empty block, so it works without font files.
    if (lines.empty()) return raster;

    {
        auto session = FontLibrary::shared().open(p, weight);
        cairo_t* c = text->context();
        cairo_set_source_rgba(c, textGrey, textGrey, textGrey, 1);
        cairo_t* b = boxes->context();
        cairo_set_source_rgba(b, 1, 1, 1, 1);
        const double ascent = session.ascent(), descent = session.descent();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Layout layout(session.layout(lines[i]));
            const Extents e = extents(layout.get());
            const double lineTop = m + static_cast<double>(i) * h;
            // The line's box: its width plus 0.34 × size on each side, centred on the canvas.
            const double boxWidth = e.width + 0.68 * p;
            // Each box ends where the next one begins, so that the blur can merge the rows.
            cairo_rectangle(b, width / 2.0 - boxWidth / 2, lineTop, boxWidth, h);
            cairo_fill(b);
            // The line, centred, on a baseline that puts the font's height in the middle of the box.
            const double baseline = lineTop + ascent + (1.16 * p - (ascent + descent)) / 2 + 0.06 * p;
            cairo_move_to(c, width / 2.0 - e.width / 2 - e.logicalX, baseline);
            pango_cairo_show_layout_line(c, pango_layout_get_line_readonly(layout.get(), 0));
        }
    }

    // The boxes blurred and cut at alpha 11/24 … 12/24: one white shape with rounded corners whose rows run
    // into each other in smooth curves.
    std::vector<float> shape = boxes->alphaPlane();
    blurPlane(shape, boxes->width(), boxes->height(), 11 * scale, RasterEdge::clamp);
    text->flush();
    for (int y = 0; y < text->height(); ++y)
        for (int x = 0; x < text->width(); ++x) {
            // A steep ramp instead of a hard cut keeps the edge smooth: alpha 0.45 gives 0, 0.48
            // gives 0.52 and 0.5 gives 1.
            const double s =
                std::clamp(24.0 * shape[static_cast<std::size_t>(y) * text->width() + x] - 11.0, 0.0, 1.0);
            const std::uint32_t t = text->argb(x, y);
            const double ta = (t >> 24) / 255.0;
            // White fills what the letters leave open. Premultiplied white has the same value in
            // all four components, so one number is added to each: a full shape under half-covered
            // text adds 0.5.
            const double under = s * (1 - ta);
            storeStraight(raster.image.pixel(x, y), ((t >> 16) & 0xff) / 255.0 + under,
                          ((t >> 8) & 0xff) / 255.0 + under, (t & 0xff) / 255.0 + under, ta + under);
        }
    return raster;
}

}  // namespace kestrune::Graphics
