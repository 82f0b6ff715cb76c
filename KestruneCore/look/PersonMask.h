#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// Why a segmentation could not run: a model file that is missing, broken or asks for an operation the
/// engine does not know, or a picture it cannot take.
class PersonMaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A segmentation engine that finds the people in a picture. Implementations are immutable once made, so
/// one engine may serve several threads at once.
class PersonMask {
public:
    /// 8-bit grey coverage, rows top to bottom with no padding: 255 where a person is, 0 elsewhere, values
    /// in between along soft edges.
    struct Mask {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> values;  // width * height bytes

        std::uint8_t at(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
    };

    virtual ~PersonMask() = default;

    /// The people in `picture` (8-bit RGBA, sRGB, rows top to bottom) as a mask of the picture's own size;
    /// none when the picture shows no person. Throws PersonMaskError when the segmentation cannot run.
    virtual std::optional<Mask> mask(const Bitmap& picture) const = 0;
};

}  // namespace kestrune
