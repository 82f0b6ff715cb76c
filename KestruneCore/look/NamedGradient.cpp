#include "KestruneCore/look/NamedGradient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/EffectFilters.h"

namespace kestrune {

namespace {

bool usableRect(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite() && !r.isEmpty();
}

/// The pieces of `text` between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

/// A whole text read as a finite decimal number (blanks around it and a leading plus sign allowed); nothing
/// otherwise.
std::optional<double> number(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    double value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// "gradient:" texts: colours separated by ",", then optionally "@" and the angle in degrees.
Image writtenGradient(std::string_view text, const ImageRect& rect) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : split(text, '@'))
        if (!piece.empty()) pieces.push_back(piece);
    std::vector<ImageColour> colours;
    if (!pieces.empty())
        for (std::string_view part : split(pieces[0], ','))
            if (const auto colour = ciColor(part, 1)) colours.push_back(*colour);
    const double angle = pieces.size() >= 2 ? number(pieces[1]).value_or(180) : 180;
    return linearGradient(angle, colours, rect);
}

/// A frosted pane: the picture under it (or black) blurred, under a thin white veil.
Image glass(const std::optional<Image>& under, const ImageRect& rect, double scale) {
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const Image base =
        under && !under->isEmpty() ? *under : Image::colour(ImageColour::black()).cropped(rect);
    const Image frosted = base.clampedToExtent().gaussianBlurred(36 * s).cropped(rect);
    return Image::colour(ImageColour::linear(1, 1, 1, 0.28)).cropped(rect).composited(frosted);
}

}  // namespace

Image linearGradient(double angle, const std::vector<ImageColour>& colours, const ImageRect& rect) {
    if (!usableRect(rect)) return Image();
    std::vector<ImageColour> stops(colours.begin(),
                                   colours.begin() + std::min(colours.size(), maxGradientColours));
    if (stops.empty()) stops = {ImageColour::black(), ImageColour::white()};
    if (stops.size() == 1) stops.push_back(stops.front());

    // The axis: through the centre, as long as the diagonal; angle 90 points right, 180 down (y is up).
    const double a = std::isfinite(angle) ? angle : 180;
    const double theta = (a - 90) * std::numbers::pi / 180;
    const double half = std::hypot(rect.width, rect.height) / 2;
    const double dx = std::cos(theta) * half, dy = -std::sin(theta) * half;
    const double x0 = rect.midX() - dx, y0 = rect.midY() - dy;
    const double segments = static_cast<double>(stops.size() - 1);
    const auto stop = [&](std::size_t i) {
        const double f = static_cast<double>(i) / segments;
        return ImagePoint{x0 + 2 * dx * f, y0 + 2 * dy * f};
    };

    // Each segment runs from its stop to the next and keeps its end colour beyond; from the second on, a
    // segment is cut by a step at its own start so that it covers only the segments before it.
    Image result;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const ImagePoint p0 = stop(i), p1 = stop(i + 1);
        Image segment = Image::linearGradient(p0, p1, stops[i], stops[i + 1]).cropped(rect);
        if (i == 0) {
            result = segment;
            continue;
        }
        const Image step = Image::linearGradient(p0, {p0.x + 0.001 * dx, p0.y + 0.001 * dy},
                                                 ImageColour::linear(0, 0, 0, 0), ImageColour::white())
                               .cropped(rect);
        result = blendWithMask(segment, step).composited(result);
    }
    return result.cropped(rect);
}

std::optional<Image> namedGradient(std::string_view name, const std::optional<Image>& under, const ImageRect& rect,
                                   double t, double scale) {
    constexpr std::string_view gradientPrefix = "gradient:";
    const bool written = name.starts_with(gradientPrefix);
    if (!written && name != "iridescent" && name != "glass") return std::nullopt;
    if (!usableRect(rect)) return Image();
    if (written) return writtenGradient(name.substr(gradientPrefix.size()), rect);
    if (name == "iridescent") return effectFilters::iridescentFill(rect, std::isfinite(t) ? t : 0);
    return glass(under, rect, scale);
}

}  // namespace kestrune
