#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune {

/// What fills the frame behind a person cut out of their video: a plain colour, their own background blurred,
/// a two-colour gradient, a pattern on a coloured ground or a photo; with the video's length and frame size,
/// which the layer item covers. Pure; any thread.
struct RemoveBackgroundChoice {
    enum class Kind { color, blur, gradient, pattern, photo };

    /// sRGB components 0…1.
    struct RGB {
        double r = 0;
        double g = 0;
        double b = 0;
        bool operator==(const RGB&) const = default;
    };

    Kind kind = Kind::color;
    RGB color{0.18, 0.42, 1.0};
    RGB top{1.0, 0.48, 0.35};
    RGB bottom{0.48, 0.36, 1.0};
    std::string pattern = "grid";  // "grid", "dots", "lines" or "paper"
    RGB patternGround{0.96, 0.94, 0.90};
    /// Whether a picked photo's file is at hand for the preview (it is then named by `previewPhotoClip`).
    bool hasPhotoFile = false;
    double duration = 0;
    double frameWidth = 1080;
    double frameHeight = 1920;

    /// The media id the picked photo goes by while it is only previewed.
    static constexpr const char* previewPhotoClip = "bg-preview";
    /// The `role` of the layer item of a background removal in an edit's `frames`.
    static constexpr const char* role = "removeBackground";

    /// The kinds' texts, in chip order: "color", "blur", "gradient", "pattern", "photo".
    static std::string_view kindName(Kind kind);
    /// The kind of exactly one of those texts; none for any other.
    static std::optional<Kind> kindNamed(std::string_view text);

    /// "#" and the components as two lower-case hex digits each, each component × 255 cut to a whole number.
    static std::string hexString(const RGB& colour);
    /// The marks drawn over a pattern ground given as "#rrggbb": dark ones ("rgba(0,0,0,0.28)") on a ground
    /// lighter than 0.6 (Rec. 709 weights), else light ones ("rgba(255,255,255,0.32)"). A ground that does not
    /// read counts as black.
    static std::string patternColor(std::string_view groundHex);

    /// What the server is asked to put behind the person: {"kind": …} with the kind's keys (a photo's `clip` is
    /// the caller's to add).
    nlohmann::json backgroundDescription() const;
    /// The layer item that cuts the person out over the whole frame for the whole video, as the preview draws it.
    nlohmann::json frameItem() const;
};

}  // namespace kestrune
