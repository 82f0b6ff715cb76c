#pragma once

// The inside of an image recipe, shared by Image, ImageKernel and ImageContext. Not for users of the engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/image/ImageTransform.h"

namespace kestrune {

/// The pixels of a source, as given (converted to working-space half floats when first rendered).
struct ImagePixels {
    enum class Format { rgba8, bgra8, grey8, rgbaFloat };
    Format format = Format::rgba8;
    int width = 0;
    int height = 0;
    bool premultiplied = false;  // 8-bit formats
    ColourSpace space = ColourSpace::linear;
    std::vector<std::uint8_t> bytes;  // 8-bit formats: rows top to bottom, no padding
    std::vector<float> floats;        // rgbaFloat: linear premultiplied, rows bottom to top
};

struct ImageKernel::Definition {
    std::string name;
    ImageKernel::Kind kind = ImageKernel::Kind::point;
    int inputCount = 0;
    std::vector<ImageKernel::Parameter> parameters;
    std::vector<int> sizes;  // floats per parameter (whole array)
    std::string body;
    std::string helpers;
};

struct ImageNode {
    enum class Kind { empty, source, transform, crop, clamp, kernel };

    Kind kind = Kind::empty;
    ImageRect extent;
    // Pixel size of the node's natural resolution in image-space pixels: 1 except below a shrinking
    // sampler kernel (the blur pyramid), where it is 2, 4, …
    double grid = 1;
    std::vector<std::shared_ptr<const ImageNode>> inputs;

    std::shared_ptr<const ImagePixels> pixels;  // source

    ImageTransform inverse;  // transform: maps output points back to input points
    ImageRect rect;          // crop

    std::shared_ptr<const ImageKernel::Definition> kernel;  // kernel
    ImageKernel::Values values;
    ImageKernel::RegionOfInterest regionOfInterest;
};

}  // namespace kestrune
