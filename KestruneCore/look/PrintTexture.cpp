/*
 * Builds printed looks from plain polygons. texturePath checks the rectangle and scale, counts the
 * parts a pattern would need and only then calls the pattern's own function; textureMask and
 * newsprintImage turn the resulting path into a mask. stepsPath stands apart and makes a single
 * outline.
 */
#include "KestruneCore/look/PrintTexture.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeFilter.h"

namespace kestrune {

namespace {

bool usable(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite() && !r.isEmpty();
}

// Steps of `step` from `first` while below `limit`.
double stepCount(double first, double limit, double step) {
    // Matches the number of turns of the pattern loops: from 0 to 1000 in steps of 120 gives 9,
    // the last starting at 960.
    return limit > first ? std::ceil((limit - first) / step) : 0;
}

// Tiles are not cut at the rectangle, so the last row and column may reach past its top and right
// edges.
TexturePath triangles(const ImageRect& r, double s) {
    const double tile = 120 * s;
    TexturePath path;
    int j = 0;
    for (double y = r.minY(); y < r.maxY(); y += tile, ++j) {
        int k = 0;
        for (double x = r.minX(); x < r.maxX(); x += tile, ++k) {
            if ((j + k) % 2 == 0)
                path.polygons.push_back({{x, y}, {x + tile, y}, {x + tile, y + tile}});
            else
                path.polygons.push_back({{x, y}, {x + tile, y + tile}, {x, y + tile}});
        }
    }
    return path;
}

TexturePath hatch(const ImageRect& r, double s) {
    const double h = r.height;
    TexturePath path;
    // A band moves right by h on its way up, so the first starts h to the left and ends at the top
    // left corner; starting at minX would leave that corner bare.
    for (double x = r.minX() - h; x < r.maxX(); x += 26 * s)
        path.polygons.push_back({{x, r.minY()}, {x + 5 * s, r.minY()}, {x + 5 * s + h, r.maxY()}, {x + h, r.maxY()}});
    return path;
}

TexturePath newsprint(const ImageRect& r, double s) {
    // The 80 is two side margins of 30 and two gaps of 10. At width 1080 and s = 1 a column is
    // 333.3 wide and the third ends at 1050.
    const double cw = (r.width - 80 * s) / 3;
    TexturePath path;
    for (int c = 0; c < 3; ++c) {
        double y = r.maxY() - 60 * s;
        for (int i = 0; r.minY() + 40 * s < y; ++i) {
            const double f = i % 9 == 8 ? 0.3 : 0.6 + 0.35 * TransitionFilters::lookHash(97 * c + i);
            path.addRect({r.minX() + 30 * s + c * (cw + 10 * s), y, cw * f, 7 * s});
            y -= 18 * s;
            // True for i = 12, 26, 40 and so on; the next line then lies 45·s lower instead of
            // 18·s.
            if ((i + 1) % 14 == 13) y -= 27 * s;
        }
    }
    return path;
}

}  // namespace

std::optional<TexturePath> texturePath(std::string_view name, const ImageRect& r, double s) {
    if (!usable(r) || !(s > 0) || !std::isfinite(s)) return std::nullopt;
    // The number of parts each pattern makes, worked out before any is made.
    double parts = 0;
    if (name == "triangles") {
        parts = stepCount(r.minY(), r.maxY(), 120 * s) * stepCount(r.minX(), r.maxX(), 120 * s);
    } else if (name == "hatch") {
        parts = stepCount(r.minX() - r.height, r.maxX(), 26 * s);
    } else if (name == "newsprint") {
        // Leaves out the paragraph gaps, so it is an upper bound on the lines made.
        parts = 3 * stepCount(r.minY() + 40 * s, r.maxY() - 60 * s, 18 * s);
    } else {
        return std::nullopt;
    }
    // Counted in double, so a tiny scale cannot overflow it: triangles over 1920 × 1080 at s =
    // 0.01 would need about 1.44 million parts and get no path. The negated test also turns away
    // NaN.
    if (!(parts <= double(maxTexturePathParts))) return std::nullopt;
    if (name == "triangles") return triangles(r, s);
    if (name == "hatch") return hatch(r, s);
    return newsprint(r, s);
}

std::optional<Image> textureMask(std::string_view name, const ImageRect& rect, double scale) {
    const auto path = texturePath(name, rect, scale);
    if (!path) return std::nullopt;
    return TransitionFilters::pathMask(*path, rect);
}

Image newsprintImage(const std::optional<ImageColour>& paper, const ImageRect& rect, double scale) {
    if (!usable(rect)) return Image();
    // An unusable scale becomes 1 here, where texturePath would give nothing, so the page is still
    // drawn.
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const Image sheet =
        addGrain(Image::colour(paper.value_or(ImageColour::encoded(0.93, 0.91, 0.86))).cropped(rect), 0.25, 0, s);
    const auto lines = texturePath("newsprint", rect, s);
    // A rectangle no taller than 100·s has no room for a line and stays plain paper.
    if (!lines || lines->empty()) return sheet;
    const Image ink = Image::colour(ImageColour::encoded(0.3, 0.3, 0.32, 0.55)).cropped(rect);
    return blendWithMask(ink, TransitionFilters::pathMask(*lines, rect)).composited(sheet);
}

TexturePath stepsPath(int count, const ImageRect& r) {
    const int n = std::clamp(count, 0, maxSteps);
    std::vector<ImagePoint> points{{r.minX(), r.minY()}, {r.maxX(), r.minY()}};
    // With n = 0 the loop is skipped, so nothing is divided by zero. For 3 steps in 300 × 100 at
    // the origin the points run (300, 100), (200, 100), (200, 95), (100, 95), (100, 90), (0, 90).
    for (int k = 0; k < n; ++k) {
        const int j = n - k;
        const double y = r.maxY() - 0.05 * r.height * k;
        points.push_back({r.minX() + j * r.width / n, y});
        points.push_back({r.minX() + (j - 1) * r.width / n, y});
    }
    TexturePath path;
    path.polygons.push_back(std::move(points));
    return path;
}

}  // namespace kestrune
