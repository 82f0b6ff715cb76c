#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "KestruneCore/document/Grade.h"

namespace kestrune {

/// The grade's colour knobs and the document grade's finish (vignette, grain) worked out on the processor
/// for opaque 8-bit BT.709 pictures, with the image engine's arithmetic: the same curves, order and
/// constants as applyGrade(), vignette() and addGrain() followed by the engine's 8-bit BT.709 output, so
/// that a picture graded here matches one graded by the engine's passes to within an 8-bit step. Rows are
/// worked on in vectorised loops, any number of bands at once on different threads.
class CpuGrade {
public:
    /// The colour part of `grade` (exposure, contrast, saturation, temperature and tint), without a finish;
    /// none when the grade sets a knob this code does not draw (duotone, tint colour, fade, blur, sharpen,
    /// bloom, halation, chroma). Vignette and grain in `grade` are not part of it: see withFinish().
    static std::optional<CpuGrade> of(const edit::Grade& grade);
    /// Whether of() draws `grade`.
    static bool covers(const edit::Grade& grade);

    /// This grade followed by the finish of the frame at output time `t` at render scale `scale`: the
    /// vignette of `vignette` and the grain of `grain` (each left out at 0 and below, or when not finite).
    CpuGrade withFinish(double vignette, double grain, double t, double scale) const;

    /// Whether the grade leaves every picture as it is.
    bool isIdentity() const;

    /// Grades rows [rowFrom, rowTo) of a picture of `width` × `height` pixels (RGBA, BT.709-encoded,
    /// opaque; the picture's size places the vignette and the grain) in place: `rows` points at the first
    /// of them, rows `stride` bytes apart. The fourth byte is kept.
    void apply(std::uint8_t* rows, std::size_t stride, int width, int height, int rowFrom, int rowTo) const;

    /// apply() through each of its steps in turn over the whole row, in the loops the processor's registers
    /// pick for each, and the grain's lattice read across pixel by pixel; apply() gives the same bytes (for
    /// the checks that it does).
    void applyByStages(std::uint8_t* rows, std::size_t stride, int width, int height, int rowFrom, int rowTo) const;
    /// Whether apply() and applyLinear() take their rows 8 pixels at a time in 256-bit registers (processors
    /// with AVX2 but without 512-bit registers).
    static bool takesEights();

    /// The same for row `row` of such a picture (`pixels` its RGBA codes), left in linear light before the
    /// 8-bit output: `width` values in each of r, g and b, not clamped, for steps that follow the grade.
    void applyLinear(const std::uint8_t* pixels, int width, int height, int row, float* r, float* g,
                     float* b) const;

    /// The grade's two halves apart, for pictures moved between the grade and its finish: colour() takes
    /// `width` linear values in r, g and b (decode()'s, or values read between such pixels) through the
    /// grade's colour knobs in place; finish() then lays the vignette and the grain of row `row` of a
    /// picture of `width` × `height` over them. Together on decoded codes they give what applyLinear() gives.
    void colour(float* r, float* g, float* b, int width) const;
    void finish(float* r, float* g, float* b, int width, int height, int row) const;

    /// The engine's reading of `width` 8-bit BT.709 RGBA `pixels` into linear light, a plane per channel.
    static void decode(const std::uint8_t* pixels, int width, float* r, float* g, float* b);

    /// The engine's 8-bit BT.709 output of `width` linear values in r, g and b (clamped to 0 … 1) into
    /// RGBA `pixels`, their fourth byte kept.
    static void output(const float* r, const float* g, const float* b, std::uint8_t* pixels, int width);

    /// The settings of the row loops (inside CpuGrade.cpp).
    struct RowWork;

private:
    CpuGrade() = default;
    RowWork rowWork(int width, int height) const;

    enum class Colour { none, linear, encoded };
    Colour colour_ = Colour::none;
    // Per 8-bit code: linear light (times the exposure), or that encoded with the sRGB curve.
    std::array<float, 256> table_{};
    float exposure_ = 1;  // the table's factor on linear light
    float saturation_ = 1;
    float contrast_ = 1;
    bool balanced_ = false;
    std::array<float, 9> balance_{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row major

    bool vignette_ = false;
    float vignetteIntensity_ = 0;

    bool grain_ = false;
    float grainOffsetX_ = 0, grainOffsetY_ = 0, grainZoom_ = 1, grainBase_ = 0.5f, grainGain_ = 0;
};

}  // namespace kestrune
