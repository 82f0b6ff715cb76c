/*
 * Holds the choice of background and renders it in two JSON forms. backgroundDescription gives the
 * request for the server, and frameItem the layer item for the preview. Both switch on kind and
 * read only the fields that belong to it, so values set for other kinds have no effect. Colours
 * pass through hexString in both, which keeps the two forms in agreement.
 */
#include "KestruneCore/document/RemoveBackgroundChoice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace kestrune {

namespace {

// Serves the lookup in both directions. A new Kind needs a row here, or kindName falls back to
// "color", and a case in both switches below.
constexpr std::array<std::pair<RemoveBackgroundChoice::Kind, std::string_view>, 5> kindNames{{
    {RemoveBackgroundChoice::Kind::color, "color"},
    {RemoveBackgroundChoice::Kind::blur, "blur"},
    {RemoveBackgroundChoice::Kind::gradient, "gradient"},
    {RemoveBackgroundChoice::Kind::pattern, "pattern"},
    {RemoveBackgroundChoice::Kind::photo, "photo"},
}};

// Cuts instead of rounding: 0.18 gives 45.9 and so 45. The clamp catches components outside 0…1:
// 1.2 gives 306, held at 255.
int component(double value) {
    return std::clamp(static_cast<int>(value * 255.0), 0, 255);
}

}  // namespace

std::string_view RemoveBackgroundChoice::kindName(Kind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind) return name;
    return "color";
}

std::optional<RemoveBackgroundChoice::Kind> RemoveBackgroundChoice::kindNamed(std::string_view text) {
    for (const auto& [k, name] : kindNames)
        if (name == text) return k;
    return std::nullopt;
}

std::string RemoveBackgroundChoice::hexString(const RGB& colour) {
    // Exactly "#", six digits and the closing zero; component keeps each value within two digits.
    // The default colour 0.18, 0.42, 1.0 becomes "#2d6bff".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", component(colour.r), component(colour.g), component(colour.b));
    return text;
}

std::string RemoveBackgroundChoice::patternColor(std::string_view groundHex) {
    unsigned long v = 0;
    // Drops the "#". The empty case is kept apart because substr(1) on an empty view throws.
    const std::string_view digits = groundHex.empty() ? groundHex : groundHex.substr(1);
    if (!digits.empty()) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // Digits must be used up to the end: "#12xy34" stops at the x and counts as black, not as
        // 0x12.
        if (error != std::errc() || end != digits.data() + digits.size()) v = 0;
    }
    const double r = static_cast<double>((v >> 16) % 256);
    const double g = static_cast<double>((v >> 8) % 256);
    const double b = static_cast<double>(v % 256);
    // The default ground "#f4efe5" has 244, 239 and 229, which give about 0.94, so its marks are
    // dark.
    const double lightness = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
    return lightness > 0.6 ? "rgba(0,0,0,0.28)" : "rgba(255,255,255,0.32)";
}

nlohmann::json RemoveBackgroundChoice::backgroundDescription() const {
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = std::string(kindName(kind));
    switch (kind) {
    case Kind::color:
        out["color"] = hexString(color);
        break;
    case Kind::blur:
        break;
    case Kind::gradient:
        out["colors"] = nlohmann::json::array({hexString(top), hexString(bottom)});
        break;
    case Kind::pattern:
        out["pattern"] = pattern;
        out["color"] = hexString(patternGround);
        break;
    case Kind::photo:
        break;
    }
    return out;
}

nlohmann::json RemoveBackgroundChoice::frameItem() const {
    nlohmann::json item = nlohmann::json::object();
    item["role"] = role;
    item["from"] = 0;
    // Runs one second past the end, and a length of zero still gives a usable span: 12 becomes 13,
    // and 0 becomes 1.1.
    item["to"] = std::max(duration, 0.1) + 1.0;
    item["box"] = {{"x", 0.0}, {"y", 0.0}, {"w", frameWidth}, {"h", frameHeight}};
    item["cutout"] = true;
    item["overBroll"] = false;
    switch (kind) {
    case Kind::color:
        item["background"] = hexString(color);
        break;
    case Kind::blur:
        item["background"] = "blur";
        break;
    case Kind::gradient:
        // The default colours give "gradient:#ff7a59,#7a5bff@180", top colour first.
        item["background"] = "gradient:" + hexString(top) + "," + hexString(bottom) + "@180";
        break;
    case Kind::pattern:
        // Paper is a background of its own name: it takes neither the ground colour nor the
        // pattern keys.
        if (pattern == "paper") {
            item["background"] = "paper";
        } else {
            // The same text sets the ground and picks the colour of the marks, so the marks match
            // the ground as drawn, after cutting to whole components.
            const std::string ground = hexString(patternGround);
            item["background"] = ground;
            item["pattern"] = pattern;
            item["patternColor"] = patternColor(ground);
        }
        break;
    case Kind::photo:
        // Black stays as the ground, and is all there is when no photo file is at hand.
        item["background"] = "#000000";
        if (hasPhotoFile) item["image"] = previewPhotoClip;
        break;
    }
    return item;
}

}  // namespace kestrune
