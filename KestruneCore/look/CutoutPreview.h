#pragma once

#include <cstdint>
#include <optional>

#include "KestruneCore/look/PersonMask.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A still with its person kept and everything around them a flat blue: how the background removal skill
/// shows itself on the user's own footage. Pure; any thread (the engine may serve several at once).
struct CutoutPreview {
    /// The blue behind the person: sRGB (0.18, 0.42, 1.0).
    static constexpr std::uint8_t backdrop[3] = {46, 107, 255};
    /// A picture shows a person only when the mean level of its person mask is above this (of 255).
    static constexpr int presence = 8;

    /// `picture` (any size, not scaled here) with the person over the backdrop, blended by the mask's soft
    /// levels, at the picture's own size; none when the engine finds nobody, the person covers too little of
    /// the picture, or the segmentation fails.
    static std::optional<Bitmap> make(const Bitmap& picture, const PersonMask& people);
    /// The mean level of a mask, rounded to a whole number.
    static int meanLevel(const PersonMask::Mask& mask);
};

}  // namespace kestrune
