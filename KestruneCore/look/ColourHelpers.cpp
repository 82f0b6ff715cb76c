/*
 * Turns the document's colour strings into linear colours and builds the small picture effects
 * shared by the look code. ciColor trims and lower-cases a string, then hands it to the functional
 * or the hexadecimal reader; names are read as fixed hexadecimal strings. The picture helpers
 * mostly wrap image operations, replacing numbers that are not finite where they would spoil the
 * result. Nothing is kept between calls, so equal arguments give equal recipes.
 */
#include "KestruneCore/look/ColourHelpers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns −1 for anything that is not a hexadecimal digit; both cases are accepted, so callers
// need not lower the text first.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Reads `digits` whole as one hexadecimal number, with an optional leading plus sign.
std::optional<long> hexNumber(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // There is no overflow check: the caller passes at most six characters, so the value stays
    // within 0xffffff. With a plus sign only five digits remain, and "+12345" reads as 0x012345.
    long value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

// The functional form: every piece between characters that are not digits or points that reads as a
// decimal number, in order.
std::optional<ImageColour> functionalColour(std::string_view text, double alpha) {
    std::vector<double> numbers;
    std::size_t i = 0;
    const auto inPiece = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    while (i < text.size()) {
        if (!inPiece(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && inPiece(text[i])) ++i;
        double value = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + i;
        const auto [end, error] = std::from_chars(first, last, value);
        // A piece must be a number from end to end: "1.2.3" stops after 1.2 and is dropped whole,
        // which moves later numbers up one place.
        if (error == std::errc() && end == last) numbers.push_back(value);
    }
    if (numbers.size() < 3) return std::nullopt;
    // The string's own alpha multiplies the caller's, so 0.5 in the text with alpha 0.5 gives
    // 0.25. Numbers after the fourth are ignored.
    const double a = numbers.size() >= 4 ? numbers[3] : 1.0;
    return ImageColour::encoded(numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, alpha * a);
}

std::optional<ImageColour> hexColour(std::string_view text, double alpha) {
    std::string digits;
    for (char c : text)
        if (c != '#') digits.push_back(c);
    // "f80" becomes "ff8800". Texts of four or five characters are not expanded and fail the
    // length test below.
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() < 6) return std::nullopt;
    const auto number = hexNumber(std::string_view(digits).substr(0, 6));
    if (!number) return std::nullopt;
    double a = 1;
    if (digits.size() == 8) {
        const int high = hexDigit(digits[6]);
        const int low = hexDigit(digits[7]);
        // "ff000080" has the alpha byte 0x80, 128 / 255 or about 0.5.
        if (high >= 0 && low >= 0) a = (high * 16 + low) / 255.0;
    }
    return ImageColour::encoded(((*number >> 16) & 0xff) / 255.0, ((*number >> 8) & 0xff) / 255.0,
                                (*number & 0xff) / 255.0, alpha * a);
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

std::optional<ImageColour> ciColor(std::optional<std::string_view> text, double alpha) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trimmedBlanks(*text);
    if (trimmed.empty()) return std::nullopt;
    std::string lower(trimmed);
    for (char& c : lower) c = lowerAscii(c);
    // The prefix alone decides: a text starting with "rgb" that holds too few numbers gives
    // nothing and is not tried as hexadecimal.
    if (lower.starts_with("rgb")) return functionalColour(lower, alpha);
    if (lower == "white") return hexColour("#ffffff", alpha);
    if (lower == "black") return hexColour("#000000", alpha);
    if (lower == "red") return hexColour("#ff2a2a", alpha);
    return hexColour(trimmed, alpha);
}

Image withOpacity(const Image& image, double opacity) { return image.withOpacity(opacity); }

Image dissolve(const Image& from, const Image& to, double progress) {
    // From here on the result has the extent of `to`; before, it is cropped to that of `from`.
    if (progress >= 0.999) return to;
    // A progress that is not a number fails the test above and counts as 0, which shows `from`.
    const double time = std::isfinite(progress) ? std::max(progress, 0.0) : 0.0;
    return from.dissolved(to, time).cropped(from.extent());
}

Image blendWithMask(const Image& image, const Image& mask) { return image.blendedWithMask(mask); }

Image roundedRect(const ImageRect& rect, double radius) {
    return Image::roundedRectangle(rect, finiteOr(radius, 0), ImageColour::white());
}

std::pair<double, double> directionVector(std::optional<std::string_view> direction) {
    // An absent direction equals none of these names, so it falls through to left.
    if (direction == "right") return {1, 0};
    if (direction == "up") return {0, -1};
    if (direction == "down") return {0, 1};
    return {-1, 0};
}

Image glitch(const Image& image, double strength, double t, double scale) {
    // Written as a negated comparison so that a strength that is not a number also returns the
    // picture unchanged.
    if (!(strength > 0.02) || !std::isfinite(strength) || image.isEmpty()) return image;
    const double s = finiteOr(scale, 1);
    const ImageRect e = image.extent();
    Image bands = chromaSplit(image, 22 * strength * s);
    // Rounding to thirtieths of a second holds the bands still within each step: times 0.10 and
    // 0.11 both give f = 3. The pattern depends on t alone, so rendering the same time again
    // repeats it.
    const double f = std::round(30 * finiteOr(t, 0));
    for (int i = 0; i < 6; ++i) {
        const double rA = TransitionFilters::lookHash(3 * f + i);
        const double rB = TransitionFilters::lookHash(f + 5 * i);
        const double rC = TransitionFilters::lookHash(7 * f + i);
        // Each band is cut from the result so far, so where bands overlap their shifts add up.
        // Clamping first lets edge pixels fill the strip that the sideways shift would leave
        // empty.
        const Image band = bands.clampedToExtent()
                               .translated(strength * s * 70 * (2 * rC - 1), 0)
                               .cropped({e.minX(), e.height * rA, e.width, e.height * (0.02 + 0.06 * rB)});
        bands = band.composited(bands);
    }
    return bands.cropped(e);
}

Image lightLeak(const Image& image, const std::optional<ImageColour>& colour, double strength, double progress) {
    if (image.isEmpty()) return image;
    const ImageRect e = image.extent();
    const double k = finiteOr(strength, 0);
    const double p = finiteOr(progress, 0);
    // The glow's colour is scaled on its sRGB-encoded values, then linearised.
    double r = 1, g = 0.55, b = 0.25;
    if (colour) {
        // The colour arrives linear, so it is encoded again before scaling. The default above is
        // already in encoded values and skips this.
        r = encodeFromLinear(ColourSpace::sRGB, colour->r);
        g = encodeFromLinear(ColourSpace::sRGB, colour->g);
        b = encodeFromLinear(ColourSpace::sRGB, colour->b);
    }
    // The centre starts at −0.1 of the width and ends at 1.1, outside the picture on both sides,
    // while its height falls from 0.75 to 0.45. The gradient ends in black, which leaves the
    // picture unchanged under a screen blend, so the glow fades out without an edge.
    const Image glow = Image::radialGradient({e.minX() + (1.2 * p - 0.1) * e.width, e.minY() + (0.75 - 0.3 * p) * e.height},
                                             0.1 * e.width, 0.95 * e.width,
                                             ImageColour::encoded(k * r, k * g, k * b, 1),
                                             ImageColour::black())
                           .cropped(e);
    return glow.blended(BlendMode::screen, image).cropped(e);
}

}  // namespace kestrune
