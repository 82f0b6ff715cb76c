#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/document/TimelineRecords.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune::Graphics {

// The pictures that the renderer lays over its frames: the card of a text block (dark lines on white boxes
// that run together into one rounded shape), the oval that circles a box on a freeze frame and the rectangle
// of a marker highlight, plus the motion with which a text block comes and goes and the program's font.
//
// Rasters are 8-bit RGBA bitmaps with straight (not premultiplied) alpha, like every Bitmap; positions are in
// output pixels with the origin top-left and y growing downward. Numbers from outside (sizes, scales, canvas
// widths, boxes, text lengths) are checked before any buffer is made: out-of-range input throws a RenderError
// with a plain sentence. An operation returns nothing only when the picture cannot be made (no memory) or,
// for the oval, when nothing of it is drawn yet.
//
// The functions keep no state but the fonts loaded for the process; they may be called from several threads
// (text drawing is serialised inside).

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

/// A picture and where its top-left corner lies on the output canvas (output pixels, y down).
struct Raster {
    Bitmap image;
    Point origin;
};

/// How a text block shows at one time of the output: its opacity (0 … 1), how far below its place it is
/// drawn (design units; the composition moves it down by offset × scale) and whether it is hidden.
struct Motion {
    double opacity = 0;
    double offset = 0;
    bool hidden = true;
    bool operator==(const Motion&) const = default;
};

/// The font that text rasters are drawn in.
struct Font {
    std::string family;          // family name of the face in use
    std::filesystem::path file;  // the font file it comes from
    double size = 0;             // points, which are output pixels in the rasters
    int weight = 700;            // weight on the OpenType scale (variable fonts are set on their wght axis)
    bool isFallback = false;     // true when the program's own font is missing and the fallback stands in
};

/// The width and heights of one line of text drawn in the program's font.
struct LineMetrics {
    double width = 0;   // typographic advance of the whole line, letter spacing included
    double ascent = 0;  // the font's ascent and descent at this size
    double descent = 0;
    Rect ink;  // the box the glyphs cover, relative to the line's start on its baseline (y down)
};

/// Bounds on what the rasters accept.
inline constexpr int maxRasterSide = 16384;               // pixels, either side
inline constexpr long long maxRasterPixels = 64LL << 20;  // pixels of one raster
inline constexpr int maxTextLines = 200;                  // lines of one text block
inline constexpr int maxLineCharacters = 2000;            // characters (code points) of one line

/// File names looked for in the font folders: the program's font (a variable font with a weight axis) and
/// the bold sans that stands in when it is missing.
inline constexpr std::string_view fontFileName = "Inter-roman.var.ttf";
inline constexpr std::string_view fallbackFontFileName = "DejaVuSans-Bold.ttf";
/// File names of the caption styles' fonts, looked for in the same folders (the data folder's `fonts`, where
/// scripts/setup and the install put them); each one found is loaded beside the program's font.
inline constexpr std::array<std::string_view, 3> styleFontFileNames = {
    "Bangers-Regular.ttf", "ArchivoBlack-Regular.ttf", "PressStart2P-Regular.ttf"};

/// The folders searched for the font files, in order: by default `fonts` of the program's data folder (for a
/// build that ships its own copies; DataFolder), then those where Debian's fonts-inter-variable and
/// fonts-dejavu-core install them.
std::vector<std::filesystem::path> defaultFontFolders();

/// Searches these folders instead of the default ones from now on (an empty list restores the defaults). The
/// fonts already loaded are dropped; the next text is drawn with what the new folders hold.
void setFontFolders(std::vector<std::filesystem::path> folders);

/// The program's font file, or nothing when no font folder holds it.
std::optional<std::filesystem::path> fontPath();

/// The program's font at `size` points with its weight axis at 700; the fallback bold sans at that size when
/// the program's font file is missing or cannot be loaded. Loads the font files on first use (and looks for
/// the program's font again on each call while it is missing). Throws RenderError when `size` is not a
/// positive number or when neither font file can be found.
Font font(double size);

/// Measures one line in the program's font at `size` points, as the text card lays it out.
LineMetrics measureLine(std::string_view text, double size);

/// The font captions in `family` are drawn with at `size` points: that caption style font, in its own weight,
/// when one found in the font folders has that family ("Press Start 2P") or PostScript name
/// ("PressStart2P-Regular"), letters in either case; otherwise the program's font as font(size) gives it
/// (whose family then differs from the one asked for). Throws as font(size) does.
Font font(double size, std::string_view family);

/// Measures one line as measureLine(text, size) does, in the font that font(size, family) gives.
LineMetrics measureLine(std::string_view text, double size, std::string_view family);

/// The card of a text block for a canvas `width` output pixels wide: `lines` at font size `size` and first
/// box top `top` (design units), drawn at `scale` output pixels per design unit. The raster is as wide as the
/// canvas and 80 × scale + lines × 1.32 × size × scale pixels high; its origin is (0, (top − 40) × scale).
/// Each line is one row, centred on the canvas; a line wider than the canvas is cut at both edges (nothing
/// wraps).
std::optional<Raster> textRaster(const std::vector<std::string>& lines, int width, double size, double top,
                                 double scale);
std::optional<Raster> textRaster(const edit::TextBlock& block, int width, double scale);

/// The oval around a highlight `box` (x0, y0, x1, y1 in the still picture's pixels) on a still laid at (x, y)
/// on the design canvas with size factor `zoom`, drawn to `progress` (0 … 1) of a clockwise turn from its
/// rightmost point. Nothing when progress ≤ 0.
std::optional<Raster> ovalRaster(const std::vector<double>& box, double progress, double x, double y,
                                 double zoom, double scale);

/// The rectangle of a marker highlight in output pixels: the box grown by 18 units left and right and 10
/// above and below, revealed from the left to `progress` (clamped to 0 … 1) of its width.
Rect markerRect(const std::vector<double>& box, double progress, double x, double y, double zoom,
                double scale);

/// How a text block shows at output time `t`: a 0.3 s cubic ease-out entrance that rises 28 units, shown from
/// `from` + `delay` up to `to`, fading out over its last 0.12 s.
Motion textMotion(const edit::TextBlock& block, double t);

}  // namespace kestrune::Graphics
