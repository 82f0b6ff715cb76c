#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

namespace edit {

/// The look knobs of the document, a piece or a b-roll. Every knob is optional; an absent knob leaves the
/// picture unchanged in that respect. Reading fills in no defaults. `Grade{}` is the empty grade.
struct Grade {
    std::optional<double> exposure;                    // stops; applied when set and not 0
    std::optional<double> contrast;                    // factor, 1 unchanged
    std::optional<double> saturation;                  // factor, 1 unchanged, 0 grey
    std::optional<double> temperature;                 // white point 6500 + 2500 × temperature K
    std::optional<double> tint;                        // green–magenta shift, 60 × tint
    std::optional<double> fade;                        // lifted blacks; > 0
    std::optional<std::string> tintColor;              // colour of the wash
    std::optional<double> tintAmount;                  // strength of the wash 0…1; > 0
    std::optional<std::vector<std::string>> duotone;   // [shadow, highlight] colours; exactly two
    std::optional<double> vignette;                    // > 0
    std::optional<double> grain;                       // > 0
    std::optional<double> bloom;                       // > 0
    std::optional<double> sharpen;                     // > 0, strength 0.8 × sharpen
    std::optional<double> blur;                        // > 0, Gaussian sigma in pixels
    std::optional<double> halation;                    // > 0
    std::optional<double> chroma;                      // > 0, channels set apart by 8 × chroma pixels

    static Grade read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;

    /// Knob by knob: doubles compare numerically (NaN equals nothing), `tintColor` and the `duotone`
    /// entries as text under canonical equivalence. A knob set to a neutral value differs from an absent one.
    bool operator==(const Grade& other) const;

    /// This grade with every knob that `over` sets replaced by `over`'s value, taken whole.
    Grade merged(const std::optional<Grade>& over) const;
    Grade merged(const Grade& over) const;

    /// True when no knob is set.
    bool isEmpty() const;
};

}  // namespace edit

}  // namespace kestrune
