/*
 * Paints timed pictures into one grid bitmap with cairo and prints each picture's time on its
 * cell. make() checks the frames, lets layout() settle every size before a surface is created, and
 * then draws cell after cell onto a single sheet. surfaceOf() and bitmapOf() translate between
 * Bitmap's straight-alpha RGBA bytes and cairo's premultiplied 32-bit words on the way in and out.
 * Unusable input throws std::invalid_argument, while a cairo failure yields no picture.
 */
#include "KestruneCore/analysis/ContactSheet.h"

#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace kestrune {

namespace {

// Used by both layout() and make(), which must agree on it or the cells would not fit the sheet.
constexpr int gap = 4;               // pixels between cells and around them
constexpr double background = 0.1;  // grey level
constexpr double tagOpacity = 0.6;
// Twice textInset, so the text keeps the same margin on its left and right.
constexpr double tagPadding = 10;    // pixels of tag beyond the text's width
constexpr double textInset = 5;
const char* const tagFont = "DejaVu Sans";

// The owners release the cairo objects on every early return. A context holds its own reference to
// its surface, so the order of release does not matter.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Null when cairo cannot create a surface of this size. Reads width × height pixels, which make()
// has checked to be there.
Surface surfaceOf(const Bitmap& picture) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height; ++y) {
        // The stride counts bytes and may exceed width × 4, so each row starts at a multiple of it
        // and not right after the previous one.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            const std::uint32_t a = p[3];
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100.
            // The result never exceeds the alpha, as premultiplied colour requires.
            const auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
        }
    }
    // Cairo must be told that the pixels were written behind its back, or it may draw from stale
    // contents.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Copies the pixels out, so the result does not depend on the surface's lifetime.
Bitmap bitmapOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    Bitmap out(width, height);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = row[x];
            const std::uint32_t a = v >> 24;
            // Undoes the premultiplication: 100 at alpha 128 becomes 25564 / 128 = 199, so
            // translucent colours may come back one off. Alpha 0 would divide by zero and gives
            // black. On the opaque sheet of make() the alpha is 255 and colours pass unchanged.
            const auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            std::uint8_t* q = out.pixel(x, y);
            q[0] = static_cast<std::uint8_t>(straight((v >> 16) & 0xff));
            q[1] = static_cast<std::uint8_t>(straight((v >> 8) & 0xff));
            q[2] = static_cast<std::uint8_t>(straight(v & 0xff));
            q[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

}  // namespace

// The range checks come first because the divisions below rely on columns and firstWidth being at
// least 1.
ContactSheet::Layout ContactSheet::layout(std::size_t count, int columns, int width, int firstWidth, int firstHeight) {
    if (count < 1 || count > maxFrames) throw std::invalid_argument("a contact sheet takes 1 to 2000 frames");
    if (columns < 1 || columns > maxColumns) throw std::invalid_argument("a contact sheet has 1 to 100 columns");
    if (width < 1 || width > maxCellWidth) throw std::invalid_argument("a contact sheet's cells are 1 to 4096 pixels wide");
    if (firstWidth < 1 || firstHeight < 1) throw std::invalid_argument("a contact sheet's frames must have pixels");
    Layout l;
    l.columns = columns;
    l.cellWidth = width;
    // Computed in 64 bits, since a very tall first frame would overflow an int before the bounds
    // are tested. Ten 1920 × 1080 frames in 4 columns of width 320 get cells 180 high, (10 + 3) /
    // 4 = 3 rows and a sheet of 1300 × 556.
    const std::int64_t cellHeight = static_cast<std::int64_t>(width) * firstHeight / firstWidth;
    const std::int64_t rows = (static_cast<std::int64_t>(count) + columns - 1) / columns;
    const std::int64_t sheetWidth = static_cast<std::int64_t>(columns) * width + (columns + 1) * gap;
    const std::int64_t sheetHeight = rows * std::max<std::int64_t>(cellHeight, 1) + (rows + 1) * gap;
    if (sheetWidth > maxSide || cellHeight > maxSide || sheetHeight > maxSide)
        throw std::invalid_argument("the contact sheet would be more than 16384 pixels on a side");
    // Both sides are at most maxSide by now, so the product cannot overflow and the casts below
    // lose nothing.
    if (sheetWidth * sheetHeight > maxPixels)
        throw std::invalid_argument("the contact sheet would be more than 40 million pixels");
    l.cellHeight = static_cast<int>(std::max<std::int64_t>(cellHeight, 1));
    l.rows = static_cast<int>(rows);
    l.width = static_cast<int>(sheetWidth);
    l.height = static_cast<int>(sheetHeight);
    return l;
}

std::string ContactSheet::timeText(double seconds) {
    // The longest finite double has 309 digits before the point, which fits with sign and decimal.
    // One byte is held back for the "s".
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text - 1, seconds, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return "?s";
    *result.ptr = 's';
    // to_chars writes no terminating zero, so the end of the text comes from the returned pointer.
    return std::string(text, result.ptr + 1);
}

std::optional<Bitmap> ContactSheet::make(const std::vector<FrameGenerator::Image>& frames, int columns, int width) {
    if (frames.empty()) return std::nullopt;
    // The whole list is checked before any drawing, as surfaceOf() reads every pixel that the
    // stated size promises.
    for (const FrameGenerator::Image& frame : frames) {
        const Bitmap& p = frame.bitmap;
        if (p.empty() || p.rgba.size() != static_cast<std::size_t>(p.width) * p.height * 4)
            throw std::invalid_argument("a contact sheet's frames must have pixels");
        if (!std::isfinite(frame.time)) throw std::invalid_argument("a contact sheet's frame times must be numbers");
    }
    // Only the first frame shapes the cells; frames of other proportions are distorted to fit.
    const Layout l = layout(frames.size(), columns, width, frames.front().bitmap.width, frames.front().bitmap.height);

    Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, l.width, l.height));
    if (cairo_surface_status(sheet.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    Context cr(cairo_create(sheet.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_set_source_rgb(cr.get(), background, background, background);
    cairo_paint(cr.get());

    const double w = l.cellWidth;
    const double h = l.cellHeight;
    cairo_select_font_face(cr.get(), tagFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr.get(), w / 9);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // With 4 columns of 320 × 180 cells, frame 5 falls in column 1, row 1, with its corner at
        // 328, 188.
        const int column = static_cast<int>(i % static_cast<std::size_t>(l.columns));
        const int row = static_cast<int>(i / static_cast<std::size_t>(l.columns));
        const double x = column * (w + gap) + gap;
        const double top = row * (h + gap) + gap;
        const double bottom = top + h;

        const Bitmap& picture = frames[i].bitmap;
        Surface image = surfaceOf(picture);
        if (!image) return std::nullopt;
        // Clip, shift and scale apply to this picture only. Without the matching restore they
        // would pile up and misplace the tag and all later cells.
        cairo_save(cr.get());
        cairo_rectangle(cr.get(), x, top, w, h);
        cairo_clip(cr.get());
        cairo_translate(cr.get(), x, top);
        cairo_scale(cr.get(), w / picture.width, h / picture.height);
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        // Filter and extend belong to the pattern that the preceding call has just created, so
        // they are set anew for each picture. Padding repeats the edge pixels, which keeps the
        // scaled borders from blending with transparency and showing a grey rim.
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
        cairo_paint(cr.get());
        cairo_restore(cr.get());

        const std::string text = timeText(frames[i].time);
        cairo_text_extents_t extents;
        // The advance, unlike the ink width, includes the space around the glyphs, so the tag is
        // measured as the text is set.
        cairo_text_extents(cr.get(), text.c_str(), &extents);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, tagOpacity);
        cairo_rectangle(cr.get(), x, bottom - w / 7, extents.x_advance + tagPadding, w / 7);
        cairo_fill(cr.get());
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_move_to(cr.get(), x + textInset, bottom - w / 30);
        cairo_show_text(cr.get(), text.c_str());
    }
    // A cairo context keeps its first error and ignores later drawing, so one check here covers
    // the whole loop.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cr.reset();
    return bitmapOf(sheet.get());
}

}  // namespace kestrune
