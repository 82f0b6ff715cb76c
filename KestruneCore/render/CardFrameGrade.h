#pragma once

#include <optional>

#include "KestruneCore/document/Grade.h"

namespace kestrune {

// The grade of a card's picture as frames with cards are drawn on the processor (CardFrame): on linear
// rows, after the card's picture has been sampled to its place, with CpuGrade's arithmetic.
namespace CardFrame {

/// A card's grade (exposure, contrast, saturation, temperature and tint, with the arithmetic of CpuGrade)
/// on its picture after it has been sampled to its place, as the engine grades it there.
struct PictureGrade {
    enum class Colour { none, linear, encoded };
    Colour colour = Colour::none;
    float exposure = 1, saturation = 1, contrast = 1;
    bool balanced = false;
    float balance[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row major

    /// The grade of `grade`; none when CpuGrade does not draw it.
    static std::optional<PictureGrade> of(const edit::Grade& grade);
    /// `count` linear premultiplied pixels (a plane per channel) graded in place.
    void apply(float* r, float* g, float* b, const float* a, int count) const;
    /// The same by the loops alone that the compiler vectorises, which apply must match bit for bit where
    /// it takes faster paths of its own (on processors with 512-bit registers).
    void applyByLoop(float* r, float* g, float* b, const float* a, int count) const;
};

}  // namespace CardFrame

}  // namespace kestrune
